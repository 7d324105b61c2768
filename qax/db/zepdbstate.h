// The loaded content of a key database: the three tables' records in id
// order, their indexes, and the database-wide header values.
#ifndef ZEPDBSTATE_H
#define ZEPDBSTATE_H

#include <cstdint>
#include <map>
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

class State {
public:
    struct Entry {
        ZEPBuffer der;
        ZEPString label;
        std::vector<std::string> keys;  // kind byte followed by the value
    };
    using Records = std::map<uint64_t, Entry>;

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
    Records m_records[3];
    std::unordered_map<std::string, uint64_t> m_keys[3];
    std::unordered_map<std::string, std::pair<uint8_t, uint64_t>> m_labels[2];
};

// Checks what an indexer returned (571002 for an unknown key kind).
void checkIndexEntry(const ZEPDBIndexEntry& entry);

}  // namespace zepdb

#endif
