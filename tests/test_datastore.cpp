// Store items, the composite store and findItem.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <string>
#include <vector>

#include "krysupport.h"
#include "memorystore.h"
#include "signfixtures.h"
#include "storefixtures.h"
#include "zepasnoid.h"
#include "zepasnutility.h"
#include "zepcompositedatastore.h"
#include "zepdberror.h"
#include "zepkrypbe.h"
#include "zepkryutility_asn.h"
#include "zeputility_store.h"

using zepkmtest::MemoryDataStore;
using zepkmtest::TestIdentity;
using zepkmtest::TestLabel;

namespace {

// Tests the store item classes, the label search of ZEPUtility::findItem, the composite store with
// its two children, and the in-memory store. Identities are made once per process and reused by
// number, so a test can tell from a certificate which insert it came from. Requests signed by
// OpenSSL enter as DER, and several results are verified by OpenSSL again, which checks encodings
// and signatures against a second implementation. The composite tests keep raw pointers to both
// children, so that after a call through the composite they can see which child was touched.
const TestIdentity& identity(int n) {
    static std::vector<TestIdentity> made;
    // Fills every gap up to n, so asking for identity 4 first makes 0 to 4. The name and the
    // second argument (104 for identity 4) thus depend on the number, not on the order in which
    // tests ask.
    while (static_cast<int>(made.size()) <= n)
        made.push_back(zepkmtest::makeIdentity("identity " + std::to_string(made.size()), 100 + long(made.size())));
    return made[static_cast<size_t>(n)];
}

// The labels of every item a store iterates, kind by kind.
std::vector<std::string> labels(ZEPDataStore& store) {
    std::vector<std::string> out;
    // Takes the create and next functions of one kind as member pointers, so a single loop serves
    // all four kinds. A store that returns no iterator contributes nothing for that kind, and a
    // null item ends the walk.
    auto walk = [&](auto create, auto next) {
        auto it = (store.*create)();
        if (!it) return;
        while (auto item = (store.*next)(*it)) out.push_back(item->getLabelAsString());
    };
    // This order shapes the expected lists further down: for a composite, the certificates of both
    // children come before the first key-certificate, request or key. CRLs are not walked.
    walk(&ZEPDataStore::createCertIterator, &ZEPDataStore::getNextCertItem);
    walk(&ZEPDataStore::createKeyCertIterator, &ZEPDataStore::getNextKeyCertItem);
    walk(&ZEPDataStore::createKeyCertReqIterator, &ZEPDataStore::getNextKeyCertReqItem);
    walk(&ZEPDataStore::createKeyIterator, &ZEPDataStore::getNextKeyItem);
    return out;
}

// Encrypts the key's PrivateKeyInfo encoding under the password and returns DER, which tests
// decode with decodeEpki and later compare byte for byte with what an item hands back.
ZEPBuffer epkiOf(const ZEPKRYKey& key, const std::string& password) {
    return ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_PBES2_AES256_CBC, key.getPrivateKeyInfo(),
                                                     krytest::bytes(password), zepkmtest::testFactory());
}

// The caller owns the returned object and has to delete it; the tests put it straight into a
// unique_ptr.
ZEPASNEncryptedPrivateKeyInfo* decodeEpki(const ZEPBuffer& der) {
    auto* info = new ZEPASNEncryptedPrivateKeyInfo(0);
    ZEPASNUtility::setDEREncoding(der, *info);
    return info;
}

}  // namespace

// ---------------------------------------------------------------------------
// Items

TEST(StoreItems, ClassNamesAreExactAndNotInherited) {
    const TestIdentity& id = identity(0);
    TestLabel label("names");
    ZEPKeyItem key(id.privateKey, label);
    ZEPCertItem cert = zepkmtest::certItem(id, "names");
    std::unique_ptr<ZEPASNEncryptedPrivateKeyInfo> epki(decodeEpki(epkiOf(id.privateKey, "pw")));
    ZEPEncKeyItem encKey(*epki, label);
    ZEPKeyCertItem keyCert(key, cert);
    ZEPEncKeyCertItem encKeyCert(encKey, cert);
    ZEPKeyCertReqItem request = zepkmtest::requestItem(id, "names");
    ZEPEncKeyCertReqItem encRequest(encKey, *id.request());
    // An empty CRL body will do, since only the class name is examined here.
    ZEPCrlItem crl(ZEPBuffer(), label);

    const std::vector<std::pair<const ZEPStoreItem*, const char*>> cases = {
        {&key, "ZEPKeyItem"},         {&cert, "ZEPCertItem"},
        {&encKey, "ZEPEncKeyItem"},   {&keyCert, "ZEPKeyCertItem"},
        {&encKeyCert, "ZEPEncKeyCertItem"}, {&request, "ZEPKeyCertReqItem"},
        {&encRequest, "ZEPEncKeyCertReqItem"}, {&crl, "ZEPCrlItem"},
    };
    for (const auto& [item, name] : cases) {
        EXPECT_EQ(item->getInstanceName(), name);
        EXPECT_NE(item->isKindOf(name), 0) << name;
        // The base class name gives 0 although the item derives from it. Code that tests for a
        // kind must name the concrete class.
        EXPECT_EQ(item->isKindOf("ZEPStoreItem"), 0) << name;
        EXPECT_EQ(item->isKindOf(nullptr), 0) << name;
        for (const auto& [other, otherName] : cases)
            if (other != item) {
                // Composite items do not count as their parts either: a ZEPKeyCertItem is neither
                // a ZEPKeyItem nor a ZEPCertItem by this test.
                EXPECT_EQ(item->isKindOf(otherName), 0) << name << " as " << otherName;
            }
    }
}

