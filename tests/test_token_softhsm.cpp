// Token handles on SoftHSM2, checked from outside with opensc's pkcs11-tool
// and openssl: what we write is what other tools read (objects, labels,
// identifiers, key attributes, signatures, certificates and requests), what
// they write we read, and a password change holds for them too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kmframe.h"
#include "kmkeypair.h"
#include "kmregistry.h"
#include "krysupport.h"
#include "softhsm.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "tokenfixtures.h"
#include "zepkm.h"
#include "zepkryutility_asn.h"
#include "zepkrysign.h"
#include "zeppkcs11store.h"

using namespace zepkmtest;

namespace {

const std::string kPin = "5678";

// The descriptor borrows the pointers it is given and copies no text, so the strings behind
// module, label and password must live until the library call is done. The zero fill leaves the
// fields not named here null, among them oldPassword and newPassword, which the password test sets
// itself.
ZEPKM_KeyDbDescriptor token(const std::string& module, const char* label, const char* password) {
    ZEPKM_KeyDbDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.type = 2;
    d.cryptoModuleName = module.c_str();
    d.cryptoTokenLabel = label;
    d.password = password;
    return d;
}

// Every label of the items of a store, in the order the kinds are walked.
std::vector<std::string> itemLabels(ZEPDataStore& store) {
    std::vector<std::string> labels;
    // The four loops ask the store kind by kind, so a certificate that has its key shows up as a
    // key-certificate item and not a second time as a lone certificate.
    auto certs = store.createCertIterator();
    while (auto item = store.getNextCertItem(*certs)) labels.push_back(item->getLabelAsString());
    auto keyCerts = store.createKeyCertIterator();
    while (auto item = store.getNextKeyCertItem(*keyCerts)) labels.push_back(item->getLabelAsString());
    auto requests = store.createKeyCertReqIterator();
    while (auto item = store.getNextKeyCertReqItem(*requests)) labels.push_back(item->getLabelAsString());
    auto keys = store.createKeyIterator();
    while (auto item = store.getNextKeyItem(*keys)) labels.push_back(item->getLabelAsString());
    // Sorting makes the result independent of the order in which the token returns its objects;
    // callers compare it with an alphabetical list.
    std::sort(labels.begin(), labels.end());
    return labels;
}

// Cuts the base64 text into lines of 64 characters, the form openssl reads. A text of 100
// characters gives lines of 64 and 36, since substr stops at the end of the string; empty input
// gives just the two marker lines.
std::string pem(const std::string& kind, const ZEPBuffer& der) {
    ZEPBuffer b64 = ZEPKRYUtility::encodeData_BASE64(der);
    std::string text = "-----BEGIN " + kind + "-----\n";
    for (size_t i = 0; i < b64.size(); i += 64) text += b64.toString().substr(i, 64) + "\n";
    return text + "-----END " + kind + "-----\n";
}

// Tests start with the library initialised and a single token "alpha". A fatal failure in SetUp
// skips the test body, but TearDown still runs, so the next test starts from a cleaned library
// either way.
class TokenSoftHsm : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        ASSERT_FALSE(hsm.module().empty()) << SoftHsm::missing();
        ASSERT_TRUE(hsm.resetTokens({"alpha"}, kPin));
    }
    // Handles a failed test left open go, so that the next one loads the
    // module afresh over its new tokens.
    void TearDown() override {
        ZEPKM_CleanAll();
        ASSERT_EQ(ZEPKM_Init(), 0);
    }

    // pkcs11-tool on the module with the arguments: its output and status.
    std::string tool(const std::string& arguments, int* status = nullptr) {
        // Error text is merged into the output because the tests print it when a call fails and
        // one of them searches it for a CKR_ name. The module path is quoted for the shell but the
        // arguments are not, so callers pass words the shell leaves alone.
        return capture("pkcs11-tool --module '" + hsm.module() + "' " + arguments + " 2>&1", status);
    }
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // If opening fails, the test is marked failed and goes on with whatever is in the handle,
    // which starts as 0.
    ZEPKM_DB_HANDLE open(const char* label = "alpha", const std::string& password = kPin) {
        auto d = token(hsm.module(), label, password.c_str());
        ZEPKM_DB_HANDLE handle = 0;
        EXPECT_EQ(ZEPKM_OpenKeyDbX2(&d, &handle), 0);
        return handle;
    }
    // The returned pointer shares ownership, so a test that keeps it also keeps the store alive
    // after the handle is closed.
    static std::shared_ptr<ZEPDataStore> storeOf(ZEPKM_DB_HANDLE handle) { return DBList_get(handle)->getDataStore(); }

    // A self-signed key-certificate item made on the handle's token, as the
    // library's certificate creation makes it: the key pair by the
    // signature code through the store's factory, the certificate signed
    // with the new key. The certificate's DER.
    ZEPBuffer selfSigned(ZEPKM_DB_HANDLE handle, int code, unsigned long size, const std::string& label) {
        auto store = storeOf(handle);
        ZEPKRYKey priv, pub;
        EXPECT_EQ(KMQAX_MakeKeyPair(*store->getAlgorithmFactory(), code, size, nullptr, priv, pub), 0);
        // A software key would give an equally valid certificate, so this check is what shows that
        // the store's factory put the key on the token.
        EXPECT_TRUE(priv.isTokenKey());
        ZEPBuffer cert = selfSignedCertificate(priv, label, 1, *store->getAlgorithmFactory());
        // Key and certificate get the same label here; a return of 1 means the item was written.
        EXPECT_EQ(store->insertItem(ZEPKeyCertItem(ZEPKeyItem(priv, TestLabel(label)), ZEPCertItem(cert, TestLabel(label)))),
                  1);
        return cert;
    }

    // One SoftHsm object serves the whole process, which is why SetUp has to reset its tokens
    // before each test.
    SoftHsm& hsm = SoftHsm::get();
    TempDir dir;
};

