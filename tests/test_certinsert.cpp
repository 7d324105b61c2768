// Keys, requests and CA certificates into a key database through the C
// interface; certificates received for requests and renewals; the issuer
// chain of PKCS #7 signed data (with `openssl crl2pkcs7` as the source).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "createfixtures.h"
#include "itemsupport.h"
#include "keydbfixtures.h"
#include "kmcertinsert.h"
#include "kmdebuglog.h"
#include "kmregistry.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "valfixtures.h"
#include "zepasnutility.h"
#include "zepkm.h"

using zepkmtest::CertSpec;
using zepkmtest::makeCert;
using zepkmtest::PkiKey;
using zepkmtest::TempDir;

namespace {

// Both the databases and the test keys use this password. epki takes it by default, so a key made
// with another password still decodes but cannot be decrypted by the database, which answers
// ZEPKM_ERR_CRYPTO.
const char* const kPassword = "insert-pw";

// The pointer is borrowed from the string and ends with it. A temporary argument therefore works
// only inside the full expression that makes the call; a record that keeps the pointer needs a
// named string.
const unsigned char* u(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
// The C interface counts bytes in 32 bits, so the size is narrowed here. The certificates and keys
// of these tests are far below that limit.
uint32_t n(const std::string& s) {
    return static_cast<uint32_t>(s.size());
}
// A null pointer gives an empty string whatever the length says, so an entry without certificate
// bytes compares as empty and nothing is read through the pointer.
std::string bytesOf(const unsigned char* p, uint32_t length) {
    return p ? std::string(reinterpret_cast<const char*>(p), length) : std::string();
}
std::string str(const ZEPBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string privateKeyInfo(const PkiKey& key) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key.key);
    unsigned char* out = nullptr;
    // With a null output pointer, i2d allocates the buffer itself and returns its length. The
    // bytes are copied into the string before OPENSSL_free, since the buffer belongs to this
    // function.
    const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &out);
    std::string der(reinterpret_cast<const char*>(out), static_cast<size_t>(len));
    OPENSSL_free(out);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return der;
}

// The key as an EncryptedPrivateKeyInfo under the password.
std::string epki(const PkiKey& key, const std::string& password = kPassword) {
    // The plain PrivateKeyInfo has to be a named local, because its data and its size are taken in
    // two separate calls on the next line.
    const std::string plain = privateKeyInfo(key);
    return str(keydbtest::encryptKey(ZEPBuffer(plain.data(), plain.size()), password));
}

// The request carries the public key of the given key, and that is what ties a received
// certificate to it. The common name is free: two requests named "A" and "B" for one key both
// match the same certificate.
std::string requestFor(const PkiKey& key, const std::string& commonName) {
    keydbtest::Credential c;
    c.commonName = commonName;
    const std::string plain = privateKeyInfo(key);
    c.privateKeyInfo = ZEPBuffer(plain.data(), plain.size());
    return str(keydbtest::makeRequest(c));
}

// The certificate with the Diffie-Hellman marker in place of its signature
// algorithm.
std::string dhMarked(const std::string& der) {
    // The certificate is decoded, changed and encoded again. Subject, public key and signature
    // bits stay as they were, so the result still belongs to the same private key and differs only
    // in what it says about its signature.
    ZEPASNx509Certificate c(0);
    ZEPASNUtility::setDEREncoding(der.data(), der.size(), c);
    // X.509 names the signature algorithm twice, inside the signed part and outside it, and the
    // two must agree. Changing one alone would test a mismatch and not the marker.
    c.tbsCertificate.signature.set_value(ZEPASNOID::VALUE_DiffieHellman, ZEPASNOID_ARCS(VALUE_DiffieHellman));
    c.signatureAlgorithm.set_value(ZEPASNOID::VALUE_DiffieHellman, ZEPASNOID_ARCS(VALUE_DiffieHellman));
    return str(ZEPASNUtility::getDEREncoding(c));
}

// Keys and certificates shared by the tests. What matters is who signed what and which
// certificates share leafKey: leaf, leafAlso, leafLater, leafEarlierStart, strangerLeaf and dhLeaf
// all do, so any of them can stand in for another under that key.
struct Pki {
    PkiKey rootKey, interKey, leafKey, otherKey, strangerKey, ownKey;
    std::string root, inter, leaf, leafAlso, leafLater, leafEarlierStart, other, strangerLeaf, ownRoot, dhLeaf;

    Pki() {
        root = makeCert({"Insert Root", "", true}, rootKey, rootKey);
        // The issuer is given by name and by signing key, and both must fit the parent: "Insert
        // Root" with rootKey here, "Insert Inter" with interKey for the leaves below.
        inter = makeCert({"Insert Inter", "Insert Root", true, -1, -86400, 86400 * 365, 2}, interKey, rootKey);
        leaf = makeCert({"Insert Leaf", "Insert Inter", false, -1, -86400, 86400 * 30, 10}, leafKey, interKey);
        // The same key: a second certificate, one that follows the first
        // in both times, and one that ends later but starts earlier.
        leafAlso = makeCert({"Insert Leaf", "Insert Inter", false, -1, -86400, 86400 * 30, 11}, leafKey, interKey);
        // The times are offsets in seconds from now. This one starts at -3600 and ends at 60 days,
        // against -86400 and 30 days for leaf, so both of its times are later.
        leafLater = makeCert({"Insert Leaf", "Insert Inter", false, -1, -3600, 86400 * 60, 12}, leafKey, interKey);
        // It ends at 90 days, later than leaf and leafLater, but starts five days back, before
        // both of them. The later end alone must not make it count as a renewal.
        leafEarlierStart =
            makeCert({"Insert Leaf", "Insert Inter", false, -1, -86400 * 5, 86400 * 90, 13}, leafKey, interKey);
        other = makeCert({"Insert Other", "Insert Inter", false, -1, -86400, 86400 * 30, 14}, otherKey, interKey);
        // It is issued for leafKey, so key and certificate belong together, while no certificate
        // named "Stranger Root" is made at all. A refusal can then only come from the chain.
        strangerLeaf =
            makeCert({"Stranger Leaf", "Stranger Root", false, -1, -86400, 86400 * 30, 15}, leafKey, strangerKey);
        // Self-signed and not stored by the fixture, so it serves both as an unknown root and as a
        // key's own certificate.
        ownRoot = makeCert({"Own Root", "", true, -1, -86400, 86400 * 30, 16}, ownKey, ownKey);
        dhLeaf = dhMarked(leaf);
    }
};

// Built on the first call and then shared, so the keys are generated once per process. The object
// is left allocated on purpose of lifetime: no destructor runs at exit while other static objects
// may still be in use.
Pki& pki() {
    static Pki* p = new Pki();
    return *p;
}

// What the database holds under a label.
struct Held {
    int found = 0;  // the lookup's code: 0 or 117
    // These keep their false values when the lookup finds nothing, so a test has to look at found
    // before it reads a false flag as a property of an entry.
    bool key = false, trusted = false, isDefault = false;
    std::string certificate;
};