TEST(StoreItems, CompositeItemsTakeLabelAndFlagsFromTheCertificatePart) {
    const TestIdentity& id = identity(0);
    ZEPCertItem cert = zepkmtest::certItem(id, "outer");
    cert.setTrusted(true);
    cert.setDefault(true);
    // The parts get different labels, so the result reveals which one the whole item took over.
    ZEPKeyCertItem keyCert(ZEPKeyItem(id.privateKey, TestLabel("inner")), cert);
    EXPECT_EQ(keyCert.getLabelAsString(), "outer");
    EXPECT_TRUE(keyCert.isTrusted());
    EXPECT_TRUE(keyCert.isDefault());

    // The parts handed out carry the whole item's label and flags, also after changes.
    keyCert.setLabel(TestLabel("renamed"));
    keyCert.setDefault(false);
    ZEPCertItem part = keyCert.getCertItem();
    EXPECT_EQ(part.getLabelAsString(), "renamed");
    EXPECT_TRUE(part.isTrusted());
    EXPECT_FALSE(part.isDefault());
    EXPECT_EQ(keyCert.getKeyItem().getLabelAsString(), "renamed");
    EXPECT_TRUE(keyCert.getKeyItem().getKey().equalsPublic(id.privateKey));
    // Label and flags live beside the certificate, so renaming and changing flags must leave its
    // DER byte for byte the same.
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(keyCert.getCertificate()), id.certificateDer);

    // A copy is independent of its original.
    ZEPKeyCertItem copy(keyCert);
    // If the copy shared its label or flags with keyCert, the original would now read "copy" and
    // be untrusted.
    copy.setLabel(TestLabel("copy"));
    copy.setTrusted(false);
    EXPECT_EQ(keyCert.getLabelAsString(), "renamed");
    EXPECT_TRUE(keyCert.isTrusted());
    EXPECT_EQ(copy.getCertificateDER(), keyCert.getCertificateDER());
}

TEST(StoreItems, LabelFormsAgree) {
    ZEPCertItem item(identity(0).certificateDer, TestLabel("Zürich"));
    EXPECT_EQ(item.getLabelAsString(), "Zürich");
    // The six characters take seven bytes in UTF-8, because the umlaut needs two. The encoding is
    // therefore 0C 07 followed by those seven bytes.
    ZEPBuffer der = item.getLabelDER();
    ASSERT_GT(der.size(), 2u);
    EXPECT_EQ(der[0], 0x0C);  // UTF8String

    // This constructor takes the label as DER; it has to reach the private key part as well as the
    // request item itself.
    ZEPKeyCertReqItem request(identity(0).privateKey, *identity(0).request(), der);
    EXPECT_EQ(request.getLabelAsString(), "Zürich");
    EXPECT_EQ(request.getPrivateKeyItem().getLabelAsString(), "Zürich");

    // An empty buffer means "no label" and clears the old one, although it is not valid DER.
    item.setLabelDER(ZEPBuffer());
    EXPECT_EQ(item.getLabelAsString(), "");
    EXPECT_TRUE(item.getLabelDER().empty());
    // The DER is well formed and its content is "abc", but the tag is not that of a character
    // string, so it cannot serve as a label.
    EXPECT_THROW(item.setLabelDER(krytest::unhex("0403616263")), ZEPASNException);  // an OCTET STRING
}

TEST(StoreItems, MissingKeyPartsRaise572007) {
    const TestIdentity& id = identity(0);
    TestLabel label("k");
    ZEPKeyItem none;
    ZEPKeyItem plain(id.privateKey, label);
    ZEPKeyItem publicOnly(id.privateKey.getPublicKey(), label);
    ZEPASNPrivateKeyInfo pki(1);
    ZEPASNEncryptedPrivateKeyInfo epki(0);

    // Each getter throws for a part the item was not given: no key at all, private key info from a
    // public key, and the encrypted form of a plain key. None of them returns an empty result
    // instead.
    EXPECT_EQ(krytest::errorOf([&] { none.getKey(); }), ZEPKRY_ERR_KEY);
    EXPECT_EQ(krytest::errorOf([&] { publicOnly.getKeyInfo(pki); }), ZEPKRY_ERR_KEY);
    EXPECT_EQ(krytest::errorOf([&] { plain.getEncKeyInfo(epki); }), ZEPKRY_ERR_KEY);
    EXPECT_EQ(krytest::errorOf([&] { plain.getKeyInfo(pki); }), 0);
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(pki), id.privateKey.getPrivateKeyInfo());

    // The encrypted form alone: the key is not there, the encrypted form is.
    ZEPBuffer encrypted = epkiOf(id.privateKey, "pw");
    std::unique_ptr<ZEPASNEncryptedPrivateKeyInfo> info(decodeEpki(encrypted));
    // The key argument is an empty ZEPKRYKey beside the encrypted info. getKey must report the
    // missing key instead of handing out that empty one, while getEncKeyInfo still yields the very
    // encoding that went in.
    ZEPKeyItem encryptedOnly(ZEPKRYKey(), *info, label);
    EXPECT_EQ(krytest::errorOf([&] { encryptedOnly.getKey(); }), ZEPKRY_ERR_KEY);
    encryptedOnly.getEncKeyInfo(epki);
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(epki), encrypted);
}

