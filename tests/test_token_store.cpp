// The token store and token keys on SoftHSM2: keys made on the token stay
// there and do its private operations, items map onto objects that share a
// label and an identifier, objects of other tools pair into items, writes
// of several objects leave none when they fail, and logins are shared and
// checked per process.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "krysupport.h"
#include "softhsm.h"
#include "storefixtures.h"
#include "tokenfixtures.h"
#include "zepasnutility.h"
#include "zepkrykeygen.h"
#include "zepkrypbe.h"
#include "zepkrysign.h"
#include "zepkrytoken.h"
#include "zeppkcs11store.h"

using namespace zepkmtest;
using krytest::errorOf;

namespace {

const std::string kPin = "5678";

// Gives each test one token, "alpha", with a store logged in to it. Tests act through the store
// and its factory and check the outcome with raw(), which reads the token's objects without the
// store.
class TokenStore : public ::testing::Test {
protected:
    void SetUp() override {
        SoftHsm& hsm = SoftHsm::get();
        ASSERT_FALSE(hsm.module().empty()) << SoftHsm::missing();
        ASSERT_TRUE(hsm.resetTokens({"alpha"}, kPin));
        // The tokens are reset before connecting, so that the manager sees the new token and not
        // the slots of the test before.
        manager = ZEPPKCS11Manager::connectPKCS11(hsm.module());
        slot = slotWithLabel(*manager, "alpha");
        ASSERT_TRUE(slot);
        // The constructor does the login: a wrong PIN makes it throw, as the tests on shared
        // logins show.
        store = std::make_unique<ZEPSlotDataStore>(pin(kPin), *slot);
        // factory() hands out this object. It is bound to the slot, so keys generated with it end
        // up on the same token as the store's items.
        store->setAlgorithmFactory(tokenFactory(hsm.module(), slot->getSlotId()));
    }

    // Valid while the store exists; a test that resets the store must not call it afterwards.
    const ZEPKRYAlgorithmFactory& factory() const { return *store->getAlgorithmFactory(); }
    // Logs in with kPin, so it fits as long as the token's PIN has not been changed.
    RawToken raw() const { return RawToken(SoftHsm::get().module(), slot->getSlotId(), kPin); }

    // Order matters: members are destroyed from the last to the first, so the store goes before
    // the slot it was built on, and the slot before its manager.
    std::unique_ptr<ZEPPKCS11Manager> manager;
    std::unique_ptr<ZEPSlotManager> slot;
    std::unique_ptr<ZEPSlotDataStore> store;
};

// The signature of data by the key verifies with its public part in software.
void expectSignsOnToken(const ZEPKRYKey& key, const ZEPKRYAlgorithmFactory& factory) {
    // Any type other than EC and DSA falls through to RSA, so a key that cannot sign, such as a
    // Diffie-Hellman key, must not be passed in.
    const ZEPKRYSignatureAlgorithm alg = key.getKeyType() == ZEPKRYKeyType::EC
                                             ? ZEPKRYSignatureAlgorithm::ecdsa(ZEPKRYDigest::SHA256)
                                             : key.getKeyType() == ZEPKRYKeyType::DSA
                                                   ? ZEPKRYSignatureAlgorithm::dsa(ZEPKRYDigest::SHA256)
                                                   : ZEPKRYSignatureAlgorithm::rsaPkcs1(ZEPKRYDigest::SHA256);
    const ZEPBuffer data("signed on the token");
    // The given factory signs and the software factory verifies, so the token's result is judged
    // by other code.
    ZEPBuffer signature = ZEPKRYUtility::signData(key, alg, data, factory);
    EXPECT_TRUE(ZEPKRYUtility::verifySignature(key.getPublicKey(), alg, data, signature, krytest::factory()));
    // OpenSSL reads the public key and the DER signature as its own.
    ZEPBuffer spki = key.getPublicKeyInfo();
    EVP_PKEY* pub = krytest::opensslPublic(spki);
    // A failed assertion here leaves this helper but not the calling test, and it does so before
    // the digest context is allocated.
    ASSERT_TRUE(pub);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub), 1);
    // Tokens return ECDSA and DSA signatures as r and s side by side, while OpenSSL takes them as
    // a DER sequence. The check therefore also shows that signData converted them; an RSA
    // signature needs no conversion.
    EXPECT_EQ(EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()), 1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pub);
}