// Every test gets a fresh directory and a fresh database that already holds a trusted root and a
// trusted intermediate. Tests can therefore reuse labels and certificates freely, and lists of all
// labels begin with "root" and "inter".
class CertInsert : public ::testing::Test {
protected:
    // The library is initialised once for the suite, before the first SetUp opens a database.
    static void SetUpTestSuite() { ASSERT_EQ(ZEPKM_Init(), 0); }
    void SetUp() override {
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(dir.file("keys.kdb").c_str(), kPassword, 0, 1, 0, 0, &handle), 0);
        // The root has to go in before the intermediate. Trust is decided at the moment of
        // storing, so an intermediate stored first would stay untrusted and leaves below it would
        // not validate.
        ASSERT_EQ(ZEPKM_StoreCACert(handle, u(pki().root), n(pki().root), "root"), 0);
        ASSERT_EQ(ZEPKM_StoreCACert(handle, u(pki().inter), n(pki().inter), "inter"), 0);
        // Checks the starting point the other tests build on. A fatal failure in SetUp keeps the
        // test body from running, so a broken fixture shows here and not as a wrong code later.
        ASSERT_TRUE(held("inter").trusted);
    }
    void TearDown() override { ZEPKM_CloseKeyDb(handle); }

    // Looks the label up and copies what the tests compare into plain values, so that no pointer
    // into the library's record leaves this method. Only the first certificate of the list is
    // taken.
    Held held(const std::string& label) {
        Held h;
        ZEPKM_KeyItem* item = nullptr;
        h.found = ZEPKM_GetKeyItemByLabel(handle, label.c_str(), &item);
        if (h.found == 0) {
            h.key = item->hasPrivateKey != 0;
            h.trusted = item->isTrusted != 0;
            h.isDefault = item->isDefault != 0;
            // Both the list and its first node are checked, since a node may carry a null item.
            // The certificate stays empty in either case.
            if (item->certList && item->certList->item)
                h.certificate = bytesOf(item->certList->item->derCert, item->certList->item->derCertLen);
        }
        // By now the bytes have been copied, so the record can go. The call is also reached after
        // a failed lookup, where item started as null.
        ZEPKM_FreeKeyItem(item);
        return h;
    }
    // The flag chooses between the list of requests and the list of keys and certificates. The
    // labels come out in the order the library links them, and the tests compare that order too.
    std::vector<std::string> labels(bool requests = false) {
        ZEPKM_LabelList* list = nullptr;
        EXPECT_EQ(requests ? ZEPKM_GetReqKeyDbLabelList(handle, &list) : ZEPKM_GetKeyDbLabelList(handle, &list), 0);
        std::vector<std::string> out;
        for (ZEPKM_LabelList* l = list; l; l = l->next) out.push_back(l->label);
        // The labels were copied into strings by the loop, so freeing the whole list from its head
        // leaves the result intact.
        ZEPKM_FreeLabelList(list);
        return out;
    }
    // Returns a list and not a single label, so a second default left behind by mistake would show
    // up in the comparison as an extra entry.
    std::vector<std::string> defaults() {
        std::vector<std::string> out;
        for (const std::string& l : labels())
            if (held(l).isDefault) out.push_back(l);
        return out;
    }
    int insertKey(const std::string& label, const std::string& cert, const std::string& key, int trusted = 0,
                  int isDefault = 0) {
        // An empty key string becomes length 0 with a null pointer, which is how the interface is
        // told to store a certificate alone. An empty string's data pointer would not be null.
        return ZEPKM_InsertKey(handle, label.c_str(), n(cert), u(cert), n(key), key.empty() ? nullptr : u(key),
                               static_cast<unsigned char>(trusted), static_cast<unsigned char>(isDefault));
    }
    int insertRequest(const std::string& label, const std::string& request, const std::string& key) {
        // The key pointer is passed on even for an empty string, so a null key can only be tried
        // by calling ZEPKM_InsertReqKey directly.
        return ZEPKM_InsertReqKey(handle, label.c_str(), n(request), u(request), n(key), u(key));
    }
    // The entry's validation manager, made now by a validation.
    void makeManager() {
        // The validation is run for its side effect of creating the manager; its verdict is not
        // looked at here.
        unsigned char valid = 0;
        ASSERT_EQ(ZEPKM_ValidateCert(handle, "inter", &valid), 0);
        // Without this check a later "manager is gone" would also pass when there had never been
        // one. A fatal assertion ends only this helper, not the test that called it.
        ASSERT_TRUE(holdsManager());
    }
    // Looks into the library's own entry for the handle, since the C interface has no call here
    // that tells. The handle must be open.
    bool holdsManager() { return DBList_get(handle)->getValManager() != nullptr; }

    zepkmtest::QuickKeyDbs quick;
    TempDir dir;
    ZEPKM_DB_HANDLE handle = 0;
};

// ---- argument checks ---------------------------------------------------------------

TEST_F(CertInsert, HandleArgumentsAreCheckedInOneOrder) {
    const std::string& c = pki().leaf;
    const std::string k = epki(pki().leafKey);
    const std::string r = requestFor(pki().leafKey, "req");
    struct Call {
        const char* name;
        std::function<int(ZEPKM_DB_HANDLE)> withNulls;  // every pointer null (or empty)
        int nullsOnAnOpenHandle;
        // The default says that handle 0 is refused before the arguments are looked at. The two
        // record forms override it with 66, because they look at the record first, whatever the
        // handle is.
        int nullsOnHandleZero = ZEPKM_ERR_INVALID_DB_HANDLE;
    };
    // Each call gets bad arguments and is made with handle 0 and with the open handle. For
    // ZEPKM_ReceiveCert the answers are ZEPKM_ERR_INVALID_DB_HANDLE and 66, which shows that the
    // zero handle is noticed first.
    const Call calls[] = {
        {"InsertKey", [](ZEPKM_DB_HANDLE h) { return ZEPKM_InsertKey(h, nullptr, 0, nullptr, 0, nullptr, 0, 0); }, 66},
        {"InsertKey, empty label",
         [&](ZEPKM_DB_HANDLE h) { return ZEPKM_InsertKey(h, "", n(c), u(c), 0, nullptr, 0, 0); }, 66},
        {"InsertKey, key length without key",
         [&](ZEPKM_DB_HANDLE h) { return ZEPKM_InsertKey(h, "x", n(c), u(c), n(k), nullptr, 0, 0); }, 66},
        {"InsertReqKey", [](ZEPKM_DB_HANDLE h) { return ZEPKM_InsertReqKey(h, nullptr, 0, nullptr, 0, nullptr); }, 66},
        {"InsertReqKey, no key", [&](ZEPKM_DB_HANDLE h) { return ZEPKM_InsertReqKey(h, "x", n(r), u(r), 0, nullptr); },
         66},
        // The record forms read the record before anything else.
        {"InsertKeyItem", [](ZEPKM_DB_HANDLE h) { return ZEPKM_InsertKeyItem(h, nullptr); }, 66, 66},
        {"InsertReqKeyItem", [](ZEPKM_DB_HANDLE h) { return ZEPKM_InsertReqKeyItem(h, nullptr); }, 66, 66},
        {"ReceiveCert", [](ZEPKM_DB_HANDLE h) { return ZEPKM_ReceiveCert(h, nullptr, 0, 0); }, 66},
        {"RenewCert", [](ZEPKM_DB_HANDLE h) { return ZEPKM_RenewCert(h, nullptr, 0); }, 66},
        {"CheckCertAsRenewal", [](ZEPKM_DB_HANDLE h) { return ZEPKM_CheckCertAsRenewal(h, nullptr, 0, nullptr); }, 66},
        {"CheckCertAsRenewal, no status",
         [&](ZEPKM_DB_HANDLE h) { return ZEPKM_CheckCertAsRenewal(h, u(c), n(c), nullptr); }, 66},
        {"StoreCACert", [](ZEPKM_DB_HANDLE h) { return ZEPKM_StoreCACert(h, nullptr, 0, nullptr); }, 66},
        {"StoreCACert, empty label", [&](ZEPKM_DB_HANDLE h) { return ZEPKM_StoreCACert(h, u(c), n(c), ""); }, 66},
        {"StoreCATrust, set 0", [](ZEPKM_DB_HANDLE h) { return ZEPKM_StoreCATrust(h, 0); }, 65},
        {"StoreCATrust, set -1", [](ZEPKM_DB_HANDLE h) { return ZEPKM_StoreCATrust(h, -1); }, 65},
    };
    // Opening and closing a database gives a handle that is not zero but no longer open, a
    // different case from handle 0.
    ZEPKM_DB_HANDLE closed = 0;
    ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(dir.file("closed.kdb").c_str(), kPassword, 0, 1, 0, 0, &closed), 0);
    ASSERT_EQ(ZEPKM_CloseKeyDb(closed), 0);
    // Taken before the refused calls and compared at the end, to show that none of them left an
    // entry behind.
    const auto before = labels();
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.withNulls(0), call.nullsOnHandleZero);
        EXPECT_EQ(call.withNulls(handle), call.nullsOnAnOpenHandle);
    }
    // A closed handle is refused once the arguments are there.
    EXPECT_EQ(insertKey("x", c, ""), 0) << "control";
    // The control entry has to go again, or the final comparison with the labels from before would
    // fail.
    EXPECT_EQ(ZEPKM_DeleteKey(handle, "x"), 0);
    // From here on the arguments are complete and well formed, so the closed handle is the only
    // reason left for a refusal.
    EXPECT_EQ(ZEPKM_InsertKey(closed, "x", n(c), u(c), 0, nullptr, 0, 0), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_InsertReqKey(closed, "x", n(r), u(r), n(k), u(k)), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_ReceiveCert(closed, u(c), n(c), 0), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_RenewCert(closed, u(c), n(c)), ZEPKM_ERR_INVALID_DB_HANDLE);
    unsigned char status = 7;
    EXPECT_EQ(ZEPKM_CheckCertAsRenewal(closed, u(c), n(c), &status), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_StoreCACert(closed, u(c), n(c), "x"), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_StoreCATrust(closed, 1), ZEPKM_ERR_INVALID_DB_HANDLE);
    // A set above 2 is refused before the handle is looked at.
    EXPECT_EQ(ZEPKM_StoreCATrust(0, 3), ZEPKM_ERR_PARAMETER);
    EXPECT_EQ(labels(), before);
}

