/*
 * Runs one key database per object: three record tables held in a State, backed by three files or,
 * for the in-memory form, by one image. Openers of the same files share an object through a
 * process-wide registry keyed by the key table's real path. Reads take the object's mutex, call
 * refreshLocked() in nearly all cases, and copy or pin what they return. Changes go through
 * write(), which brings the state up to date, has a callback check the change and describe it as a
 * Plan, and then commits that plan. The loaded state is altered only after the commit, so a change
 * that is refused leaves it as it was.
 */
#include "zepdbdatabase.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "zepdbchecks.h"
#include "zepexception.h"
#include "zepsys.h"

using namespace zepdb;

namespace {

// Databases open in this process, by the real path of their key table.
struct Registry {
    // Guards the map alone and is held briefly. No database mutex is taken and no key derived
    // while it is held, so a slow open does not hold up opens of other databases and the two kinds
    // of mutex cannot deadlock.
    std::mutex mutex;
    // Weak pointers: the registry does not keep a database alive. When the last connection lets go
    // the entry expires, and a later openFiles() sweeps it out.
    std::unordered_map<std::string, std::weak_ptr<ZEPDBDatabase>> map;
};
Registry& registry() {
    // Built on first use, which C++ makes thread-safe, so it works even when called from another
    // static's initialiser.
    static Registry r;
    return r;
}

void copyOut(uint64_t id, const State::Entry& e, ZEPDBRecord& out) {
    out.id = id;
    out.der = e.der;  // a sensitive copy
}

// The real path of a file that may not exist yet: its folder resolved.
std::string realPathOf(const std::string& path) {
    // An existing file resolves completely, symbolic links included, so different spellings of one
    // path give the same registry key.
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    std::string full = zep_fullpath(path.c_str());
    std::string folder = folderOf(full);
    // For a file still to be created only the folder can be resolved. If /data/db links to
    // /srv/db, then /data/db/new.kdb becomes /srv/db/new.kdb, the same name realpath gives once
    // the file exists.
    if (::realpath(folder.c_str(), buf)) {
        std::string r = buf;
        // Only the root folder already ends in a slash; the test avoids a double one there.
        if (r.back() != '/') r += '/';
        return r + zep_basename(full.c_str());
    }
    // Neither file nor folder resolves: the plain full path is returned, and the caller meets the
    // error when it uses the file.
    return full;
}

}  // namespace

ZEPDBFileNames ZEPDBFileNames::fromBase(const std::string& base, const std::string& extension,
                                        const std::string& requestExt, const std::string& crlExt) {
    // Plain joining without adding a dot: base "store/key" with extension ".kdb" gives
    // "store/key.kdb". The order must match the fields keys, requests, crls.
    return {base + extension, base + requestExt, base + crlExt};
}

// Leaves m_state null. The factory functions must load or create a state before they hand the
// object out, since the other methods dereference it unchecked. The process id is kept so that
// openFiles() can tell an object inherited through fork.
ZEPDBDatabase::ZEPDBDatabase(bool memory, const ZEPDBOptions& options)
    : m_memory(memory),
      m_pid(::getpid()),
      m_indexer(options.indexer),
      m_libctxHolder(options.libctxHolder),
      m_libctx(options.libctx) {
    if (!m_indexer) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "no indexer");
}

ZEPDBDatabase::~ZEPDBDatabase() = default;

// Turns the three names into real paths, each with its temporary name and folder, indexed by table
// kind - 1. The key table's name is required even when not strict; an empty companion name then
// leaves its three strings empty.
ZEPDBDatabase::Paths ZEPDBDatabase::resolve(const ZEPDBFileNames& files, bool strict) {
    const std::string* names[3] = {&files.keys, &files.requests, &files.crls};
    Paths p;
    for (int i = 0; i < 3; ++i) {
        if (names[i]->empty()) {
            if (!strict && i > 0) continue;
            ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "empty file name");
        }
        p.file[i] = realPathOf(*names[i]);
        p.temp[i] = tempNameOf(p.file[i]);
        p.folder[i] = folderOf(p.file[i]);
    }
    // Compared after resolving, so two names that reach one file through a symbolic link are
    // caught as well.
    if (strict && (p.file[0] == p.file[1] || p.file[0] == p.file[2] || p.file[1] == p.file[2]))
        ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "the three tables need three files");
    return p;
}

// Opening and creating.