TEST_F(TokenStore, KeysMadeByTheTokenFactoryLiveOnTheTokenAndWorkThere) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas in the table capture nothing and get
        // the factory as an argument.
        ZEPKRYKeyPair (*make)(const ZEPKRYAlgorithmFactory&);
    };
    const Case cases[] = {
        {"RSA-2048", [](const ZEPKRYAlgorithmFactory& f) { return ZEPKRYUtility::generateKeyPair_RSA(2048, f); }},
        {"P-256", [](const ZEPKRYAlgorithmFactory& f) { return ZEPKRYUtility::generateKeyPair_ECDSA(256u, f); }},
        {"P-384", [](const ZEPKRYAlgorithmFactory& f) { return ZEPKRYUtility::generateKeyPair_ECDSA(384u, f); }},
        {"DSA-1024", [](const ZEPKRYAlgorithmFactory& f) { return ZEPKRYUtility::generateKeyPair_DSA(1024, f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZEPKRYKeyPair pair = c.make(factory());
        const ZEPKRYKey& key = pair.getPrivateKey();
        ASSERT_TRUE(key.isTokenKey());
        // The public half is an ordinary software key, so it can be used with a factory that knows
        // nothing of the token.
        EXPECT_FALSE(pair.getPublicKey().isTokenKey());
        // The private value cannot be read out of the token, so asking for its encoding has to
        // fail rather than return something incomplete.
        EXPECT_EQ(errorOf([&] { key.getPrivateKeyInfo(); }), ZEPP11_ERR_OBJECT);
        expectSignsOnToken(key, factory());
        EXPECT_TRUE(ZEPKRYUtility::checkKeyPair(pair, factory()));
        // The public key of another pair must not be accepted. In the P-256 row the type and the
        // curve agree too, so there the check has to tell the key values apart.
        EXPECT_FALSE(
            ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(krytest::ecP256().getPublicKey(), key), factory()));
    }
}

TEST_F(TokenStore, RsaDecryptionAndDiffieHellmanAgreementRunOnTheToken) {
    ZEPKRYKeyPair rsa = ZEPKRYUtility::generateKeyPair_RSA(2048, factory());
    const std::string secret = "the session key";
    // Sealing needs just the public key and runs in software; opening needs the private key and
    // runs through the token's factory.
    ZEPBuffer sealed = ZEPKRYUtility::encryptData_RSAPKCS(rsa.getPublicKey(), secret.data(), secret.size(),
                                                          krytest::factory());
    ZEPBuffer opened = ZEPKRYUtility::decryptData_RSAPKCS(rsa.getPrivateKey(), sealed.data(), sealed.size(), factory());
    EXPECT_EQ(opened.toString(), secret);
    // The decrypted secret must carry the sensitive mark like other secret data.
    EXPECT_TRUE(opened.isSensitiveData());
    // XOR with 0x55 flips four bits of one byte. RSA then yields an unrelated block, whose PKCS#1
    // padding will almost surely not hold.
    sealed[10] ^= 0x55;
    try {
        ZEPKRYUtility::decryptData_RSAPKCS(rsa.getPrivateKey(), sealed.data(), sealed.size(), factory());
        ADD_FAILURE() << "damaged data decrypted";
    } catch (const ZEPException& e) {
        // SoftHSM2 reports bad padding as CKR_GENERAL_ERROR, which is a failed call to us.
        EXPECT_TRUE(e.getError() == ZEPKRY_ERR_DECRYPT || e.getError() == ZEPP11_ERR_TOKEN) << e.getText();
    }

    ZEPKRYKeyPair dh = ZEPKRYUtility::generateKeyPair_DH(2048, factory());
    ASSERT_TRUE(dh.getPrivateKey().isTokenKey());
    // A Diffie-Hellman key cannot sign, so the match of the two halves has to be shown by
    // agreement. The second call puts in the public key of another pair and must be refused.
    EXPECT_TRUE(ZEPKRYUtility::checkKeyPair(dh, factory()));
    EXPECT_FALSE(
        ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(krytest::dh2048().getPublicKey(), dh.getPrivateKey()), factory()));
}