// ---- keys with their certificates ----------------------------------------------------

TEST_F(CertInsert, KeysAndCertificatesGoInOnlyWhenTheyValidateAndBelongTogether) {
    const Pki& p = pki();
    // Rows for refused inserts leave out the last two fields. These are then false and not read,
    // because the loop moves on as soon as it has seen that nothing was stored.
    struct Row {
        const char* name;
        std::string certificate, key;
        int trusted;
        int code;
        bool stored, withKey, storedTrusted;
    };
    // The rows vary one thing at a time. strangerLeaf comes with its right key, so only the chain
    // can fail, and leaf with otherKey has a good chain, so only the pair can fail. The
    // self-signed certificate with its own key is accepted although its issuer is not stored, but
    // the trust asked for is not given.
    const Row rows[] = {
        {"key with its certificate", p.leaf, epki(p.leafKey), 1, 0, true, true, true},
        {"certificate alone", p.leaf, "", 0, 0, true, false, false},
        {"certificate alone, trusted", p.leaf, "", 1, 0, true, false, true},
        {"key of another certificate", p.leaf, epki(p.otherKey), 0, ZEPKM_ERR_VALIDATION_KEY_PAIR, false},
        {"key under another password: read back, not readable", p.leaf, epki(p.leafKey, "other-pw"), 0,
         ZEPKM_ERR_CRYPTO, false},
        {"issuer not stored", p.strangerLeaf, epki(p.leafKey), 0, ZEPKM_ERR_INVALID_CERT_CHAIN, false},
        {"issuer not stored, alone", p.strangerLeaf, "", 0, ZEPKM_ERR_INVALID_CERT_CHAIN, false},
        {"own self-signed certificate with its key, trust asked", p.ownRoot, epki(p.ownKey), 1, 0, true, true, false},
        {"self-signed certificate with another key", p.ownRoot, epki(p.leafKey), 1, ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED,
         false},
        {"self-signed certificate alone, not a trusted item", p.ownRoot, "", 1, ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED, false},
        {"Diffie-Hellman marker", p.dhLeaf, epki(p.leafKey), 0, ZEPKM_ERR_VALIDATION_KEY_SIGNATURE, false},
        {"certificate with trailing bytes", p.leaf + std::string(1, '\0'), "", 0, ZEPKM_ERR_ASN, false},
        {"key that is not DER", p.leaf, "\x30\x80\x00\x00", 0, ZEPKM_ERR_ASN, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(insertKey("new", row.certificate, row.key, row.trusted), row.code);
        const Held h = held("new");
        // Fatal on a mismatch, since the checks below would otherwise compare an entry that is not
        // there. For refused rows it also proves that nothing stayed under the label.
        ASSERT_EQ(h.found == 0, row.stored);
        if (!row.stored) continue;
        EXPECT_EQ(h.certificate, row.certificate);
        EXPECT_EQ(h.key, row.withKey);
        EXPECT_EQ(h.trusted, row.storedTrusted);
        EXPECT_FALSE(h.isDefault);
        // Several rows store the same leaf under the same label, and the database refuses
        // duplicates of either, so the entry must go before the next row.
        EXPECT_EQ(ZEPKM_DeleteKey(handle, "new"), 0);
    }
    // After all rows only the fixture's two certificates are left, which also rules out entries
    // under some other label.
    EXPECT_EQ(labels(), (std::vector<std::string>{"root", "inter"}));
}

// Follows the default flag through accepted and refused inserts. Setting it on a new key takes it
// from the old one, and this may happen only if the new key is really stored.
TEST_F(CertInsert, ADefaultKeyIsTheOnlyOneAndAFailedInsertKeepsTheOld) {
    const Pki& p = pki();
    ASSERT_EQ(insertKey("first", p.leaf, epki(p.leafKey), 0, 1), 0);
    EXPECT_EQ(defaults(), std::vector<std::string>{"first"});
    ASSERT_EQ(insertKey("second", p.other, epki(p.otherKey), 0, 0), 0);
    EXPECT_EQ(defaults(), std::vector<std::string>{"first"}) << "the flag clear leaves the others";
    // Frees the label and the certificate, so that the next insert can fail for its wrong key
    // alone and not as a duplicate.
    ASSERT_EQ(ZEPKM_DeleteKey(handle, "second"), 0);
    EXPECT_EQ(insertKey("second", p.other, epki(p.leafKey), 0, 1), ZEPKM_ERR_VALIDATION_KEY_PAIR);
    EXPECT_EQ(defaults(), std::vector<std::string>{"first"}) << "a refused key takes no default away";
    // Certificate and key belong together this time, so the label in use is what refuses the call.
    // It still must not move the default flag.
    EXPECT_EQ(insertKey("first", p.other, epki(p.otherKey), 0, 1), ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
    EXPECT_EQ(defaults(), std::vector<std::string>{"first"});
    // The same label and certificate as in the refused attempt go in now, which shows that the
    // attempt left no remains in the database.
    ASSERT_EQ(insertKey("second", p.other, epki(p.otherKey), 0, 1), 0);
    EXPECT_EQ(defaults(), std::vector<std::string>{"second"});
}

// The manager works from the certificates in the database, so it has to be dropped when they may
// have changed. The test pins down where that happens: after validation has passed and the store
// is used, even if the insert is then refused.
TEST_F(CertInsert, TheValidationManagerGoesOnceTheStoreWasAsked) {
    const Pki& p = pki();
    makeManager();
    // The chain fails before the store is touched, so the manager is still good and is kept.
    EXPECT_EQ(insertKey("stranger", p.strangerLeaf, ""), ZEPKM_ERR_INVALID_CERT_CHAIN);
    EXPECT_TRUE(holdsManager()) << "nothing was written";
    // The chain of leaf is fine, so this insert gets as far as the store before the wrong key is
    // found. The manager goes although the call fails.
    EXPECT_EQ(insertKey("leaf", p.leaf, epki(p.otherKey)), ZEPKM_ERR_VALIDATION_KEY_PAIR);
    EXPECT_FALSE(holdsManager());
    // The call before dropped the manager, so a new one is needed to see the next insert drop it
    // as well.
    makeManager();
    EXPECT_EQ(insertKey("leaf", p.leaf, "", 1), 0);
    EXPECT_FALSE(holdsManager());
    makeManager();
    EXPECT_EQ(insertRequest("req", requestFor(p.otherKey, "req"), epki(p.otherKey)), 0);
    EXPECT_TRUE(holdsManager()) << "a request changes no certificate";
}

// ---- requests ---------------------------------------------------------------------------

TEST_F(CertInsert, RequestsGoInWithTheirOwnKeyOnly) {
    const Pki& p = pki();
    const std::string request = requestFor(p.leafKey, "Insert Leaf");
    {
        // The block limits the capture to this one call, so lines from the inserts further down
        // cannot satisfy the search.
        zepkmtest::TraceCapture trace;
        EXPECT_EQ(insertRequest("mismatch", request, epki(p.otherKey)), ZEPKM_ERR_VALIDATION_KEY_PAIR);
        const auto lines = trace.texts(ZEPTrace::LEVEL_INFO);
        // The refusal is traced together with the label, and the text is compared as a whole.
        // Changing its wording in the library breaks this test.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "checkKeyPair failed:mismatch"), lines.end());
    }
    EXPECT_EQ(labels(true), std::vector<std::string>{});
    // The request itself is good and the key is the right one; it only cannot be decrypted. As
    // with the wrong key, no request may be left under the label.
    EXPECT_EQ(insertRequest("unreadable", request, epki(p.leafKey, "other-pw")), ZEPKM_ERR_CRYPTO);
    EXPECT_EQ(labels(true), std::vector<std::string>{});
    // One byte is cut from the end, so the encoded length runs past the data. The label "req" must
    // stay free, since the next insert uses it again.
    EXPECT_EQ(insertRequest("req", request.substr(0, request.size() - 1), epki(p.leafKey)), ZEPKM_ERR_ASN);
    ASSERT_EQ(insertRequest("req", request, epki(p.leafKey)), 0);
    EXPECT_EQ(labels(true), std::vector<std::string>{"req"});
    EXPECT_EQ(insertRequest("req", request, epki(p.leafKey)), ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
}

// ---- the record forms -------------------------------------------------------------------

TEST_F(CertInsert, RecordsAreReadAsTheySayBeforeAnythingIsStored) {
    const Pki& p = pki();
    // The encrypted key is kept in a named string because the records below point into it during
    // several calls.
    std::string leafKey = epki(p.leafKey), otherCert = p.other;
    ZEPKM_CertItem certItem{}, otherItem{};
    // The record's fields are not const, so the const is cast away. The bytes stay the property of
    // the strings and must not be freed through the record.
    certItem.derCert = const_cast<unsigned char*>(u(p.leaf));
    certItem.derCertLen = n(p.leaf);
    otherItem.derCert = const_cast<unsigned char*>(u(otherCert));
    otherItem.derCertLen = n(otherCert);
    // The second node is built first because the first one points to it. It carries another
    // certificate, to show that an insert uses the first node only.
    ZEPKM_CertItemList second{&otherItem, nullptr}, list{&certItem, &second};
    ZEPKM_EPKIItem key{};
    key.derEpki = const_cast<unsigned char*>(u(leafKey));
    key.derEpkiLen = n(leafKey);
    // An array and not a literal, as the record's label is a pointer to non-const characters.
    char label[] = "record";
    // Starts from a zeroed record, so fields not named here are null or 0. The returned copy still
    // points at the locals of this test, which outlive all uses of the rows.
    auto record = [&](uint32_t hasKey, uint32_t hasCert, ZEPKM_EPKIItem* k, ZEPKM_CertItemList* l, uint32_t trusted) {
        ZEPKM_KeyItem r{};
        r.label = label;
        r.hasPrivateKey = hasKey;
        r.hasCertificate = hasCert;
        r.epki = k;
        r.certList = l;
        r.isTrusted = trusted;
        return r;
    };
    ZEPKM_CertItemList empty{nullptr, nullptr};
    struct Row {
        const char* name;
        ZEPKM_KeyItem item;
        int code;
        bool withKey, trusted;
    };
    // The flags decide what is read, not the pointers: with hasPrivateKey 0 the key is ignored
    // though it is given. For trust only the low byte counts: 1 gives trusted, while 256 is 0x100,
    // whose low byte is 0, and gives untrusted.
    const Row rows[] = {
        {"no certificate", record(1, 0, &key, &list, 0), ZEPKM_ERR_KEYREC_CERTIFICATE_NULL},
        {"no certificate list", record(1, 1, &key, nullptr, 0), ZEPKM_ERR_KEYREC_CERTIFICATE_NULL},
        {"an empty first node", record(1, 1, &key, &empty, 0), ZEPKM_ERR_KEYREC_CERTIFICATE_NULL},
        {"a key said to be there but missing", record(1, 1, nullptr, &list, 0), ZEPKM_ERR_NULL_PARAMETER},
        {"key and the first node's certificate", record(1, 1, &key, &list, 1), 0, true, true},
        {"a key not said to be there is not read", record(0, 1, &key, &list, 1), 0, false, true},
        {"only the low byte of the trusted flag", record(1, 1, &key, &list, 256), 0, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows are const and the call takes a pointer to a non-const record, so it is given a
        // copy.
        ZEPKM_KeyItem item = row.item;
        EXPECT_EQ(ZEPKM_InsertKeyItem(handle, &item), row.code);
        const Held h = held("record");
        ASSERT_EQ(h.found == 0, row.code == 0);
        if (row.code != 0) continue;
        EXPECT_EQ(h.certificate, p.leaf);
        EXPECT_EQ(h.key, row.withKey);
        EXPECT_EQ(h.trusted, row.trusted);
        // The second node's certificate has this common name as its subject. It must not have been
        // stored as an entry of its own.
        EXPECT_EQ(held("Insert Other").found, ZEPKM_ERR_KEY_GET_BY_LABEL);
        ASSERT_EQ(ZEPKM_DeleteKey(handle, "record"), 0);
    }

    const std::string request = requestFor(p.leafKey, "Insert Leaf");
    ZEPKM_CertReqItem req{};
    req.derCertReq = const_cast<unsigned char*>(u(request));
    req.derCertReqLen = n(request);
    // The fields are filled in step by step: first key and request are both null, then the request
    // alone, then the label alone. Each step gives the same code, and only the complete record is
    // stored.
    ZEPKM_ReqKeyItem r{};
    r.label = label;
    EXPECT_EQ(ZEPKM_InsertReqKeyItem(handle, &r), ZEPKM_ERR_NULL_PARAMETER);
    r.epki = &key;
    EXPECT_EQ(ZEPKM_InsertReqKeyItem(handle, &r), ZEPKM_ERR_NULL_PARAMETER);
    r.certReq = &req;
    r.label = nullptr;
    EXPECT_EQ(ZEPKM_InsertReqKeyItem(handle, &r), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(labels(true), std::vector<std::string>{});
    // The label is put back as the last null field, so the successful call differs from the
    // refused one before it in nothing else.
    r.label = label;
    EXPECT_EQ(ZEPKM_InsertReqKeyItem(handle, &r), 0);
    EXPECT_EQ(labels(true), std::vector<std::string>{"record"});
}

// ---- receiving --------------------------------------------------------------------------

TEST_F(CertInsert, AReceivedCertificateJoinsTheKeyOfItsRequest) {
    const Pki& p = pki();
    EXPECT_EQ(ZEPKM_ReceiveCert(handle, u(p.leaf), n(p.leaf), 0), ZEPKM_ERR_REQKEY_FOR_CERT_NULL) << "no request";
    // A request of another key goes in first, so that taking simply the first request would pick
    // the wrong one.
    ASSERT_EQ(insertRequest("other's", requestFor(p.otherKey, "Insert Other"), epki(p.otherKey)), 0);
    ASSERT_EQ(insertRequest("first", requestFor(p.leafKey, "Insert Leaf"), epki(p.leafKey)), 0);
    // Dropping the first byte takes away the outer tag, so this is no certificate. The length is
    // reduced to match, and the temporary string lives until the call has returned.
    EXPECT_EQ(ZEPKM_ReceiveCert(handle, u(p.strangerLeaf.substr(1)), n(p.strangerLeaf) - 1, 0), ZEPKM_ERR_ASN);
    // It decodes well, but its key is in neither of the two requests, and the code is the same as
    // with no request at all.
    EXPECT_EQ(ZEPKM_ReceiveCert(handle, u(p.ownRoot), n(p.ownRoot), 0), ZEPKM_ERR_REQKEY_FOR_CERT_NULL);
    // A copy stored without key gives way to the key's certificate.
    ASSERT_EQ(ZEPKM_StoreCACert(handle, u(p.leaf), n(p.leaf), "plain copy"), 0);
    // Made after the plain copy was stored, because storing a certificate drops the manager.
    makeManager();
    ASSERT_EQ(ZEPKM_ReceiveCert(handle, u(p.leaf), n(p.leaf), 1), 0);
    EXPECT_FALSE(holdsManager());
    EXPECT_EQ(held("plain copy").found, ZEPKM_ERR_KEY_GET_BY_LABEL);
    // The certificate is found under the label of the request, as receiving takes no label of its
    // own.
    const Held h = held("first");
    EXPECT_EQ(h.certificate, p.leaf);
    EXPECT_TRUE(h.key);
    EXPECT_FALSE(h.trusted) << "a key's own certificate anchors nothing";
    EXPECT_EQ(defaults(), std::vector<std::string>{"first"});
    EXPECT_EQ(labels(true), std::vector<std::string>{"other's"});
    // The key that came with the request is the one stored.
    unsigned char valid = 0;
    // A full validation of the new entry works because root and intermediate are stored and
    // trusted by the fixture.
    EXPECT_EQ(ZEPKM_ValidateCert(handle, "first", &valid), 0);
    EXPECT_EQ(valid, 1);
}

TEST_F(CertInsert, ReceivingNeedsNoStoredIssuerAndTakesTheFirstMatchingRequest) {
    const Pki& p = pki();
    // Both requests are for the same key and differ only in name and label, so either would fit.
    // The order of inserting decides.
    ASSERT_EQ(insertRequest("a", requestFor(p.leafKey, "A"), epki(p.leafKey)), 0);
    ASSERT_EQ(insertRequest("b", requestFor(p.leafKey, "B"), epki(p.leafKey)), 0);
    ASSERT_EQ(insertKey("default", p.other, epki(p.otherKey), 0, 1), 0);
    // The issuer is unknown, and ZEPKM_InsertKey refuses this same certificate with
    // ZEPKM_ERR_INVALID_CERT_CHAIN. Receiving does not ask for a chain.
    ASSERT_EQ(ZEPKM_ReceiveCert(handle, u(p.strangerLeaf), n(p.strangerLeaf), 0), 0);
    EXPECT_EQ(held("a").certificate, p.strangerLeaf);
    EXPECT_EQ(labels(true), std::vector<std::string>{"b"});
    EXPECT_EQ(defaults(), std::vector<std::string>{"default"}) << "the default flag clear leaves the default";
    // The marker is no signature; receiving goes on all the same.
    ASSERT_EQ(ZEPKM_ReceiveCert(handle, u(p.dhLeaf), n(p.dhLeaf), 0), 0);
    // The request "a" was used up by the first certificate, so the second one for the same key
    // goes to "b".
    EXPECT_EQ(held("b").certificate, p.dhLeaf);
}

// Works on a store directly, without a handle. At this level failures come as exceptions with the
// store's own codes, and the store can be made read-only in the middle of a test.
TEST(CertInsertStore, TheStoreFormRaisesAndPutsBackWhatItTookOut) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    const Pki& p = pki();
    zepkmtest::MemoryDataStore store(keydbtest::bytes(kPassword));
    // The store is given its own factory with the software implementation, and takes it over by
    // the move.
    auto factory = std::make_unique<ZEPKRYAlgorithmFactory>();
    factory->attachImpl(ZEPKRYAttachInfo::SOFTWARE());
    store.setAlgorithmFactory(std::move(factory));
    ZEPASNx509Certificate leaf(0);
    ZEPASNUtility::setDEREncoding(p.leaf.data(), p.leaf.size(), leaf);
    try {
        KMQAX_ReceiveCert(store, leaf, 0);
        ADD_FAILURE() << "no request, no exception";
    } catch (const ZEPDBException& e) {
        EXPECT_EQ(e.getError(), KMDB_ERR_NO_REQUEST_FOR_CERT);
    }
    const std::string request = requestFor(p.leafKey, "Insert Leaf");
    const std::string key = epki(p.leafKey);
    ZEPASNEncryptedPrivateKeyInfo encrypted(0);
    ZEPASNUtility::setDEREncoding(key.data(), key.size(), encrypted);
    ZEPASNCertificationRequest req(0);
    ZEPASNUtility::setDEREncoding(request.data(), request.size(), req);
    // insertItem answers 0 for a refusal, the opposite of the C interface, where 0 is success.
    // Hence the checks for not equal to 0.
    ASSERT_NE(store.insertItem(ZEPEncKeyCertReqItem(ZEPEncKeyItem(encrypted, zepkmtest::TestLabel("req")), req)), 0);
    // This copy holds the same certificate without a key. Receiving has to take it out first,
    // since the database accepts a certificate only once.
    ASSERT_NE(store.insertItem(ZEPCertItem(leaf, zepkmtest::TestLabel("plain"))), 0);
    ZEPKeyCertItem old(ZEPKeyItem(ZEPKRYKey::fromPrivateKeyInfo(
                                      ZEPBuffer(privateKeyInfo(p.otherKey).data(), privateKeyInfo(p.otherKey).size()),
                                      *keydbtest::factory()),
                                  zepkmtest::TestLabel("old")),
                       ZEPCertItem(ZEPBuffer(p.other.data(), p.other.size()), zepkmtest::TestLabel("old")));
    // Set before the insert, so the store holds a default that the refused call must leave alone
    // and the accepted call must take away.
    old.setDefault(true);
    ASSERT_NE(store.insertItem(old), 0);
    // A refused change puts back the copy it took out and leaves the
    // default where it was.
    store.setReadOnly(true);
    // The change is refused by the read-only store, after which both the plain copy and the old
    // default have to be found again.
    EXPECT_THROW(KMQAX_ReceiveCert(store, leaf, 1), ZEPDBException);
    store.setReadOnly(false);
    EXPECT_TRUE(store.getItem(ZEPDataStore::CERT_INDEX_LABEL, zepkmtest::TestLabel("plain")));
    EXPECT_TRUE(store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, zepkmtest::TestLabel("old"))->isDefault());
    // The very same call now succeeds, which also shows that the refused one left the request in
    // place.
    EXPECT_EQ(KMQAX_ReceiveCert(store, leaf, 1), 0);
    EXPECT_FALSE(store.getItem(ZEPDataStore::CERT_INDEX_LABEL, zepkmtest::TestLabel("plain")));
    auto received = store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, zepkmtest::TestLabel("req"));
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->isDefault());
    EXPECT_FALSE(received->isTrusted());
    EXPECT_FALSE(store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, zepkmtest::TestLabel("old"))->isDefault());
}

