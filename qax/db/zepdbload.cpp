// Loading a key database: reading the three tables, checking them against
// one another, rolling an interrupted commit forward, and indexing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zepdbdatabase.h"
#include "zepexception.h"

using namespace zepdb;

namespace {

// Raised inside a load under a shared lock when a companion must be rolled
// forward, which needs the exclusive lock.
struct NeedExclusive {};

[[noreturn]] void damaged(const std::string& text) { ZEP_THROW(ZEPDBException, ZEPDB_ERR_DAMAGED, text); }

}  // namespace

std::string ZEPDBDatabase::tableName(uint8_t kind) const {
    static const char* names[] = {"key table", "request table", "revocation-list table"};
    std::string name = names[kind - 1];
    if (!m_memory) name += " " + m_paths.file[kind - 1];
    return name;
}

std::unique_ptr<State> ZEPDBDatabase::assemble(ZEPString tables[3], const Header* keyHeader,
                                               const uint8_t* companionSeals, const ZEPBuffer* password,
                                               bool companionsMatched, const State* current) {
    const std::string keyName = tableName(kKindKeys);
    const std::string_view keyBytes = tables[0];
    const Header kh = keyHeader ? *keyHeader : decodeHeader(keyBytes, kKindKeys, true, keyName, m_libctx);

    if (current) {
        if (std::memcmp(kh.dbid, current->dbid, kIdSize) != 0)
            damaged(keyName + " was replaced by another database");
        if (kh.generation < current->generation) damaged(keyName + " was rolled back to an older copy");
    }
    Keys keys;
    if (password) {
        keys = deriveKeys(*password, kh.salt, kh.iterations, m_libctx);
    } else {
        if (!current || kh.iterations != current->keys.iterations ||
            std::memcmp(kh.salt, current->keys.salt, kSaltSize) != 0)
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_PASSWORD, "the password of " + keyName + " was changed");
        keys = current->keys;
    }
    if (!checkPassword(kh, keys)) ZEP_THROW(ZEPDBException, ZEPDB_ERR_PASSWORD, "wrong password for " + keyName);

    // The state keeps the table bytes; its records are views of them.
    auto st = std::make_unique<State>();
    st->holdTables(tables, m_indexer);
    std::vector<RecordView> records[3];
    records[0] = decodeBody(st->table(kKindKeys), kh, keys, kh.nextId, keyName, m_libctx);

    std::memcpy(st->dbid, kh.dbid, kIdSize);
    st->generation = kh.generation;
    st->nextId = kh.nextId;
    st->expiry = kh.expiry;
    st->flags = kh.flags;
    st->formatCode = kh.formatCode;
    std::memcpy(st->companionDigest, kh.companionDigest, sizeof st->companionDigest);
    std::memcpy(st->companionGeneration, kh.companionGeneration, sizeof st->companionGeneration);

    for (int c = 0; c < 2; ++c) {
        const uint8_t kind = uint8_t(c + 2);
        const std::string name = tableName(kind);
        std::string_view bytes = st->table(kind);
        uint8_t seal[kDigestSize];
        if (companionsMatched) {
            std::memcpy(seal, companionSeals + c * kDigestSize, kDigestSize);
        } else {
            uint8_t digest[kDigestSize];
            digestAndSeal(bytes, digest, seal, m_libctx);
            if (!equalBytes(digest, kh.companionDigest[c], kDigestSize))
                damaged(name + " does not match the key table");
        }
        Header ch = decodeHeader(bytes, kind, false, name, m_libctx, seal);
        // The key table vouches for it by digest; these hold unless our own
        // writer is at fault, and keep a mixed set from ever being read.
        if (std::memcmp(ch.dbid, kh.dbid, kIdSize) != 0 || std::memcmp(ch.salt, kh.salt, kSaltSize) != 0 ||
            ch.iterations != kh.iterations || std::memcmp(ch.check, kh.check, kDigestSize) != 0 ||
            ch.generation != kh.companionGeneration[c] || ch.formatCode != kh.formatCode || ch.flags != kh.flags)
            damaged(name + " belongs to another state of the database");
        records[c + 1] = decodeBody(bytes, ch, keys, kh.nextId, name, m_libctx);
    }
    st->keys = std::move(keys);

    // Indexed on first use: an open that only lists never runs the indexer.
    for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind)
        for (const RecordView& r : records[kind - 1]) st->load(kind, r.id, r.der);
    return st;
}

