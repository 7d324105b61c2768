// Keyring records and key-database records: each direction, whole
// keyrings and record containers, and the certificate split of field 5.
#define KM_TRACE_UNIT "zepkmwebdb"
#include <cstring>
#include <new>
#include <string>

#include "kmcrypto.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmkeydbitems.h"
#include "kmkeyring.h"
#include "kmsigalg.h"
#include "kmtexts.h"
#include "zepasnbuffer.h"
#include "zepasnutility.h"
#include "zepkmwebdb.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"

namespace {

// Gives an empty holder when there is no memory for the record, so each converter tests it before
// filling any field.
WebDbRecordHolder newRecord() { return WebDbRecordHolder(newEmptyWebDbRecord()); }

// Turns the code of setWebDbField into an exception, so the converters can set field after field
// without checking each one. The record sits in a holder, which frees the fields already set while
// the exception unwinds.
void setField(WebDbRecord& record, size_t field, const void* bytes, size_t length) {
    if (setWebDbField(&record, field, bytes, length) != ZEPKM_OK) throw std::bad_alloc();
}

void setFieldDER(WebDbRecord& record, size_t field, const ZEPASNObject& object) {
    ZEPBuffer der = ZEPASNUtility::getDEREncoding(object);
    setField(record, field, der.data(), der.size());
}

void setLabelField(WebDbRecord& record, const ZEPASNLabelString& label) {
    char* text = KMQAX_GetStringFromZEPASNLabelString(label);
    // The count takes in the NUL, since field 0 is stored with it: the label "ab" is written as 3
    // bytes.
    const size_t n = std::strlen(text) + 1;
    try {
        setField(record, WEBDB_LABEL, text, n);
    } catch (...) {
        // The text is a separate allocation that setField only copies from, so it has to be freed
        // on this path as well as on the normal one.
        ZEPKM_Free(text);
        throw;
    }
    ZEPKM_Free(text);
}

// The encrypted key decrypted under one password and encrypted again with
// pbeWithMD2AndDES-CBC under the other, as field 4.
void setKeyField(WebDbRecord& record, const ZEPASNEncryptedPrivateKeyInfo& key, const ZEPBuffer& recordPassword,
                 const ZEPBuffer& keyringPassword) {
    // The key is in the clear only in this local object, between the two calls. writeWebDb writes
    // field 4 as it stands, so the change from the record's password to the keyring password has
    // to happen here.
    ZEPASNPrivateKeyInfo info(ZEPASN_SECURITY_SENSITIVE);
    KMQAX_GetPrivateKeyInfo(key, recordPassword, info);
    ZEPASNEncryptedPrivateKeyInfo legacy(ZEPASN_SECURITY_SENSITIVE);
    KMQAX_GetEncryptedPrivateKeyInfoWithPBE_DESCBC_MD2(info, keyringPassword, legacy);
    setFieldDER(record, WEBDB_PRIVATE_KEY, legacy);
}

[[noreturn]] void badRecord(const char* why) { ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, why); }

// The label text of field 0, up to its NUL (a label without one ends with
// the field).
std::string labelOf(const WebDbRecord& record) {
    // An absent field may have a null pointer, so it is answered before any byte is read.
    if (!isWebDbFieldPresent(record, WEBDB_LABEL)) return std::string();
    const char* p = reinterpret_cast<const char*>(record.field[WEBDB_LABEL]);
    // The search for the NUL stops at the field's length: the bytes a, b, NUL with length 3 and
    // the bytes a, b with length 2 both give "ab".
    return std::string(p, strnlen(p, record.length[WEBDB_LABEL]));
}

// A field decoded as a sensitive encrypted private key.
void decodeKey(const WebDbRecord& record, ZEPASNEncryptedPrivateKeyInfo& key) {
    ZEPASNUtility::setDEREncoding(record.field[WEBDB_PRIVATE_KEY], record.length[WEBDB_PRIVATE_KEY], key);
}

// A null password is treated as the empty one, so the code after this needs no null case.
ZEPBuffer passwordBuffer(const char* password) { return ZEPKRYUtility::getPasswordAsBuffer(password ? password : ""); }

// Whether a key of this type signs; the others get the placeholder.
bool canSign(ZEPKRYKeyType type) {
    // NONE is refused too, so a key whose type is not known is never handed to the signing call.
    return type != ZEPKRYKeyType::DH && type != ZEPKRYKeyType::MLKEM && type != ZEPKRYKeyType::NONE;
}

