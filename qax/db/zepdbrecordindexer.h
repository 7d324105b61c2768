// The indexer of key databases: labels and unique keys of the records of the
// three tables, read from their DER (zepdbrecord.h).
#ifndef ZEPDBRECORDINDEXER_H
#define ZEPDBRECORDINDEXER_H

#include "zepasnkeyrecord.h"
#include "zepdbconnection.h"

class ZEPDBRecordIndexer : public ZEPDBIndexer {
public:
    // Raises ZEPASNException for DER that is no record of the table's class,
    // ZEPDBException 571002 for a record of a kind the table does not keep
    // (a key table holds certificates, with or without their keys; a request
    // table requests with their keys).
    void index(ZEPDBTable table, const ZEPBuffer& der, ZEPDBIndexEntry& out) const override;
};

namespace zepdb {

// The unique keys of a certificate in the key table.
ZEPDBUniqueKey unsignedCertificateKey(const ZEPASNx509Certificate& certificate);

}  // namespace zepdb

#endif
