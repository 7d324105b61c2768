// Requests, private-key items and revocation lists to their records; the
// extensionRequest attribute as OpenSSL reads it; the certificate of a key
// record; failures that leave nothing behind.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "asn1support.h"
#include "itemsupport.h"
#include "asntemplates.h"
#include "kmdebuglog.h"
#include "kmframe.h"
#include "kmitems.h"
#include "krysupport.h"
#include "namesupport.h"
#include "signfixtures.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "zepkmdat.h"

namespace {

// Turns requests, private-key items and revocation lists into the library's C records and compares
// the fields with OpenSSL's decoding or with the source bytes. convertRequest and
// requestedExtensions lead from a request's DER to its record and back to one Extensions SEQUENCE,
// while signedRequest and fixtureExtensions supply requests whose attributes a test chooses. The
// unique_ptr aliases own the records and pair each type with its ZEPKM_Free function. The
// environment is registered during static initialisation, before a test can run, and GoogleTest
// then owns it. The last test repeats five conversions while allocations fail one after another.
testing::Environment* const g_library = testing::AddGlobalTestEnvironment(new zepkmtest::InitializedLibrary);

using zepkmtest::AllocationFailure;
using zepkmtest::bytesOf;
using zepkmtest::hex;
using zepkmtest::opensslDER;
using zepkmtest::unhex;

using CertReqPtr = std::unique_ptr<ZEPKM_CertReqItem, decltype(&ZEPKM_FreeCertReqItem)>;
using KeyItemPtr = std::unique_ptr<ZEPKM_KeyItem, decltype(&ZEPKM_FreeKeyItem)>;
using PrivKeyPtr = std::unique_ptr<ZEPKM_PrivKeyInfoItem, decltype(&ZEPKM_FreePrivKeyInfoItem)>;

std::string fixture(const std::string& name) { return zepkmtest::OpenSSLFixtures::get().der(name); }

std::string encode(const ZEPASNObject& object) { return ZEPASNUtility::getDEREncoding(object).toString(); }

// d2i moves the pointer it is given, so it gets a local one and the string's own pointer stays
// put. The result is null when OpenSSL cannot parse the bytes; otherwise the caller owns it and
// frees it with X509_REQ_free.
X509_REQ* opensslRequest(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
}

// The decoded request is destroyed on return, so the tests read the record after its source is
// gone; the record has to hold its own data.
CertReqPtr convertRequest(const std::string& der) {
    ZEPASNCertificationRequest request(0);
    ZEPASNUtility::setDEREncoding(der.data(), der.size(), request);
    return CertReqPtr(KMQAX_GetCertReqItemFromAsnCertReq(request), ZEPKM_FreeCertReqItem);
}

// The extensions requested in a record's attributes ([0] IMPLICIT SET OF
// Attribute), as the DER of one Extensions SEQUENCE.
std::string requestedExtensions(const ZEPKM_CertReqInfoItem& info) {
    // A copy, because the first byte is overwritten below while the record must stay as the
    // library made it.
    std::string set = bytesOf(info.attributes, info.attributesLen);
    // The marker makes the caller's comparison fail: it is not empty, and an Extensions SEQUENCE
    // starts with 0x30, not with '<'.
    if (set.empty() || set[0] != '\xA0') return "<not [0]>";
    // Implicit tagging replaced only the SET's tag and left length and content alone, so putting
    // 31 in place of A0 gives a SET that decodes by itself. The empty element A000 becomes 3100.
    set[0] = '\x31';
    ZEPASNAttributes attributes(0);
    ZEPASNUtility::setDEREncoding(set.data(), set.size(), attributes);
    ZEPASNx509Extensions extensions(0);
    ZEPASNUtility::extensionsFromAttributes(attributes, extensions);
    // No extensions gives an empty string, the same value the OpenSSL side uses for a request that
    // asks for none, so the two compare equal.
    return extensions.size() ? encode(extensions) : "";
}

// A request of the EC test key for CN=<name>, whose attributes the caller
// fills before it is signed.
template <class Fill>
std::string signedRequest(const char* name, Fill fill) {
    const ZEPKRYKeyPair& pair = krytest::ecP256();
    ZEPASNCertificationRequest request(0);
    ZEPASNCertificationRequestInfo& info = request.certificationRequestInfo;
    ZEPASN_CHECK(info.version.set_value(0L));
    ZEPASN_CHECK(info.subject.add_attribute(ZEPASNOID::VALUE_CommonName, 4, ZEPASN_TAG_UTF8_STRING, name));
    ZEPKRYUtility::convertPublicKey(pair.getPublicKey(), info.subjectPKInfo);
    // The attributes have to be complete here: the signature below covers the DER of info, and an
    // attribute added after it would make the request fail verification.
    fill(info.attributes.value);
    // An AlgorithmIdentifier with an object identifier and no parameters, which
    // AnEmptyAttributesElementIsKept expects the record to name ecdsa-with-SHA256. It is set
    // before signData, which takes it as an argument.
    zepkmtest::setIdentifier("300A06082A8648CE3D040302", request.signatureAlgorithm);
    ZEPKRYUtility::signData(pair.getPrivateKey(), request.signatureAlgorithm, ZEPASNUtility::getDEREncoding(info),
                            request.signature, krytest::factory());
    return encode(request);
}

// The extensions of the v3 fixture certificate.
void fixtureExtensions(ZEPASNx509Extensions& out) {
    ZEPASNx509Certificate certificate(0);
    const std::string der = fixture("v3.der");
    ZEPASNUtility::setDEREncoding(der.data(), der.size(), certificate);
    // The certificate is a local and dies on return, so the caller's object needs a copy that does
    // not lean on it.
    copyAsnObjectByDER(out, certificate.tbsCertificate.extensions.value);
}

// A revocation list signed by OpenSSL with one revoked serial.
std::string opensslCrl() {
    // Each call makes a new P-256 key, so two calls give different bytes. A test therefore keeps
    // the returned string and compares against that one.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, X509_CRL_VERSION_2);
    X509_NAME* issuer = X509_NAME_new();
    // The first -1 lets OpenSSL measure the NUL-terminated text; the second -1 with 0 appends the
    // entry as a name component of its own.
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CRL Issuer"), -1,
                               -1, 0);
    X509_CRL_set_issuer_name(crl, issuer);
    // One time serves as lastUpdate, nextUpdate and revocation date. The setters copy it, so it
    // stays ours and is freed once at the end.
    ASN1_TIME* now = ASN1_TIME_set(nullptr, std::time(nullptr));
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, now);
    X509_REVOKED* revoked = X509_REVOKED_new();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, 4242);
    X509_REVOKED_set_serialNumber(revoked, serial);
    X509_REVOKED_set_revocationDate(revoked, now);
    // add0 hands the entry over to the list, which frees it; a separate X509_REVOKED_free would
    // free it twice. The serial was copied into the entry and still needs its own free.
    X509_CRL_add0_revoked(crl, revoked);
    // Signing comes after the last change to the list, since the signature covers the fields set
    // above.
    X509_CRL_sign(crl, key, EVP_sha256());
    const std::string der = opensslDER(crl, i2d_X509_CRL);
    ASN1_INTEGER_free(serial);
    ASN1_TIME_free(now);
    X509_NAME_free(issuer);
    X509_CRL_free(crl);
    EVP_PKEY_free(key);
    return der;
}

}  // namespace