// The exported code of what a conversion step raised.
int codeOf(std::exception_ptr raised) {
    // Rethrowing inside the catch frame lets the frame choose the code, so a step that catches an
    // exception itself reports what an exported function would have reported for it.
    return KMQAX_CatchFrame([&]() -> int { std::rethrow_exception(raised); });
}

}  // namespace

// ---- key database to keyring ---------------------------------------------------------

WebDbRecordHolder keyRecordToWebDbRecord(const ZEPASNKeyRecord& record, const ZEPBuffer& recordPassword,
                                         const ZEPBuffer& keyringPassword) {
    WebDbRecordHolder out = newRecord();
    // Lack of memory for the record is the one failure told by a null holder; everything later in
    // the converter throws.
    if (!out) return out;
    setLabelField(*out, record.label);
    const ZEPASNx509Certificate* certificate = record.getCertificate();
    // Thrown as a plain int carrying the exported code, not as a ZEPException, so a handler for
    // the exception classes alone would miss it.
    if (!certificate) throw static_cast<int>(ZEPKM_ERR_KEYREC_CERTIFICATE_NULL);
    // Subject and public key are taken out of the certificate and stored as fields of their own,
    // because the finders by subject and by public key look for those DER bytes.
    setFieldDER(*out, WEBDB_SUBJECT, certificate->tbsCertificate.subject);
    setFieldDER(*out, WEBDB_PUBLIC_KEY, certificate->tbsCertificate.subjectPublicKeyInfo);
    setFieldDER(*out, WEBDB_CERTIFICATE, *certificate);
    // This test decides the kind of the result: with field 4 set it is a key record, without it a
    // certificate record, and then neither password is used.
    if (KMQAX_IsEncryptedPrivateKeyInfoPresent(record))
        setKeyField(*out, *record.getEncryptedPrivateKeyInfo(), recordPassword, keyringPassword);
    out->flags = KMQAX_GetIsTrusted(record) ? WEBDB_FLAG_TRUSTED : 0;
    return out;
}

WebDbRecordHolder keyPairRecordToWebDbRecord(const ZEPASNKeyPairRecord& record, const ZEPBuffer& recordPassword,
                                             const ZEPBuffer& keyringPassword) {
    WebDbRecordHolder out = newRecord();
    if (!out) return out;
    const ZEPASNKeyPair* pair = record.getKeyPair();
    // Tested before the pair is used below; a key-pair record can lack the pair, and then
    // getKeyPair gives null.
    if (!pair) badRecord("not a request record");
    setLabelField(*out, record.label);
    setKeyField(*out, pair->encryptedPrivateKeyInfo, recordPassword, keyringPassword);
    // Only the subject and public key of the request are kept, not its signature. The way back,
    // webDbRecordToKeyPairRecord, therefore has to build and sign a new request. Field 5 stays
    // absent, which marks the record as a request.
    const ZEPASNCertificationRequestInfo& info = pair->certificationRequest.certificationRequestInfo;
    setFieldDER(*out, WEBDB_SUBJECT, info.subject);
    setFieldDER(*out, WEBDB_PUBLIC_KEY, info.subjectPKInfo);
    out->flags = 0;
    return out;
}

WebDbRecordHolder crlRecordToWebDbRecord(const ZEPASNCRLRecord& record) {
    WebDbRecordHolder out = newRecord();
    if (!out) return out;
    setLabelField(*out, record.label);
    setFieldDER(*out, WEBDB_CRL, record.crl);
    out->flags = 0;
    return out;
}

