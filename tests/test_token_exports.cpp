// The stored-item exports on token handles: on SoftHSM2, what opensc's
// pkcs11-tool writes is listed and read back through them, and what they
// change (labels, deletions) is what the tool then sees; token keys never
// leave the token as PKCS #8. On the mock module, a token or session lost
// in the middle of an export gives 142, leaves the items whole and the
// handle usable and closable, and a fresh open works.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "kmkeypair.h"
#include "kmregistry.h"
#include "krysupport.h"
#include "mockp11/mockp11.h"
#include "softhsm.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "tokenfixtures.h"
#include "zepkm.h"
#include "zepasnutility.h"
#include "zepkryutility_asn.h"

using namespace zepkmtest;

namespace {

ZEPKM_KeyDbDescriptor token(const char* module, const char* label, const char* password) {
    ZEPKM_KeyDbDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.type = 2;
    d.cryptoModuleName = module;
    d.cryptoTokenLabel = label;
    d.password = password;
    return d;
}

// The handle's label list through the export, in its order; the code in rc.
std::vector<std::string> labelList(ZEPKM_DB_HANDLE handle, int* rc = nullptr) {
    ZEPKM_LabelList* list = reinterpret_cast<ZEPKM_LabelList*>(1);
    const int code = ZEPKM_GetKeyDbLabelList(handle, &list);
    if (rc) *rc = code;
    std::vector<std::string> labels;
    if (code != 0) {
        EXPECT_EQ(list, nullptr) << "a failed listing hands nothing out";
        return labels;
    }
    for (ZEPKM_LabelList* n = list; n; n = n->next) labels.push_back(n->label);
    ZEPKM_FreeLabelList(list);
    return labels;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::string bytesOf(const ZEPBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

using KeyItemPtr = std::unique_ptr<ZEPKM_KeyItem, void (*)(ZEPKM_KeyItem*)>;
KeyItemPtr owned(ZEPKM_KeyItem* item) { return KeyItemPtr(item, ZEPKM_FreeKeyItem); }

std::string certificateOf(const ZEPKM_KeyItem& item) {
    if (!item.certList || !item.certList->item) return "";
    return std::string(reinterpret_cast<const char*>(item.certList->item->derCert), item.certList->item->derCertLen);
}

// ---- SoftHSM2 and pkcs11-tool ---------------------------------------------------------

const std::string kPin = "5678";

class TokenExportsSoftHsm : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        ASSERT_FALSE(hsm.module().empty()) << SoftHsm::missing();
        ASSERT_TRUE(hsm.resetTokens({"alpha"}, kPin));
    }
    void TearDown() override {
        ZEPKM_CleanAll();
        ASSERT_EQ(ZEPKM_Init(), 0);
    }

    // pkcs11-tool on the token, logged in: its output; a failure fails the test.
    std::string tool(const std::string& arguments) {
        int rc = -1;
        const std::string out = capture("pkcs11-tool --module '" + hsm.module() + "' --token-label alpha --login --pin " +
                                            kPin + " " + arguments + " 2>&1",
                                        &rc);
        EXPECT_EQ(rc, 0) << "pkcs11-tool " << arguments << ":\n" << out;
        return out;
    }
    // The objects pkcs11-tool lists, as (first word of the kind, label)
    // pairs, sorted.
    std::vector<std::pair<std::string, std::string>> toolObjects() {
        const std::string out = tool("--list-objects");
        std::vector<std::pair<std::string, std::string>> objects;
        std::regex section("(Certificate|Private Key|Public Key|Data) [Oo]bject[^\\n]*\\n(  [^\\n]*\\n)*");
        std::regex label("\\n  label: +'?([^'\\n]*)'?\\n");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), section); it != std::sregex_iterator(); ++it) {
            const std::string s = it->str();
            std::smatch m;
            objects.emplace_back((*it)[1].str(), std::regex_search(s, m, label) ? m[1].str() : "");
        }
        std::sort(objects.begin(), objects.end());
        return objects;
    }
    ZEPKM_DB_HANDLE open() {
        auto d = token(hsm.module().c_str(), "alpha", kPin.c_str());
        ZEPKM_DB_HANDLE handle = 0;
        EXPECT_EQ(ZEPKM_OpenKeyDbX2(&d, &handle), 0);
        return handle;
    }
    // What pkcs11-tool makes: an RSA key pair "ext" on the token and the
    // certificate "extcert" (of a software key, so the two do not pair).
    // The certificate's DER.
    ZEPBuffer writeWithTool() {
        tool("--keypairgen --key-type rsa:2048 --label ext");
        const ZEPBuffer cert =
            selfSignedCertificate(krytest::ecP256().getPrivateKey(), "outside", 5, krytest::factory());
        tool("--write-object " + writeTo(dir.file("c.der"), cert) + " --type cert --label extcert");
        return cert;
    }
    // A key-certificate item whose key is made on the handle's token, as
    // certificate creation through a handle makes it. The certificate's DER.
    ZEPBuffer tokenKeyCert(ZEPKM_DB_HANDLE handle, const std::string& label) {
        auto store = DBList_get(handle)->getDataStore();
        ZEPKRYKey priv, pub;
        EXPECT_EQ(KMQAX_MakeKeyPair(*store->getAlgorithmFactory(), 4, 2048, nullptr, priv, pub), 0);
        EXPECT_TRUE(priv.isTokenKey());
        ZEPBuffer cert = selfSignedCertificate(priv, label, 1, *store->getAlgorithmFactory());
        EXPECT_EQ(
            store->insertItem(ZEPKeyCertItem(ZEPKeyItem(priv, TestLabel(label)), ZEPCertItem(cert, TestLabel(label)))),
            1);
        return cert;
    }

    SoftHsm& hsm = SoftHsm::get();
    TempDir dir;
};

