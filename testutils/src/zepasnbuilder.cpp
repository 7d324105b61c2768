// ASN.1 values from plain records, and certificates and revocation lists
// assembled from them.
#include "zepasnbuilder.h"

#include <cstring>
#include <string>

#include "kmextbuilder.h"
#include "zepasnrfc2253.h"
#include "zepkrydigest.h"
#include "zepkrysign.h"
#include "zepkryutility_asn.h"

namespace {

void checkASN(int rc) {
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
}

[[noreturn]] void badArgument() { ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, ""); }

template <class T>
T* appendOrThrow(ZEPASNSequenceOf<T>& list, int error) {
    T* element = list.add_child();
    if (!element) ZEP_THROW(ZEPException, error, "");
    return element;
}

// Copies a value into a target of a compatible type through its DER.
void copyByDER(const ZEPASNObject& from, ZEPASNObject& to) {
    ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(from), to);
}

void addAltNameExtension(ZEPASNx509Extensions& extensions, const GeneralNamesRecord& record, const uint32_t* arcs,
                         size_t count) {
    if (record.names.empty()) return;
    ZEPASNGeneralNames names(0);
    addGeneralNames(names, record);
    setExtensionValue(extensions.add_child(), names, arcs, count, record.critical);
}

// Both signature identifiers; one given serves for both.
void setSignatureIdentifiers(ZEPASNAlgorithmID& inner, ZEPASNAlgorithmID& outer, const ZEPASNObjectID* tbsSignature,
                             const ZEPASNObjectID* signatureAlgorithm) {
    if (!tbsSignature && !signatureAlgorithm) badArgument();
    const ZEPASNObjectID& outerId = signatureAlgorithm ? *signatureAlgorithm : *tbsSignature;
    const ZEPASNObjectID& innerId = tbsSignature ? *tbsSignature : *signatureAlgorithm;
    copyByDER(outerId, outer.algorithm);
    copyByDER(innerId, inner.algorithm);
}

void signEncoding(const ZEPKRYKey& signingKey, const ZEPASNObject& tbs, const ZEPASNAlgorithmID& algorithm,
                  ZEPASNBitString& signature, const ZEPKRYAlgorithmFactory& factory) {
    ZEPBuffer encoding;
    checkASN(tbs.write(encoding));
    ZEPKRYUtility::signData(signingKey, algorithm, encoding, signature, factory);
}

}  // namespace

// ---- values ------------------------------------------------------------------------

void setExtensionValue(ZEPASNx509Extension* extension, const ZEPASNObject& value, const uint32_t* arcs, size_t count,
                       bool critical) {
    if (!extension) badArgument();
    checkASN(extension->extnID.set_value(arcs, count));
    ZEPASNBuffer der;
    checkASN(value.write(der));
    checkASN(extension->extnValue.set_value(der.data(), der.size()));
    checkASN(extension->critical.set_value(critical));
}

void setKeyUsage(const KeyUsageRecord& record, ZEPASNXKeyUsage& value) { checkASN(value.set_value(record.usage)); }

void setBasicConstraints(const BasicConstraintsRecord& record, ZEPASNXBasicConstraints& value) {
    checkASN(value.cA.set_value(record.cA));
    if (record.hasPathLen) checkASN(value.pathLenConstraint.set_value(static_cast<long>(record.pathLen)));
}

void addBasicConstraintsExtension(ZEPASNx509Extensions& extensions, const BasicConstraintsRecord& record) {
    ZEPASNXBasicConstraints value(0);
    setBasicConstraints(record, value);
    setExtensionValue(extensions.add_child(), value, ZEPASNOID::VALUE_BasicConstraints,
                      ZEPASNOID_ARCS(VALUE_BasicConstraints), record.critical);
}

void addKeyUsageExtension(ZEPASNx509Extensions& extensions, const KeyUsageRecord& record) {
    if (record.usage > 511) ZEP_THROW(ZEPASNException, ZEP_ERR_BAD_ARGUMENT, "Unknown ZEPASNXKeyUsage type");
    ZEPASNXKeyUsage value(0);
    setKeyUsage(record, value);
    setExtensionValue(extensions.add_child(), value, ZEPASNOID::VALUE_KeyUsage, ZEPASNOID_ARCS(VALUE_KeyUsage),
                      record.critical);
}