TEST_F(TokenSoftHsm, TokensAreListedInSlotOrderWithDuplicatesAndTheSpare) {
    ASSERT_TRUE(hsm.resetTokens({"alpha", "beta", "dup", "dup"}, kPin));
    ZEPKM_LabelList* list = nullptr;
    ASSERT_EQ(ZEPKM_GetCryptoTokenLabelList(hsm.module().c_str(), &list), 0);
    std::vector<std::string> labels;
    for (ZEPKM_LabelList* n = list; n; n = n->next) labels.push_back(n->label);
    // The labels were copied into strings above, so the library's list can be freed before they
    // are compared.
    ZEPKM_FreeLabelList(list);
    // The module's own order, read beside the library.
    std::vector<std::string> expected;
    {
        auto manager = ZEPPKCS11Manager::connectPKCS11(hsm.module());
        std::vector<uint64_t> slots;
        manager->getSlotList(slots);
        for (uint64_t id : slots) {
            auto slot = manager->getSlotManager(id);
            if (slot && slot->isTokenPresent()) expected.push_back(slot->getTokenLabel());
        }
    }
    // This comparison fixes the order but would also pass if both lists were wrong in the same
    // way, so the sorted one below fixes the content. Its empty label is the uninitialised token
    // SoftHSM2 shows beside the four that were set up.
    EXPECT_EQ(labels, expected);
    std::vector<std::string> sorted = labels;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"", "alpha", "beta", "dup", "dup"}));

    for (const char* label : {"alpha", "dup"}) {
        // No password is given: the question must be answered from the module and label alone,
        // even for "dup", which two tokens share.
        auto d = token(hsm.module(), label, nullptr);
        unsigned char answer = 0;
        EXPECT_EQ(ZEPKM_IsPasswordRequired(&d, &answer), 0);
        EXPECT_EQ(answer, 1);
    }
    // Both "dup" tokens have the same PIN, so the open succeeds whichever of them the library
    // picks.
    ZEPKM_DB_HANDLE handle = open("dup");
    EXPECT_EQ(ZEPKM_GetKeystoreType(handle), 5);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