std::unique_ptr<WebDb> KMQAX_KeyRecordsToWebDb(const char* keyringPassword, int64_t expiry,
                                               const ZEPASNKeyRecordContainer& keys,
                                               const ZEPASNKeyPairRecordContainer& keyPairs,
                                               const ZEPASNCRLRecordContainer& crls, const char* recordPassword) {
    if (!keyringPassword) return nullptr;
    auto db = std::make_unique<WebDb>();
    int error = ZEPKM_OK;
    // The length includes the NUL, so an empty password is still one byte to copy and does not
    // come back as null.
    db->password = reinterpret_cast<char*>(duplicateBytes(keyringPassword, std::strlen(keyringPassword) + 1, &error));
    if (error) return nullptr;
    db->expiry = expiry;
    const ZEPBuffer keyring = passwordBuffer(keyringPassword);
    // Null and empty differ here: null means the keyring password, while "" means that the keys
    // are stored under the empty password.
    const ZEPBuffer source = recordPassword ? passwordBuffer(recordPassword) : keyring;
    // Points at the link where the next node goes, first the list head and then the last node's
    // next, so an append does not walk the whole list again.
    WebDbRecordList** tail = &db->records;
    auto append = [&](WebDbRecordHolder record) {
        if (!record || appendWebDbRecord(tail, record.get()) != ZEPKM_OK) return false;
        // Released only after the append has succeeded. On a failure the list has not taken the
        // record, and the holder still frees it.
        record.release();
        tail = &(*tail)->next;
        return true;
    };
    // The test comes before the decrement, which keeps the unsigned index in range: size 3 visits
    // 2, 1, 0, and size 0 visits nothing. An early return destroys db together with the records
    // appended so far.
    for (size_t i = keyPairs.size(); i-- > 0;)
        if (keyPairs[i] && !append(keyPairRecordToWebDbRecord(*keyPairs[i], source, keyring))) return nullptr;
    for (size_t i = keys.size(); i-- > 0;)
        if (keys[i] && !append(keyRecordToWebDbRecord(*keys[i], source, keyring))) return nullptr;
    for (size_t i = crls.size(); i-- > 0;)
        if (crls[i] && !append(crlRecordToWebDbRecord(*crls[i]))) return nullptr;
    return db;
}

int KMQAX_WriteKeyRecordsToWebDb(const char* fileName, const char* keyringPassword, int64_t expiry,
                                 const ZEPASNKeyRecordContainer& keys, const ZEPASNKeyPairRecordContainer& keyPairs,
                                 const ZEPASNCRLRecordContainer& crls, const char* recordPassword) {
    std::unique_ptr<WebDb> db = KMQAX_KeyRecordsToWebDb(keyringPassword, expiry, keys, keyPairs, crls, recordPassword);
    // A null keyring password ends here as well, with the same code as lack of memory. What a
    // conversion throws passes out before the file is touched.
    if (!db) return ZEPKM_ERR_MEMORY_ALLOCATE;
    return writeWebDb(fileName, keyringPassword, db.get());
}

// ---- keyring to key database ------------------------------------------------------------

int splitCertificates(ZEPASNCertificateContainer& out, size_t length, const unsigned char* bytes) {
    if (!bytes || length == 0) badRecord("no certificate bytes");
    // Every element whole before any is decoded.
    ZEPASNCBuffer walk(bytes, length);
    ZEPASNElement element;
    // This first pass only measures. If the second of two certificates is cut short, 127 is
    // returned and out has not been changed.
    while (!walk.at_end())
        if (walk.next(element) != 0) return ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT;
    ZEPASNCBuffer cursor(bytes, length);
    while (!cursor.at_end()) {
        // The result needs no test, because the pass above has already accepted the same bytes.
        cursor.next(element);
        auto certificate = std::make_unique<ZEPASNx509Certificate>();
        // Start and total cover the element's header and contents. Decoding can still throw for a
        // whole element that is no certificate, and the certificates before it are then already in
        // out.
        ZEPASNUtility::setDEREncoding(element.start, element.total, *certificate);
        out.push_back(certificate.release());
    }
    return ZEPKM_OK;
}

void webDbRecordToKeyRecords(ZEPASNKeyRecordContainer& out, const WebDbRecord& record) {
    if (!isWebDbKeyRecord(record) && !isWebDbCertRecord(record)) badRecord("not a key or certificate record");
    if (!isWebDbFieldPresent(record, WEBDB_LABEL)) badRecord("record without a label");
    ZEPASNCertificateContainer certificates;
    if (splitCertificates(certificates, record.length[WEBDB_CERTIFICATE], record.field[WEBDB_CERTIFICATE]) !=
        ZEPKM_OK)
        badRecord("certificate field is not whole DER");
    const std::string label = labelOf(record);
    // Masks out the other flag bits: flags 3 gives 1, flags 2 gives 0.
    const int trusted = record.flags & WEBDB_FLAG_TRUSTED;
    std::unique_ptr<ZEPASNEncryptedPrivateKeyInfo> key;
    // Decoded once and used for each certificate of the field. It stays encrypted, so no password
    // is needed here.
    if (isWebDbKeyRecord(record)) {
        key = std::make_unique<ZEPASNEncryptedPrivateKeyInfo>(ZEPASN_SECURITY_SENSITIVE);
        decodeKey(record, *key);
    }
    // All records made here share the label and the key: a key record with three certificates
    // gives three key records that differ only in their certificate.
    for (size_t i = 0; i < certificates.size(); ++i) {
        auto made = std::make_unique<ZEPASNKeyRecord>();
        if (key) KMQAX_BuildKeyRecord(*certificates[i], *key, label.c_str(), *made, trusted, 0);
        else KMQAX_BuildKeyRecord(*certificates[i], label.c_str(), *made, trusted, 0);
        out.push_back(made.release());
    }
}