void addSubjectAltNameExtension(ZEPASNx509Extensions& extensions, const GeneralNamesRecord& record) {
    addAltNameExtension(extensions, record, ZEPASNOID::VALUE_SubjectAlternativeName,
                        ZEPASNOID_ARCS(VALUE_SubjectAlternativeName));
}

void addIssuerAltNameExtension(ZEPASNx509Extensions& extensions, const GeneralNamesRecord& record) {
    addAltNameExtension(extensions, record, ZEPASNOID::VALUE_IssuerAlternativeName,
                        ZEPASNOID_ARCS(VALUE_IssuerAlternativeName));
}

void addSubjectKeyIdExtension(ZEPASNx509Extensions& extensions, const ZEPASNObject& keyValue,
                              const ZEPKRYAlgorithmFactory* factory, bool critical) {
    if (!factory) badArgument();
    ZEPASNBuffer der;
    checkASN(keyValue.write(der));
    const ZEPBuffer digest = ZEPKRYUtility::digestData_SHA1(der.data(), der.size(), *factory);
    ZEPASNOctetString value(0);
    checkASN(value.set_value(digest));
    setExtensionValue(extensions.add_child(), value, ZEPASNOID::VALUE_SubjectKeyIdentifier,
                      ZEPASNOID_ARCS(VALUE_SubjectKeyIdentifier), critical);
}

void addAuthorityKeyIdExtension(ZEPASNx509Extensions& extensions, const ZEPASNx509Certificate& issuer, bool critical) {
    const ZEPASNTBSCertificate& tbs = issuer.tbsCertificate;
    if (!tbs.extensions.is_present()) return;
    const ZEPASNx509Extension* skid = ZEPASNUtility::getExtension(
        tbs.extensions.value, ZEPASNOID::VALUE_SubjectKeyIdentifier, ZEPASNOID_ARCS(VALUE_SubjectKeyIdentifier));
    if (!skid) return;
    ZEPASNOctetString keyId(0);
    checkASN(ZEPASNUtility::getExtensionValue(*skid, keyId));
    ZEPBuffer id;
    checkASN(keyId.get_value(id));
    ZEPASNXAuthorityKeyID value(0);
    checkASN(value.keyIdentifier.value.set_value(id));
    value.authorityCertIssuer.value.set_empty_permitted(false);
    setExtensionValue(extensions.add_child(), value, ZEPASNOID::VALUE_AuthorityKeyIdentifier,
                      ZEPASNOID_ARCS(VALUE_AuthorityKeyIdentifier), critical);
}

void addExtensionRecords(ZEPASNx509Extensions& extensions, const std::vector<ExtensionRecord>& records) {
    for (const ExtensionRecord& record : records) {
        ZEPASNx509Extension* extension = appendOrThrow(extensions, ZEPASNBUILDER_ERR_APPEND);
        ZEPASNUtility::setDEREncoding(record.oid, extension->extnID);
        checkASN(extension->extnValue.set_value(record.value));
        checkASN(extension->critical.set_value(record.critical));
    }
}

void pushExtensionRecord(std::vector<ExtensionRecord>& records, const ZEPASNObjectID& oid, const ZEPASNObject& value,
                         bool critical) {
    ExtensionRecord record;
    record.critical = critical;
    record.oid = ZEPASNUtility::getDEREncoding(oid);
    record.value = ZEPASNUtility::getDEREncoding(value);
    records.push_back(std::move(record));
}

void pushExtensionRecordArcs(std::vector<ExtensionRecord>& records, const uint32_t* arcs, size_t count,
                             const ZEPASNObject& value, bool critical) {
    ZEPASNObjectID oid(0);
    checkASN(oid.set_value(arcs, count));
    pushExtensionRecord(records, oid, value, critical);
}