std::shared_ptr<ZEPDBDatabase> ZEPDBDatabase::openFiles(const ZEPDBFileNames& files, const ZEPBuffer& password,
                                                        const ZEPDBOptions& options) {
    Paths paths = resolve(files);
    // Only a missing file is reported here. Other access failures fall through to the load, which
    // meets them itself.
    if (::access(paths.file[0].c_str(), F_OK) != 0 && errno == ENOENT)
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_NOT_EXIST, "database does not exist: " + files.keys);

    Registry& reg = registry();
    std::shared_ptr<ZEPDBDatabase> shared;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.map.find(paths.file[0]);
        // lock() yields null when the last owner has gone, and the path is then opened afresh.
        if (it != reg.map.end()) shared = it->second.lock();
    }
    // After a fork the parent's objects (and their locks) are not ours; a
    // database removed and made anew under the same name is another one.
    if (shared && shared->m_pid == ::getpid() && shared->isOnDisk()) {
        // Sharing a loaded database does not spare the caller the password: it is checked against
        // the shared state before the object is handed out.
        shared->authenticate(password);
        return shared;
    }

    // Loaded without the registry mutex, so two threads may both get here for one path. The second
    // look at the registry below decides whose object stays.
    std::shared_ptr<ZEPDBDatabase> db(new ZEPDBDatabase(false, options));
    db->m_paths = paths;
    {
        ZEPMutexLock lock(db->m_mutex);
        db->reload(&password);
    }

    std::shared_ptr<ZEPDBDatabase> other;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        for (auto it = reg.map.begin(); it != reg.map.end();)
            it = it->second.expired() ? reg.map.erase(it) : std::next(it);
        // operator[] makes an empty slot for a new path, whose lock() gives null, so the first
        // opener takes it. A slot still holding the object rejected above, or one from before a
        // fork, is replaced too.
        std::weak_ptr<ZEPDBDatabase>& slot = reg.map[paths.file[0]];
        other = slot.lock();
        if (!other || other == shared || other->m_pid != ::getpid()) {
            slot = db;
            return db;
        }
    }
    // Another thread opened it meanwhile: share that one.
    other->authenticate(password);
    return other;
}

// Tells whether the file now under the key table's name carries the loaded database's id, read
// from its first 32 bytes. False means another database stands there, and openFiles() then loads a
// new object.
bool ZEPDBDatabase::isOnDisk() {
    uint8_t onDisk[kIdSize];
    Fd fd(::open(m_paths.file[0].c_str(), O_RDONLY | O_CLOEXEC));
    char start[32];
    if (!fd || ::pread(fd.get(), start, sizeof start, 0) != ssize_t(sizeof start) ||
        !peekDatabaseId(std::string_view(start, sizeof start), onDisk))
        return true;  // let the shared object report what is wrong
    ZEPMutexLock lock(m_mutex);
    return std::memcmp(onDisk, m_state->dbid, kIdSize) == 0;
}

// Checks a password against the loaded keys. The derivation is slow by design, so it runs without
// the mutex on a copy of salt, iteration count and check value. A mismatch counts only if salt and
// count are still the same afterwards; otherwise another thread's password change came between,
// and the loop tries again, three times at most.
void ZEPDBDatabase::authenticate(const ZEPBuffer& password) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint8_t salt[kSaltSize];
        uint32_t iterations;
        ZEPBuffer check;
        {
            ZEPMutexLock lock(m_mutex);
            try {
                refreshLocked();
            } catch (const ZEPDBException& e) {
                // Only a password failure is handled here; other errors from the refresh go to the
                // caller.
                if (e.getError() != ZEPDB_ERR_PASSWORD) throw;
                // Another process changed the password: take the database in
                // again with the one given here.
                reload(&password);
                return;
            }
            std::memcpy(salt, m_state->keys.salt, kSaltSize);
            iterations = m_state->keys.iterations;
            check = m_state->keys.check;
        }
        // Compares the derived check value, not the MAC key, so the key that protects the tables
        // is not copied out of the state for this.
        Keys keys = deriveKeys(password, salt, iterations, m_libctx);
        if (equalBytes(keys.check.data(), check.data(), kDigestSize)) return;
        ZEPMutexLock lock(m_mutex);
        if (std::memcmp(salt, m_state->keys.salt, kSaltSize) == 0 && iterations == m_state->keys.iterations)
            break;  // the password did not change meanwhile: it is wrong
    }
    ZEP_THROW(ZEPDBException, ZEPDB_ERR_PASSWORD, "wrong password for " + tableName(kKindKeys));
}