TEST_F(TokenExportsSoftHsm, ObjectsOfPkcs11ToolAreListedAndTheCertificateReadsBackByteForByte) {
    const ZEPBuffer cert = writeWithTool();
    ZEPKM_DB_HANDLE handle = open();
    // Certificates alone come first, keys alone after them.
    EXPECT_EQ(labelList(handle), (std::vector<std::string>{"extcert", "ext"}));

    ASSERT_EQ(ZEPKM_ExportCert(handle, "extcert", dir.file("out.der").c_str(), 0), 0);
    EXPECT_EQ(readFile(dir.file("out.der")), bytesOf(cert));
    // The armored form, undone by openssl, is the same certificate.
    ASSERT_EQ(ZEPKM_ExportCert(handle, "extcert", dir.file("out.pem").c_str(), 1), 0);
    ASSERT_EQ(run("openssl x509 -in " + dir.file("out.pem") + " -outform DER -out " + dir.file("back.der")), 0);
    EXPECT_EQ(readFile(dir.file("back.der")), bytesOf(cert));
    // A key alone has no certificate to write: nothing is made.
    EXPECT_EQ(ZEPKM_ExportCert(handle, "ext", dir.file("none.der").c_str(), 0), ZEPKM_ERR_KEY_GET_BY_LABEL);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.der")));

    ZEPKM_KeyItem* raw = nullptr;
    ASSERT_EQ(ZEPKM_GetKeyItemByLabel(handle, "extcert", &raw), 0);
    auto item = owned(raw);
    EXPECT_STREQ(item->label, "extcert");
    EXPECT_EQ(item->hasPrivateKey, 0u);
    EXPECT_EQ(item->hasCertificate, 1u);
    EXPECT_EQ(certificateOf(*item), bytesOf(cert));
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

TEST_F(TokenExportsSoftHsm, KeyItemLookUpsOfTokenKeysCarryNoPrivateKeyAndAKeyAloneGives149) {
    const ZEPBuffer outside = writeWithTool();
    ZEPKM_DB_HANDLE handle = open();
    const ZEPBuffer mine = tokenKeyCert(handle, "mine");
    ASSERT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, "mine"), 0);
    const ZEPCertItem mineItem(mine, TestLabel("mine"));
    const ZEPBuffer spki =
        ZEPASNUtility::getDEREncoding(mineItem.getCertificate().tbsCertificate.subjectPublicKeyInfo);

    // One record (the first of a list) from each look-up.
    using Lookup = std::function<int(ZEPKM_KeyItem**)>;
    auto firstOf = [](int rc, ZEPKM_KeyItemList* list, ZEPKM_KeyItem** item) {
        *item = nullptr;
        if (list) {
            EXPECT_EQ(list->next, nullptr) << "one item expected";
            *item = list->item;
            list->item = nullptr;
        }
        ZEPKM_FreeKeyItemList(list);
        return rc;
    };
    struct Case {
        const char* what;
        Lookup lookup;
        int rc;
        const char* label;  // of the record handed out
        uint32_t hasPrivateKey;
        uint32_t isDefault;
        std::string cert;
    } cases[] = {
        {"key with certificate by label", [&](ZEPKM_KeyItem** i) { return ZEPKM_GetKeyItemByLabel(handle, "mine", i); },
         0, "mine", 1, 1, bytesOf(mine)},
        {"the default key", [&](ZEPKM_KeyItem** i) { return ZEPKM_GetDefaultKeyItem(handle, i); }, 0, "mine", 1, 1,
         bytesOf(mine)},
        {"by public key",
         [&](ZEPKM_KeyItem** i) {
             ZEPKM_KeyItemList* list = nullptr;
             const int rc = ZEPKM_GetKeyItemsByPublicKey(handle, static_cast<uint32_t>(spki.size()), spki.data(), &list);
             return firstOf(rc, list, i);
         },
         0, "mine", 1, 1, bytesOf(mine)},
        {"self-signed chain by label",
         [&](ZEPKM_KeyItem** i) {
             ZEPKM_KeyItemList* list = nullptr;
             const int rc = ZEPKM_GetKeyItemListByLabel(handle, "mine", &list);
             return firstOf(rc, list, i);
         },
         0, "mine", 1, 1, bytesOf(mine)},
        {"certificate of pkcs11-tool",
         [&](ZEPKM_KeyItem** i) { return ZEPKM_GetKeyItemByLabel(handle, "extcert", i); }, 0, "extcert", 0, 0,
         bytesOf(outside)},
        // A key alone is handed out encrypted, which a token key cannot be.
        {"key alone of pkcs11-tool", [&](ZEPKM_KeyItem** i) { return ZEPKM_GetKeyItemByLabel(handle, "ext", i); },
         ZEPKM_ERR_CRYPTOGRAPHIC_OBJECT_FUNCTION_FAILED, nullptr, 0, 0, ""},
        {"nothing under the label",
         [&](ZEPKM_KeyItem** i) { return ZEPKM_GetKeyItemByLabel(handle, "absent", i); }, ZEPKM_ERR_KEY_GET_BY_LABEL,
         nullptr, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZEPKM_KeyItem* raw = reinterpret_cast<ZEPKM_KeyItem*>(1);
        EXPECT_EQ(c.lookup(&raw), c.rc);
        if (!c.label) {
            EXPECT_EQ(raw, nullptr);
            continue;
        }
        ASSERT_NE(raw, nullptr);
        auto item = owned(raw);
        EXPECT_STREQ(item->label, c.label);
        EXPECT_EQ(item->hasPrivateKey, c.hasPrivateKey);
        EXPECT_EQ(item->hasCertificate, 1u);
        EXPECT_EQ(item->isDefault, c.isDefault);
        EXPECT_EQ(item->epki, nullptr) << "a token key has no encrypted form";
        EXPECT_EQ(item->keySize, c.hasPrivateKey ? 2048u : 256u);
        EXPECT_EQ(certificateOf(*item), c.cert);
    }
    // The private key objects stayed on the token, none was copied out.
    const auto objects = toolObjects();
    EXPECT_EQ(std::count(objects.begin(), objects.end(), std::make_pair(std::string("Private Key"), std::string("mine"))),
              1);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

TEST_F(TokenExportsSoftHsm, RenamesAndDeletionsThroughTheExportsAreWhatPkcs11ToolSees) {
    writeWithTool();
    ZEPKM_DB_HANDLE handle = open();
    tokenKeyCert(handle, "mine");
    ASSERT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, "mine"), 0);
    using Objects = std::vector<std::pair<std::string, std::string>>;
    const Objects outside = {{"Certificate", "extcert"}, {"Private Key", "ext"}, {"Public Key", "ext"}};
    auto with = [&](const std::string& label) {
        Objects all = outside;
        for (const char* kind : {"Certificate", "Data", "Private Key", "Public Key"}) all.emplace_back(kind, label);
        std::sort(all.begin(), all.end());
        return all;
    };
    ASSERT_EQ(toolObjects(), with("mine"));

    // Every object of the item follows the new label, its default flag too.
    ASSERT_EQ(ZEPKM_SetKeyLabel(handle, "mine", "renamed"), 0);
    EXPECT_EQ(toolObjects(), with("renamed"));
    EXPECT_EQ(sorted(labelList(handle)), (std::vector<std::string>{"ext", "extcert", "renamed"}));
    ZEPKM_KeyItem* raw = nullptr;
    ASSERT_EQ(ZEPKM_GetDefaultKeyItem(handle, &raw), 0);
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(owned(raw)->label, "renamed");

    // Refusals change nothing on the token.
    struct Refusal {
        const char* what;
        int rc, expected;
    } refusals[] = {
        {"rename onto a taken label", ZEPKM_SetKeyLabel(handle, "renamed", "ext"),
         ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL},
        {"rename of a key alone", ZEPKM_SetKeyLabel(handle, "ext", "other"), ZEPKM_ERR_KEY_GET_BY_LABEL},
        {"deletion of a key alone", ZEPKM_DeleteKey(handle, "ext"), ZEPKM_ERR_KEY_GET_BY_LABEL},
        {"deletion of nothing", ZEPKM_DeleteKey(handle, "mine"), ZEPKM_ERR_KEY_GET_BY_LABEL},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(r.rc, r.expected) << r.what;
    EXPECT_EQ(toolObjects(), with("renamed"));

    // A deletion takes every object of the item and nothing else.
    ASSERT_EQ(ZEPKM_DeleteKey(handle, "renamed"), 0);
    EXPECT_EQ(toolObjects(), outside);
    ASSERT_EQ(ZEPKM_DeleteKey(handle, "extcert"), 0);
    EXPECT_EQ(toolObjects(), (Objects{{"Private Key", "ext"}, {"Public Key", "ext"}}));
    EXPECT_EQ(labelList(handle), (std::vector<std::string>{"ext"}));
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

// ---- the mock module: a token lost in the middle ----------------------------------------

class TokenExportsMock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        mock->mockp11_reset();
    }
    void TearDown() override {
        EXPECT_EQ(mock->mockp11_open_sessions(), 0);
        EXPECT_EQ(mock->mockp11_initialized(), 0);
    }
    ZEPKM_DB_HANDLE open() {
        auto d = token(ZEPKM_MOCKP11, "mock", "1234");
        ZEPKM_DB_HANDLE handle = 0;
        EXPECT_EQ(ZEPKM_OpenKeyDbX2(&d, &handle), 0);
        return handle;
    }

    // The key-certificate item "kc" of a software RSA key, written to the
    // token beside the mock's own key alone, "mockkey".
    void insertKeyCert(ZEPKM_DB_HANDLE handle) {
        const ZEPKRYKeyPair& pair = krytest::rsa2048();
        const ZEPBuffer cert = selfSignedCertificate(pair.getPrivateKey(), "kc", 1, krytest::factory());
        auto store = DBList_get(handle)->getDataStore();
        ASSERT_EQ(store->insertItem(
                      ZEPKeyCertItem(ZEPKeyItem(pair.getPrivateKey(), TestLabel("kc")), ZEPCertItem(cert, TestLabel("kc")))),
                  1);
    }

    static inline std::unique_ptr<MockP11> mock;
    static void SetUpTestSuite() { mock = std::make_unique<MockP11>(ZEPKM_MOCKP11); }
    static void TearDownTestSuite() { mock.reset(); }
};