void setGeneralNameFromRecord(ZEPASNGeneralName& name, const GeneralNameRecord& record) {
    const ZEPASNCBuffer value(record.value);
    if (record.choice != ZEPASNGeneralName::OTHER_NAME) {
        // The library's general-name setter: the same alternatives, string
        // types and refusals.
        setGeneralName(name, value, record.choice, record.stringType);
        return;
    }
    checkASN(name.select(ZEPASNGeneralName::OTHER_NAME));
    ZEPASNOtherName& other = name.otherName.value;
    ZEPASNUtility::setDEREncoding(record.otherNameType, other.typeId);
    ZEPASNExplicit<ZEPASNIA5String, 2, 0u> wrapper(0);
    setCharStringFromValue(wrapper.value, value, record.stringType);
    ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(wrapper), other.value);
}

void addGeneralNames(ZEPASNSequenceOf<ZEPASNGeneralName>& names, const GeneralNamesRecord& record) {
    for (const GeneralNameRecord& entry : record.names)
        setGeneralNameFromRecord(*appendOrThrow(names, ZEPASNBUILDER_ERR_APPEND), entry);
}

// ---- certificates and revocation lists ---------------------------------------------

void addRevokedEntries(ZEPASNRevokedCertificates& list, const RevokedEntryList& revoked) {
    for (const RevokedEntryRecord* entry : revoked.entries) {
        if (!entry) badArgument();
        ZEPASNRevokedCertificate* element = appendOrThrow(list, ZEPASNBUILDER_ERR_APPEND);
        copyByDER(entry->serialNumber, element->userCertificate);
        copyByDER(entry->revocationDate, element->revocationDate);
        addExtensionRecords(element->crlEntryExtensions, entry->extensions);
    }
}

void buildTBSCertList(ZEPASNTBSCertList& tbs, const ZEPASNObject& issuer, const ZEPASNObject& thisUpdate,
                      const int64_t* version, const ZEPASNObject* nextUpdate, const RevokedEntryList* revoked,
                      const std::vector<ExtensionRecord>* extensions) {
    copyByDER(issuer, tbs.issuer);
    copyByDER(thisUpdate, tbs.thisUpdate);
    if (nextUpdate) copyByDER(*nextUpdate, tbs.nextUpdate);
    if (version) checkASN(tbs.version.set_value(static_cast<long>(*version)));
    ZEPASNRevokedCertificates entries(0);
    entries.set_empty_permitted(false);
    if (revoked && !revoked->entries.empty()) {
        addRevokedEntries(entries, *revoked);
        copyByDER(entries, tbs.revokedCertificates);
    }
    tbs.crlExtensions.value.set_empty_permitted(false);
    if (extensions && !extensions->empty()) addExtensionRecords(tbs.crlExtensions.value, *extensions);
}

void signRevocationList(ZEPASNCertificateList& list, const ZEPKRYKey& signingKey, const ZEPASNObject& issuer,
                        const ZEPASNObject& thisUpdate, const ZEPKRYAlgorithmFactory* factory,
                        const int64_t* version, const ZEPASNObject* nextUpdate, const ZEPASNObjectID* tbsSignature,
                        const ZEPASNObjectID* signatureAlgorithm, const RevokedEntryList* revoked,
                        const std::vector<ExtensionRecord>* extensions) {
    buildTBSCertList(list.tbsCertList, issuer, thisUpdate, version, nextUpdate, revoked, extensions);
    setSignatureIdentifiers(list.tbsCertList.signature, list.signatureAlgorithm, tbsSignature, signatureAlgorithm);
    if (!factory) badArgument();
    signEncoding(signingKey, list.tbsCertList, list.signatureAlgorithm, list.signature, *factory);
}

