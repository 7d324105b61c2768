// Committing a change: the tables are encoded, written to temporary files
// beside the originals and flushed; renaming the key table over the old one
// is the commit point; the companions follow.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "zepdbdatabase.h"
#include "zepexception.h"

using namespace zepdb;

namespace {

// A folder flush after the commit point: its failure is no failure of the
// change, which stands.
void flushFolder(const std::string& folder) noexcept {
    try {
        syncFolder(folder, ZEPDB_ERR_WRITE);
    } catch (const ZEPException&) {
    }
}

}  // namespace

RecordSource ZEPDBDatabase::currentRecords(uint8_t kind) const {
    const State* st = m_state.get();
    return [st, kind](const RecordSink& sink) {
        for (const auto& [id, e] : st->records(kind)) sink(id, e.der.view());
    };
}

ZEPDBDatabase::Plan ZEPDBDatabase::basePlan() const {
    Plan plan;
    plan.nextId = m_state->nextId;
    plan.expiry = m_state->expiry;
    return plan;
}

ZEPDBDatabase::Images ZEPDBDatabase::encode(Plan& plan, uint64_t generation) {
    const State& cur = *m_state;
    const Keys& keys = plan.replacement ? plan.replacement->keys : cur.keys;
    Images img;
    Header base;
    std::memcpy(base.dbid, cur.dbid, kIdSize);
    base.generation = generation;
    base.flags = cur.flags;
    base.formatCode = cur.formatCode;
    base.expiry = plan.expiry;

    for (int c = 0; c < 2; ++c) {
        const uint8_t kind = uint8_t(c + 2);
        if (plan.changed[kind - 1]) {
            Header h = base;
            h.kind = kind;
            img.bytes[kind - 1] = encodeTable(h, plan.source[kind - 1], keys, m_libctx);
            sha256(img.bytes[kind - 1], img.digest[c], m_libctx);
            img.generation[c] = generation;
        } else {
            std::memcpy(img.digest[c], cur.companionDigest[c], kDigestSize);
            img.generation[c] = cur.companionGeneration[c];
        }
    }
    Header h = base;
    h.kind = kKindKeys;
    h.nextId = plan.nextId;
    std::memcpy(h.companionDigest, img.digest, sizeof h.companionDigest);
    std::memcpy(h.companionGeneration, img.generation, sizeof h.companionGeneration);
    img.bytes[0] = encodeTable(h, plan.changed[0] ? plan.source[0] : currentRecords(kKindKeys), keys, m_libctx);
    return img;
}

void ZEPDBDatabase::applyPlan(Plan& plan, const Images& images, uint64_t generation) {
    // Until the state matches what was committed, the next use reloads.
    m_stale = true;
    if (plan.replacement) m_state = std::move(plan.replacement);
    State& st = *m_state;
    st.generation = generation;
    st.nextId = plan.nextId;
    st.expiry = plan.expiry;
    std::memcpy(st.companionDigest, images.digest, sizeof st.companionDigest);
    std::memcpy(st.companionGeneration, images.generation, sizeof st.companionGeneration);
    if (plan.apply) plan.apply(st);
    m_stale = false;
}

void ZEPDBDatabase::commitMemory(Plan& plan) {
    const uint64_t generation = m_state->generation + 1;
    Images images = encode(plan, generation);
    // Tables not changed keep their bytes, which the key table's digests name.
    std::string_view tables[3];
    if (!m_image.empty()) decodeImage(m_image, tables);
    for (int i = 0; i < 3; ++i)
        if (plan.changed[i] || i == 0) tables[i] = images.bytes[i];
    ZEPString image = encodeImage(tables[0], tables[1], tables[2]);
    applyPlan(plan, images, generation);
    m_image.swap(image);
}

void ZEPDBDatabase::commitFiles(Plan& plan, Fd held) {
    const uint64_t generation = m_state->generation + 1;
    Images images = encode(plan, generation);

    struct stat heldStat;
    if (::fstat(held.get(), &heldStat) != 0)
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, withErrno("cannot inspect " + m_paths.file[0], errno));

    // Temporary files left by an earlier interrupted commit are stale: the
    // state was loaded (and rolled forward) under this same lock.
    removeStaleTemps();

    std::vector<std::string> written;
    Fd keyTemp;
    try {
        for (uint8_t kind : {kKindRequests, kKindCrls}) {
            if (!plan.changed[kind - 1]) continue;
            written.push_back(m_paths.temp[kind - 1]);
            writeNewFile(m_paths.file[kind - 1], m_paths.temp[kind - 1], images.bytes[kind - 1],
                         modeOf(m_paths.file[kind - 1]), tableTag(kind), ZEPDB_ERR_WRITE);
        }
        written.push_back(m_paths.temp[0]);
        keyTemp = writeNewFile(m_paths.file[0], m_paths.temp[0], images.bytes[0], heldStat.st_mode & 07777, "kdb",
                               ZEPDB_ERR_WRITE);
        // Lock the new key table before it takes the name, so that no one
        // reads it until the companions are in place too.
        if (!tryLockExclusive(keyTemp.get()))
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, "cannot lock " + m_paths.temp[0]);
        if (::rename(m_paths.temp[0].c_str(), m_paths.file[0].c_str()) != 0)
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, withErrno("cannot rename " + m_paths.temp[0], errno));
    } catch (...) {
        for (const std::string& t : written) ::unlink(t.c_str());
        throw;
    }
    crashPoint("key-table-renamed");

    // Committed: from here on the new state is the database's, and the call
    // succeeds. A folder that cannot be flushed leaves the renames as durable
    // as the file system makes them; a companion not renamed is rolled
    // forward by the next load.
    struct stat newStat;
    bool statOk = ::fstat(keyTemp.get(), &newStat) == 0;
    flushFolder(m_paths.folder[0]);
    crashPoint("dir-synced");

    bool renamed = false, pending = false;
    std::set<std::string> folders;
    for (uint8_t kind : {kKindRequests, kKindCrls}) {
        if (!plan.changed[kind - 1]) continue;
        if (::rename(m_paths.temp[kind - 1].c_str(), m_paths.file[kind - 1].c_str()) == 0) {
            crashPoint("renamed", tableTag(kind));
            renamed = true;
            folders.insert(m_paths.folder[kind - 1]);
        } else {
            pending = true;  // rolled forward by the next load
        }
    }
    if (renamed) {
        for (const std::string& f : folders) flushFolder(f);
        crashPoint("dir-synced-final");
    }
    unlockFile(keyTemp.get());

    applyPlan(plan, images, generation);
    if (statOk) m_keyStat = newStat;
    m_keyPin = std::move(keyTemp);
    if (pending || !statOk) m_stale = true;
}
