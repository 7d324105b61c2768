// The loaded content of a key database: the three tables' records in id
// order, their indexes, and the database-wide header values.
//
// Records read from the files are views of the table bytes, which the state
// keeps (and the records handed out share); records added later hold their
// own bytes. The indexes of loaded
// records are made when first needed (a look-up by label or key, or a
// change), so that an open followed by a listing never runs the indexer.
#ifndef ZEPDBSTATE_H
#define ZEPDBSTATE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zepbuffer.h"
#include "zepdbconnection.h"
#include "zepdbcrypto.h"
#include "zepdbformat.h"
#include "zepstring.h"

namespace zepdb {

inline int tableIndex(uint8_t kind) { return kind - 1; }

// A record's DER: a view of bytes that keep holds, the loaded table's or the
// record's own, so that it is handed out without a copy. Where a ZEPBuffer
// is wanted it gives a sensitive copy.
class RecordBytes {
public:
    RecordBytes() = default;
    RecordBytes(std::shared_ptr<const void> keep, std::string_view der) noexcept
        : m_keep(std::move(keep)), m_view(der) {}
    // Takes the bytes as its own.
    explicit RecordBytes(ZEPBuffer own);

    std::string_view view() const noexcept { return m_view; }
    const unsigned char* data() const noexcept { return reinterpret_cast<const unsigned char*>(m_view.data()); }
    size_t size() const noexcept { return m_view.size(); }
    const std::shared_ptr<const void>& keep() const noexcept { return m_keep; }
    operator ZEPBuffer() const;

private:
    std::shared_ptr<const void> m_keep;
    std::string_view m_view;
};

class State {
public:
    struct Entry {
        RecordBytes der;
        ZEPString label;                // as indexed
        std::vector<std::string> keys;  // kind byte followed by the value, as indexed
    };
    using Records = std::map<uint64_t, Entry>;

    State() = default;
    // A copy shares the table bytes and the indexer.
    State(const State&) = default;
    State& operator=(const State&) = delete;

    // Database-wide values, as in the key table's header.
    uint8_t dbid[kIdSize] = {};
    uint64_t generation = 0;
    uint64_t nextId = 1;
    int64_t expiry = 0;
    uint8_t flags = 0;
    uint8_t formatCode = kFormatCode;
    Keys keys;
    uint8_t companionDigest[2][kDigestSize] = {};
    uint64_t companionGeneration[2] = {};

    const Records& records(uint8_t kind) const { return m_records[tableIndex(kind)]; }
    const Entry* find(uint8_t kind, uint64_t id) const;
    const Entry* findByLabel(uint8_t kind, std::string_view label, uint64_t* id) const;
    const Entry* findByKey(uint8_t kind, const ZEPDBUniqueKey& key, uint64_t* id) const;

    // The uniqueness number (574021..574026) an entry for this table would
    // violate, ignoring the record exceptId; 0 when none.
    int clash(uint8_t kind, const ZEPDBIndexEntry& entry, uint64_t exceptId) const;

    // Takes the bytes of the three tables (by kind - 1) that loaded records
    // point into, and the indexer that indexes them when first needed.
    void holdTables(ZEPString tables[3], std::shared_ptr<const ZEPDBIndexer> indexer);
    std::string_view table(uint8_t kind) const noexcept;
    // Adds a record of the held tables, in id order; indexed when first needed.
    void load(uint8_t kind, uint64_t id, std::string_view der);
    // Indexes every loaded record now (what the first look-up would do); the
    // indexer's exception when a record cannot be indexed.
    void index() const;

    // Adds a record with its index entries. Index entries already taken by
    // another record stay with that one (loading keeps the first).
    void insert(uint8_t kind, uint64_t id, ZEPBuffer der, const ZEPDBIndexEntry& entry);
    void erase(uint8_t kind, uint64_t id);
    // Gives a record new bytes that its index entries still describe.
    void replaceDer(uint8_t kind, uint64_t id, ZEPBuffer der);

    // The label scopes: keys and requests share one, revocation lists have theirs.
    static int labelScope(uint8_t kind) { return kind == kKindCrls ? 1 : 0; }
    static std::string keyString(const ZEPDBUniqueKey& key);
    static int clashNumber(ZEPDBKeyKind kind) { return ZEPDB_ERR_DUP_LABEL + int(kind); }

private:
    // Index entries of a record, unless taken by another one.
    void addToIndex(uint8_t kind, uint64_t id, Entry& e, const ZEPDBIndexEntry& entry) const;

    std::shared_ptr<const ZEPString> m_tables[3];  // wiped when the last holder lets go
    std::shared_ptr<const ZEPDBIndexer> m_indexer;
    // The index and each entry's part in it; mutable as they are made on
    // first use, under the database's lock like every other use.
    mutable Records m_records[3];
    mutable bool m_indexed = true;
    mutable std::unordered_map<std::string, uint64_t> m_keys[3];
    mutable std::unordered_map<std::string, std::pair<uint8_t, uint64_t>> m_labels[2];
};

// Checks what an indexer returned (571002 for an unknown key kind).
void checkIndexEntry(const ZEPDBIndexEntry& entry);

}  // namespace zepdb

#endif