// ---- renewing -------------------------------------------------------------------------------

TEST_F(CertInsert, RenewalReplacesTheCertificateOfEveryKeyWithItsPublicKey) {
    const Pki& p = pki();
    // No key is stored yet, so there is nothing to renew.
    EXPECT_EQ(ZEPKM_RenewCert(handle, u(p.leafLater), n(p.leafLater)), ZEPKM_ERR_KEY_GET_BY_LABEL);
    // Stored as trusted and as default, to see that a renewal exchanges the certificate and keeps
    // both flags.
    ASSERT_EQ(insertKey("leaf", p.leaf, epki(p.leafKey), 1, 1), 0);
    // A second entry with the same key and its own certificate, so that a renewal finds two keys
    // that match. The entry after it has another key and must stay untouched.
    ASSERT_EQ(insertKey("also", p.leafAlso, epki(p.leafKey), 0, 0), 0);
    ASSERT_EQ(insertKey("other", p.other, epki(p.otherKey), 0, 0), 0);
    makeManager();
    // Two keys cannot hold one certificate: the first takes it, the
    // second's refusal is the result.
    EXPECT_EQ(ZEPKM_RenewCert(handle, u(p.leafLater), n(p.leafLater)),
              ZEPKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE);
    EXPECT_FALSE(holdsManager());
    const Held leaf = held("leaf");
    EXPECT_EQ(leaf.certificate, p.leafLater);
    EXPECT_TRUE(leaf.key);
    EXPECT_TRUE(leaf.trusted);
    EXPECT_TRUE(leaf.isDefault);
    // The refused second key keeps the certificate it had; it is not left without one.
    EXPECT_EQ(held("also").certificate, p.leafAlso);
    EXPECT_EQ(held("other").certificate, p.other);
    // With a single matching key left, the duplicate of the first renewal cannot arise and the
    // calls below give 0.
    ASSERT_EQ(ZEPKM_DeleteKey(handle, "also"), 0);
    // This certificate starts before the one it replaces, so ZEPKM_CheckCertAsRenewal would not
    // call it a renewal. ZEPKM_RenewCert replaces it all the same, as the check is a separate
    // call.
    EXPECT_EQ(ZEPKM_RenewCert(handle, u(p.leafEarlierStart), n(p.leafEarlierStart)), 0);
    EXPECT_EQ(held("leaf").certificate, p.leafEarlierStart);
    // An issuer the database does not hold does not stop a renewal.
    EXPECT_EQ(ZEPKM_RenewCert(handle, u(p.strangerLeaf), n(p.strangerLeaf)), 0);
    EXPECT_EQ(held("leaf").certificate, p.strangerLeaf);
    // Nor does the Diffie-Hellman marker, which fails validation.
    const std::string marked = dhMarked(p.leafLater);
    // It has the times and key of leafLater, but its changed algorithm makes it a different
    // certificate, so it does replace strangerLeaf.
    EXPECT_EQ(ZEPKM_RenewCert(handle, u(marked), n(marked)), 0);
    EXPECT_EQ(held("leaf").certificate, marked);
}

