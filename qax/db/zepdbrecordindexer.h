// The indexer of key databases: labels and unique keys of the records of the
// three tables, read from their DER with the key-database record classes.
#ifndef ZEPDBRECORDINDEXER_H
#define ZEPDBRECORDINDEXER_H

#include "zepasnkeyrecord.h"
#include "zepdbconnection.h"

class ZEPDBRecordIndexer : public ZEPDBIndexer {
public:
    // Raises ZEPASNException for DER that is not a record of the table's
    // class, ZEPDBException 571002 for a record of the wrong choice.
    void index(ZEPDBTable table, const ZEPBuffer& der, ZEPDBIndexEntry& out) const override;
};

namespace zepdb {

// The unique keys of a certificate in the key table.
ZEPDBUniqueKey unsignedCertificateKey(const ZEPASNx509Certificate& certificate);
ZEPDBUniqueKey issuerAndSerialKey(const ZEPASNx509Certificate& certificate);
// Raises 571002 when the record's choice does not belong in the table.
void checkRecordChoice(ZEPDBTable table, const ZEPASNKeyRecordBase& record);

}  // namespace zepdb

#endif