int webDbToKeyRecords(ZEPASNKeyRecordContainer& out, const WebDb& db) {
    int rc = ZEPKM_OK;
    for (const WebDbRecordList* node = db.records; node; node = node->next) {
        const WebDbRecord* record = node->record;
        // Requests and revocation lists are passed over without touching rc, since they have
        // converters of their own.
        if (!record || (!isWebDbKeyRecord(*record) && !isWebDbCertRecord(*record))) continue;
        try {
            ZEPASNKeyRecordContainer made;
            webDbRecordToKeyRecords(made, *record);
            if (made.empty() || !made[0]) {
                // Later successes do not reset rc. With three records of which the second gives
                // nothing, the first and third are appended and the result is 127.
                rc = ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT;
                continue;
            }
            // A field of several certificates gives its first.
            auto first = std::make_unique<ZEPASNKeyRecord>();
            KMQAX_CopyObject(*made[0], *first);
            out.push_back(first.release());
        } catch (...) {
            // The records appended before the failing one stay in out, so a caller can get an
            // error code together with a partly filled container.
            return codeOf(std::current_exception());
        }
    }
    return rc;
}

void webDbRecordToKeyPairRecord(const WebDbRecord& record, const ZEPBuffer& password, ZEPASNKeyPairRecord& out) {
    if (!isWebDbRequestRecord(record)) badRecord("not a request record");
    if (!isWebDbFieldPresent(record, WEBDB_SUBJECT) || !isWebDbFieldPresent(record, WEBDB_PUBLIC_KEY))
        badRecord("request record without subject or public key");
    const auto factory = kmitem::factory();
    ZEPASNEncryptedPrivateKeyInfo key(ZEPASN_SECURITY_SENSITIVE);
    decodeKey(record, key);
    ZEPASNPrivateKeyInfo info(ZEPASN_SECURITY_SENSITIVE);
    // The decrypted key is needed twice, to check it against the public key and to sign. The
    // record built at the end takes the encrypted form instead.
    KMQAX_GetPrivateKeyInfo(key, password, info);

    ZEPASNx500Name subject;
    ZEPASNUtility::setDEREncoding(record.field[WEBDB_SUBJECT], record.length[WEBDB_SUBJECT], subject);
    ZEPASNSubjectPublicKeyInfo publicKey;
    ZEPASNUtility::setDEREncoding(record.field[WEBDB_PUBLIC_KEY], record.length[WEBDB_PUBLIC_KEY], publicKey);
    // Has to come before the request is built, or the request could carry one public key and a
    // signature made with another key.
    if (!ZEPKRYUtility::checkKeyPair(publicKey, info, *factory)) throw static_cast<int>(ZEPKM_ERR_VALIDATION_KEY_PAIR);

    ZEPASNCertificationRequestInfo requestInfo;
    KMQAX_BuildCertificationRequestInfo(subject, publicKey, ZEPBuffer(), requestInfo);
    const ZEPKRYKey signer = ZEPKRYUtility::convertPrivateKey(info, *factory);
    ZEPASNAlgorithmID algorithm;
    ZEPASNBitString signature;
    if (canSign(signer.getKeyType())) {
        ZEPKRYUtility::selectDefaultSigAlg(signer, algorithm);
        // The signature is over the DER of requestInfo, so that object must be complete by now and
        // must not change before the request is built from it.
        ZEPKRYUtility::signData(signer, algorithm, ZEPASNUtility::getDEREncoding(requestInfo), signature, *factory);
    } else {
        ZEPASN_CHECK(setAlgId(0, &signer, algorithm));
        const unsigned char placeholder = 0;
        // The 1 counts bits, not bytes: the signature is a single zero bit.
        ZEPASN_CHECK(signature.set_value(&placeholder, 1));
    }
    ZEPASNCertificationRequest request;
    KMQAX_BuildCertificationRequest(requestInfo, algorithm, signature, request);
    const std::string label = labelOf(record);
    KMQAX_BuildKeyPairRecord(request, key, label.c_str(), out);
}

