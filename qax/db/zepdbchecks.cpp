/*
 * Guards that stop a bad change by throwing, and a copy helper for secret bytes. They keep no
 * state.
 */
#include "zepdbchecks.h"

#include <cstring>
#include <string>

#include "zepdbformat.h"
#include "zepexception.h"

namespace zepdb {

uint8_t kindOf(ZEPDBTable table) {
    uint8_t k = uint8_t(table);
    if (k < kKindKeys || k > kKindCrls) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "unknown table");
    return k;
}

ZEPDBIndexEntry indexOf(const ZEPDBIndexer& indexer, ZEPDBTable table, const ZEPBuffer& der) {
    ZEPDBIndexEntry entry;
    indexer.index(table, der, entry);
    checkIndexEntry(entry);
    return entry;
}

void throwClash(int number) {
    // Listed in the order of the error codes, since the code's distance from
    // ZEPDB_ERR_DUP_RECORD_ID is the index: that code plus 1 gives "label".
    static const char* what[] = {"record id", "label", "signature", "unsigned certificate",
                                 "issuer and serial number", "subject public key", "unsigned CRL"};
    ZEP_THROW(ZEPDBException, number, std::string("a record with this ") + what[number - ZEPDB_ERR_DUP_RECORD_ID] +
                                          " is already stored");
}

void checkStamp(const State& st, const ZEPBuffer* stamp) {
    // A null stamp sets no condition. Size is tested first, so memcmp cannot read past a short
    // stamp.
    if (stamp && (stamp->size() != kSaltSize || std::memcmp(stamp->data(), st.keys.salt, kSaltSize) != 0))
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_PASSWORD, "the database password has changed");
}

ZEPBuffer sensitiveCopy(const ZEPBuffer& b) {
    ZEPBuffer c;
    // Marked before any byte arrives.
    c.setSensitiveData();
    c.assign(b.data(), b.size());
    return c;
}

}  // namespace zepdb