namespace {

// Uses lstat, so a dangling symbolic link counts as existing. An error other than ENOENT counts
// too: when it is unclear whether a file is there, creation is refused.
bool anyExists(const std::string* files, size_t n) {
    struct stat st;
    for (size_t i = 0; i < n; ++i)
        if (::lstat(files[i].c_str(), &st) == 0 || errno != ENOENT) return true;
    return false;
}

// Builds the state of a new database without records: a random id, keys from a fresh random salt,
// and the default iteration count when the options give 0. Equal passwords thus lead to different
// keys in different databases.
std::unique_ptr<State> emptyState(const ZEPBuffer& password, const ZEPDBOptions& options) {
    uint32_t iterations = options.iterations ? options.iterations : ZEPDB_PBKDF2_ITERATIONS;
    if (iterations > ZEPKRY_MAX_ITERATIONS) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "iteration count too high");
    auto st = std::make_unique<State>();
    uint8_t salt[kSaltSize];
    randomBytes(salt, sizeof salt, options.libctx);
    randomBytes(st->dbid, kIdSize, options.libctx);
    st->keys = deriveKeys(password, salt, iterations, options.libctx);
    st->generation = 0;  // the first commit makes it 1
    // Record ids start at 1. Zero stays free as the cursor position before the first record and as
    // the id passed to clash() for a record that is not stored yet.
    st->nextId = 1;
    st->flags = options.fipsCreated ? kFlagFipsCreated : 0;
    return st;
}

}  // namespace

std::shared_ptr<ZEPDBDatabase> ZEPDBDatabase::createFiles(const ZEPDBFileNames& files, const ZEPBuffer& password,
                                                          const ZEPDBOptions& options) {
    return registerCreated(resolve(files), emptyState(password, options), options);
}

// Registers the object only after its files exist and its own mutex is released; if creation
// throws, the registry never sees it. The assignment replaces whatever entry the path had, such as
// that of a removed database.
std::shared_ptr<ZEPDBDatabase> ZEPDBDatabase::registerCreated(const Paths& paths, std::unique_ptr<State> initial,
                                                              const ZEPDBOptions& options) {
    std::shared_ptr<ZEPDBDatabase> db(new ZEPDBDatabase(false, options));
    db->m_paths = paths;
    {
        ZEPMutexLock lock(db->m_mutex);
        db->createFilesLocked(std::move(initial));
    }
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.map[paths.file[0]] = db;
    return db;
}