TEST_F(TokenStore, PostQuantumKeysAreRefusedNeverMadeInSoftware) {
    // Compared again at the end, so that a refusal which had already written an object would be
    // noticed.
    const size_t before = raw().objects().size();
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::generateKeyPair_Dilithium(0, factory()); }),
              ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::generateKeyPair_Kyber(0, factory()); }), ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
    // A post-quantum key that was made in software is refused as well: the store does not write
    // what the token cannot use.
    EXPECT_EQ(errorOf([&] { store->insertItem(ZEPKeyItem(krytest::mldsa65().getPrivateKey(), TestLabel("pq"))); }),
              ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
    EXPECT_EQ(raw().objects().size(), before);
}

TEST_F(TokenStore, AKeyCertificateItemIsThreeObjectsWithOneLabelAndIdentifier) {
    ZEPKRYKeyPair pair = ZEPKRYUtility::generateKeyPair_RSA(2048, factory());
    const ZEPBuffer cert = selfSignedCertificate(pair.getPrivateKey(), "main", 1, factory());
    ASSERT_EQ(store->insertItem(ZEPKeyCertItem(ZEPKeyItem(pair.getPrivateKey(), TestLabel("main")),
                                               ZEPCertItem(cert, TestLabel("main")))),
              1);
    // Computed from the public key, so the expected value does not come from the objects being
    // checked.
    const std::string id = ZEPKRYUtility::generateObjectId(pair.getPublicKey(), factory()).toString();
    RawToken token = raw();
    auto objects = token.objects();
    // Generation had already made the private and public key objects. A count of 3 shows that the
    // insert kept those two, gave them the label and identifier, and added just the certificate
    // instead of a second copy of the key.
    ASSERT_EQ(objects.size(), 3u);
    for (CK_OBJECT_HANDLE h : objects) {
        EXPECT_EQ(token.attribute(h, CKA_LABEL), "main");
        EXPECT_EQ(token.attribute(h, CKA_ID), id);
    }
    auto privs = token.objects(CKO_PRIVATE_KEY);
    ASSERT_EQ(privs.size(), 1u);
    EXPECT_TRUE(token.flag(privs[0], CKA_SENSITIVE));
    EXPECT_FALSE(token.flag(privs[0], CKA_EXTRACTABLE));
    // The token sets this flag and CKA_LOCAL itself. They hold for a key that was generated there,
    // which tells it from one that was written to it.
    EXPECT_TRUE(token.flag(privs[0], CKA_NEVER_EXTRACTABLE));
    EXPECT_TRUE(token.flag(privs[0], CKA_LOCAL));
    EXPECT_TRUE(token.flag(privs[0], CKA_SIGN));
    EXPECT_TRUE(token.flag(privs[0], CKA_DECRYPT));
    auto certs = token.objects(CKO_CERTIFICATE);
    ASSERT_EQ(certs.size(), 1u);
    // The certificate object must hold the DER byte for byte, since a new encoding could break its
    // signature.
    EXPECT_EQ(token.attribute(certs[0], CKA_VALUE), cert.toString());

    auto item = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("main"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getCertificateDER(), cert);
    // The key read back is again a reference to the token's object: it signs there, and its
    // private value stays unreadable.
    ASSERT_TRUE(item->getKey().isTokenKey());
    expectSignsOnToken(item->getKey(), factory());
    EXPECT_EQ(errorOf([&] { item->getKey().getPrivateKeyInfo(); }), ZEPP11_ERR_OBJECT);
    // Other indexes find it too; other kinds do not.
    EXPECT_TRUE(store->getItem(ZEPDataStore::KEYCERT_INDEX_TBS, item->getCertificate().tbsCertificate));
    EXPECT_FALSE(store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("main")));
    EXPECT_FALSE(store->getItem(ZEPDataStore::KEY_INDEX_LABEL, TestLabel("main")));
}

