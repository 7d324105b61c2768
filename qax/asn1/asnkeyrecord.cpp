// Key-database record classes.
#include "zepasnkeyrecord.h"

// Builds the ASN.1 object trees for key-database records. Each container passes its own security
// setting only to its base class, creates its members with 0 and registers their addresses as
// children, so the members live and die with the container. The record getters ask the choice
// which alternative is selected and return a pointer into that alternative, or null when the
// wanted part is not in it.
ZEPASNKeyRecordFlags::ZEPASNKeyRecordFlags(ZEPASNSecurityType security) noexcept : ZEPASNInteger(security) {}
ZEPASNKeyRecordFlags::~ZEPASNKeyRecordFlags() = default;
const char* ZEPASNKeyRecordFlags::getRTTI() const { return "ZEPASNKeyRecordFlags"; }

ZEPASNKeyPair::ZEPASNKeyPair(ZEPASNSecurityType security)
    : ZEPASNSequence(security), certificationRequest(0), encryptedPrivateKeyInfo(0) {
    register_child(&certificationRequest);
    register_child(&encryptedPrivateKeyInfo);
}
ZEPASNKeyPair::~ZEPASNKeyPair() = default;
const char* ZEPASNKeyPair::getRTTI() const { return "ZEPASNKeyPair"; }

ZEPASNCertWithKey::ZEPASNCertWithKey(ZEPASNSecurityType security)
    : ZEPASNSequence(security), certificate(0), encryptedPrivateKeyInfo(0) {
    register_child(&certificate);
    register_child(&encryptedPrivateKeyInfo);
}
ZEPASNCertWithKey::~ZEPASNCertWithKey() = default;
const char* ZEPASNCertWithKey::getRTTI() const { return "ZEPASNCertWithKey"; }

ZEPASNKeyRecordChoice::ZEPASNKeyRecordChoice(ZEPASNSecurityType security)
    : ZEPASNChoice(security), keyPair(0), certificate(0), certificateWithKey(0) {
    register_child(&keyPair);
    register_child(&certificate);
    register_child(&certificateWithKey);
}
ZEPASNKeyRecordChoice::~ZEPASNKeyRecordChoice() = default;
const char* ZEPASNKeyRecordChoice::getRTTI() const { return "ZEPASNKeyRecordChoice"; }

ZEPASNKeyRecordBase::ZEPASNKeyRecordBase(ZEPASNSecurityType security)
    : ZEPASNSequence(security), version(0), record(0), label(0), flags(0), extension(0) {
    // With this flag an extension that is not present is skipped by ZEPASNObject::write with
    // result 0; without it the same state gives ZEPASN_ERR_VALUE_MISSING.
    extension.set_optional();
    register_child(&version);
    register_child(&record);
    register_child(&label);
    register_child(&flags);
    register_child(&extension);
}
ZEPASNKeyRecordBase::~ZEPASNKeyRecordBase() = default;

// The pointer refers to a member inside this record, so the caller must not free it or use it
// after the record is gone. A selected key pair holds a certification request instead of a
// certificate and gives null.
ZEPASNx509Certificate* ZEPASNKeyRecordBase::getCertificate() {
    switch (record.selected()) {
        case ZEPASNKeyRecordChoice::CERTIFICATE: return &record.certificate.value;
        case ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY: return &record.certificateWithKey.value.certificate;
        default: return nullptr;
    }
}

const ZEPASNx509Certificate* ZEPASNKeyRecordBase::getCertificate() const {
    // Dropping const is harmless here because the shared body only reads the selection and takes
    // an address; the return type puts const back.
    return const_cast<ZEPASNKeyRecordBase*>(this)->getCertificate();
}

// Two of the three alternatives carry a private key, each in its own member, so the selection
// decides which address is returned. A bare certificate gives null.
ZEPASNEncryptedPrivateKeyInfo* ZEPASNKeyRecordBase::getEncryptedPrivateKeyInfo() {
    switch (record.selected()) {
        case ZEPASNKeyRecordChoice::KEY_PAIR: return &record.keyPair.value.encryptedPrivateKeyInfo;
        case ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY: return &record.certificateWithKey.value.encryptedPrivateKeyInfo;
        default: return nullptr;
    }
}

const ZEPASNEncryptedPrivateKeyInfo* ZEPASNKeyRecordBase::getEncryptedPrivateKeyInfo() const {
    return const_cast<ZEPASNKeyRecordBase*>(this)->getEncryptedPrivateKeyInfo();
}

// Null also for CERTIFICATE_WITH_KEY: that alternative has a key but is a different type from
// ZEPASNKeyPair.
ZEPASNKeyPair* ZEPASNKeyRecordBase::getKeyPair() {
    return record.selected() == ZEPASNKeyRecordChoice::KEY_PAIR ? &record.keyPair.value : nullptr;
}

const ZEPASNKeyPair* ZEPASNKeyRecordBase::getKeyPair() const {
    return const_cast<ZEPASNKeyRecordBase*>(this)->getKeyPair();
}

ZEPASNKeyRecord::ZEPASNKeyRecord(ZEPASNSecurityType security) : ZEPASNKeyRecordBase(security) {}
ZEPASNKeyRecord::~ZEPASNKeyRecord() = default;
const char* ZEPASNKeyRecord::getRTTI() const { return "ZEPASNKeyRecord"; }

ZEPASNKeyPairRecord::ZEPASNKeyPairRecord(ZEPASNSecurityType security) : ZEPASNKeyRecordBase(security) {}
ZEPASNKeyPairRecord::~ZEPASNKeyPairRecord() = default;
const char* ZEPASNKeyPairRecord::getRTTI() const { return "ZEPASNKeyPairRecord"; }

ZEPASNCRLRecord::ZEPASNCRLRecord(ZEPASNSecurityType security)
    : ZEPASNSequence(security), version(0), label(0), crl(0), extension(0) {
    extension.set_optional();
    register_child(&version);
    register_child(&label);
    register_child(&crl);
    register_child(&extension);
}
ZEPASNCRLRecord::~ZEPASNCRLRecord() = default;
const char* ZEPASNCRLRecord::getRTTI() const { return "ZEPASNCRLRecord"; }