// Needs m_paths set and m_mutex held. Temporary files for the three tables are written first, then
// the key table gets its name by a link, then the companions are renamed. The link is the turning
// point: before it a failure removes the temporary files, after it they are left in place, because
// a companion's content may exist only there.
void ZEPDBDatabase::createFilesLocked(std::unique_ptr<State> initial) {
    // An early check that spares the work below. It is repeated once the lock is held, since
    // another creator may have finished in between.
    if (anyExists(m_paths.file, 3))
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_EXISTS, "database already exists: " + m_paths.file[0]);
    for (const std::string& folder : m_paths.folder)
        if (::access(folder.c_str(), W_OK) != 0)
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_CREATE, withErrno("cannot create files in " + folder, errno));
    m_state = std::move(initial);
    // The state may come from an in-memory database with a generation of its own; new files start
    // counting afresh.
    m_state->generation = 0;  // the first commit makes it 1

    Plan plan = basePlan();
    // Every table is marked changed, so that empty ones get a file too.
    for (bool& c : plan.changed) c = true;
    for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind) plan.source[kind - 1] = currentRecords(kind);
    Images images = encode(plan, 1);

    // Creators lock the key table's temporary file: the one that holds it is
    // the only one writing temporary files of this database.
    Fd keyTemp;
    try {
        keyTemp = lockFile(m_paths.temp[0], LockMode::EXCLUSIVE, true);
    } catch (const ZEPDBException& e) {
        // Busy means another creator is at work, and the caller gets that error as it is; other
        // lock failures are reported as a failure to create.
        if (e.getError() == ZEPDB_ERR_BUSY) throw;
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_CREATE, e.getText());
    }
    if (anyExists(m_paths.file, 3))
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_EXISTS, "database already exists: " + m_paths.file[0]);

    std::vector<std::string> written{m_paths.temp[0]};
    try {
        // The temporary file may be left over from a creation that was cut short, so old content
        // is cut off and access is limited to the owner whatever mode it had.
        if (::ftruncate(keyTemp.get(), 0) != 0 || ::fchmod(keyTemp.get(), 0600) != 0)
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_CREATE, withErrno("cannot prepare " + m_paths.temp[0], errno));
        for (uint8_t kind : {kKindRequests, kKindCrls}) {
            // Noted before the write, so that a half-written file is removed as well.
            written.push_back(m_paths.temp[kind - 1]);
            writeNewFile(m_paths.file[kind - 1], m_paths.temp[kind - 1], images.bytes[kind - 1], 0600,
                         tableTag(kind), ZEPDB_ERR_CREATE);
        }
        // Written through the locked descriptor rather than to a new file. The link then gives
        // this same inode its final name, so the lock already held covers the new key table until
        // the companions are in place.
        writeInto(keyTemp.get(), m_paths.temp[0], images.bytes[0], "kdb", ZEPDB_ERR_CREATE);
        // A link, unlike a rename, never replaces a key table that appeared
        // meanwhile.
        if (::link(m_paths.temp[0].c_str(), m_paths.file[0].c_str()) != 0) {
            // Saved at once, because the calls that build the message could change errno.
            int err = errno;
            if (err == EEXIST)
                ZEP_THROW(ZEPDBException, ZEPDB_ERR_EXISTS, "database already exists: " + m_paths.file[0]);
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_CREATE, withErrno("cannot create " + m_paths.file[0], err));
        }
    } catch (...) {
        for (const std::string& t : written) ::unlink(t.c_str());
        throw;
    }
    crashPoint("key-table-renamed");
    // Makes the key table's name durable before the companions take theirs; otherwise a crash
    // could leave companions under their final names with no key table.
    syncFolder(m_paths.folder[0], ZEPDB_ERR_CREATE);
    crashPoint("dir-synced");
    for (uint8_t kind : {kKindRequests, kKindCrls}) {
        if (::rename(m_paths.temp[kind - 1].c_str(), m_paths.file[kind - 1].c_str()) != 0)
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_CREATE, withErrno("cannot create " + m_paths.file[kind - 1], errno));
        crashPoint("renamed", tableTag(kind));
    }
    ::unlink(m_paths.temp[0].c_str());
    // The tables often share a folder; the set syncs each distinct one once.
    std::set<std::string> folders(std::begin(m_paths.folder), std::end(m_paths.folder));
    for (const std::string& f : folders) syncFolder(f, ZEPDB_ERR_CREATE);
    crashPoint("dir-synced-final");

    // Memory follows only now that the files are in place.
    applyPlan(plan, images, 1);
    // m_keyStat is what later checks compare the file with. Without it the loaded state cannot be
    // vouched for, so the next use has to reload.
    if (::fstat(keyTemp.get(), &m_keyStat) != 0) m_stale = true;
    unlockFile(keyTemp.get());
    // Only the lock is given up. The descriptor stays open, which keeps the inode in use.
    m_keyPin = std::move(keyTemp);
}

std::shared_ptr<ZEPDBDatabase> ZEPDBDatabase::createMemory(const ZEPBuffer& password, const ZEPDBOptions& options) {
    std::shared_ptr<ZEPDBDatabase> db(new ZEPDBDatabase(true, options));
    // Declared after db, so it is destroyed first: the mutex is released while the object that
    // contains it still exists.
    ZEPMutexLock lock(db->m_mutex);
    db->m_state = emptyState(password, options);
    Plan plan = db->basePlan();
    for (bool& c : plan.changed) c = true;
    for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind) plan.source[kind - 1] = db->currentRecords(kind);
    // Even the empty database goes through a commit, the same path that later changes take.
    db->commitMemory(plan);
    return db;
}

std::shared_ptr<ZEPDBDatabase> ZEPDBDatabase::openMemory(const void* data, size_t length, const ZEPBuffer& password,
                                                         const ZEPDBOptions& options) {
    if (!data && length) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "no data");
    std::shared_ptr<ZEPDBDatabase> db(new ZEPDBDatabase(true, options));
    ZEPMutexLock lock(db->m_mutex);
    // Copies the caller's bytes, which need not outlive the call. The empty literal stands in for
    // a null pointer of length 0, so that assign never gets null.
    db->m_image.assign(length ? static_cast<const char*>(data) : "", length);
    std::string_view views[3];
    decodeImage(db->m_image, views);
    // The new state keeps its tables, so they get strings of their own rather than views.
    ZEPString tables[3] = {ZEPString(views[0]), ZEPString(views[1]), ZEPString(views[2])};
    db->m_state = db->assemble(tables, nullptr, nullptr, &password, false, nullptr);
    return db;
}

