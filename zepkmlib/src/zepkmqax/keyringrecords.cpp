// Key-database records built from their parts: key records with and
// without a key, key-pair records of requests, revocation-list records.
#define KM_TRACE_UNIT "zepkmqax"
#include "asntemplates.h"
#include "kmframe.h"
#include "kmkeyring.h"
#include "kmtexts.h"
#include "zepasnerrors.h"

namespace {

// The trailing extension read from no bytes: absent.
void leaveExtensionAbsent(ZEPASNObject& extension) {
    ZEPASNCBuffer none;
    ZEPASN_CHECK(extension.read(none));
}

void setLabel(const char* label, ZEPASNLabelString& out) {
    ZEPASNLabelString made;
    KMQAX_ConvertToZEPASNLabelString(label ? label : "", made);
    copyAsnObjectByDER(out, made);
}

long flagsOf(int trusted, int isDefault) {
    return (trusted ? ZEPASNKeyRecordFlags::TRUSTED : 0L) | (isDefault ? ZEPASNKeyRecordFlags::DEFAULT : 0L);
}

void finish(ZEPASNKeyRecordBase& record, const char* label, long flags) {
    setLabel(label, record.label);
    ZEPASN_CHECK(record.flags.set_value(flags));
    ZEPASN_CHECK(record.version.set_value(0L));
    leaveExtensionAbsent(record.extension);
}

}  // namespace

void KMQAX_BuildKeyRecord(const ZEPASNx509Certificate& certificate, const ZEPASNEncryptedPrivateKeyInfo& key,
                          const char* label, ZEPASNKeyRecord& record, int trusted, int isDefault) {
    KM_TRACE_SCOPE("KMQAX_BuildKeyRecord()");
    ZEPASN_CHECK(record.record.select(ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY));
    copyAsnObjectByDER(record.record.certificateWithKey.value.certificate, certificate);
    copyAsnObjectByDER(record.record.certificateWithKey.value.encryptedPrivateKeyInfo, key);
    finish(record, label, flagsOf(trusted, isDefault));
}

void KMQAX_BuildKeyRecord(const ZEPASNx509Certificate& certificate, const char* label, ZEPASNKeyRecord& record,
                          int trusted, int isDefault) {
    KM_TRACE_SCOPE("KMQAX_BuildKeyRecord()");
    ZEPASN_CHECK(record.record.select(ZEPASNKeyRecordChoice::CERTIFICATE));
    copyAsnObjectByDER(record.record.certificate.value, certificate);
    finish(record, label, flagsOf(trusted, isDefault));
}

void KMQAX_BuildKeyPairRecord(const ZEPASNCertificationRequest& request, const ZEPASNEncryptedPrivateKeyInfo& key,
                              const char* label, ZEPASNKeyPairRecord& record) {
    KM_TRACE_SCOPE("KMQAX_BuildKeyPairRecord()");
    ZEPASN_CHECK(record.record.select(ZEPASNKeyRecordChoice::KEY_PAIR));
    copyAsnObjectByDER(record.record.keyPair.value.certificationRequest, request);
    copyAsnObjectByDER(record.record.keyPair.value.encryptedPrivateKeyInfo, key);
    finish(record, label, 0);
}

void KMQAX_BuildCRLRecord(const ZEPASNCertificateList& crl, const char* label, ZEPASNCRLRecord& record) {
    KM_TRACE_SCOPE("KMQAX_BuildCRLRecord()");
    copyAsnObjectByDER(record.crl, crl);
    setLabel(label, record.label);
    ZEPASN_CHECK(record.version.set_value(0L));
    leaveExtensionAbsent(record.extension);
}