// ---- requests --------------------------------------------------------------------------------

TEST(CertReqItem, RequestsFromOpenSSLMatchItsReading) {
    for (const char* name : {"req.der", "reqattr.der"}) {
        SCOPED_TRACE(name);
        const std::string der = fixture(name);
        CertReqPtr item = convertRequest(der);
        ASSERT_NE(item, nullptr);
        X509_REQ* req = opensslRequest(der);
        ASSERT_NE(req, nullptr);

        EXPECT_EQ(bytesOf(item->derCertReq, item->derCertReqLen), der);
        const ASN1_BIT_STRING* signature = nullptr;
        const X509_ALGOR* algorithm = nullptr;
        // Both pointers belong to req and are valid only until X509_REQ_free at the end of the
        // loop body.
        X509_REQ_get0_signature(req, &signature, &algorithm);
        EXPECT_EQ(bytesOf(item->sigAlgId, item->sigAlgIdLen), opensslDER(algorithm, i2d_X509_ALGOR));
        EXPECT_STREQ(item->sigAlgOid, "1.2.840.113549.1.1.11");
        EXPECT_STREQ(item->sigAlgName, "sha256WithRSAEncryption");
        // OpenSSL's data and length leave out the leading octet of a BIT STRING that counts unused
        // bits, so the record's field must hold the bare signature bytes too.
        EXPECT_EQ(bytesOf(item->signature, item->signatureLen),
                  std::string(reinterpret_cast<const char*>(signature->data), static_cast<size_t>(signature->length)));

        ASSERT_NE(item->certReqInfo, nullptr);
        const ZEPKM_CertReqInfoItem& info = *item->certReqInfo;
        // OpenSSL encodes the inner part anew here instead of handing back the bytes it read, so
        // equality also shows that the record's part is the DER OpenSSL would write.
        EXPECT_EQ(bytesOf(info.derCertReqInfo, info.derCertReqInfoLen), opensslDER(req, i2d_re_X509_REQ_tbs));
        ASSERT_NE(info.subject, nullptr);
        EXPECT_EQ(std::string(info.subject->dnString), nametest::opensslPrint(X509_REQ_get_subject_name(req)));
        EXPECT_EQ(bytesOf(info.publicKeyInfo, info.publicKeyInfoLen),
                  opensslDER(X509_REQ_get_X509_PUBKEY(req), i2d_X509_PUBKEY));
        EXPECT_EQ(info.keySize, static_cast<uint32_t>(EVP_PKEY_get_bits(X509_REQ_get0_pubkey(req))));

        // This builds a new stack that the test must free. The count is -1 for a null stack and 0
        // for an empty one, so the test for more than 0 treats both as no extensions.
        STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(req);
        const std::string theirs =
            sk_X509_EXTENSION_num(extensions) > 0 ? opensslDER(extensions, i2d_X509_EXTENSIONS) : "";
        sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
        EXPECT_EQ(hex(requestedExtensions(info)), hex(theirs));
        // A request without attributes still carries the element: tag A0 and length 0, hence A000
        // and not an empty field.
        if (X509_REQ_get_attr_count(req) == 0) {
            EXPECT_EQ(hex(bytesOf(info.attributes, info.attributesLen)), "A000");
        }
        X509_REQ_free(req);
    }
}