namespace {

// A request over an OpenSSL key, signed with the digest given.
ZEPBuffer opensslRequest(EVP_PKEY* pkey, const EVP_MD* digest) {
    X509_REQ* req = X509_REQ_new();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("resign"), -1, -1, 0);
    // The request keeps its own copy of the name, which is why name is freed separately below;
    // pkey remains the caller's. Subject and key must be in place before signing, because the
    // signature covers both.
    X509_REQ_set_subject_name(req, name);
    X509_REQ_set_pubkey(req, pkey);
    X509_REQ_sign(req, pkey, digest);
    unsigned char* der = nullptr;
    // With der null on entry, i2d_X509_REQ allocates the buffer itself, and it has to be released
    // with OPENSSL_free.
    int length = i2d_X509_REQ(req, &der);
    ZEPBuffer out(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    X509_NAME_free(name);
    X509_REQ_free(req);
    return out;
}

// The same signed with RSASSA-PSS: SHA-384, MGF1 over SHA-384, salt 48.
ZEPBuffer opensslPssRequest(EVP_PKEY* pkey) {
    X509_REQ* req = X509_REQ_new();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("pss"), -1, -1, 0);
    X509_REQ_set_subject_name(req, name);
    X509_REQ_set_pubkey(req, pkey);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx is handed out here but belongs to ctx, so freeing ctx is enough and pctx must not be
    // freed.
    EVP_DigestSignInit(ctx, &pctx, EVP_sha384(), nullptr, pkey);
    // The padding must be set first: OpenSSL refuses a PSS salt length as long as the padding is
    // still PKCS #1 v1.5. The salt of 48 bytes equals the output size of SHA-384.
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 48);
    EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha384());
    // Signing from the prepared context carries the PSS settings into the request's algorithm
    // identifier. X509_REQ_sign would start a context of its own and lose them.
    X509_REQ_sign_ctx(req, ctx);
    unsigned char* der = nullptr;
    int length = i2d_X509_REQ(req, &der);
    ZEPBuffer out(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    EVP_MD_CTX_free(ctx);
    X509_NAME_free(name);
    X509_REQ_free(req);
    return out;
}

bool opensslVerifies(const ZEPBuffer& requestDer) {
    // d2i_X509_REQ advances the pointer it is given, so it gets a local one.
    const unsigned char* p = requestDer.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(requestDer.size()));
    if (!req) return false;
    EVP_PKEY* key = X509_REQ_get0_pubkey(req);
    // The check uses the public key inside the request, so it proves that the signature fits the
    // enclosed key. The result is compared with 1 because OpenSSL may report an error as a
    // negative number, which would count as true. The key is only borrowed from req and is not
    // freed.
    bool ok = key && X509_REQ_verify(req, key) == 1;
    X509_REQ_free(req);
    return ok;
}

}  // namespace

TEST(StoreItems, SigningTheRequestAgain) {
    struct Case {
        const char* name;
        const ZEPKRYKeyPair& pair;
        int evpType;
        const EVP_MD* digest;
        const uint32_t* expectedArcs;
        size_t expectedCount;
    };
    // The rows pin down the rule: a stored SHA-256 or SHA-384 signature algorithm survives signing
    // again, while SHA-1 gives way to SHA-256 with RSA.
    const Case cases[] = {
        // A SHA-256 ECDSA signature is kept as it is.
        {"ec-sha256", krytest::ecP256(), EVP_PKEY_EC, EVP_sha256(), ZEPASNOID::VALUE_EC_ecdsa_with_SHA256,
         ZEPASNOID_ARCS(VALUE_EC_ecdsa_with_SHA256)},
        // A SHA-1 one is replaced by the key type's default.
        {"rsa-sha1", krytest::rsa2048(), EVP_PKEY_RSA, EVP_sha1(), ZEPASNOID::VALUE_SHA256WithRSASignature,
         ZEPASNOID_ARCS(VALUE_SHA256WithRSASignature)},
        {"rsa-sha384", krytest::rsa2048(), EVP_PKEY_RSA, EVP_sha384(), ZEPASNOID::VALUE_SHA384WithRSASignature,
         ZEPASNOID_ARCS(VALUE_SHA384WithRSASignature)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EVP_PKEY* pkey = krytest::opensslPrivate(c.evpType, c.pair.getPrivateKey().getPrivateKeyInfo());
        ASSERT_NE(pkey, nullptr);
        ZEPBuffer original = opensslRequest(pkey, c.digest);
        EVP_PKEY_free(pkey);
        ZEPASNCertificationRequest request(0);
        ZEPASNUtility::setDEREncoding(original, request);

        ZEPKeyCertReqItem item(c.pair.getPrivateKey(), request, TestLabel("req"));
        item.signCertificationRequest(krytest::factory());
        const ZEPASNCertificationRequest& signed_ = item.getCertificationRequest();
        EXPECT_TRUE(signed_.signatureAlgorithm.algorithm.is_equal(c.expectedArcs, c.expectedCount));
        // request still holds the decoded original, so this comparison shows that signing again
        // left subject, key and attributes as they were and replaced only what surrounds them.
        EXPECT_EQ(ZEPASNUtility::getDEREncoding(signed_.certificationRequestInfo),
                  ZEPASNUtility::getDEREncoding(request.certificationRequestInfo));
        EXPECT_TRUE(opensslVerifies(item.getCertificationRequestDER()));
        // The item offers the request both as an object and as DER. After signing the two must
        // agree, or a caller of the DER form would still get the old signature.
        EXPECT_EQ(item.getCertificationRequestDER(), ZEPASNUtility::getDEREncoding(signed_));
    }
}

TEST(StoreItems, SigningAgainKeepsStoredPssParameters) {
    EVP_PKEY* pkey = krytest::opensslPrivate(EVP_PKEY_RSA, krytest::rsa2048().getPrivateKey().getPrivateKeyInfo());
    ASSERT_NE(pkey, nullptr);
    ZEPBuffer original = opensslPssRequest(pkey);
    EVP_PKEY_free(pkey);
    // Confirms that the input is a valid PSS request before anything is concluded from the result.
    ASSERT_TRUE(opensslVerifies(original));
    ZEPASNCertificationRequest request(0);
    ZEPASNUtility::setDEREncoding(original, request);

    ZEPKeyCertReqItem item(krytest::rsa2048().getPrivateKey(), request, TestLabel("pss"));
    item.signCertificationRequest(krytest::factory());
    const ZEPASNCertificationRequest& signed_ = item.getCertificationRequest();
    // The whole identifier is compared, not just its OID: RSASSA-PSS has one OID for all digests,
    // and the hash, mask function and salt length are in the parameters. Losing these would leave
    // the OID intact.
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(signed_.signatureAlgorithm),
              ZEPASNUtility::getDEREncoding(request.signatureAlgorithm));
    EXPECT_NE(item.getCertificationRequestDER(), original);  // a fresh signature (PSS is randomised)
    EXPECT_TRUE(opensslVerifies(item.getCertificationRequestDER()));
}