std::unique_ptr<State> ZEPDBDatabase::loadFiles(Fd& locked, bool exclusive, const ZEPBuffer* password,
                                                bool* tempsLeft) {
    ZEPString tables[3];
    tables[0] = readAll(locked.get(), m_paths.file[0]);
    struct stat keyStat;
    if (::fstat(locked.get(), &keyStat) != 0)
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_READ, withErrno("cannot inspect " + m_paths.file[0], errno));

    // The digests the key table records for its companions: a companion that
    // differs is rolled forward from its temporary file when that one is
    // what the key table names (the commit stopped after its commit point).
    // Each companion is hashed once: the digest of the whole file and, on the
    // way, the seal of everything before the seal.
    Header kh = decodeHeader(tables[0], kKindKeys, true, tableName(kKindKeys), m_libctx);
    uint8_t seals[2 * kDigestSize];
    bool recovered[2] = {false, false};
    for (int c = 0; c < 2; ++c) {
        const uint8_t kind = uint8_t(c + 2);
        uint8_t digest[kDigestSize];
        uint8_t* seal = seals + c * kDigestSize;
        if (readIfExists(m_paths.file[kind - 1], tables[kind - 1])) {
            digestAndSeal(tables[kind - 1], digest, seal, m_libctx);
            if (equalBytes(digest, kh.companionDigest[c], kDigestSize)) continue;
        }
        ZEPString temp;
        if (readIfExists(m_paths.temp[kind - 1], temp)) {
            digestAndSeal(temp, digest, seal, m_libctx);
            if (equalBytes(digest, kh.companionDigest[c], kDigestSize)) {
                if (!exclusive) throw NeedExclusive{};
                tables[kind - 1].wipe();
                tables[kind - 1] = std::move(temp);
                recovered[c] = true;
                continue;
            }
        }
        damaged(tableName(kind) + " does not match the key table");
    }

    std::unique_ptr<State> st = assemble(tables, &kh, seals, password, true, m_state.get());
    m_keyStat = keyStat;
    // Opened while locked, so it is the file just read.
    m_keyPin = Fd(::open(m_paths.file[0].c_str(), O_RDONLY | O_CLOEXEC));

    // Only a verified set is put into place. Where the folder cannot be
    // written the recovered content is used as it is.
    for (int c = 0; c < 2; ++c) {
        if (!recovered[c]) continue;
        const uint8_t kind = uint8_t(c + 2);
        if (::rename(m_paths.temp[kind - 1].c_str(), m_paths.file[kind - 1].c_str()) == 0) {
            crashPoint("recovered", tableTag(kind));
            try {
                syncFolder(m_paths.folder[kind - 1], ZEPDB_ERR_WRITE);
            } catch (const ZEPDBException&) {
            }
        }
    }
    if (tempsLeft) {
        *tempsLeft = false;
        for (const std::string& t : m_paths.temp)
            if (::access(t.c_str(), F_OK) == 0) *tempsLeft = true;
    }
    return st;
}

void ZEPDBDatabase::removeStaleTemps() noexcept {
    // Called with the exclusive lock and a verified set loaded: whatever
    // temporary file is left belongs to a commit that never reached its
    // commit point, or was already rolled forward.
    for (const std::string& t : m_paths.temp) ::unlink(t.c_str());
}

void ZEPDBDatabase::reloadHolding(Fd& locked) {
    bool tempsLeft = false;
    m_state = loadFiles(locked, true, nullptr, &tempsLeft);
    if (tempsLeft) removeStaleTemps();
    m_stale = false;
}

void ZEPDBDatabase::reload(const ZEPBuffer* password) {
    Fd fd = lockFile(m_paths.file[0], LockMode::SHARED);
    bool exclusive = false, tempsLeft = false;
    std::unique_ptr<State> st;
    try {
        st = loadFiles(fd, false, password, &tempsLeft);
    } catch (const NeedExclusive&) {
        fd.reset();
        fd = lockFile(m_paths.file[0], LockMode::EXCLUSIVE);
        exclusive = true;
        st = loadFiles(fd, true, password, &tempsLeft);
    }
    m_state = std::move(st);
    m_stale = false;
    // Leftovers of an interrupted commit: clear them when no one else holds
    // the database, without waiting.
    if (tempsLeft && (exclusive || (tryLockExclusive(fd.get()) && sameFile(fd.get(), m_paths.file[0]) &&
                                    !changedOnDisk(nullptr))))
        removeStaleTemps();
}

bool ZEPDBDatabase::changedOnDisk(const struct stat* current) const {
    struct stat st;
    if (!current) {
        if (::stat(m_paths.file[0].c_str(), &st) != 0) {
            int err = errno;
            if (err == ENOENT)
                ZEP_THROW(ZEPDBException, ZEPDB_ERR_NOT_EXIST, "database was removed: " + m_paths.file[0]);
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_OPEN, withErrno("cannot inspect " + m_paths.file[0], err));
        }
        current = &st;
    }
    return current->st_dev != m_keyStat.st_dev || current->st_ino != m_keyStat.st_ino ||
           current->st_size != m_keyStat.st_size || current->st_mtim.tv_sec != m_keyStat.st_mtim.tv_sec ||
           current->st_mtim.tv_nsec != m_keyStat.st_mtim.tv_nsec ||
           current->st_ctim.tv_sec != m_keyStat.st_ctim.tv_sec ||
           current->st_ctim.tv_nsec != m_keyStat.st_ctim.tv_nsec;
}

void ZEPDBDatabase::refreshLocked() {
    if (m_memory) return;
    if (!m_stale && !changedOnDisk(nullptr)) return;
    reload(nullptr);
}