// Reading.

size_t ZEPDBDatabase::count(ZEPDBTable table) {
    uint8_t kind = kindOf(table);
    ZEPMutexLock lock(m_mutex);
    refreshLocked();
    return m_state->records(kind).size();
}

// The cursor remembers the last id, not an iterator, so it stays valid across reloads and commits.
// A record removed in between is simply passed over. At the end the cursor stays where it is, and
// a later call finds records added since.
bool ZEPDBDatabase::next(ZEPDBCursor& cursor, ZEPDBRecord& out) {
    uint8_t kind = kindOf(cursor.table);
    ZEPMutexLock lock(m_mutex);
    refreshLocked();
    const State::Records& r = m_state->records(kind);
    auto it = r.upper_bound(cursor.lastId);
    if (it == r.end()) return false;
    copyOut(it->first, it->second, out);
    cursor.lastId = it->first;
    return true;
}

// The batch form. With ids 1, 2 and 5 and max 2, the first call gives 1 and 2, the second 5, the
// third returns false. The list is emptied at the start, so views from the last call must be taken
// out before the next one.
bool ZEPDBDatabase::next(ZEPDBCursor& cursor, std::vector<ZEPDBRecordView>& out, size_t max, uint64_t* generation) {
    uint8_t kind = kindOf(cursor.table);
    out.clear();
    ZEPMutexLock lock(m_mutex);
    refreshLocked();
    const State::Records& r = m_state->records(kind);
    for (auto it = r.upper_bound(cursor.lastId); it != r.end() && out.size() < max; ++it) {
        // The view is handed out together with what keep() returns, because the mutex is released
        // before the caller reads the bytes.
        out.push_back({it->first, it->second.der.keep(), it->second.der.view()});
        cursor.lastId = it->first;
    }
    // Taken under the same lock as the records, so a caller can tell whether two batches came from
    // one committed state.
    if (generation) *generation = m_state->generation;
    return !out.empty();
}

uint64_t ZEPDBDatabase::getGeneration() {
    ZEPMutexLock lock(m_mutex);
    // Gives the generation of the state as loaded, with no look at the files, unlike the other
    // getters.
    return m_state->generation;
}

// A record of the current state, looked up under the lock: find gives its
// entry and sets its id (null when there is none).
template <class Find>
bool ZEPDBDatabase::lookUp(ZEPDBTable table, ZEPDBRecord& out, Find&& find) {
    uint8_t kind = kindOf(table);
    ZEPMutexLock lock(m_mutex);
    refreshLocked();
    uint64_t id = 0;
    // The entry belongs to the state and may vanish with the next change or reload, so it is
    // copied out before the mutex is released.
    const State::Entry* e = find(*m_state, kind, id);
    if (!e) return false;
    copyOut(id, *e, out);
    return true;
}

bool ZEPDBDatabase::getById(ZEPDBTable table, uint64_t id, ZEPDBRecord& out) {
    return lookUp(table, out, [id](const State& state, uint8_t kind, uint64_t& found) {
        // find() is given the id and does not report one, so it is filled in here; lookUp()
        // ignores it when no entry is found.
        found = id;
        return state.find(kind, id);
    });
}

bool ZEPDBDatabase::getByLabel(ZEPDBTable table, std::string_view label, ZEPDBRecord& out) {
    return lookUp(table, out, [label](const State& state, uint8_t kind, uint64_t& found) {
        return state.findByLabel(kind, label, &found);
    });
}

bool ZEPDBDatabase::getByKey(ZEPDBTable table, const ZEPDBUniqueKey& key, ZEPDBRecord& out) {
    return lookUp(table, out, [&key](const State& state, uint8_t kind, uint64_t& found) {
        return state.findByKey(kind, key, &found);
    });
}

time_t ZEPDBDatabase::getPasswordExpireTime() {
    ZEPMutexLock lock(m_mutex);
    refreshLocked();
    return time_t(m_state->expiry);
}

int ZEPDBDatabase::getFormat() {
    ZEPMutexLock lock(m_mutex);
    refreshLocked();
    return m_state->formatCode;
}

bool ZEPDBDatabase::isFIPSCreated() {
    ZEPMutexLock lock(m_mutex);
    refreshLocked();
    return (m_state->flags & kFlagFipsCreated) != 0;
}