TEST(StoreItems, KeysThatCannotSignLeaveTheRequestAsItIs) {
    // A request carrying a Diffie-Hellman key keeps its placeholder signature.
    ZEPKeyCertReqItem item(krytest::dh2048().getPrivateKey(), *identity(0).request(), TestLabel("dh"));
    ZEPBuffer before = item.getCertificationRequestDER();
    // Diffie-Hellman can agree on keys but not sign. The call returns without an exception and the
    // encoding stays the same.
    item.signCertificationRequest(krytest::factory());
    EXPECT_EQ(item.getCertificationRequestDER(), before);
}

TEST(StoreItems, SigningAgainFallsBackToTheKeyTypesDefault) {
    // A stored identifier that does not fit the key gives way to the one the
    // signing layer chooses for the key's type; the request then verifies.
    struct Case {
        const char* name;
        const ZEPKRYKeyPair& pair;
        const uint32_t* storedArcs;
        size_t storedCount;
    };
    const Case cases[] = {
        {"rsa", krytest::rsa2048(), ZEPASNOID::VALUE_EC_ecdsa_with_SHA256, ZEPASNOID_ARCS(VALUE_EC_ecdsa_with_SHA256)},
        {"dsa", krytest::dsa2048(), ZEPASNOID::VALUE_EC_ecdsa_with_SHA256, ZEPASNOID_ARCS(VALUE_EC_ecdsa_with_SHA256)},
        {"ec", krytest::ecP256(), ZEPASNOID::VALUE_SHA256WithRSASignature, ZEPASNOID_ARCS(VALUE_SHA256WithRSASignature)},
        {"ml-dsa", krytest::mldsa65(), ZEPASNOID::VALUE_EC_ecdsa_with_SHA256,
         ZEPASNOID_ARCS(VALUE_EC_ecdsa_with_SHA256)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZEPASNAlgorithmID expected(0);
        // The expected algorithm is asked from the same selection the library uses, so the test
        // holds for each key type without naming its default.
        ZEPKRYUtility::selectDefaultSigAlg(c.pair.getPrivateKey(), expected);
        ZEPASNCertificationRequest request(0);
        zepkmtest::buildRequest(c.pair, c.name, expected, request, krytest::factory());
        // The request is first built and signed properly, then only its algorithm identifier is
        // overwritten. The "rsa" row thus claims ECDSA with SHA-256 beside an RSA key, and signing
        // again must not trust that claim.
        ZEPASN_CHECK(request.signatureAlgorithm.set_value(c.storedArcs, c.storedCount));

        ZEPKeyCertReqItem item(c.pair.getPrivateKey(), request, TestLabel(c.name));
        item.signCertificationRequest(krytest::factory());
        const ZEPASNCertificationRequest& signed_ = item.getCertificationRequest();
        EXPECT_EQ(ZEPASNUtility::getDEREncoding(signed_.signatureAlgorithm), ZEPASNUtility::getDEREncoding(expected));
        EXPECT_TRUE(ZEPKRYUtility::isCertReqSigned(signed_, krytest::factory()));
    }
}

// Requests from peers name pure ML-DSA by the FIPS 204 identifiers: signed
// again, such a request keeps its identifier when it names the key's
// parameter set, and takes the key type's default when it names another.
TEST(StoreItems, SigningAgainKeepsPureMlDsaOfTheKeysSet) {
    const ZEPKRYKeyPair& pair = krytest::mldsa65();
    struct Case {
        const char* name;
        const uint32_t* storedArcs;
        size_t storedCount;
        bool kept;
    };
    // The key is of parameter set 65, so only the first identifier fits. Sets 44 and 87 belong to
    // the same family but name other key sizes, so they must not be kept.
    const Case cases[] = {
        {"id-ml-dsa-65", ZEPASNOID::VALUE_ML_DSA_65, ZEPASNOID_ARCS(VALUE_ML_DSA_65), true},
        {"id-ml-dsa-44", ZEPASNOID::VALUE_ML_DSA_44, ZEPASNOID_ARCS(VALUE_ML_DSA_44), false},
        {"id-ml-dsa-87", ZEPASNOID::VALUE_ML_DSA_87, ZEPASNOID_ARCS(VALUE_ML_DSA_87), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZEPASNAlgorithmID stored(0);
        ZEPASN_CHECK(stored.set_value(c.storedArcs, c.storedCount));
        ZEPASNCertificationRequest request(0);
        if (c.kept) {
            // A matching identifier can be signed with directly, which gives a valid request to
            // start from.
            zepkmtest::buildRequest(pair, c.name, stored, request, krytest::factory());
            EXPECT_TRUE(ZEPKRYUtility::isCertReqSigned(request, krytest::factory()));
        } else {
            // A key of another set does not fit the identifier.
            EXPECT_THROW(zepkmtest::buildRequest(pair, c.name, stored, request, krytest::factory()), ZEPKRYException);
            ZEPASNAlgorithmID dilithium(0);
            ZEPKRYUtility::selectDefaultSigAlg(pair.getPrivateKey(), dilithium);
            ZEPASNCertificationRequest built(0);
            // As no request can be built with the foreign identifier, one is signed with the
            // default and the identifier is swapped in afterwards. The outcome is a sound
            // ML-DSA-65 key under a label for set 44 or 87, which the verification below must
            // reject.
            zepkmtest::buildRequest(pair, c.name, dilithium, built, krytest::factory());
            ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(built), request);
            ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(stored), request.signatureAlgorithm);
            EXPECT_FALSE(ZEPKRYUtility::isCertReqSigned(request, krytest::factory()));
        }
        ZEPKeyCertReqItem item(pair.getPrivateKey(), request, TestLabel(c.name));
        item.signCertificationRequest(krytest::factory());
        const ZEPASNCertificationRequest& signed_ = item.getCertificationRequest();
        const ZEPBuffer identifier = ZEPASNUtility::getDEREncoding(signed_.signatureAlgorithm);
        if (c.kept) {
            EXPECT_EQ(identifier, ZEPASNUtility::getDEREncoding(stored));
        } else {
            // Falling back means the key type's own default, not the pure ML-DSA identifier for
            // set 65, even though that one would fit the key.
            EXPECT_TRUE(signed_.signatureAlgorithm.algorithm.is_equal(ZEPASNOID::VALUE_ZEP_Dilithium_with_SHA256,
                                                                      ZEPASNOID_ARCS(VALUE_ZEP_Dilithium_with_SHA256)));
        }
        EXPECT_TRUE(ZEPKRYUtility::isCertReqSigned(signed_, krytest::factory()));
    }
}