void buildTBSCertificate(ZEPASNTBSCertificate& tbs, const ZEPKRYKey& subjectKey, const ZEPASNObject& subject,
                         const ZEPASNObject& validity, const ZEPASNObject& serialNumber, const long* version,
                         const ZEPASNBitString* issuerUniqueID, const ZEPASNBitString* subjectUniqueID,
                         const ZEPASNx509Certificate* issuer, const GeneralNamesRecord* subjectAltNames,
                         const GeneralNamesRecord* issuerAltNames, const BasicConstraintsRecord* basicConstraints,
                         const KeyUsageRecord* keyUsage, const std::vector<ExtensionRecord>* extensions) {
    if (!version) badArgument();
    ZEPASNUtility::setDEREncoding(subjectKey.getKeyBlob(), tbs.subjectPublicKeyInfo);
    copyByDER(subject, tbs.subject);
    copyByDER(issuer ? static_cast<const ZEPASNObject&>(issuer->tbsCertificate.subject) : subject, tbs.issuer);
    copyByDER(validity, tbs.validity);
    copyByDER(serialNumber, tbs.serialNumber);
    checkASN(tbs.version.set_value(*version));
    const struct {
        const ZEPASNBitString* from;
        ZEPASNBitString& to;
    } uniqueIds[] = {{issuerUniqueID, tbs.issuerUniqueID.value}, {subjectUniqueID, tbs.subjectUniqueID.value}};
    for (const auto& id : uniqueIds) {
        if (!id.from) continue;
        const unsigned char* bits = nullptr;
        size_t bitCount = 0;
        checkASN(id.from->get_value(bits, bitCount));
        checkASN(id.to.set_value(bits, bitCount));
    }
    ZEPASNx509Extensions& list = tbs.extensions.value;
    list.set_empty_permitted(false);
    if (subjectAltNames) addSubjectAltNameExtension(list, *subjectAltNames);
    if (issuerAltNames) addIssuerAltNameExtension(list, *issuerAltNames);
    if (basicConstraints) addBasicConstraintsExtension(list, *basicConstraints);
    if (keyUsage) addKeyUsageExtension(list, *keyUsage);
    if (extensions && !extensions->empty()) addExtensionRecords(list, *extensions);
}

void signCertificate(ZEPASNx509Certificate& certificate, const ZEPKRYKey& signingKey, const ZEPKRYKey& subjectKey,
                     const ZEPASNObject& subject, const ZEPASNObject& validity, const ZEPASNObject& serialNumber,
                     const ZEPKRYAlgorithmFactory* factory, const long* version,
                     const ZEPASNBitString* issuerUniqueID, const ZEPASNBitString* subjectUniqueID,
                     const ZEPASNObjectID* tbsSignature, const ZEPASNObjectID* signatureAlgorithm,
                     const ZEPASNx509Certificate* issuer, const GeneralNamesRecord* subjectAltNames,
                     const GeneralNamesRecord* issuerAltNames, const BasicConstraintsRecord* basicConstraints,
                     const KeyUsageRecord* keyUsage, const std::vector<ExtensionRecord>* extensions) {
    if (!factory) badArgument();
    // A secret key travels in its extension encrypted for the subject, and
    // never as a critical extension.
    std::vector<ExtensionRecord> working;
    if (extensions) {
        working.reserve(extensions->size());
        for (const ExtensionRecord& record : *extensions) {
            ZEPASNObjectID oid(0);
            ZEPASNUtility::setDEREncoding(record.oid, oid);
            if (!oid.is_equal(ZEPASNOID::VALUE_ZEP_EncryptedSymmetricKey)) {
                working.push_back(record);
                continue;
            }
            ExtensionRecord encrypted;
            encrypted.critical = false;
            encrypted.oid = record.oid;
            encrypted.value =
                ZEPKRYUtility::encryptData_RSAPKCS(subjectKey, record.value.data(), record.value.size(), *factory);
            working.push_back(std::move(encrypted));
        }
    }
    ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    buildTBSCertificate(tbs, subjectKey, subject, validity, serialNumber, version, issuerUniqueID, subjectUniqueID,
                        issuer, subjectAltNames, issuerAltNames, basicConstraints, keyUsage,
                        extensions ? &working : nullptr);
    setSignatureIdentifiers(tbs.signature, certificate.signatureAlgorithm, tbsSignature, signatureAlgorithm);
    signEncoding(signingKey, tbs, certificate.signatureAlgorithm, certificate.signature, *factory);
}