TEST_F(CertInsert, ARenewalFollowsTheStoredCertificateInBothTimes) {
    const Pki& p = pki();
    ASSERT_EQ(insertKey("leaf", p.leafLater, epki(p.leafKey)), 0);
    ASSERT_EQ(insertKey("other", p.other, epki(p.otherKey)), 0);
    struct Row {
        const char* name;
        std::string certificate;
        unsigned char renewal;
    };
    // All rows are compared with the stored leafLater, which runs from -3600 to 60 days. leaf,
    // from -86400 to 30 days, is behind in both times; leafEarlierStart ends at 90 days but starts
    // at five days back, so one time fails and the answer is 0.
    const Row rows[] = {
        {"the stored certificate itself", p.leafLater, 0},
        {"starts and ends earlier", p.leaf, 0},
        {"ends later but starts earlier", p.leafEarlierStart, 0},
        {"no key has its public key", p.ownRoot, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Neither 0 nor 1, so a call that forgets to write its answer is noticed.
        unsigned char status = 7;
        // The call returns 0 even when the answer is no, and also when no key has this public key.
        // The verdict is in status alone.
        EXPECT_EQ(ZEPKM_CheckCertAsRenewal(handle, u(row.certificate), n(row.certificate), &status), 0);
        EXPECT_EQ(status, row.renewal);
    }
    // Another key with the same public key, whose certificate the new one
    // follows (the first key's it does not).
    ASSERT_EQ(insertKey("leaf early", p.leaf, epki(p.leafKey)), 0);
    unsigned char status = 7;
    // leafAlso starts 82800 seconds before leafLater, so the first key says no. It has the same
    // offsets as leaf but is another certificate, and against that key the answer is yes. One yes
    // among the matching keys is enough.
    EXPECT_EQ(ZEPKM_CheckCertAsRenewal(handle, u(p.leafAlso), n(p.leafAlso), &status), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(held("leaf").certificate, p.leafLater) << "a check changes nothing";
    status = 7;
    EXPECT_EQ(ZEPKM_CheckCertAsRenewal(handle, u(p.leaf), n(p.leaf) - 1, &status), ZEPKM_ERR_ASN);
    // The status is set to 0 on a failure as well, so a caller who looks only at it does not read
    // a yes.
    EXPECT_EQ(status, 0);
}

TEST_F(CertInsert, EachRenewalCheckPastTheHandleWritesOneNoteToTheDebugLog) {
    const Pki& p = pki();
    ASSERT_EQ(insertKey("leaf", p.leaf, epki(p.leafKey)), 0);
    // The log is made in the working directory.
    char previous[PATH_MAX];
    ASSERT_TRUE(::getcwd(previous, sizeof previous));
    // The log is opened by a bare file name, so the process moves into the test's directory for
    // that moment, to have the file removed with it.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const int opened = debugLogOpen(KMDebugCallLog(), "uvocdbg.log");
    // The directory is restored before the result of opening is checked. The other way round, a
    // failed open would end the test and leave the tests after it in a temporary directory.
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_EQ(opened, 1);
    const std::string log = dir.file("uvocdbg.log");
    unsigned char status = 0;
    // This handle is not open, so the call ends before the note is written. Three calls are made,
    // but two notes are expected.
    EXPECT_EQ(ZEPKM_CheckCertAsRenewal(handle + 1000, u(p.leaf), n(p.leaf), &status), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_CheckCertAsRenewal(handle, u(p.leafLater), n(p.leafLater), &status), 0);
    EXPECT_EQ(ZEPKM_CheckCertAsRenewal(handle, u(p.leaf), n(p.leaf), &status), 0);
    // Closed before the file is read, so that all lines are in it and later tests write nothing to
    // this log.
    debugLogClose(KMDebugCallLog());
    std::vector<std::string> notes;
    std::istringstream in(zepkmtest::readFile(log));
    for (std::string line; std::getline(in, line);) {
        // The line is cut at the start of the note, so whatever the log puts in front of it does
        // not take part in the comparison.
        const size_t at = line.find("KMQAX_CheckCertAsRenewal() 0500");
        if (at != std::string::npos) notes.push_back(line.substr(at));
    }
    // The order follows the calls: leafLater is later than the stored leaf in both times and gives
    // 1, leaf against itself gives 0.
    EXPECT_EQ(notes, (std::vector<std::string>{"KMQAX_CheckCertAsRenewal() 0500, status=1",
                                               "KMQAX_CheckCertAsRenewal() 0500, status=0"}));
}

// ---- CA certificates ---------------------------------------------------------------------

TEST_F(CertInsert, CACertificatesAreTrustedOnlyWhenTheyAnchorOrValidate) {
    const Pki& p = pki();
    PkiKey farKey;
    const std::string farRoot = makeCert({"Far Root", "", true}, farKey, farKey);
    // Its issuer is a root that is not in the database yet, so it can be stored once without and
    // once with its anchor.
    const std::string farInter =
        makeCert({"Far Inter", "Far Root", true, -1, -86400, 86400 * 365, 40}, p.otherKey, farKey);
    struct Row {
        const char* name;
        std::string certificate;
        const char* label;
        int code;
        bool trusted;
    };
    // The rows build on each other and their entries stay: "far inter" has to come before "far
    // root", and "leaf again" needs the row that stored leaf. On a refusal the last field is not
    // read.
    const Row rows[] = {
        {"issuer not stored: stored untrusted", farInter, "far inter", 0, false},
        {"self-signed: the caller's anchor", farRoot, "far root", 0, true},
        {"label in use, also for a certificate that would not validate", p.strangerLeaf, "root",
         ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL, true},
        {"validates against the anchors", p.leaf, "leaf", 0, true},
        {"Diffie-Hellman marker: stored untrusted", dhMarked(p.other), "dh", 0, false},
        {"held already under another label", p.leaf, "leaf again",
         ZEPKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE, false},
        {"not DER", p.other + "x", "bad", ZEPKM_ERR_ASN, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, because a successful store drops it and the check below would
        // otherwise prove nothing.
        makeManager();
        const auto before = labels();
        const int rc = ZEPKM_StoreCACert(handle, u(row.certificate), n(row.certificate), row.label);
        EXPECT_EQ(rc, row.code);
        if (rc != 0) {
            // A refusal must leave the list exactly as it was, order included.
            EXPECT_EQ(labels(), before);
            continue;
        }
        EXPECT_FALSE(holdsManager());
        const Held h = held(row.label);
        EXPECT_EQ(h.certificate, row.certificate);
        EXPECT_FALSE(h.key);
        EXPECT_EQ(h.trusted, row.trusted);
        EXPECT_FALSE(h.isDefault);
    }
    // With the root in, the intermediate stored before still waits for its
    // trust; one stored now gets it.
    EXPECT_FALSE(held("far inter").trusted);
    // Trust is not worked out again for entries already stored. Taking the intermediate out and
    // storing it again, now with its root there, is what gives it trust.
    ASSERT_EQ(ZEPKM_DeleteKey(handle, "far inter"), 0);
    EXPECT_EQ(ZEPKM_StoreCACert(handle, u(farInter), n(farInter), "far inter"), 0);
    EXPECT_TRUE(held("far inter").trusted);
}

TEST_F(CertInsert, ARequiredValidationEndsTheCallWithItsCode) {
    const Pki& p = pki();
    // With the last argument 1 a certificate that does not validate is refused. ZEPKM_StoreCACert
    // stores such a one without trust, as the "far inter" row shows.
    EXPECT_EQ(KMQAX_StoreCACertX(handle, u(p.strangerLeaf), n(p.strangerLeaf), "stranger", 1),
              ZEPKM_ERR_INVALID_CERT_CHAIN);
    EXPECT_EQ(held("stranger").found, ZEPKM_ERR_KEY_GET_BY_LABEL);
    EXPECT_EQ(KMQAX_StoreCACertX(handle, u(p.leaf), n(p.leaf), "leaf", 1), 0);
    EXPECT_TRUE(held("leaf").trusted);
}

TEST_F(CertInsert, TrustedSetsGoInOnceAndDropTheManagerWhenTheyAddedAny) {
    makeManager();
    // Only the numbers of labels are compared, so the test does not depend on which certificates
    // the set holds.
    const auto before = labels().size();
    ASSERT_EQ(ZEPKM_StoreCATrust(handle, 1), 0);
    const auto after = labels().size();
    ASSERT_GT(after, before);
    EXPECT_FALSE(holdsManager());
    makeManager();
    // Adding a set that is already there is a success and not a duplicate error. Since no
    // certificate was added, the manager made just before stays.
    EXPECT_EQ(ZEPKM_StoreCATrust(handle, 1), 0);
    EXPECT_EQ(labels().size(), after) << "every CA of the set is there already";
    EXPECT_TRUE(holdsManager()) << "nothing changed";
}

// ---- stores that refuse --------------------------------------------------------------

// A store in memory that can refuse writes by answering 0, forget the
// key-certificate items it holds when asked for one by label, refuse to
// move the default, or raise a failure of no known number.
class QuirkyStore : public zepkmtest::MemoryDataStore {
public:
    // The password is the one epki uses, so this store can open the keys of the tests.
    QuirkyStore() : MemoryDataStore(keydbtest::bytes(kPassword)) {
        auto factory = std::make_unique<ZEPKRYAlgorithmFactory>();
        factory->attachImpl(ZEPKRYAttachInfo::SOFTWARE());
        setAlgorithmFactory(std::move(factory));
    }
    using MemoryDataStore::getItem;
    using MemoryDataStore::insertItem;
    // This and the next two overrides pass through write, where a refusal or an exception can
    // replace the real insert. The using-declarations above keep the base class's remaining
    // overloads visible, which these overrides would hide.
    int insertItem(const ZEPEncKeyCertItem& item) override {
        return write([&] { return MemoryDataStore::insertItem(item); });
    }
    int insertItem(const ZEPEncKeyCertReqItem& item) override {
        return write([&] { return MemoryDataStore::insertItem(item); });
    }
    int insertItem(const ZEPCertItem& item) override {
        return write([&] { return MemoryDataStore::insertItem(item); });
    }
    std::unique_ptr<ZEPKeyCertItem> getItem(KeyCertUniqueIndex index, const ZEPASNObject& key) override {
        // Only the lookup by label forgets. Lookups through another index still find the item, and
        // the item itself stays in the store.
        if (forgetKeys && index == KEYCERT_INDEX_LABEL) return nullptr;
        return MemoryDataStore::getItem(index, key);
    }
    int setDefaultItem(const ZEPStoreItem* item) override {
        // The 0 means refused, as with insertItem. The default stays where it was because the base
        // class is not called.
        return refuseDefault ? 0 : MemoryDataStore::setDefaultItem(item);
    }

    // Public and all off at the start, so that the test can fill the store first and then switch
    // on one at a time through a pointer to member.
    bool refuse = false, forgetKeys = false, refuseDefault = false, raiseUnknown = false;

private:
    template <class F>
    int write(F f) {
        // The exception comes before the refusal is looked at, and in both cases f is not run, so
        // the base store is unchanged.
        if (raiseUnknown) ZEP_THROW(ZEPDBException, 999, "no known number");
        return refuse ? 0 : f();
    }
};

// Puts the store behind a real handle and checks how its refusals and exceptions come out of the C
// interface, and what remains in the store afterwards.
TEST(CertInsertRefusals, RefusalsAndUnknownFailuresHaveTheirCodes) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    const Pki& p = pki();
    auto owned = std::make_unique<QuirkyStore>();
    // The reference is taken before the pointer is handed on. Moving a unique_ptr does not move
    // the object, so the test can keep switching the store's behaviour through it.
    QuirkyStore& store = *owned;
    ZEPCertItem root(ZEPBuffer(p.root.data(), p.root.size()), zepkmtest::TestLabel("root"));
    // The root goes straight into the store, so nothing decides on its trust. Without the flag
    // leaf would have no anchor and the inserts would end at validation, before they reach the
    // store.
    root.setTrusted(true);
    ASSERT_NE(store.insertItem(root), 0);
    ASSERT_NE(store.insertItem(ZEPCertItem(ZEPBuffer(p.inter.data(), p.inter.size()), zepkmtest::TestLabel("inter"))),
              0);
    std::unique_ptr<ZEPDataStore> asStore(std::move(owned));
    ZEPKM_DB_HANDLE handle = 0;
    ASSERT_EQ(DBList_add(KMDB_KIND_OTHER, asStore, &handle, ZEPSharedPtr<ZEPString>()), 0);
    const std::string key = epki(p.leafKey);
    const std::string request = requestFor(p.leafKey, "Insert Leaf");
    auto insertKey = [&](unsigned char isDefault) {
        return ZEPKM_InsertKey(handle, "leaf", n(p.leaf), u(p.leaf), n(key), u(key), 0, isDefault);
    };
    // Asks through the same lookup that forgetKeys blocks, so it gives the truth only while that
    // flag is off.
    auto keyStored = [&] {
        return store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, zepkmtest::TestLabel("leaf")) != nullptr;
    };
    struct Row {
        const char* name;
        bool QuirkyStore::*quirk;
        std::function<int()> call;
        int code;
        bool keyStays;
    };
    // keyStays tells the failures before the key is written from those after it. A refused insert
    // leaves nothing; when reading back or setting the default fails, the key is already in and
    // stays. The same unknown exception gives ZEPKM_ERR_DATABASE_WRITE for a key and
    // ZEPKM_ERR_UNKNOWN for a request.
    const Row rows[] = {
        {"key refused", &QuirkyStore::refuse, [&] { return insertKey(0); }, ZEPKM_ERR_DATABASE, false},
        {"certificate refused", &QuirkyStore::refuse,
         [&] { return ZEPKM_InsertKey(handle, "leaf", n(p.leaf), u(p.leaf), 0, nullptr, 0, 0); }, ZEPKM_ERR_DATABASE,
         false},
        {"request refused", &QuirkyStore::refuse,
         [&] { return ZEPKM_InsertReqKey(handle, "req", n(request), u(request), n(key), u(key)); }, ZEPKM_ERR_DATABASE,
         false},
        {"CA certificate refused", &QuirkyStore::refuse,
         [&] { return ZEPKM_StoreCACert(handle, u(p.leaf), n(p.leaf), "leaf"); }, ZEPKM_ERR_DATABASE, false},
        {"stored key not read back", &QuirkyStore::forgetKeys, [&] { return insertKey(0); }, ZEPKM_ERR_DATABASE, true},
        {"default refused", &QuirkyStore::refuseDefault, [&] { return insertKey(1); }, ZEPKM_ERR_DATABASE, true},
        {"an unknown failure past validation", &QuirkyStore::raiseUnknown, [&] { return insertKey(0); },
         ZEPKM_ERR_DATABASE_WRITE, false},
        {"an unknown failure of a request", &QuirkyStore::raiseUnknown,
         [&] { return ZEPKM_InsertReqKey(handle, "req", n(request), u(request), n(key), u(key)); }, ZEPKM_ERR_UNKNOWN,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store.*row.quirk = true;
        EXPECT_EQ(row.call(), row.code);
        // Switched off before the store is examined, otherwise forgetKeys would hide the key that
        // the next line looks for.
        store.*row.quirk = false;
        EXPECT_EQ(keyStored(), row.keyStays);
        EXPECT_FALSE(store.getItem(ZEPDataStore::CERT_INDEX_LABEL, zepkmtest::TestLabel("leaf")));
        EXPECT_FALSE(store.getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, zepkmtest::TestLabel("req")));
        // A key that stayed is taken out so that the next row finds its label and certificate
        // free. Before that it must not be the default, not even in the row that asked for it.
        if (auto stored = store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, zepkmtest::TestLabel("leaf"))) {
            EXPECT_FALSE(stored->isDefault());
            ASSERT_NE(store.deleteItem(*stored), 0);
        }
    }
    // Ends the entry made by DBList_add. The reference to the store is not used after this.
    DBList_delete(handle);
}