// The empty callback leaves the set without members. PKCS #10 does not make the attributes element
// optional, so the record must show it as present and empty.
TEST(CertReqItem, AnEmptyAttributesElementIsKept) {
    const std::string der = signedRequest("No Attributes", [](ZEPASNAttributes&) {});
    CertReqPtr item = convertRequest(der);
    EXPECT_EQ(hex(bytesOf(item->certReqInfo->attributes, item->certReqInfo->attributesLen)), "A000");
    EXPECT_STREQ(item->certReqInfo->subject->commonName, "No Attributes");
    EXPECT_EQ(item->certReqInfo->keySize, 256u);
    EXPECT_STREQ(item->sigAlgName, "ecdsa-with-SHA256");
}

// ---- extensionRequest attribute ---------------------------------------------------------------------

TEST(ExtensionRequest, BuiltHereReadByOpenSSL) {
    ZEPASNx509Extensions extensions(0);
    fixtureExtensions(extensions);
    // signedRequest runs this callback before it signs, so the attribute built here is part of
    // what X509_REQ_verify checks below.
    const std::string der = signedRequest("Wants Extensions", [&](ZEPASNAttributes& attributes) {
        KMQAX_BuildExtensionRequestAttribute(attributes, extensions);
    });
    X509_REQ* req = opensslRequest(der);
    ASSERT_NE(req, nullptr);
    // The request is checked with the public key it carries itself; 1 means valid, while 0 and
    // negative values are failures, so the comparison is with 1 and not with true.
    EXPECT_EQ(X509_REQ_verify(req, X509_REQ_get0_pubkey(req)), 1);
    ASSERT_EQ(X509_REQ_get_attr_count(req), 1);
    EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(X509_REQ_get_attr(req, 0))), NID_ext_req);
    STACK_OF(X509_EXTENSION)* theirs = X509_REQ_get_extensions(req);
    // Fatal on a mismatch, because the loop counts OpenSSL's extensions and uses the same index on
    // ours; a longer stack there would read past the end of extensions.
    ASSERT_EQ(sk_X509_EXTENSION_num(theirs), static_cast<int>(extensions.size()));
    for (int i = 0; i < sk_X509_EXTENSION_num(theirs); ++i)
        EXPECT_EQ(hex(opensslDER(sk_X509_EXTENSION_value(theirs, i), i2d_X509_EXTENSION)),
                  hex(encode(*extensions.at(static_cast<uint32_t>(i)))))
            << i;
    sk_X509_EXTENSION_pop_free(theirs, X509_EXTENSION_free);
    X509_REQ_free(req);

    // The request's record carries the same extensions.
    CertReqPtr item = convertRequest(der);
    // The same extensions again by the other route: request to record, then out of the record's
    // attributes field, with order and bytes unchanged.
    EXPECT_EQ(hex(requestedExtensions(*item->certReqInfo)), hex(encode(extensions)));
}