TEST_F(TokenStore, RefusedWritesLeaveTheTokenAsItWas) {
    ZEPKRYKeyPair first = ZEPKRYUtility::generateKeyPair_ECDSA(256u, factory());
    const ZEPBuffer cert = selfSignedCertificate(first.getPrivateKey(), "first", 1, factory());
    ASSERT_EQ(store->insertItem(ZEPKeyCertItem(ZEPKeyItem(first.getPrivateKey(), TestLabel("first")),
                                               ZEPCertItem(cert, TestLabel("first")))),
              1);
    // Counted after the first item is in, so the cases below are measured against a token that
    // holds its three objects.
    const size_t before = raw().objects().size();
    struct Case {
        const char* what;
        int number;
        std::function<void()> write;
    };
    // The lambdas refer to cert and the store and run in the loop below, while these are still in
    // scope. Each case is set up to fail on one rule, which its error number names.
    const Case cases[] = {
        {"label in use", ZEPP11_ERR_DUP_LABEL,
         [&] {
             // The new pair puts two objects on the token before the insert is refused. They go
             // when "other" is destroyed by the exception, and the count checked below depends on
             // that.
             ZEPKRYKeyPair other = ZEPKRYUtility::generateKeyPair_ECDSA(256u, factory());
             store->insertItem(ZEPKeyItem(other.getPrivateKey(), TestLabel("first")));
         }},
        {"certificate held", ZEPP11_ERR_DUP_UNSIGNED_CERTIFICATE,
         [&] { store->insertItem(ZEPCertItem(cert, TestLabel("again"))); }},
        {"key stored", ZEPP11_ERR_DUP_PUBLIC_KEY,
         [&] {
             // "second" is a free label, so the refusal comes from the public key, which the first
             // item already holds.
             auto held = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("first"));
             store->insertItem(ZEPKeyItem(held->getKey(), TestLabel("second")));
         }},
        {"encrypted key", ZEP_ERR_UNSUPPORTED,
         [&] {
             // Starts empty and is filled by decoding the DER of a software key encrypted under a
             // password.
             ZEPASNEncryptedPrivateKeyInfo epki(0);
             ZEPASNUtility::setDEREncoding(
                 ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_PBES2_AES256_CBC,
                                                           krytest::ecP256().getPrivateKey().getPrivateKeyInfo(),
                                                           ZEPBuffer("pw"), krytest::factory()),
                 epki);
             // This certificate is already held, yet the expected error is "unsupported" and not
             // "duplicate": the kind of item is refused before its content is compared.
             store->insertItem(
                 ZEPEncKeyCertItem(ZEPEncKeyItem(epki, TestLabel("enc")), ZEPCertItem(cert, TestLabel("enc"))));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorOf(c.write), c.number);
        // Checked after each case and not once at the end, so the trace names the write that left
        // something behind.
        EXPECT_EQ(raw().objects().size(), before);
    }
}

TEST_F(TokenStore, SoftwareKeysAreWrittenPrivateSensitiveAndNeverExtractable) {
    // This key exists in software first and has to be written to the token, unlike the keys from
    // factory().
    const ZEPKRYKeyPair& pair = krytest::ecP256();
    ASSERT_EQ(store->insertItem(ZEPKeyItem(pair.getPrivateKey(), TestLabel("imported"))), 1);
    RawToken token = raw();
    auto privs = token.objects(CKO_PRIVATE_KEY);
    ASSERT_EQ(privs.size(), 1u);
    EXPECT_TRUE(token.flag(privs[0], CKA_PRIVATE));
    EXPECT_TRUE(token.flag(privs[0], CKA_SENSITIVE));
    // The flag says that the key cannot leave from now on. CKA_NEVER_EXTRACTABLE is not asked for,
    // as PKCS#11 reports it false for a key that was brought in from outside.
    EXPECT_FALSE(token.flag(privs[0], CKA_EXTRACTABLE));
    EXPECT_EQ(token.attribute(privs[0], CKA_VALUE), "");  // not readable

    auto item = store->getItem(ZEPDataStore::KEY_INDEX_LABEL, TestLabel("imported"));
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->getKey().isTokenKey());
    // Compares public parts, the one thing the software key and its copy on the token can both
    // show.
    EXPECT_TRUE(item->getKey().equalsPublic(pair.getPublicKey()));
    expectSignsOnToken(item->getKey(), factory());
}