// ---- PKCS #7 ------------------------------------------------------------------------------

// Signed data made by `openssl crl2pkcs7 -nocrl` from the certificates, in
// the order given.
std::string pkcs7Of(const std::vector<std::string>& certificates) {
    // The directory must live until the command has read its input, so it is a local of this
    // function and not of a smaller block.
    TempDir tmp;
    zepkmtest::writeFile(tmp.file("in.pem"), zepkmtest::certPem(certificates));
    int status = 0;
    const std::string out = zepkmtest::capture(
        "openssl crl2pkcs7 -nocrl -certfile '" + tmp.file("in.pem") + "' -outform DER 2>/dev/null", &status);
    // Not fatal, so the function still returns its string. If the tool cannot be run, the first
    // message names it, ahead of the comparisons that fail because of it.
    EXPECT_EQ(status, 0) << "openssl crl2pkcs7";
    return out;
}

std::string unhex(const std::string& hex) {
    std::string out, digits;
    // Spaces only group the digits for the reader and are dropped first, so they may stand
    // anywhere, even inside a byte.
    for (char c : hex)
        if (c != ' ') digits += c;
    // Two digits make one byte: "3023" gives 0x30 and 0x23. A single digit left at the end is
    // ignored.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

struct Extracted {
    int code;
    std::vector<std::string> certificates;
};

Extracted extract(const std::string& data) {
    // Starts as a value that is neither null nor a list, so a null afterwards must have been
    // written by the call. It must not be followed before the call has set it.
    auto* list = reinterpret_cast<ZEPKM_CertItemList*>(1);
    // The members are initialised from left to right, so the list has been filled in before the
    // loop below walks it.
    Extracted e{ZEPKM_ExtractCertListFromPKCS7Data(u(data), n(data), &list), {}};
    for (ZEPKM_CertItemList* l = list; l; l = l->next)
        e.certificates.push_back(bytesOf(l->item->derCert, l->item->derCertLen));
    if (e.code != 0) {
        EXPECT_EQ(list, nullptr) << "no list on a failure";
    }
    // The certificates were copied into strings above, so the list can be freed here on success
    // and, as a null, on failure.
    ZEPKM_FreeCertItemList(list);
    return e;
}

TEST(CertInsertPkcs7, ChainsComeOutRootFirstInEveryInputOrder) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    const Pki& p = pki();
    std::vector<std::string> order = {p.root, p.inter, p.leaf};
    // next_permutation stops at the last order in sorting sequence, so only a sorted start goes
    // through all of them.
    std::sort(order.begin(), order.end());
    int orders = 0;
    do {
        ++orders;
        const Extracted e = extract(pkcs7Of(order));
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.certificates, (std::vector<std::string>{p.root, p.inter, p.leaf})) << "order " << orders;
    } while (std::next_permutation(order.begin(), order.end()));
    // Three different certificates have 3 * 2 * 1 = 6 orders. Fewer would mean that the loop
    // started unsorted or that two of them are equal.
    EXPECT_EQ(orders, 6);
}