// A second build adds an attribute of its own and neither replaces the first nor merges with it.
// The size is checked before signing and the count again in OpenSSL's reading of the DER.
TEST(ExtensionRequest, BuiltTwiceAppendsTwoAttributes) {
    ZEPASNx509Extensions extensions(0);
    fixtureExtensions(extensions);
    const std::string der = signedRequest("Twice", [&](ZEPASNAttributes& attributes) {
        KMQAX_BuildExtensionRequestAttribute(attributes, extensions);
        KMQAX_BuildExtensionRequestAttribute(attributes, extensions);
        EXPECT_EQ(attributes.size(), 2u);
    });
    X509_REQ* req = opensslRequest(der);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(X509_REQ_get_attr_count(req), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(X509_REQ_get_attr(req, i))), NID_ext_req);
    X509_REQ_free(req);
}

TEST(ExtensionRequest, AFailedBuildLeavesTheSetAsItWas) {
    ZEPASNx509Extensions good(0);
    fixtureExtensions(good);
    ZEPASNx509Extensions unfinished(0);
    ASSERT_NE(unfinished.add_child(), nullptr);  // an extension without identifier or value
    ZEPASNAttributes attributes(0);
    // One good attribute goes in first, so that a half-made second one would show both in the size
    // and in the encoded bytes.
    KMQAX_BuildExtensionRequestAttribute(attributes, good);
    const std::string before = encode(attributes);
    // The extension has nothing to encode as identifier or value, so the build throws; the set
    // must then still hold exactly what before recorded.
    EXPECT_THROW(KMQAX_BuildExtensionRequestAttribute(attributes, unfinished), ZEPASNException);
    EXPECT_EQ(attributes.size(), 1u);
    EXPECT_EQ(hex(encode(attributes)), hex(before));
}

// ---- key items ---------------------------------------------------------------------------------

TEST(KeyItem, PrivateKeyAlone) {
    const ZEPKRYKey& ec = krytest::ecP256().getPrivateKey();
    ZEPASNPrivateKeyInfo info(ZEPASN_SECURITY_SENSITIVE);
    ZEPKRYUtility::convertPrivateKey(ec, info);
    ZEPASNEncryptedPrivateKeyInfo encrypted(0);
    KMQAX_GetEncryptedPrivateKeyInfo(info, ZEPKRYUtility::getPasswordAsBuffer("pw", 0), encrypted, 7);

    // Marked trusted and default on purpose: the record of a lone private key must still report 0
    // for both, as the loop checks.
    ZEPKeyItem plain(ec, zepkmtest::TestLabel("plain key"));
    plain.setTrusted(true);
    plain.setDefault(true);
    const ZEPKeyItem withEncrypted(ec, encrypted, zepkmtest::TestLabel("stored key"));
    const ZEPKeyItem pq(krytest::mldsa65().getPrivateKey(), zepkmtest::TestLabel("ml-dsa"));
    const struct {
        const char* name;
        // A reference to one of the items above, so the table may not outlive them.
        const ZEPKeyItem& item;
        const char* label;
        uint32_t keySize;
        bool encryptedForm;
    } cases[] = {
        {"key without its encrypted form", plain, "plain key", 256, false},
        {"key with its encrypted form", withEncrypted, "stored key", 256, true},
        {"ML-DSA key", pq, "ml-dsa", 1952 * 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyItemPtr item(KMQAX_GetKeyItemFromKeyItem(c.item), ZEPKM_FreeKeyItem);
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->label, c.label);
        // Sizes are in bits: 256 for the P-256 key, and for ML-DSA-65 the 1952 bytes of its public
        // key times 8, which is 15616.
        EXPECT_EQ(item->keySize, c.keySize);
        EXPECT_EQ(item->hasPrivateKey, 1u);
        EXPECT_EQ(item->hasCertificate, 0u);
        EXPECT_EQ(item->isCrl, 0u);
        EXPECT_EQ(item->isTrusted, 0u);
        EXPECT_EQ(item->isDefault, 0u);
        EXPECT_EQ(item->certList, nullptr);
        EXPECT_EQ(item->crl, nullptr);
        EXPECT_EQ(item->reserved, 0u);
        if (!c.encryptedForm) {
            // The store gave no encrypted form: the record goes on without one.
            EXPECT_EQ(item->epki, nullptr);
            continue;
        }
        ASSERT_NE(item->epki, nullptr);
        EXPECT_EQ(bytesOf(item->epki->derEpki, item->epki->derEpkiLen), encode(encrypted));
        ZEPKM_PrivKeyInfoItem* decrypted = nullptr;
        // Equal bytes alone would not show that the record can be used, so it is also opened with
        // the password that encrypted it and must give back the key's own PrivateKeyInfo.
        ASSERT_EQ(ZEPKM_GetPrivKeyInfoItemFromEPKIItem(item->epki, "pw", &decrypted), 0);
        PrivKeyPtr held(decrypted, ZEPKM_FreePrivKeyInfoItem);
        EXPECT_EQ(bytesOf(decrypted->derPrivKeyInfo, decrypted->derPrivKeyInfoLen), ec.getPrivateKeyInfo().toString());
    }
    // An item without a key, or with a public key only, ends the call.
    EXPECT_EQ(krytest::errorOf([] { KMQAX_GetKeyItemFromKeyItem(ZEPKeyItem()); }), ZEPKRY_ERR_KEY);
    // This item does hold a key, but the record describes private keys, so it ends with the same
    // error as the empty item.
    const ZEPKeyItem publicOnly(krytest::ecP256().getPublicKey(), zepkmtest::TestLabel("public"));
    EXPECT_EQ(krytest::errorOf([&] { KMQAX_GetKeyItemFromKeyItem(publicOnly); }), ZEPKRY_ERR_KEY);
}