TEST(StoreItems, RequestTagMarksPseudoCertificates) {
    auto makeCert = [](const ZEPBuffer* keyId) {
        EVP_PKEY* pkey = krytest::opensslPrivate(EVP_PKEY_EC, krytest::ecP256().getPrivateKey().getPrivateKeyInfo());
        X509* cert = X509_new();
        // Version numbers count from zero, so 2 stands for X.509 v3, the version that may carry
        // extensions.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, pkey);
        // A null keyId makes a certificate with no subject key identifier at all, for the third
        // check below.
        if (keyId) {
            ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(os, keyId->data(), static_cast<int>(keyId->size()));
            // The extension keeps an encoded copy of the octet string, so os is freed here.
            // Signing has to come after this step, because the signature covers the extensions.
            X509_add1_ext_i2d(cert, NID_subject_key_identifier, os, 0, X509V3_ADD_DEFAULT);
            ASN1_OCTET_STRING_free(os);
        }
        X509_sign(cert, pkey, EVP_sha256());
        unsigned char* der = nullptr;
        int length = i2d_X509(cert, &der);
        auto out = std::make_unique<ZEPASNx509Certificate>(0);
        ZEPASNUtility::setDEREncoding(der, static_cast<size_t>(length), *out);
        OPENSSL_free(der);
        X509_free(cert);
        EVP_PKEY_free(pkey);
        return out;
    };
    // The mark sits in the subject key identifier: equal to the tag means a request in certificate
    // form. A different identifier, or none, must give false and not an exception.
    const ZEPBuffer& tag = ZEPKeyCertReqItem::getCertificateRequestTag();
    ZEPBuffer other = krytest::unhex("0102030405060708090a0b0c0d0e0f1011121314");
    EXPECT_TRUE(ZEPKeyCertReqItem::isCertRequestCertificate(*makeCert(&tag)));
    EXPECT_FALSE(ZEPKeyCertReqItem::isCertRequestCertificate(*makeCert(&other)));
    EXPECT_FALSE(ZEPKeyCertReqItem::isCertRequestCertificate(*makeCert(nullptr)));
}

// ---------------------------------------------------------------------------
// findItem

TEST(FindItem, FindsEachKindAndSetsOnlyItsView) {
    MemoryDataStore store;
    ASSERT_NE(store.insertItem(zepkmtest::certItem(identity(0), "cert")), 0);
    ASSERT_NE(store.insertItem(zepkmtest::keyCertItem(identity(1), "keycert")), 0);
    ASSERT_NE(store.insertItem(zepkmtest::requestItem(identity(2), "request")), 0);
    ASSERT_NE(store.insertItem(ZEPKeyItem(identity(3).privateKey, TestLabel("key"))), 0);
    store.addCrl(ZEPCrlItem(ZEPBuffer(), TestLabel("crl")));

    // The pointers start at address 1 instead of null, so that one findItem leaves untouched is
    // noticed. For "cert" the call must set one view and null the other four; a leftover 1 would
    // be counted as set below. They are never dereferenced.
    struct Views {
        ZEPCertItem* cert = reinterpret_cast<ZEPCertItem*>(1);
        ZEPKeyCertItem* keyCert = reinterpret_cast<ZEPKeyCertItem*>(1);
        ZEPKeyCertReqItem* request = reinterpret_cast<ZEPKeyCertReqItem*>(1);
        ZEPCrlItem* crl = reinterpret_cast<ZEPCrlItem*>(1);
        ZEPKeyItem* key = reinterpret_cast<ZEPKeyItem*>(1);
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cert", "ZEPCertItem"}, {"keycert", "ZEPKeyCertItem"}, {"request", "ZEPKeyCertReqItem"},
        {"key", "ZEPKeyItem"},   {"crl", "ZEPCrlItem"},
    };
    for (const auto& [label, kind] : cases) {
        SCOPED_TRACE(label);
        Views v;
        std::unique_ptr<ZEPStoreItem> holder;
        ASSERT_EQ(ZEPUtility::findItem(store, label, holder, &v.cert, &v.keyCert, &v.request, &v.crl, &v.key), 1);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->getInstanceName(), kind);
        EXPECT_EQ(holder->getLabelAsString(), label);
        std::vector<const void*> set;
        for (const void* p : {static_cast<const void*>(v.cert), static_cast<const void*>(v.keyCert),
                              static_cast<const void*>(v.request), static_cast<const void*>(v.crl),
                              static_cast<const void*>(v.key)})
            if (p) set.push_back(p);
        ASSERT_EQ(set.size(), 1u);
        // Compared as plain addresses, which works as long as the ZEPStoreItem base sits at the
        // start of each item class.
        EXPECT_EQ(set[0], static_cast<const void*>(holder.get()));
    }

    Views v;
    // The holder starts with an unrelated item, to show that a failed search empties it and does
    // not leave the old one looking like a match.
    std::unique_ptr<ZEPStoreItem> holder(new ZEPCertItem(zepkmtest::certItem(identity(0), "stale")));
    // Null is accepted for views the caller does not want.
    EXPECT_EQ(ZEPUtility::findItem(store, "absent", holder, &v.cert, &v.keyCert, nullptr, nullptr, &v.key), 0);
    EXPECT_FALSE(holder);
    EXPECT_EQ(v.cert, nullptr);
    EXPECT_EQ(v.keyCert, nullptr);
    EXPECT_EQ(v.key, nullptr);
    // FF FE is not valid UTF-8, so the label cannot be encoded. This is reported as an exception
    // and not as 0, which would mean that no such item exists.
    EXPECT_THROW(ZEPUtility::findItem(store, ZEPString("\xff\xfe"), holder, nullptr, nullptr, nullptr, nullptr,
                                      nullptr),
                 ZEPASNException);
}