TEST(CertInsertPkcs7, EveryCertificateMustFitTheOneChain) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    const Pki& p = pki();
    // Signed data without a certificates field, with an empty one, and
    // data content (1.2.840.113549.1.7.1) in place of signed data.
    const std::string absent =
        unhex("3023 06092a864886f70d010702 a016 3014 020101 3100 300b06092a864886f70d010701 3100");
    // The two added bytes a000 also count in the three lengths around them, which go from 23, 16
    // and 14 in the string above to 25, 18 and 16, in hex.
    const std::string emptyField =
        unhex("3025 06092a864886f70d010702 a018 3016 020101 3100 300b06092a864886f70d010701 a000 3100");
    const std::string data = unhex("3013 06092a864886f70d010701 a006 040441424344");
    struct Row {
        const char* name;
        std::string data;
        int code;
        std::vector<std::string> chain;
    };
    // The result has to be one line from issuer to subject using all certificates. A root twice
    // passes, since it is its own issuer, but a leaf twice does not, as neither issued the other.
    // The intermediate with two leaves branches and is refused. Refused rows leave the chain
    // empty.
    const Row rows[] = {
        {"one certificate", pkcs7Of({p.leaf}), 0, {p.leaf}},
        {"a self-issued certificate twice", pkcs7Of({p.root, p.root}), 0, {p.root, p.root}},
        {"another certificate twice", pkcs7Of({p.leaf, p.leaf}), ZEPKM_ERR_INVALID_CERT_CHAIN},
        {"two certificates of one CA with it", pkcs7Of({p.inter, p.leaf, p.other}), ZEPKM_ERR_INVALID_CERT_CHAIN},
        {"two unrelated roots", pkcs7Of({p.root, p.ownRoot}), ZEPKM_ERR_INVALID_CERT_CHAIN},
        {"data, not signed data", data, ZEPKM_ERR_INVALID_CERT_CHAIN},
        {"no certificates field", absent, ZEPKM_ERR_ASN},
        {"an empty certificates field", emptyField, ZEPKM_ERR_ASN},
        {"a certificate, not PKCS #7", p.leaf, ZEPKM_ERR_ASN},
        {"cut short", pkcs7Of({p.leaf}).substr(0, 40), ZEPKM_ERR_ASN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Extracted e = extract(row.data);
        EXPECT_EQ(e.code, row.code);
        EXPECT_EQ(e.certificates, row.chain);
    }
    ZEPKM_CertItemList* list = nullptr;
    // The length 10 makes the null pointer the only thing wrong here; in the next call the data is
    // there and the place for the result is null.
    EXPECT_EQ(ZEPKM_ExtractCertListFromPKCS7Data(nullptr, 10, &list), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_ExtractCertListFromPKCS7Data(u(p.leaf), n(p.leaf), nullptr), ZEPKM_ERR_NULL_PARAMETER);
}