int webDbToKeyPairRecords(ZEPASNKeyPairRecordContainer& out, const WebDb& db) {
    // Uses the password copy that readWebDb left in db, because each request's key has to be
    // decrypted for signing.
    const ZEPBuffer password = passwordBuffer(db.password);
    for (const WebDbRecordList* node = db.records; node; node = node->next) {
        if (!node->record || !isWebDbRequestRecord(*node->record)) continue;
        auto made = std::make_unique<ZEPASNKeyPairRecord>();
        // Nothing is caught in this loop, unlike in webDbToKeyRecords: what a record raises passes
        // to the caller, and the records made before it stay in out.
        webDbRecordToKeyPairRecord(*node->record, password, *made);
        out.push_back(made.release());
    }
    return ZEPKM_OK;
}

void webDbRecordToCRLRecord(const WebDbRecord& record, ZEPASNCRLRecord& out) {
    if (!isWebDbCRLRecord(record)) badRecord("not a revocation-list record");
    ZEPASNCertificateList crl;
    ZEPASNUtility::setDEREncoding(record.field[WEBDB_CRL], record.length[WEBDB_CRL], crl);
    const std::string label = labelOf(record);
    KMQAX_BuildCRLRecord(crl, label.c_str(), out);
}

// Also lets exceptions pass, so 0 is the only code it returns.
int webDbToCRLRecords(ZEPASNCRLRecordContainer& out, const WebDb& db) {
    for (const WebDbRecordList* node = db.records; node; node = node->next) {
        if (!node->record || !isWebDbCRLRecord(*node->record)) continue;
        auto made = std::make_unique<ZEPASNCRLRecord>();
        webDbRecordToCRLRecord(*node->record, *made);
        out.push_back(made.release());
    }
    return ZEPKM_OK;
}

int KMQAX_WebDbToKeyRecords(const char* fileName, const char* password, int64_t* expiry,
                            ZEPASNKeyRecordContainer& keys, ZEPASNKeyPairRecordContainer& keyPairs,
                            ZEPASNCRLRecordContainer& crls) {
    WebDb db;
    int rc = readWebDb(fileName, password, &db);
    if (rc) return rc;
    // Set before the conversions, so the caller has the expiry even when one of them fails.
    if (expiry) *expiry = db.expiry;
    rc = webDbToKeyRecords(keys, db);
    // A 127 from the key records stops here too: keys may hold records while the other two
    // containers have had nothing added.
    if (rc == ZEPKM_OK) rc = webDbToKeyPairRecords(keyPairs, db);
    if (rc == ZEPKM_OK) rc = webDbToCRLRecords(crls, db);
    return rc;
}

int readWebDbKeyRecords(ZEPASNKeyRecordContainer& out, const char* fileName, const char* password) {
    WebDb db;
    if (int rc = readWebDb(fileName, password, &db)) return rc;
    return webDbToKeyRecords(out, db);
}

int readWebDbKeyPairRecords(ZEPASNKeyPairRecordContainer& out, const char* fileName, const char* password) {
    WebDb db;
    // The password serves twice, to open the file and then, through the copy in db, to decrypt the
    // request keys.
    if (int rc = readWebDb(fileName, password, &db)) return rc;
    return webDbToKeyPairRecords(out, db);
}

int readWebDbCRLRecords(ZEPASNCRLRecordContainer& out, const char* fileName, const char* password) {
    WebDb db;
    if (int rc = readWebDb(fileName, password, &db)) return rc;
    return webDbToCRLRecords(out, db);
}

// Reads and parses the whole keyring for one value of its header, so a damaged record makes this
// fail as well, and *expiry is then left unchanged.
int readWebDbExpiry(const char* fileName, const char* password, int64_t* expiry) {
    WebDb db;
    if (int rc = readWebDb(fileName, password, &db)) return rc;
    if (expiry) *expiry = db.expiry;
    return ZEPKM_OK;
}