TEST_F(TokenStore, AKeyMadeForAnItemNeverStoredLeavesNoObjects) {
    const size_t before = raw().objects().size();
    {
        ZEPKRYKeyPair pair = ZEPKRYUtility::generateKeyPair_RSA(2048, factory());
        // The pair's two objects are on the token from generation on, although no item refers to
        // them yet.
        EXPECT_EQ(raw().objects().size(), before + 2);
        // Not listed while its item is being made.
        auto keys = store->createKeyIterator();
        // The iterator must pass over the new pair: listing it would offer a key that may vanish
        // again with its holder.
        EXPECT_FALSE(store->getNextKeyItem(*keys));
        // A refused write keeps it unstored.
        ZEPKRYKeyPair other = ZEPKRYUtility::generateKeyPair_ECDSA(256u, krytest::factory());
        ASSERT_EQ(store->insertItem(ZEPKeyItem(other.getPrivateKey(), TestLabel("taken"))), 1);
        EXPECT_EQ(errorOf([&] { store->insertItem(ZEPKeyItem(pair.getPrivateKey(), TestLabel("taken"))); }),
                  ZEPP11_ERR_DUP_LABEL);
    }
    // The pair is gone with the block and has taken its objects along, in spite of the refused
    // write. Counted from an empty token, the numbers run 0, 2, 4 and back to 2.
    EXPECT_EQ(raw().objects().size(), before + 2);  // the stored key's two
}

TEST_F(TokenStore, RequestsFlagsRenamesAndDeletionsMoveTheirObjects) {
    ZEPKRYKeyPair pair = ZEPKRYUtility::generateKeyPair_ECDSA(256u, factory());
    const ZEPBuffer request = certificationRequest(pair.getPrivateKey(), "pending", factory());
    ZEPKeyCertReqItem pending(ZEPKeyItem(pair.getPrivateKey(), TestLabel("pending")), request);
    ASSERT_EQ(store->insertItem(pending), 1);
    auto req = store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("pending"));
    ASSERT_TRUE(req);
    EXPECT_EQ(req->getCertificationRequestDER(), request);
    // The request can also be found by its public key, which is how an incoming certificate could
    // be matched to it without knowing the label.
    EXPECT_TRUE(store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_SPKI, req->getCertificationRequestInfo().subjectPKInfo));

    // The certificate arrives: the request becomes a key-certificate item.
    const ZEPKRYKeyPair& ca = krytest::rsa2048();
    // Signed by a software CA key for the public key of the pending request, so it fits the
    // private key already on the token.
    const ZEPBuffer issued = issuedCertificate(pair.getPublicKey(), "pending", ca.getPrivateKey(), "CA", 7,
                                               krytest::factory());
    ZEPCertItem received(issued, TestLabel("server"));
    received.setDefault(true);
    // The first argument names the stored item and the second brings the certificate, its label
    // and its flags. The private key is not passed again: it stays on the token and moves over to
    // the new item.
    ASSERT_EQ(store->updateItem(*req, received), 1);
    EXPECT_FALSE(store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("pending")));
    auto server = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("server"));
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->isDefault());
    EXPECT_FALSE(server->isTrusted());
    // PKCS#11 has no object class for requests or for these flags, so both live in data objects. A
    // request left behind would make this 2.
    EXPECT_EQ(raw().objects(CKO_DATA).size(), 1u);  // the flags; the request is gone

    // A trusted CA certificate, renamed with its flags changed.
    ZEPCertItem caItem(selfSignedCertificate(ca.getPrivateKey(), "CA", 1, krytest::factory()), TestLabel("ca"));
    caItem.setTrusted(true);
    ASSERT_EQ(store->insertItem(caItem), 1);
    auto held = store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("ca"));
    ASSERT_TRUE(held && held->isTrusted());
    // A copy is changed and "held" keeps the old label, because updateItem finds the stored item
    // by what its first argument says.
    ZEPCertItem renamed(*held);
    renamed.setLabel(TestLabel("root"));
    renamed.setDefault(true);
    ASSERT_EQ(store->updateItem(*held, renamed), 1);
    auto root = store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("root"));
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isTrusted() && root->isDefault());
    EXPECT_FALSE(store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("ca")));
    // An update of an item that is not there returns 0 and does not throw, nor does it insert the
    // new one.
    EXPECT_EQ(store->updateItem(*held, renamed), 0);  // nothing under "ca" any more

    // Deleting takes every object of the item.
    EXPECT_EQ(store->deleteItem(*server), 1);
    EXPECT_EQ(store->deleteItem(*root), 1);
    // A second deletion of the same item finds nothing and returns 0.
    EXPECT_EQ(store->deleteItem(*root), 0);
    // Covers the keys, certificates and flag objects of both items. The pair is still in scope at
    // this point, so the deletion removed its objects and not the release of the key.
    EXPECT_TRUE(raw().objects().empty());
}