// Every allocation of the list, failed in turn, ends the call with
// exhausted memory and a null list (the sanitizer build checks that nothing
// is left behind); the run that fails nothing gives the whole chain.
TEST(CertInsertPkcs7, EachFailedAllocationLeavesNoList) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    const Pki& p = pki();
    // Made before any failure is armed, so only the extraction is under test and openssl runs
    // once.
    const std::string data = pkcs7Of({p.leaf, p.root, p.inter});
    zepkmtest::AllocationFailure failure;
    int failedRuns = 0;
    for (int k = 0;; ++k) {
        zepkmtest::AllocationFailure::countdown = k;
        // Reset for each run, since it is what tells below whether the failure armed for this run
        // was reached.
        zepkmtest::AllocationFailure::failed = 0;
        const Extracted e = extract(data);
        // As k grows the failure moves on to a later allocation. Once k is past the last one
        // nothing fails, the run must give the whole chain, and the loop ends.
        if (zepkmtest::AllocationFailure::failed) {
            EXPECT_EQ(e.code, ZEPKM_ERR_MEMORY_ALLOCATE) << "allocation " << k;
            EXPECT_TRUE(e.certificates.empty());
            ++failedRuns;
            continue;
        }
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.certificates, (std::vector<std::string>{p.root, p.inter, p.leaf}));
        break;
    }
    // Without this the test would also pass if no failure ever took effect, because the first run
    // would succeed and end the loop.
    EXPECT_GT(failedRuns, 3) << "three items and three nodes at least";
}

}  // namespace