TEST_F(TokenSoftHsm, SelfSignedItemsMadeOnTheTokenReadRightFromOutside) {
    ZEPKM_DB_HANDLE handle = open();
    struct Case {
        const char* label;
        int code;
        unsigned long size;
        const char* keyLine;
    } cases[] = {{"rsa", 4, 2048, "Private Key Object; RSA"}, {"ec", 22, 0, "Private Key Object; EC"}};
    std::string rsaId;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ZEPBuffer cert = selfSigned(handle, c.code, c.size, c.label);
        const std::string certPem = writeTo(dir.file(std::string(c.label) + ".pem"), ZEPBuffer(pem("CERTIFICATE", cert)));
        int status = -1;
        // openssl normally does not check the signature of a self-signed certificate it was told
        // to trust; -check_ss_sig makes it do so, and thus tests the signature made on the token.
        EXPECT_EQ(capture("openssl verify -check_ss_sig -trusted " + certPem + " " + certPem + " 2>&1", &status),
                  certPem + ": OK\n");

        int rc = -1;
        // The login is needed for the private key to be listed, because a token shows private
        // objects to a logged-in session only.
        const std::string objects =
            tool("--token-label alpha --login --pin " + kPin + " --list-objects", &rc);
        ASSERT_EQ(rc, 0) << objects;
        // The three objects under the label, with the one identifier.
        const ZEPCertItem item(cert, TestLabel(c.label));
        // The expected identifier is worked out in software from the certificate's public key, not
        // read from the token, so it tests the stored value independently.
        const std::string id = krytest::hex(ZEPKRYUtility::generateObjectId(
            item.getCertificate().tbsCertificate.subjectPublicKeyInfo, krytest::factory()));
        if (c.code == 4) rsaId = id;
        // One match is one object: its heading line plus the lines after it that are indented by
        // two spaces. The next unindented line ends the match, so an attribute found in it belongs
        // to that object.
        std::regex section("(Certificate Object|Private Key Object|Public Key Object)[^\\n]*\\n(  [^\\n]*\\n)*");
        int found = 0;
        for (auto it = std::sregex_iterator(objects.begin(), objects.end(), section); it != std::sregex_iterator(); ++it) {
            const std::string s = it->str();
            // In the second round the listing also holds the objects of "rsa", and this filter
            // leaves those of "ec". The newline ends the comparison, so "rsa" would not match a
            // label such as "rsa2".
            if (s.find("label:      " + std::string(c.label) + "\n") == std::string::npos) continue;
            ++found;
            EXPECT_NE(s.find("ID:         " + id), std::string::npos) << s;
            // rfind with position 0 tests whether the text starts with the given string.
            if (s.rfind("Private Key Object", 0) == 0) {
                EXPECT_EQ(s.rfind(c.keyLine, 0), 0u) << s;
                // A token reports "local" for a key generated on it and "never extractable" for
                // one that could not leave it at any time, so an imported copy of a key would fail
                // here.
                EXPECT_NE(s.find("never extractable"), std::string::npos) << s;
                EXPECT_NE(s.find("local"), std::string::npos) << s;
                EXPECT_NE(s.find("sensitive"), std::string::npos) << s;
            }
        }
        // The three are the certificate, the private key and the public key. A missing object or a
        // second copy under the same label changes the count.
        EXPECT_EQ(found, 3) << objects;
    }

    // pkcs11-tool signs with our RSA key; openssl checks with the certificate's
    // key. (pkcs11-tool picks the key by its identifier; the label alone
    // leaves it the first private key it finds.)
    const std::string data = writeTo(dir.file("data"), ZEPBuffer("data to sign"));
    int rc = -1;
    // An RSA PKCS#1 signature is the same plain bytes for both tools, so the file goes to openssl
    // unchanged. An ECDSA signature leaves a token as bare r and s and would first have to be
    // wrapped in DER.
    const std::string out = tool("--token-label alpha --login --pin " + kPin +
                                     " --sign --mechanism SHA256-RSA-PKCS --label rsa --id " + rsaId +
                                     " --input-file " + data + " --output-file " + dir.file("sig"),
                                 &rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_EQ(run("openssl x509 -in " + dir.file("rsa.pem") + " -pubkey -noout > " + dir.file("pub.pem")), 0);
    EXPECT_EQ(capture("openssl dgst -sha256 -verify " + dir.file("pub.pem") + " -signature " + dir.file("sig") + " " +
                      data + " 2>&1"),
              "Verified OK\n");

    // A request made and signed on the token.
    auto store = storeOf(handle);
    ZEPKRYKey priv, pub;
    ASSERT_EQ(KMQAX_MakeKeyPair(*store->getAlgorithmFactory(), 22, 0, nullptr, priv, pub), 0);
    const ZEPBuffer request = certificationRequest(priv, "pending", *store->getAlgorithmFactory());
    ASSERT_EQ(store->insertItem(ZEPKeyCertReqItem(ZEPKeyItem(priv, TestLabel("pending")), request)), 1);
    const std::string reqPem = writeTo(dir.file("req.pem"), ZEPBuffer(pem("CERTIFICATE REQUEST", request)));
    // Searches for a part of the message because openssl releases word the rest of the line
    // differently.
    EXPECT_NE(capture("openssl req -verify -noout -in " + reqPem + " 2>&1").find("verify OK"), std::string::npos);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

TEST_F(TokenSoftHsm, ObjectsWrittenByPkcs11ToolAreOurItems) {
    int rc = -1;
    std::string out = tool("--token-label alpha --login --pin " + kPin + " --keypairgen --key-type rsa:2048 --label ext",
                           &rc);
    ASSERT_EQ(rc, 0) << out;
    // This certificate belongs to a software EC key, not to the RSA pair just made, so the store
    // has no ground to join them into a key-certificate item.
    const ZEPBuffer cert = selfSignedCertificate(krytest::ecP256().getPrivateKey(), "outside", 5, krytest::factory());
    const std::string der = writeTo(dir.file("c.der"), cert);
    out = tool("--token-label alpha --login --pin " + kPin + " --write-object " + der + " --type cert --label extcert",
               &rc);
    ASSERT_EQ(rc, 0) << out;

    ZEPKM_DB_HANDLE handle = open();
    auto store = storeOf(handle);
    // Three objects give two items: the private and public key labelled "ext" count as one, and
    // the certificate stands alone.
    EXPECT_EQ(itemLabels(*store), (std::vector<std::string>{"ext", "extcert"}));
    auto item = store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("extcert"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getCertificateDER(), cert);
    auto key = store->getItem(ZEPDataStore::KEY_INDEX_LABEL, TestLabel("ext"));
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->getKey().isTokenKey());
    const auto alg = ZEPKRYSignatureAlgorithm::rsaPkcs1(ZEPKRYDigest::SHA256);
    // Signs through the store's factory, so on the token, and verifies with the software factory;
    // an error shared by both directions of one implementation would not go unnoticed.
    ZEPBuffer sig = ZEPKRYUtility::signData(key->getKey(), alg, ZEPBuffer("x"), *store->getAlgorithmFactory());
    EXPECT_TRUE(ZEPKRYUtility::verifySignature(key->getKey().getPublicKey(), alg, ZEPBuffer("x"), sig,
                                               krytest::factory()));
    // The test's own reference goes first, so that it does not keep the store alive past the
    // close.
    store.reset();
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

TEST_F(TokenSoftHsm, APasswordChangeHoldsForOtherToolsToo) {
    // The password field stays null: the change takes the current PIN from oldPassword.
    auto d = token(hsm.module(), "alpha", nullptr);
    d.oldPassword = kPin.c_str();
    d.newPassword = "24680";
    ASSERT_EQ(ZEPKM_ChangeKeyDbPwdX2(&d), 0);
    int rc = -1;
    std::string out = tool("--token-label alpha --login --pin 24680 --list-objects", &rc);
    EXPECT_EQ(rc, 0) << out;
    out = tool("--token-label alpha --login --pin " + kPin + " --list-objects", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_NE(out.find("CKR_PIN_INCORRECT"), std::string::npos) << out;
    auto old = token(hsm.module(), "alpha", kPin.c_str());
    // Starts at 7 so that the check for 0 below proves that a failed open clears the handle;
    // starting at 0 would prove nothing.
    ZEPKM_DB_HANDLE handle = 7;
    EXPECT_EQ(ZEPKM_OpenKeyDbX2(&old, &handle), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(ZEPKM_CloseKeyDb(open("alpha", "24680")), 0);
}

TEST_F(TokenSoftHsm, ACreationRefusedAfterItsKeyWasMadeLeavesTheObjectCountAsItWas) {
    ZEPKM_DB_HANDLE handle = open();
    selfSigned(handle, 22, 0, "taken");
    const unsigned long slot = static_cast<ZEPSlotDataStore&>(*storeOf(handle)).getSlotId();
    // Counts through a new RawToken at each call, past the store under test, and with the PIN so
    // that private objects are included.
    auto count = [&] { return RawToken(hsm.module(), slot, kPin).objects().size(); };
    const size_t before = count();
    {
        auto store = storeOf(handle);
        ZEPKRYKey priv, pub;
        ASSERT_EQ(KMQAX_MakeKeyPair(*store->getAlgorithmFactory(), 22, 0, nullptr, priv, pub), 0);
        // Making the pair already writes its private and its public key object to the token,
        // before an item exists.
        EXPECT_EQ(count(), before + 2);
        const ZEPBuffer cert = selfSignedCertificate(priv, "taken", 2, *store->getAlgorithmFactory());
        // The comma drops the result of insertItem and returns 0, so a write that goes through
        // yields 0 and fails the test, while an exception becomes its error code.
        EXPECT_EQ(KMQAX_CatchFrame([&] {
                      return store->insertItem(
                                 ZEPKeyCertItem(ZEPKeyItem(priv, TestLabel("taken")), ZEPCertItem(cert, TestLabel("taken")))),
                             0;
                  }),
                  ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
    }
    // Taken after the block because the objects of the unstored pair go when its last holder does.
    // The count runs 3 for the stored item, 5 while the pair lives, then 3 again.
    EXPECT_EQ(count(), before);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

}  // namespace