ZEPBuffer ZEPDBDatabase::getPasswordStamp() {
    ZEPMutexLock lock(m_mutex);
    refreshLocked();
    // The salt serves as the stamp: a password change draws a new random one, even when the new
    // password equals the old. addAll() and modify() take the stamp back to make sure that what
    // they store was prepared under the present password.
    return ZEPBuffer(m_state->keys.salt, kSaltSize);
}

ZEPBuffer ZEPDBDatabase::getDatabaseId() {
    ZEPMutexLock lock(m_mutex);
    refreshLocked();
    return ZEPBuffer(m_state->dbid, kIdSize);
}

uint32_t ZEPDBDatabase::getIterationCount() {
    ZEPMutexLock lock(m_mutex);
    refreshLocked();
    return m_state->keys.iterations;
}

void ZEPDBDatabase::getMemoryImage(ZEPString& out) {
    // m_memory is const and can be read without the mutex.
    if (!m_memory) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "not an in-memory database");
    ZEPMutexLock lock(m_mutex);
    out = m_image;
}

// Changing. Each change runs under the process mutex and, for files, the
// exclusive lock of the key table, on the state as last committed by anyone.

template <class MakePlan>
void ZEPDBDatabase::write(MakePlan makePlan) {
    ZEPMutexLock lock(m_mutex);
    if (m_memory) {
        // No other process can change the in-memory form, so the mutex alone is enough and there
        // is nothing to reload.
        Plan plan = makePlan(*m_state);
        commitMemory(plan);
        return;
    }
    // The order matters: lock, compare, reload if needed, and only then plan. A plan made before
    // the lock could rest on a state that another process has since replaced, and its commit would
    // undo that process's change.
    Fd held = lockFile(m_paths.file[0], LockMode::EXCLUSIVE);
    struct stat st;
    if (::fstat(held.get(), &st) != 0)
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_READ, withErrno("cannot inspect " + m_paths.file[0], errno));
    if (m_stale || changedOnDisk(&st)) reloadHolding(held);
    // The state is passed in here because a reload may have put a new object into m_state; callers
    // must not hold on to an earlier one. If makePlan throws, nothing has been written and the
    // file lock goes with held.
    Plan plan = makePlan(*m_state);
    commitFiles(plan, std::move(held));
}

// The body of the write template is visible only in this source file, so changes defined elsewhere
// come in through this fixed type.
void ZEPDBDatabase::writePlan(const std::function<Plan(State&)>& makePlan) { write(makePlan); }

uint64_t ZEPDBDatabase::add(ZEPDBTable table, const ZEPBuffer& der) {
    return addAll(table, std::vector<ZEPBuffer>{der}).front();
}

std::vector<uint64_t> ZEPDBDatabase::addAll(ZEPDBTable table, const std::vector<ZEPBuffer>& ders,
                                            const ZEPBuffer* stamp) {
    const uint8_t kind = kindOf(table);
    std::vector<uint64_t> ids;
    // An empty batch makes no commit, so the generation does not move.
    if (ders.empty()) return ids;
    // Like ids, kept outside the callback because the plan's functions refer to it after the
    // callback has returned. The same holds for the locals of modify() and move().
    std::vector<ZEPDBIndexEntry> entries;
    write([&](State& st) {
        checkStamp(st, stamp);
        entries.clear();
        ids.clear();
        // Unique against the table and within the batch.
        std::unordered_set<std::string> labels, keys;
        for (const ZEPBuffer& der : ders) {
            ZEPDBIndexEntry e = indexOf(*m_indexer, table, der);
            if (int n = st.clash(kind, e, 0)) throwClash(n);
            // insert() reports false for a value already seen, which means two records of this
            // batch clash. Records without a label do not clash over it.
            if (!e.label.empty() && !labels.insert(e.label).second) throwClash(ZEPDB_ERR_DUP_LABEL);
            for (const ZEPDBUniqueKey& k : e.keys)
                if (!keys.insert(State::keyString(k)).second) throwClash(State::clashNumber(k.kind));
            entries.push_back(std::move(e));
            // Ids are handed out in batch order: with nextId 7, three records get 7, 8 and 9, and
            // the plan sets nextId to 10.
            ids.push_back(st.nextId + ids.size());
        }
        Plan plan = basePlan();
        plan.nextId = st.nextId + ders.size();
        plan.changed[kind - 1] = true;
        // Yields the table's full new content: the stored records unchanged, then the new ones. It
        // reads st, so it must run before apply alters that state.
        plan.source[kind - 1] = [&st, kind, &ders, &ids](const RecordSink& sink) {
            for (const auto& [id, e] : st.records(kind)) sink(id, e.der.view());
            for (size_t i = 0; i < ders.size(); ++i) sink(ids[i], ders[i].view());
        };
        plan.apply = [kind, &ders, &ids, &entries](State& s) {
            for (size_t i = 0; i < ders.size(); ++i) s.insert(kind, ids[i], sensitiveCopy(ders[i]), entries[i]);
        };
        return plan;
    });
    return ids;
}