TEST(KeyItem, RevocationList) {
    const std::string der = opensslCrl();
    ASSERT_FALSE(der.empty());
    const ZEPCrlItem crl(ZEPBuffer(der.data(), der.size()), zepkmtest::TestLabel("the list"));
    KeyItemPtr item(KMQAX_GetKeyItem(crl), ZEPKM_FreeKeyItem);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->label, "the list");
    EXPECT_EQ(item->isCrl, 1u);
    EXPECT_EQ(item->keySize, 0u);
    // Four flags in one check: with values of 0 or 1 the sum is 0 only when each of them is.
    EXPECT_EQ(item->hasPrivateKey + item->hasCertificate + item->isTrusted + item->isDefault, 0u);
    EXPECT_EQ(item->epki, nullptr);
    EXPECT_EQ(item->certList, nullptr);
    EXPECT_EQ(bytesOf(item->crl, item->crlLen), der);
}

TEST(KeyItem, RevocationListThatCannotBeCopied) {
    const std::string der = opensslCrl();
    const ZEPCrlItem crl(ZEPBuffer(der.data(), der.size()), zepkmtest::TestLabel("the list"));
    zepkmtest::TempDir dir;
    char previous[PATH_MAX];
    ASSERT_TRUE(::getcwd(previous, sizeof previous));
    // The log is opened under a bare file name, so the working directory moves to the temporary
    // folder and back again before that folder goes away.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ASSERT_EQ(debugLogOpen(KMDebugCallLog(), "uvocdbg.log"), 1);
    {
        AllocationFailure failure;
        // The record's copy of the list is as long as its DER, so failing that size aims at the
        // copy. The count of 1 below shows that the failure was really met.
        AllocationFailure::failSize = der.size();
        EXPECT_THROW(KMQAX_GetKeyItem(crl), std::bad_alloc);
        EXPECT_EQ(AllocationFailure::failed, 1);
    }
    debugLogClose(KMDebugCallLog());
    const std::string log = zepkmtest::readFile(dir.file("uvocdbg.log"));
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_NE(log.find(" KMQAX_GetKeyItem bad alloc\n"), std::string::npos) << log;
}

// ---- key records ---------------------------------------------------------------------------------

