/*
 * Works out the label and unique keys under which a record is entered in its table. The table
 * decides which layout is read and which kinds are accepted, and a refused record raises before
 * out is touched.
 */
#include "zepdbrecordindexer.h"

#include "zepasnutility.h"
#include "zepdbrecord.h"
#include "zepexception.h"

namespace zepdb {

ZEPDBUniqueKey unsignedCertificateKey(const ZEPASNx509Certificate& certificate) {
    return {ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPASNUtility::getDEREncoding(certificate.tbsCertificate)};
}

}  // namespace zepdb

void ZEPDBRecordIndexer::index(ZEPDBTable table, const ZEPBuffer& der, ZEPDBIndexEntry& out) const {
    switch (table) {
    case ZEPDBTable::KEYS:
    case ZEPDBTable::REQUESTS: {
        // The parts as views of der where the walk reads the record.
        zepdb::RecordParts decoded;
        // After the fallback these views point into decoded, which is therefore declared outside
        // the if and must live until the keys are made.
        zepdb::PartViews parts;
        if (!zepdb::viewKeyRecord(der.view(), parts)) {
            decoded = zepdb::readKeyRecord(der);
            parts = zepdb::viewsOf(decoded);
        }
        const bool request = parts.choice == ZEPASNKeyRecordChoice::KEY_PAIR;
        if (request != (table == ZEPDBTable::REQUESTS))
            ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT,
                      request ? "a key record must hold a certificate"
                              : "a request record must hold a request with its key");
        out.label.assign(parts.label);
        // A request gets a label but no unique keys. This assignment replaces out.keys, while the
        // revocation-list case appends to it, so callers should pass a fresh entry.
        if (!request) out.keys = zepdb::certificateKeys(parts.certificate);
        return;
    }
    case ZEPDBTable::CRLS: {
        zepdb::RecordParts parts = zepdb::readCrlRecord(der);
        out.label = std::move(parts.label);
        out.keys.push_back({ZEPDBKeyKind::UNSIGNED_CRL, zepdb::unsignedCrl(parts.crl)});
        return;
    }
    }
    ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "unknown table");
}