// ---------------------------------------------------------------------------
// Composite store

namespace {

struct Composite {
    // Both raw pointers only observe: store owns the children, so they are valid while it, or
    // someone who took a child out, keeps them alive.
    MemoryDataStore* first;
    MemoryDataStore* second;
    std::unique_ptr<ZEPCompositeDataStore> store;
};

// Child 0 holds "a-cert", "shared" (a certificate) and "a-req"; child 1
// holds "b-cert", "shared" (a key-certificate) and "b-key".
Composite makeComposite() {
    auto first = std::make_unique<MemoryDataStore>();
    auto second = std::make_unique<MemoryDataStore>();
    first->insertItem(zepkmtest::certItem(identity(0), "a-cert"));
    // "shared" is a certificate in both children, from identity 1 here and identity 5 in child 1,
    // so the certificate tells which child answered. The key-certificate of child 1 has the label
    // "shared-kc".
    first->insertItem(zepkmtest::certItem(identity(1), "shared"));
    first->insertItem(zepkmtest::requestItem(identity(2), "a-req"));
    second->insertItem(zepkmtest::certItem(identity(3), "b-cert"));
    second->insertItem(zepkmtest::keyCertItem(identity(4), "shared-kc"));
    second->insertItem(zepkmtest::certItem(identity(5), "shared"));
    second->insertItem(ZEPKeyItem(identity(6).privateKey, TestLabel("b-key")));
    // The raw pointers are taken before the moves below, which leave first and second empty.
    Composite c{first.get(), second.get(), nullptr};
    std::unique_ptr<ZEPDataStore> a(std::move(first)), b(std::move(second));
    c.store = std::make_unique<ZEPCompositeDataStore>(std::move(a), std::move(b));
    return c;
}

}  // namespace

TEST(CompositeStore, LookupsAskChildZeroFirst) {
    Composite c = makeComposite();
    // "shared" is a certificate in both: child 0's is the one found.
    auto shared = c.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("shared"));
    ASSERT_TRUE(shared);
    // Child 1's "shared" would have yielded the certificate of identity 5.
    EXPECT_EQ(shared->getCertificateDER(), identity(1).certificateDer);
    // Items of child 1 alone are found there.
    auto bCert = c.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("b-cert"));
    ASSERT_TRUE(bCert);
    EXPECT_EQ(bCert->getCertificateDER(), identity(3).certificateDer);
    EXPECT_TRUE(c.store->getItem(ZEPDataStore::KEY_INDEX_LABEL, TestLabel("b-key")));
    EXPECT_TRUE(c.store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("a-req")));
    EXPECT_FALSE(c.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("none")));
    // By another index.
    auto byTbs = c.store->getItem(ZEPDataStore::KEYCERT_INDEX_TBS, identity(4).certificate()->tbsCertificate);
    ASSERT_TRUE(byTbs);
    EXPECT_EQ(byTbs->getLabelAsString(), "shared-kc");
}

TEST(CompositeStore, IterationAndMultiLookupsVisitChildZeroThenChildOne) {
    Composite c = makeComposite();
    // Equal labels are not merged: "shared" is listed for both children, whereas getItem returns
    // only child 0's.
    EXPECT_EQ(labels(*c.store),
              (std::vector<std::string>{"a-cert", "shared", "b-cert", "shared", "shared-kc", "a-req", "b-key"}));

    // The index for all certificates needs no search value, so an ASN NULL fills the place.
    ZEPASNNull all(0);
    all.set_value();
    auto certs = c.store->getItems(ZEPDataStore::CERT_MULTI_INDEX_ALL, all);
    ASSERT_TRUE(certs);
    std::vector<std::string> names;
    for (size_t i = 0; i < certs->size(); ++i)
        if (certs->at(i)) names.push_back(certs->at(i)->getLabelAsString());
    EXPECT_EQ(names, (std::vector<std::string>{"a-cert", "shared", "b-cert", "shared"}));

    auto bySpki = c.store->getItems(ZEPDataStore::KEYCERT_MULTI_INDEX_SPKI,
                                    identity(4).certificate()->tbsCertificate.subjectPublicKeyInfo);
    ASSERT_TRUE(bySpki);
    ASSERT_EQ(bySpki->size(), 1u);
    EXPECT_EQ(bySpki->at(0)->getLabelAsString(), "shared-kc");

    // An iterator of another store is refused.
    MemoryDataStore other;
    auto foreign = other.createCertIterator();
    EXPECT_EQ(krytest::errorOf([&] { c.store->getNextCertItem(*foreign); }), ZEP_ERR_BAD_ARGUMENT);
    // Coming from the right store is not enough: an iterator made for key-certificates must not be
    // accepted where certificates are read.
    auto keyCertIterator = c.store->createKeyCertIterator();
    EXPECT_EQ(krytest::errorOf([&] { c.store->getNextCertItem(*keyCertIterator); }), ZEP_ERR_BAD_ARGUMENT);
}