TEST(KeyRecord, CertificateOfTheRecord) {
    const std::string der = fixture("v1.der");
    ZEPASNKeyRecord withCertificate(0);
    // The record is a choice, so the alternative is selected before its certificate member is
    // filled.
    ZEPASN_CHECK(withCertificate.record.select(ZEPASNKeyRecordChoice::CERTIFICATE));
    ZEPASNUtility::setDEREncoding(der.data(), der.size(), withCertificate.record.certificate.value);
    unsigned char* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(KMQAX_ExtractDERCertFromKeyRec(&data, &length, withCertificate), 0);
    EXPECT_EQ(bytesOf(data, length), der);
    // On success the caller owns the returned bytes and gives them back through ZEPKM_Free.
    ZEPKM_Free(data);

    ZEPASNKeyRecord request(0);
    ZEPASN_CHECK(request.record.select(ZEPASNKeyRecordChoice::KEY_PAIR));
    // The pointer still holds the address just freed. Clearing it lets the null check below show
    // that the refused call stored nothing.
    data = nullptr;
    EXPECT_EQ(KMQAX_ExtractDERCertFromKeyRec(&data, &length, request), ZEPKM_ERR_KEYREC_CERTIFICATE_NULL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(KMQAX_ExtractDERCertFromKeyRec(nullptr, &length, withCertificate), ZEPKM_ERR_NULL_PARAMETER);
}

// ---- failures ---------------------------------------------------------------------------------

// Every allocation failed in turn ends the conversion with exhausted memory
// and leaves nothing behind (the sanitizer build checks for leaks).
TEST(ItemFailures, EachFailedAllocationReleasesThePartlyBuiltRecord) {
    // The inputs are built before the first failure is set up, so the runs below count allocations
    // of the conversion and not of the preparation.
    ZEPASNCertificationRequest request(0);
    const std::string requestDer = fixture("reqattr.der");
    ZEPASNUtility::setDEREncoding(requestDer.data(), requestDer.size(), request);
    ZEPASNPrivateKeyInfo info(ZEPASN_SECURITY_SENSITIVE);
    ZEPKRYUtility::convertPrivateKey(krytest::ecP256().getPrivateKey(), info);
    ZEPASNEncryptedPrivateKeyInfo encrypted(0);
    KMQAX_GetEncryptedPrivateKeyInfo(info, ZEPKRYUtility::getPasswordAsBuffer("pw", 0), encrypted, 7);
    const ZEPKeyItem key(krytest::ecP256().getPrivateKey(), encrypted, zepkmtest::TestLabel("key"));
    const std::string crlDer = opensslCrl();
    const ZEPCrlItem crl(ZEPBuffer(crlDer.data(), crlDer.size()), zepkmtest::TestLabel("crl"));

    const struct {
        const char* name;
        void (*release)(void*);
        // convert returns an untyped pointer so that five conversions can share one loop; the
        // release beside it must cast to the very type its convert returns.
        std::function<void*()> convert;
    } cases[] = {
        {"request", [](void* p) { ZEPKM_FreeCertReqItem(static_cast<ZEPKM_CertReqItem*>(p)); },
         [&]() -> void* { return KMQAX_GetCertReqItemFromAsnCertReq(request); }},
        {"key item", [](void* p) { ZEPKM_FreeKeyItem(static_cast<ZEPKM_KeyItem*>(p)); },
         [&]() -> void* { return KMQAX_GetKeyItemFromKeyItem(key); }},
        {"revocation list", [](void* p) { ZEPKM_FreeKeyItem(static_cast<ZEPKM_KeyItem*>(p)); },
         [&]() -> void* { return KMQAX_GetKeyItem(crl); }},
        {"encrypted key", [](void* p) { ZEPKM_FreeEPKIItem(static_cast<ZEPKM_EPKIItem*>(p)); },
         [&]() -> void* { return KMQAX_GetEPKIItemFromAsnEPKI(encrypted); }},
        {"private key", [](void* p) { ZEPKM_FreePrivKeyInfoItem(static_cast<ZEPKM_PrivKeyInfoItem*>(p)); },
         [&]() -> void* { return KMQAX_GetPrivKeyInfoItemFromAsnPrivKeyInfo(info); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AllocationFailure failure;
        int failedRuns = 0;
        for (int n = 0;; ++n) {
            // The countdown grows by one each run, so the failure moves one allocation further
            // until a conversion finishes without reaching it. That run leaves the loop through
            // the break.
            AllocationFailure::countdown = n;
            // Reset for each run, so that the check after a successful conversion judges that run
            // alone.
            AllocationFailure::failed = 0;
            void* record = nullptr;
            try {
                record = c.convert();
            } catch (const std::bad_alloc&) {
                // Only exhausted memory is an accepted outcome; another exception leaves the loop
                // and fails the test.
                ++failedRuns;
                continue;
            }
            ASSERT_NE(record, nullptr);
            // Released before the check below, whose failure returns from the test and would
            // otherwise leave the record behind.
            c.release(record);
            ASSERT_EQ(AllocationFailure::failed, 0) << "a failed allocation went unnoticed at " << n;
            break;
        }
        // At least three runs must have failed. A conversion that succeeded at n = 0 would mean
        // that no allocation was intercepted and the loop had proved nothing.
        EXPECT_GT(failedRuns, 2);
    }
}