TEST_F(TokenExportsMock, ARemovedTokenInTheMiddleOfAnExportGives142AndLeavesTheItemsWhole) {
    TempDir dir;
    const std::string exported = dir.file("kc.der");
    auto keyItem = [](ZEPKM_DB_HANDLE h, const char* label) {
        ZEPKM_KeyItem* item = reinterpret_cast<ZEPKM_KeyItem*>(1);
        const int rc = ZEPKM_GetKeyItemByLabel(h, label, &item);
        if (rc != 0) {
            EXPECT_EQ(item, nullptr);
        }
        ZEPKM_FreeKeyItem(rc == 0 ? item : nullptr);
        return rc;
    };
    struct Case {
        const char* what;
        const char* function;  // the call that finds the token gone
        int nth;               // its nth call from the export's start
        std::function<int(ZEPKM_DB_HANDLE)> call;
        std::vector<std::string> after;  // the labels once the call succeeded
    } cases[] = {
        {"label list, its first search", "C_FindObjectsInit", 1,
         [&](ZEPKM_DB_HANDLE h) {
             ZEPKM_LabelList* list = reinterpret_cast<ZEPKM_LabelList*>(1);
             const int rc = ZEPKM_GetKeyDbLabelList(h, &list);
             if (rc != 0) {
                 EXPECT_EQ(list, nullptr);
             }
             ZEPKM_FreeLabelList(rc == 0 ? list : nullptr);
             return rc;
         },
         {"kc", "mockkey"}},
        {"key item, reading an attribute", "C_GetAttributeValue", 4,
         [&](ZEPKM_DB_HANDLE h) { return keyItem(h, "kc"); }, {"kc", "mockkey"}},
        {"key size, the search", "C_FindObjects", 1,
         [&](ZEPKM_DB_HANDLE h) {
             uint32_t size = 7;
             const int rc = ZEPKM_GetKeySize(h, "kc", &size);
             EXPECT_EQ(size, rc == 0 ? 2048u : 0u);
             return rc;
         },
         {"kc", "mockkey"}},
        {"certificate export", "C_GetAttributeValue", 6,
         [&](ZEPKM_DB_HANDLE h) {
             const int rc = ZEPKM_ExportCert(h, "kc", exported.c_str(), 0);
             EXPECT_EQ(std::filesystem::exists(exported), rc == 0) << "a failed export makes no file";
             std::filesystem::remove(exported);
             return rc;
         },
         {"kc", "mockkey"}},
        {"rename, the second object", "C_SetAttributeValue", 2,
         [&](ZEPKM_DB_HANDLE h) { return ZEPKM_SetKeyLabel(h, "kc", "renamed"); }, {"mockkey", "renamed"}},
        {"default flag, its object", "C_CreateObject", 1,
         [&](ZEPKM_DB_HANDLE h) { return ZEPKM_SetDefaultKeyByLabel(h, "kc"); }, {"kc", "mockkey"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mock->mockp11_reset();
        ZEPKM_DB_HANDLE handle = open();
        ASSERT_NO_FATAL_FAILURE(insertKeyCert(handle));
        const int objects = mock->mockp11_object_count(1);
        mock->mockp11_fail(c.function, CKR_DEVICE_REMOVED, c.nth);
        EXPECT_EQ(c.call(handle), ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED);
        mock->mockp11_clear_faults();
        // The item is as it was, and the handle still answers.
        EXPECT_EQ(mock->mockp11_object_count(1), objects);
        EXPECT_EQ(sorted(labelList(handle)), (std::vector<std::string>{"kc", "mockkey"}));
        EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
        EXPECT_EQ(mock->mockp11_open_sessions(), 0);

        handle = open();
        EXPECT_EQ(c.call(handle), 0);
        EXPECT_EQ(sorted(labelList(handle)), c.after);
        EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
    }
}

// Removals cannot be undone: a session lost part-way is replaced and the
// rest of the item goes too; with the token gone for good, 142.
TEST_F(TokenExportsMock, ADeletionThatLosesItsSessionFinishesOnAFreshOne) {
    struct Case {
        const char* what;
        int nth;  // the C_DestroyObject that fails (0: every one)
        int rc;
    } cases[] = {
        {"the first removal", 1, 0},
        {"the second removal", 2, 0},
        {"the token gone", 0, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mock->mockp11_reset();
        ZEPKM_DB_HANDLE handle = open();
        ASSERT_NO_FATAL_FAILURE(insertKeyCert(handle));
        const int objects = mock->mockp11_object_count(1);
        mock->mockp11_fail("C_DestroyObject", CKR_DEVICE_REMOVED, c.nth);
        EXPECT_EQ(ZEPKM_DeleteKey(handle, "kc"), c.rc);
        mock->mockp11_clear_faults();
        if (c.rc == 0) {
            EXPECT_EQ(mock->mockp11_object_count(1), objects - 3);
            EXPECT_EQ(labelList(handle), (std::vector<std::string>{"mockkey"}));
        }
        EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
        EXPECT_EQ(mock->mockp11_open_sessions(), 0);
        handle = open();
        int rc = -1;
        labelList(handle, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
    }
}

}  // namespace