TEST(CompositeStore, InsertsGoToChildZeroAndLabelsOfEitherChildAreTaken) {
    Composite c = makeComposite();
    // The counts before the first insert are the yardstick: at the end child 0 may have gained
    // exactly one item, "new", and child 1 none.
    const size_t firstBefore = c.first->itemCount(), secondBefore = c.second->itemCount();
    EXPECT_NE(c.store->insertItem(zepkmtest::certItem(identity(7), "new")), 0);
    EXPECT_EQ(c.first->itemCount(), firstBefore + 1);
    EXPECT_EQ(c.second->itemCount(), secondBefore);
    EXPECT_TRUE(c.first->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("new")));

    // Labels held by child 1, of any kind, are taken; nothing is written.
    for (const char* label : {"b-cert", "shared-kc", "b-key"}) {
        SCOPED_TRACE(label);
        // A label must be unique across both children and all kinds, so even a key-certificate
        // named like the plain key "b-key" is refused. Child 0 does not hold these labels and
        // could not notice the clash alone; the composite must consult child 1 before it writes.
        EXPECT_EQ(krytest::errorOf([&] { c.store->insertItem(zepkmtest::keyCertItem(identity(8), label)); }),
                  ZEPDB_ERR_DUP_LABEL);
        EXPECT_EQ(krytest::errorOf([&] { c.store->insertItem(zepkmtest::requestItem(identity(8), label)); }),
                  ZEPDB_ERR_DUP_LABEL);
    }
    // Child 0 refuses its own duplicates.
    EXPECT_EQ(krytest::errorOf([&] { c.store->insertItem(zepkmtest::certItem(identity(8), "a-req")); }),
              ZEPDB_ERR_DUP_LABEL);
    EXPECT_EQ(c.first->itemCount(), firstBefore + 1);
    EXPECT_EQ(c.second->itemCount(), secondBefore);

    // A read-only child 0 makes the composite read-only and refuses the insert.
    c.first->setReadOnly(true);
    // Child 1 is still writable, yet the insert is not diverted to it.
    EXPECT_NE(c.store->isReadOnly(), 0);
    EXPECT_EQ(krytest::errorOf([&] { c.store->insertItem(zepkmtest::certItem(identity(9), "ro")); }),
              ZEPDB_ERR_WRITE);
}

TEST(CompositeStore, UpdatesAndDeletionsGoToTheChildThatHoldsTheItem) {
    Composite c = makeComposite();
    // Trust change of child 1's certificate.
    auto bCert = c.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("b-cert"));
    ASSERT_TRUE(bCert);
    bCert->setTrusted(true);
    // One object serves as both the old and the new item. Asking the children directly then shows
    // that the change landed in child 1 and that no second entry appeared in child 0.
    EXPECT_NE(c.store->updateItem(*bCert, *bCert), 0);
    EXPECT_TRUE(c.second->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("b-cert"))->isTrusted());
    EXPECT_FALSE(c.first->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("b-cert")));

    // "shared" is held by both: child 0's goes.
    auto shared = c.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("shared"));
    // The item came from a look-up and is therefore child 0's certificate, identity 1. Child 1's
    // entry has the same label but another certificate and must survive.
    EXPECT_NE(c.store->deleteItem(*shared), 0);
    EXPECT_FALSE(c.first->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("shared")));
    EXPECT_TRUE(c.second->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("shared")));

    // Deleting child 1's key-certificate.
    auto keyCert = c.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("shared-kc"));
    ASSERT_TRUE(keyCert);
    EXPECT_NE(c.store->deleteItem(*keyCert), 0);
    EXPECT_FALSE(c.second->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("shared-kc")));

    // Renaming into a label the other child holds is refused.
    auto aCert = c.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("a-cert"));
    // The change is made on a copy, because updateItem needs the old item to find the entry and
    // the new one to replace it.
    ZEPCertItem renamed(*aCert);
    // The certificate is in child 0 and the label is taken by a key in child 1, so checking only
    // the child that holds the item would miss the clash.
    renamed.setLabel(TestLabel("b-key"));
    EXPECT_EQ(krytest::errorOf([&] { c.store->updateItem(*aCert, renamed); }), ZEPDB_ERR_DUP_LABEL);
    renamed.setLabel(TestLabel("a-renamed"));
    EXPECT_NE(c.store->updateItem(*aCert, renamed), 0);
    EXPECT_TRUE(c.first->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("a-renamed")));

    // A request of child 0 receives its certificate there.
    auto request = c.store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("a-req"));
    ASSERT_TRUE(request);
    ZEPCertItem received = zepkmtest::certItem(identity(2), "a-req");
    received.setTrusted(true);
    // Updating a request with the certificate for its key joins the two: the entry turns into a
    // key-certificate with the request's private key and the certificate's trusted flag, and the
    // request itself disappears.
    EXPECT_NE(c.store->updateItem(*request, received), 0);
    auto made = c.first->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("a-req"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isTrusted());
    EXPECT_TRUE(made->getKey().equalsPublic(identity(2).privateKey));
    EXPECT_FALSE(c.first->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("a-req")));

    // An item neither child holds: 0, nothing written.
    ZEPCertItem stranger = zepkmtest::certItem(identity(9), "stranger");
    // An unknown item is an ordinary result of 0, unlike a duplicate label, which throws. Callers
    // must look at the return value.
    EXPECT_EQ(c.store->updateItem(stranger, stranger), 0);
    EXPECT_EQ(c.store->deleteItem(stranger), 0);
}