void ZEPDBDatabase::update(ZEPDBTable table, uint64_t id, const ZEPBuffer& der) {
    modify(table, id, [&der](const ZEPBuffer&) { return sensitiveCopy(der); });
}

// Replaces one record under its present id. The change callback gets the DER as last committed and
// runs with the mutex and, for files, the exclusive lock held, so nobody can alter the record
// between its reading and the commit. It also keeps others waiting while it works.
void ZEPDBDatabase::modify(ZEPDBTable table, uint64_t id, const ZEPDBConnection::Modifier& change,
                           const ZEPBuffer* stamp) {
    const uint8_t kind = kindOf(table);
    ZEPDBIndexEntry entry;
    ZEPBuffer der;
    write([&](State& st) {
        checkStamp(st, stamp);
        const State::Entry* current = st.find(kind, id);
        if (!current)
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_RECORD_NOT_FOUND, "no record " + std::to_string(id) + " in the " +
                                                                      tableName(kind));
        der = change(current->der);
        der.setSensitiveData();
        entry = indexOf(*m_indexer, table, der);
        // The id is passed so that the record does not clash with itself when it keeps its label
        // or keys.
        if (int n = st.clash(kind, entry, id)) throwClash(n);
        Plan plan = basePlan();
        plan.changed[kind - 1] = true;
        plan.source[kind - 1] = [&st, kind, id, &der](const RecordSink& sink) {
            for (const auto& [rid, e] : st.records(kind)) sink(rid, rid == id ? der.view() : e.der.view());
        };
        plan.apply = [kind, id, &der, &entry](State& s) {
            // The old entry goes first, so that its label and keys are free when the new version
            // is inserted.
            s.erase(kind, id);
            s.insert(kind, id, sensitiveCopy(der), entry);
        };
        return plan;
    });
}

void ZEPDBDatabase::remove(ZEPDBTable table, uint64_t id) {
    const uint8_t kind = kindOf(table);
    write([&](State& st) {
        if (!st.find(kind, id))
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_RECORD_NOT_FOUND, "no record " + std::to_string(id) + " in the " +
                                                                      tableName(kind));
        Plan plan = basePlan();
        plan.changed[kind - 1] = true;
        plan.source[kind - 1] = [&st, kind, id](const RecordSink& sink) {
            for (const auto& [rid, e] : st.records(kind))
                if (rid != id) sink(rid, e.der.view());
        };
        plan.apply = [kind, id](State& s) { s.erase(kind, id); };
        return plan;
    });
}

// Turns a record of one table into one of another, as when a request becomes a key, and returns
// its new id. Both tables change in one commit, so a failure before it leaves the record where it
// was.
uint64_t ZEPDBDatabase::move(ZEPDBTable from, uint64_t id, ZEPDBTable to, const ZEPDBConnection::Modifier& make) {
    const uint8_t source = kindOf(from), target = kindOf(to);
    if (source == target) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "a move needs two tables");
    ZEPDBIndexEntry entry;
    ZEPBuffer der;
    uint64_t newId = 0;
    write([&](State& st) {
        const State::Entry* current = st.find(source, id);
        if (!current)
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_RECORD_NOT_FOUND, "no record " + std::to_string(id) + " in the " +
                                                                      tableName(source));
        der = make(current->der);
        der.setSensitiveData();
        entry = indexOf(*m_indexer, to, der);
        // Checked against the tables without the record that moves: it may
        // hand its label on to the new one.
        int clash = 0;
        {
            uint64_t holder = 0;
            const bool sharedScope = State::labelScope(source) == State::labelScope(target);
            // True when the label's present holder is the record being moved. If request 4 is
            // "web" and becomes a key labelled "web", the plain check would find request 4 itself
            // and refuse the move.
            const bool labelFreed = sharedScope && !entry.label.empty() &&
                                    st.findByLabel(source, entry.label, &holder) && holder == id;
            ZEPDBIndexEntry rest = entry;
            // Only the copy used for the check loses its label. Labels are unique within a scope,
            // so with the holder known to be the moving record no other can clash; the unique keys
            // are still checked.
            if (labelFreed) rest.label.clear();
            clash = st.clash(target, rest, 0);
        }
        if (clash) throwClash(clash);
        newId = st.nextId;
        Plan plan = basePlan();
        plan.nextId = st.nextId + 1;
        plan.changed[source - 1] = true;
        plan.changed[target - 1] = true;
        plan.source[source - 1] = [&st, source, id](const RecordSink& sink) {
            for (const auto& [rid, e] : st.records(source))
                if (rid != id) sink(rid, e.der.view());
        };
        plan.source[target - 1] = [&st, target, &der, &newId](const RecordSink& sink) {
            for (const auto& [rid, e] : st.records(target)) sink(rid, e.der.view());
            sink(newId, der.view());
        };
        plan.apply = [source, target, id, &der, &newId, &entry](State& s) {
            // Erased before the insert, because the new record may take over the same label.
            s.erase(source, id);
            s.insert(target, newId, sensitiveCopy(der), entry);
        };
        return plan;
    });
    return newId;
}