TEST_F(TokenStore, ObjectsOfOtherToolsPairByIdentifierElseByPublicKey) {
    RawToken token = raw();
    ZEPKRYKeyPair a = ZEPKRYUtility::generateKeyPair_ECDSA(256u, factory());
    ZEPKRYKeyPair b = ZEPKRYUtility::generateKeyPair_ECDSA(256u, factory());
    // Both keys are stored without certificates, so the pairing below rests on the certificates
    // written from outside.
    ASSERT_EQ(store->insertItem(ZEPKeyItem(a.getPrivateKey(), TestLabel("key-a"))), 1);
    ASSERT_EQ(store->insertItem(ZEPKeyItem(b.getPrivateKey(), TestLabel("key-b"))), 1);
    const ZEPBuffer certA = selfSignedCertificate(a.getPrivateKey(), "a", 1, factory());
    const ZEPBuffer certB = selfSignedCertificate(b.getPrivateKey(), "b", 2, factory());
    // Belongs to neither key on the token.
    const ZEPBuffer lone = selfSignedCertificate(krytest::rsa2048().getPrivateKey(), "lone", 3, krytest::factory());
    const std::string idA = ZEPKRYUtility::generateObjectId(a.getPublicKey(), factory()).toString();
    // Writes a certificate object the way another tool would, past the store and its checks, with
    // a freely chosen identifier.
    auto writeCert = [&](const ZEPBuffer& der, const std::string& label, const std::string& id) {
        ZEPCertItem item(der, TestLabel(label));
        ZEPBuffer subject = ZEPASNUtility::getDEREncoding(item.getCertificate().tbsCertificate.subject);
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE type = CKC_X_509;
        CK_BBOOL yes = CK_TRUE;
        // The attributes point at the local variables and the arguments, which have to stay alive
        // until create returns. The casts are needed because CK_ATTRIBUTE takes a non-const
        // pointer, even for values that are just read.
        token.create({{CKA_CLASS, &cls, sizeof cls},
                      {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                      {CKA_TOKEN, &yes, sizeof yes},
                      {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                      {CKA_ID, const_cast<char*>(id.data()), id.size()},
                      {CKA_SUBJECT, subject.data(), subject.size()},
                      {CKA_VALUE, const_cast<unsigned char*>(der.data()), der.size()}});
    };
    writeCert(certA, "cert-a", idA);        // the key's identifier
    writeCert(certB, "cert-b", "other");    // another identifier, the key's public key
    writeCert(lone, "lone", idA);           // the same identifier, another key

    // A paired item goes by the certificate's label: it is found as "cert-a" although its key was
    // stored as "key-a". The lookup also has to see objects that were written after the store was
    // opened.
    auto ka = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("cert-a"));
    auto kb = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("cert-b"));
    ASSERT_TRUE(ka && kb);
    EXPECT_EQ(ka->getCertificateDER(), certA);
    EXPECT_EQ(kb->getCertificateDER(), certB);
    EXPECT_TRUE(ka->getKey().equalsPublic(a.getPublicKey()));
    // The identifier alone would join this certificate to key-a. Its public key differs, so it has
    // to remain a lone certificate.
    EXPECT_TRUE(store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("lone")));
    auto keys = store->createKeyIterator();
    EXPECT_FALSE(store->getNextKeyItem(*keys));  // both keys have their certificates
}

