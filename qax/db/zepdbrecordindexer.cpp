#include "zepdbrecordindexer.h"

#include "zepasnutility.h"
#include "zepexception.h"

namespace zepdb {

ZEPDBUniqueKey unsignedCertificateKey(const ZEPASNx509Certificate& certificate) {
    return {ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPASNUtility::getDEREncoding(certificate.tbsCertificate)};
}

ZEPDBUniqueKey issuerAndSerialKey(const ZEPASNx509Certificate& certificate) {
    ZEPASNIssuerAndSerialNumber ias;
    ZEPASNUtility::getIssuerAndSerialNumber(certificate.tbsCertificate.issuer,
                                            certificate.tbsCertificate.serialNumber, ias);
    return {ZEPDBKeyKind::ISSUER_AND_SERIAL, ZEPASNUtility::getDEREncoding(ias)};
}

void checkRecordChoice(ZEPDBTable table, const ZEPASNKeyRecordBase& record) {
    const int choice = record.record.selected();
    if (table == ZEPDBTable::REQUESTS) {
        if (choice != ZEPASNKeyRecordChoice::KEY_PAIR)
            ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "a request record must hold a request with its key");
        return;
    }
    if (choice != ZEPASNKeyRecordChoice::CERTIFICATE && choice != ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY)
        ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "a key record must hold a certificate");
}

}  // namespace zepdb

void ZEPDBRecordIndexer::index(ZEPDBTable table, const ZEPBuffer& der, ZEPDBIndexEntry& out) const {
    switch (table) {
    case ZEPDBTable::KEYS: {
        ZEPASNKeyRecord record;
        ZEPASNUtility::setDEREncoding(der, record);
        zepdb::checkRecordChoice(table, record);
        out.label = ZEPASNUtility::getAsString(record.label);
        const ZEPASNx509Certificate* certificate = record.getCertificate();
        out.keys.push_back(zepdb::unsignedCertificateKey(*certificate));
        out.keys.push_back(zepdb::issuerAndSerialKey(*certificate));
        return;
    }
    case ZEPDBTable::REQUESTS: {
        ZEPASNKeyPairRecord record;
        ZEPASNUtility::setDEREncoding(der, record);
        zepdb::checkRecordChoice(table, record);
        out.label = ZEPASNUtility::getAsString(record.label);
        return;
    }
    case ZEPDBTable::CRLS: {
        ZEPASNCRLRecord record;
        ZEPASNUtility::setDEREncoding(der, record);
        out.label = ZEPASNUtility::getAsString(record.label);
        out.keys.push_back({ZEPDBKeyKind::UNSIGNED_CRL, ZEPASNUtility::getDEREncoding(record.crl.tbsCertList)});
        return;
    }
    }
    ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "unknown table");
}