TEST(CompositeStore, ChildrenCloneFactoryAndPasswordRules) {
    Composite c = makeComposite();
    EXPECT_NE(c.store->isKindOf("ZEPCompositeDataStore"), 0);
    EXPECT_EQ(c.store->isKindOf("ZEPDataStore"), 0);
    EXPECT_EQ(c.store->getInstanceName(), "ZEPCompositeDataStore");
    EXPECT_EQ(c.store->get_child(0), c.first);
    EXPECT_EQ(c.store->get_child(1), c.second);
    // An index beyond the two children gives null and no exception.
    EXPECT_EQ(c.store->get_child(2), nullptr);

    // The factory is child 0's until the composite gets its own.
    EXPECT_EQ(c.store->getAlgorithmFactory(), nullptr);
    c.first->setAlgorithmFactory(krytest::factory().clone());
    EXPECT_EQ(c.store->getAlgorithmFactory(), c.first->getAlgorithmFactory());
    c.store->setAlgorithmFactory(krytest::factory().clone());
    EXPECT_NE(c.store->getAlgorithmFactory(), c.first->getAlgorithmFactory());

    // A clone is independent of the original, children included.
    std::unique_ptr<ZEPDataStore> copy = c.store->clone();
    ASSERT_NE(copy->isKindOf("ZEPCompositeDataStore"), 0);
    auto& composite = static_cast<ZEPCompositeDataStore&>(*copy);
    EXPECT_NE(composite.get_child(0), c.first);
    EXPECT_NE(composite.get_child(1), c.second);
    EXPECT_NE(copy->getAlgorithmFactory(), nullptr);
    // The clone gets a factory of its own, so replacing or using one does not reach the other
    // store.
    EXPECT_NE(copy->getAlgorithmFactory(), c.store->getAlgorithmFactory());
    // Goes to child 0 of the copy. If the two composites shared children, the item would also turn
    // up in the original.
    copy->insertItem(zepkmtest::certItem(identity(7), "only-in-copy"));
    EXPECT_FALSE(c.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("only-in-copy")));
    EXPECT_EQ(labels(*c.store).size() + 1, labels(*copy).size());

    // Password operations reach child 0 only.
    auto guarded = std::make_unique<MemoryDataStore>(krytest::bytes("old"));
    auto other = std::make_unique<MemoryDataStore>(krytest::bytes("other"));
    MemoryDataStore* guardedView = guarded.get();
    std::unique_ptr<ZEPDataStore> a(std::move(guarded)), b(std::move(other));
    // The children have different passwords, so each login shows which child was asked.
    ZEPCompositeDataStore pair(std::move(a), std::move(b));
    ZEPBuffer oldPw = krytest::bytes("old"), newPw = krytest::bytes("new"), otherPw = krytest::bytes("other");
    ZEPPasswordEncryptor oldE(oldPw), newE(newPw), otherE(otherPw);
    EXPECT_NO_THROW(pair.login(oldE));
    // "other" is right for child 1 but is refused, so child 0 alone decides about a login through
    // the composite.
    EXPECT_EQ(krytest::errorOf([&] { pair.login(otherE); }), ZEPDB_ERR_PASSWORD);
    pair.changePassword(oldE, newE);
    EXPECT_NO_THROW(guardedView->login(newE));
    // Child 1 still accepts its old password after the change, so a composite may hold children
    // with different passwords.
    EXPECT_NO_THROW(pair.get_child(1)->login(otherE));

    // remove_dont_delete hands a child out; the composite then skips it.
    std::shared_ptr<ZEPDataStore> taken = c.store->remove_dont_delete(c.first);
    EXPECT_EQ(taken.get(), c.first);
    EXPECT_EQ(c.store->get_child(0), nullptr);
    // Removing a child that is no longer there returns null.
    EXPECT_EQ(c.store->remove_dont_delete(c.first), nullptr);
    EXPECT_EQ(labels(*c.store), (std::vector<std::string>{"b-cert", "shared", "shared-kc", "b-key"}));
}

TEST(CompositeStore, ANullChildIsRefusedAndTheOtherHolderKeepsItsStore) {
    std::unique_ptr<ZEPDataStore> first = std::make_unique<MemoryDataStore>();
    std::unique_ptr<ZEPDataStore> none;
    ZEPDataStore* kept = first.get();
    // std::move by itself takes nothing out of first. The constructor must check both arguments
    // before it takes over either, or the caller would lose a good store when the other one is
    // null.
    EXPECT_EQ(krytest::errorOf([&] { ZEPCompositeDataStore c(std::move(first), std::move(none)); }),
              ZEP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(first.get(), kept);
}

TEST(MemoryStore, EncryptedItemsAreDecryptedWithThePassword) {
    const TestIdentity& id = identity(0);
    MemoryDataStore store(krytest::bytes("secret"));
    store.setAlgorithmFactory(krytest::factory().clone());
    // Encrypted under the same password the store was opened with; the store needs that and the
    // factory to recover the key later.
    ZEPBuffer encrypted = epkiOf(id.privateKey, "secret");
    std::unique_ptr<ZEPASNEncryptedPrivateKeyInfo> info(decodeEpki(encrypted));
    ZEPEncKeyItem key(*info, TestLabel("enc"));
    ZEPCertItem cert = zepkmtest::certItem(id, "enc");
    // One flag is set on the certificate part before the item is put together and the other on the
    // finished item. Both have to come back from the store.
    cert.setTrusted(true);
    ZEPEncKeyCertItem item(key, cert);
    item.setDefault(true);
    ASSERT_NE(store.insertItem(item), 0);

    // The item went in as a ZEPEncKeyCertItem but is found under the key-certificate index, with
    // its key decrypted.
    auto back = store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("enc"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isTrusted());
    EXPECT_TRUE(back->isDefault());
    EXPECT_TRUE(back->getKey().equalsPublic(id.privateKey));
    ZEPASNEncryptedPrivateKeyInfo stored(0);
    // The decrypted item still carries the encrypted form, and its encoding equals what was
    // inserted.
    back->getEncKeyInfo(stored);
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(stored), encrypted);
}