// Marks no table as changed and sets no apply function; the plan carries just the new expiry.
void ZEPDBDatabase::setPasswordExpireTime(time_t expireTime) {
    write([&](State&) {
        Plan plan = basePlan();
        plan.expiry = int64_t(expireTime);
        return plan;
    });
}

void ZEPDBDatabase::changePassword(const ZEPBuffer& oldPassword, const ZEPBuffer& newPassword,
                                   const ZEPDBReencryptor& reencrypt, uint32_t iterations, const time_t* expireTime) {
    if (!reencrypt) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "no re-encryption callback");
    if (iterations > ZEPKRY_MAX_ITERATIONS) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "iteration count too high");
    write([&](State& st) {
        // Checked under the lock against the keys as last committed, so an old password that
        // another process has already replaced is refused here.
        Keys old = deriveKeys(oldPassword, st.keys.salt, st.keys.iterations, m_libctx);
        if (!equalBytes(old.check.data(), st.keys.check.data(), kDigestSize))
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_PASSWORD, "wrong password for " + tableName(kKindKeys));

        // Everything is rebuilt in a second state while the present one stays untouched. Database
        // id, record ids and nextId carry over, so ids held by callers remain valid; only the keys
        // and the records' content are new.
        auto fresh = std::make_unique<State>();
        std::memcpy(fresh->dbid, st.dbid, kIdSize);
        fresh->generation = st.generation;
        fresh->nextId = st.nextId;
        fresh->expiry = st.expiry;
        fresh->flags = st.flags;
        fresh->formatCode = st.formatCode;
        uint8_t salt[kSaltSize];
        randomBytes(salt, sizeof salt, m_libctx);
        // Without an explicit count, the larger of the present count and the default is used, so a
        // password change does not weaken the derivation by itself.
        uint32_t count = iterations ? iterations : std::max(st.keys.iterations, ZEPDB_PBKDF2_ITERATIONS);
        fresh->keys = deriveKeys(newPassword, salt, count, m_libctx);

        for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind) {
            const ZEPDBTable table = ZEPDBTable(kind);
            for (const auto& [id, e] : st.records(kind)) {
                // CRLs are copied as they are; keys and requests go through the callback, which
                // gets both passwords. If it throws, nothing has been committed.
                ZEPBuffer der = kind == kKindCrls ? sensitiveCopy(e.der) : reencrypt(table, oldPassword, newPassword, e.der);
                der.setSensitiveData();
                ZEPDBIndexEntry entry = indexOf(*m_indexer, table, der);
                // The callback's output is indexed anew and checked against the records already
                // taken over, so a result that repeats a label or key stops the whole change.
                if (int n = fresh->clash(kind, entry, id)) throwClash(n);
                fresh->insert(kind, id, std::move(der), entry);
            }
        }
        Plan plan = basePlan();
        if (expireTime) plan.expiry = int64_t(*expireTime);
        for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind) {
            // All three tables are rewritten even if their records are the same, because the new
            // password brings a new MAC key.
            plan.changed[kind - 1] = true;
            // A plain pointer, since fresh is moved into the plan below. The move hands over
            // ownership but leaves the State at its address, so the pointer holds as long as the
            // plan owns it.
            const State* f = fresh.get();
            plan.source[kind - 1] = [f, kind](const RecordSink& sink) {
                for (const auto& [id, e] : f->records(kind)) sink(id, e.der.view());
            };
        }
        plan.replacement = std::move(fresh);
        return plan;
    });
}