TEST_F(TokenStore, ASecondStoreMustGiveThePinThisProcessLoggedInWith) {
    const SoftHsm& hsm = SoftHsm::get();
    // Through the module's other name: the same module, the same login.
    auto again = ZEPPKCS11Manager::connectPKCS11(hsm.moduleAlias());
    auto sameSlot = again->getSlotManager(slot->getSlotId());
    ASSERT_TRUE(sameSlot);
    // PKCS#11 keeps one login per process and token, so a second session is logged in already and
    // the token would not check another PIN. The store must therefore compare the PIN itself, and
    // an empty one is no exception.
    EXPECT_EQ(errorOf([&] { ZEPSlotDataStore wrong(pin("0000"), *sameSlot); }), ZEPP11_ERR_PIN);
    EXPECT_EQ(errorOf([&] { ZEPSlotDataStore none(pin(""), *sameSlot); }), ZEPP11_ERR_PIN);
    // The first store's login survived the refusals.
    ZEPKRYKeyPair pair = ZEPKRYUtility::generateKeyPair_ECDSA(256u, factory());
    // Generating and signing need a login, so this fails if a refused store had logged the process
    // out.
    expectSignsOnToken(pair.getPrivateKey(), factory());
    {
        ZEPSlotDataStore second(pin(kPin), *sameSlot);
        // The clone is a further user of the same login, so two of them end with this block while
        // the first store goes on.
        std::unique_ptr<ZEPDataStore> copy = second.clone();
        EXPECT_TRUE(copy->isKindOf("ZEPSlotDataStore"));
    }
    // Closing the second store and its clone keeps the first one's login.
    expectSignsOnToken(pair.getPrivateKey(), factory());
    // The token key is let go before the store, so the test holds no key on the token when the
    // last store closes.
    pair = ZEPKRYKeyPair();
    store.reset();
    // The last store logged out: the token checks PINs itself again.
    EXPECT_EQ(errorOf([&] { ZEPSlotDataStore wrong(pin("0000"), *slot); }), ZEPP11_ERR_PIN);
    // An errorOf result of 0 means that nothing was thrown. The slot object outlives the store and
    // can be used for a new login.
    EXPECT_EQ(errorOf([&] { ZEPSlotDataStore right(pin(kPin), *slot); }), 0);
}

TEST_F(TokenStore, ThePasswordChangeMovesTheLoginRecordAlong) {
    store->changePassword(pin(kPin), pin("9999"));
    auto sameSlot = manager->getSlotManager(slot->getSlotId());
    // The first store is still logged in, so the answer comes from the record of the PIN and not
    // from the token. A record left at the old PIN would let this one in.
    EXPECT_EQ(errorOf([&] { ZEPSlotDataStore old(pin(kPin), *sameSlot); }), ZEPP11_ERR_PIN);
    EXPECT_EQ(errorOf([&] { ZEPSlotDataStore fresh(pin("9999"), *sameSlot); }), 0);
    // A change that gives the wrong current PIN is refused, even though the store itself is logged
    // in.
    EXPECT_EQ(errorOf([&] { store->changePassword(pin("1111"), pin("2222")); }), ZEPP11_ERR_PIN);
    // Succeeds only if the PIN is still "9999", which shows that the refused change had no effect,
    // and puts the token back to kPin.
    store->changePassword(pin("9999"), pin(kPin));
}

}  // namespace
