// Cryptographic tokens through the exports and the core, on the mock
// module: bad input and broken modules, slots and labels, logins and PINs,
// failing calls and lost sessions, module and session lifetimes.
// ctest-labels: concurrency
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kmdebuglog.h"
#include "kmcrypto.h"
#include "kmframe.h"
#include "kmpkcs11.h"
#include "kmregistry.h"
#include "krysupport.h"
#include "mockp11/mockp11.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "tokenfixtures.h"
#include "tracecapture.h"
#include "zepkm.h"
#include "zepkrykeygen.h"
#include "zepkrysign.h"
#include "zeppkcs11store.h"

using namespace zepkmtest;

namespace {

// Zeroes the whole descriptor first, so members not set here, oldPassword and newPassword among
// them, are null until a test sets them. Only the pointers are stored: module, label and password
// must outlive the call the descriptor is passed to.
ZEPKM_KeyDbDescriptor token(const char* module, const char* label, const char* password = nullptr) {
    ZEPKM_KeyDbDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.type = 2;
    d.cryptoModuleName = module;
    d.cryptoTokenLabel = label;
    d.password = password;
    return d;
}

// Collects the labels into strings and frees the list, so callers own nothing of the library's.
// The export's code goes to rc, and the vector stays empty when the export hands back no list.
std::vector<std::string> labelsOf(const char* module, int* rc) {
    // A non-null start value proves that the export writes the pointer itself: a failing call has
    // to set it to null. The loop below then runs zero times.
    ZEPKM_LabelList* list = reinterpret_cast<ZEPKM_LabelList*>(1);
    *rc = ZEPKM_GetCryptoTokenLabelList(module, &list);
    std::vector<std::string> labels;
    for (ZEPKM_LabelList* n = list; n; n = n->next) labels.push_back(n->label);
    if (*rc != 0) {
        EXPECT_EQ(list, nullptr);
    }
    ZEPKM_FreeLabelList(list);
    return labels;
}

// Each test runs against a freshly initialised library and a reset mock, so the mock's call counts
// start from zero and can be compared as absolute numbers. The mock object itself is shared by the
// whole suite.
class TokenMock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        mock->mockp11_reset();
    }
    void TearDown() override {
        // Every test closes what it opened: nothing of the module stays.
        EXPECT_EQ(mock->mockp11_open_sessions(), 0);
        EXPECT_EQ(mock->mockp11_initialized(), 0);
    }

    // Opens with the PIN and label that the reset mock accepts. A failure is recorded but does not
    // stop the test, since a helper that returns a value cannot use the ASSERT macros.
    ZEPKM_DB_HANDLE open(const char* pinText = "1234", const char* label = "mock") {
        ZEPKM_KeyDbDescriptor d = token(ZEPKM_MOCKP11, label, pinText);
        ZEPKM_DB_HANDLE handle = 0;
        EXPECT_EQ(ZEPKM_OpenKeyDbX2(&d, &handle), 0);
        return handle;
    }
    // Gives null for a handle that is not in the list. The result is a shared owner of the store,
    // so a test that keeps it in a variable must reset it before closing the handle, or the store
    // outlives the close.
    std::shared_ptr<ZEPDataStore> storeOf(ZEPKM_DB_HANDLE handle) {
        DB_List::Item entry = DBList_get(handle);
        return entry.get() ? entry->getDataStore() : nullptr;
    }
    // Signs once with the mock's key through the handle's store: the code.
    int signThrough(ZEPKM_DB_HANDLE handle) {
        // The frame turns what the store or the signing throws into a return code, so tests
        // compare plain integers whether a step returned an error or threw one.
        return KMQAX_CatchFrame([&]() -> int {
            auto store = storeOf(handle);
            if (!store) return ZEPKM_ERR_INVALID_DB_HANDLE;
            auto item = store->getItem(ZEPDataStore::KEY_INDEX_LABEL, TestLabel("mockkey"));
            if (!item) return ZEPKM_ERR_KEY_GET_BY_LABEL;
            const ZEPKRYKey key = item->getKey();
            const auto alg = ZEPKRYSignatureAlgorithm::rsaPkcs1(ZEPKRYDigest::SHA256);
            // The signature is made through the store's own factory, which reaches the token, but
            // verified with the public key through the test's separate factory. A wrong signature
            // therefore cannot pass by being checked where it was made.
            ZEPBuffer sig = ZEPKRYUtility::signData(key, alg, ZEPBuffer("data"), *store->getAlgorithmFactory());
            return ZEPKRYUtility::verifySignature(key.getPublicKey(), alg, ZEPBuffer("data"), sig, krytest::factory())
                       ? 0
                       : ZEPKM_ERR_CRYPTO_VERIFY;
        });
    }

    // Static because the test framework builds a new fixture object for each test. It is created
    // before the first test and dropped after the last one, not left to the destruction of statics
    // at process exit.
    static inline std::unique_ptr<MockP11> mock;
    static void SetUpTestSuite() { mock = std::make_unique<MockP11>(ZEPKM_MOCKP11); }
    static void TearDownTestSuite() { mock.reset(); }
};

TEST_F(TokenMock, NullArgumentsGive66InTheOrderOfTheArguments) {
    // Start values that no call here would write: a failing open with complete arguments sets the
    // handle to 0, so a 7 at the end shows that the null check came before any output was touched.
    ZEPKM_DB_HANDLE handle = 7;
    unsigned char answer = 9;
    ZEPKM_LabelList* list = nullptr;
    struct Case {
        const char* what;
        // The calls run while the array is being built, so all of them are finished before the
        // first code is compared.
        int rc;
    } cases[] = {
        {"label list without module", ZEPKM_GetCryptoTokenLabelList(nullptr, &list)},
        {"label list without out", ZEPKM_GetCryptoTokenLabelList(ZEPKM_MOCKP11, nullptr)},
        {"open without descriptor", ZEPKM_OpenKeyDbX2(nullptr, &handle)},
        {"question without answer",
         [&] {
             auto d = token(ZEPKM_MOCKP11, "mock");
             return ZEPKM_IsPasswordRequired(&d, nullptr);
         }()},
        {"change without new password",
         [&] {
             auto d = token(ZEPKM_MOCKP11, "mock");
             // Only the old password is set; the new one is still null from the zeroed descriptor,
             // and that is the missing argument here.
             d.oldPassword = "1234";
             return ZEPKM_ChangeKeyDbPwdX2(&d);
         }()},
        {"core: open without label", KMPKCS11_OpenCryptoToken(ZEPKM_MOCKP11, nullptr, "1234", &handle)},
        {"core: open without handle", KMPKCS11_OpenCryptoToken(ZEPKM_MOCKP11, "mock", "1234", nullptr)},
        {"core: question without module", KMPKCS11_IsPasswordRequiredCryptoToken(nullptr, "mock", &answer)},
        {"core: change without old", KMPKCS11_ChangeCryptoTokenPassword(ZEPKM_MOCKP11, "mock", nullptr, "x")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rc, ZEPKM_ERR_NULL_PARAMETER) << c.what;
    EXPECT_EQ(handle, 7u);  // untouched: the arguments are checked first
    EXPECT_EQ(answer, 9);
    EXPECT_EQ(mock->mockp11_count("C_Initialize"), 0);  // nothing was loaded
}

// Runs each unusable module through the listing, the open and the password question, since all
// three have to load it. They must agree on the code, whatever the reason for the refusal; only
// the trace tells the reasons apart.
TEST_F(TokenMock, ModulesThatCannotBeUsedGive140AndRegisterNothing) {
    TempDir dir;
    const std::string text = dir.file("text.so");
    writeFile(text, "not a shared object\n");
    struct Case {
        std::string what, module, traced;
    } cases[] = {
        {"missing", dir.file("none.so"), "cannot open shared object file"},
        {"a text file", text, text + ": "},
        {"no C_GetFunctionList", ZEPKM_MOCKP11_NOLIST, "no C_GetFunctionList"},
        {"a version 1 list", ZEPKM_MOCKP11_V1, "version 1.0, not 2.x"},
        {"null entries", ZEPKM_MOCKP11_NULL, "lacks C_Sign"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so a text traced for an earlier module cannot satisfy the
        // search for this one.
        TraceCapture trace;
        int rc = 0;
        EXPECT_TRUE(labelsOf(c.module.c_str(), &rc).empty());
        EXPECT_EQ(rc, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED);
        ZEPKM_KeyDbDescriptor d = token(c.module.c_str(), "mock", "1234");
        // Unlike with null arguments, the outputs are overwritten here: the handle goes from 5 to
        // 0 and the answer below from 9 to 0, so a caller that ignores the code finds no stale
        // value.
        ZEPKM_DB_HANDLE handle = 5;
        EXPECT_EQ(ZEPKM_OpenKeyDbX2(&d, &handle), ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED);
        EXPECT_EQ(handle, 0u);
        unsigned char answer = 9;
        EXPECT_EQ(ZEPKM_IsPasswordRequired(&d, &answer), ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED);
        EXPECT_EQ(answer, 0);
        bool traced = false;
        // One matching text among all those captured is enough, because the three calls may trace
        // other lines as well.
        for (const std::string& t : trace.texts()) traced = traced || t.find(c.traced) != std::string::npos;
        EXPECT_TRUE(traced) << "the loader's or the check's text is traced";
    }
}

TEST_F(TokenMock, LabelsAreListedInSlotOrderAndFoundExactly) {
    // Seven slots are set up, but the one without a token is skipped, which leaves the six labels
    // expected in the listing below.
    mock->mockp11_clear_slots();
    mock->mockp11_add_slot(3, 1, "first", CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED, "1111");
    mock->mockp11_add_slot(9, 0, "", 0, "");  // no token
    mock->mockp11_add_slot(4, 1, "twin", CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED, "2222");
    mock->mockp11_add_slot(5, 1, "twin", 0, "");
    mock->mockp11_add_slot(6, 1, "", 0, "");                              // blank label
    mock->mockp11_add_slot(7, 1, "0123456789abcdef0123456789abcdef", 0, "");  // 32 bytes
    mock->mockp11_add_slot(8, 1, "broken", 0, "");

    // The first "twin" needs a login, the second none: the search takes the first.
    auto d = token(ZEPKM_MOCKP11, "twin");
    unsigned char answer = 9;
    EXPECT_EQ(ZEPKM_IsPasswordRequired(&d, &answer), 0);
    EXPECT_EQ(answer, 1);
    // Token labels are blank-padded to 32 bytes. The padding is not part of the label, but the
    // caller's text is compared as given: "first " with a trailing blank and "First" both miss.
    // The 33-character text shows that the query is not cut to 32 before comparing, and the empty
    // text finds the all-blank label.
    struct Case {
        const char* label;
        int rc;
    } cases[] = {
        {"first ", ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST},
        {"First", ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST},
        {"0123456789abcdef0123456789abcdef0", ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST},
        {"0123456789abcdef0123456789abcdef", 0},
        {"", 0},
    };
    // These searches run while slot 8 can still be read. The misses go through every slot, so with
    // the label fault already set they would give the read's code and not the missing label's.
    for (const Case& c : cases) {
        auto q = token(ZEPKM_MOCKP11, c.label);
        answer = 9;
        EXPECT_EQ(ZEPKM_IsPasswordRequired(&q, &answer), c.rc) << "'" << c.label << "'";
        // Zero for two reasons: the tokens found here need no login, and a failed search resets
        // the answer.
        EXPECT_EQ(answer, 0) << "'" << c.label << "'";
    }

    // A label that cannot be read: listed as such; a search that reaches it
    // fails with the read's code rather than passing the slot by.
    mock->mockp11_set_label_fails(8, 1);
    int rc = -1;
    EXPECT_EQ(labelsOf(ZEPKM_MOCKP11, &rc),
              (std::vector<std::string>{"first", "twin", "twin", "", "0123456789abcdef0123456789abcdef",
                                        "! Token Error !"}));
    EXPECT_EQ(rc, 0);
    auto absent = token(ZEPKM_MOCKP11, "absent");
    EXPECT_EQ(ZEPKM_IsPasswordRequired(&absent, &answer), ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED);
    auto first = token(ZEPKM_MOCKP11, "first");
    EXPECT_EQ(ZEPKM_IsPasswordRequired(&first, &answer), 0);  // found before it
}

TEST_F(TokenMock, ModulesWithoutTokensGive151And137) {
    // A module with no slots and one with two empty slots must look the same to the caller. The
    // listing reports that no token is present, while the open reports only that the label was not
    // found.
    for (bool withSlots : {false, true}) {
        SCOPED_TRACE(withSlots ? "empty slots" : "no slots");
        mock->mockp11_clear_slots();
        if (withSlots) {
            mock->mockp11_add_slot(1, 0, "", 0, "");
            mock->mockp11_add_slot(2, 0, "", 0, "");
        }
        int rc = 0;
        EXPECT_TRUE(labelsOf(ZEPKM_MOCKP11, &rc).empty());
        EXPECT_EQ(rc, ZEPKM_ERR_NO_TOKEN_PRESENT);
        auto d = token(ZEPKM_MOCKP11, "mock", "1234");
        ZEPKM_DB_HANDLE handle = 3;
        EXPECT_EQ(ZEPKM_OpenKeyDbX2(&d, &handle), ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST);
        EXPECT_EQ(handle, 0u);
    }
}

// Counts C_Login calls as well as codes, because tokens commonly lock after a few wrong PINs: a
// wrong PIN may cost one try, never a second.
TEST_F(TokenMock, PinsAreTriedOnceAndCheckedAgainstTheProcessLogin) {
    const std::string longPin(200, 'x');
    struct Case {
        const char* what;
        const char* pin;
        int rc;
        int logins;  // C_Login calls
    } cases[] = {
        {"wrong", "0000", ZEPKM_ERR_DATABASE_INVALID_PASSWORD, 1},
        {"long and wrong", longPin.c_str(), ZEPKM_ERR_DATABASE_INVALID_PASSWORD, 1},
        {"empty", "", ZEPKM_ERR_DATABASE_INVALID_PASSWORD, 0},
        {"null", nullptr, ZEPKM_ERR_DATABASE_INVALID_PASSWORD, 0},
        {"a C string ends at its NUL", "1234\0junk", 0, 1},
        {"right after the wrong ones", "1234", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mock counts across the whole test, so each case compares against the count taken
        // just before it.
        const int before = mock->mockp11_count("C_Login");
        auto d = token(ZEPKM_MOCKP11, "mock", c.pin);
        ZEPKM_DB_HANDLE handle = 9;
        EXPECT_EQ(ZEPKM_OpenKeyDbX2(&d, &handle), c.rc);
        EXPECT_EQ(mock->mockp11_count("C_Login") - before, c.logins);
        if (c.rc != 0) {
            EXPECT_EQ(handle, 0u);
            // The session opened for the login attempt must be gone again when the login is
            // refused.
            EXPECT_EQ(mock->mockp11_open_sessions(), 0);
        } else {
            EXPECT_EQ(ZEPKM_GetKeystoreType(handle), 5);
            EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
        }
    }

    // While a handle is open the token takes any PIN: ours compares first.
    const int logouts = mock->mockp11_count("C_Logout");
    ZEPKM_DB_HANDLE first = open("1234");
    const int logins = mock->mockp11_count("C_Login");
    auto wrong = token(ZEPKM_MOCKP11, "mock", "0000");
    ZEPKM_DB_HANDLE second = 9;
    EXPECT_EQ(ZEPKM_OpenKeyDbX2(&wrong, &second), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(second, 0u);
    ZEPKM_DB_HANDLE third = open("1234");
    EXPECT_NE(third, 0u);
    EXPECT_EQ(mock->mockp11_count("C_Login"), logins);  // no call for either
    EXPECT_EQ(signThrough(first), 0);
    EXPECT_EQ(ZEPKM_CloseKeyDb(first), 0);
    EXPECT_EQ(signThrough(third), 0);  // the login lasts while a handle is open
    EXPECT_EQ(ZEPKM_CloseKeyDb(third), 0);
    EXPECT_EQ(mock->mockp11_count("C_Logout") - logouts, 1);
}

// The token's flags, not the password passed in, decide about the login. Without
// CKF_LOGIN_REQUIRED a password is ignored, and a password change is refused before C_SetPIN is
// reached.
TEST_F(TokenMock, TokensWithoutLoginOrWithAPinPad) {
    mock->mockp11_clear_slots();
    mock->mockp11_add_slot(1, 1, "open", 0, "");
    mock->mockp11_add_slot(2, 1, "pad", CKF_LOGIN_REQUIRED | CKF_PROTECTED_AUTHENTICATION_PATH, "");
    auto openToken = token(ZEPKM_MOCKP11, "open", "anything");
    unsigned char answer = 9;
    EXPECT_EQ(ZEPKM_IsPasswordRequired(&openToken, &answer), 0);
    EXPECT_EQ(answer, 0);
    openToken.oldPassword = "a";
    openToken.newPassword = "b";
    EXPECT_EQ(ZEPKM_ChangeKeyDbPwdX2(&openToken), ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_NOT_REQUIRED);
    EXPECT_EQ(mock->mockp11_count("C_SetPIN"), 0);
    openToken.password = "anything";
    ZEPKM_DB_HANDLE handle = 0;
    EXPECT_EQ(ZEPKM_OpenKeyDbX2(&openToken, &handle), 0);
    EXPECT_EQ(mock->mockp11_count("C_Login"), 0);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);

    // The same empty PIN is refused for an ordinary token; the protected authentication path makes
    // it acceptable. The count of one login below is this open's alone, as the token without login
    // added none.
    auto pad = token(ZEPKM_MOCKP11, "pad", "");
    EXPECT_EQ(ZEPKM_OpenKeyDbX2(&pad, &handle), 0);  // the token asks for the PIN itself
    EXPECT_EQ(mock->mockp11_count("C_Login"), 1);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

TEST_F(TokenMock, AWriteProtectedTokenOpensReadOnly) {
    mock->mockp11_clear_slots();
    mock->mockp11_add_slot(1, 1, "sealed", CKF_LOGIN_REQUIRED | CKF_WRITE_PROTECTED, "1234");
    ZEPKM_DB_HANDLE handle = open("1234", "sealed");
    auto store = storeOf(handle);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->isReadOnly(), 1);
    // The comma expression discards the insert's result and gives the frame an int of 0, so the
    // write error can only come from a throw. The count below shows that the refusal happens
    // before the token is asked to create anything.
    EXPECT_EQ(KMQAX_CatchFrame([&] { return store->insertItem(ZEPKeyItem(krytest::rsa2048().getPrivateKey(), TestLabel("k"))), 0; }),
              ZEPKM_ERR_DATABASE_WRITE);
    EXPECT_EQ(mock->mockp11_count("C_CreateObject"), 0);
    store.reset();
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

TEST_F(TokenMock, ThePasswordChangeLogsInWithTheOldPinOnce) {
    auto d = token(ZEPKM_MOCKP11, "mock");
    d.oldPassword = "0000";
    d.newPassword = "4321";
    EXPECT_EQ(ZEPKM_ChangeKeyDbPwdX2(&d), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(mock->mockp11_count("C_SetPIN"), 0);
    d.oldPassword = "1234";
    EXPECT_EQ(ZEPKM_ChangeKeyDbPwdX2(&d), 0);
    // One login for the refused attempt and one for the accepted one: neither is repeated, and
    // C_SetPIN is reached only after the old PIN was accepted.
    EXPECT_EQ(mock->mockp11_count("C_Login"), 2);
    EXPECT_EQ(mock->mockp11_count("C_SetPIN"), 1);
    auto old = token(ZEPKM_MOCKP11, "mock", "1234");
    ZEPKM_DB_HANDLE handle = 0;
    EXPECT_EQ(ZEPKM_OpenKeyDbX2(&old, &handle), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(ZEPKM_CloseKeyDb(open("4321")), 0);
}

// Fails one call at a time on the way to an open handle, and expects the session and the module to
// be released again wherever it stops. A locked PIN counts as a token failure, not as a wrong
// password, while a PIN of bad length counts as a wrong password.
TEST_F(TokenMock, FailedCallsGiveTheirCodesAndLeaveNothingBehind) {
    struct Case {
        const char* function;
        CK_RV rv;
        int rc;
    } cases[] = {
        {"C_Login", CKR_FUNCTION_FAILED, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED},
        {"C_Login", CKR_PIN_LOCKED, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED},
        {"C_Login", CKR_PIN_LEN_RANGE, ZEPKM_ERR_DATABASE_INVALID_PASSWORD},
        {"C_Login", CKR_DEVICE_REMOVED, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED},
        {"C_OpenSession", CKR_FUNCTION_FAILED, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED},
        {"C_GetSlotList", CKR_FUNCTION_FAILED, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED},
        {"C_Initialize", CKR_GENERAL_ERROR, ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.rv));
        // The last argument picks the call that fails, counted from here: 1 is the very next one.
        mock->mockp11_fail(c.function, c.rv, 1);
        auto d = token(ZEPKM_MOCKP11, "mock", "1234");
        ZEPKM_DB_HANDLE handle = 9;
        EXPECT_EQ(ZEPKM_OpenKeyDbX2(&d, &handle), c.rc);
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(mock->mockp11_open_sessions(), 0);
        EXPECT_EQ(mock->mockp11_initialized(), 0);
        // Removes the fault before the next case, so that each open meets only its own.
        mock->mockp11_clear_faults();
    }
    // A module that stays initialised answers again.
    EXPECT_EQ(ZEPKM_CloseKeyDb(open()), 0);
}

TEST_F(TokenMock, AHandlesFactoryHasTheTokenBeforeTheSoftwareProviderOfTheProcess) {
    ZEPKM_DB_HANDLE handle = open();
    auto store = storeOf(handle);
    // A plain pointer into the store, not an owner: it may be used only until the store is let go
    // below.
    const ZEPKRYAlgorithmFactory* factory = store->getAlgorithmFactory();
    ASSERT_TRUE(factory);
    ASSERT_TRUE(factory->getTokenProvider());
    EXPECT_TRUE(factory->isAttached());
    // The software side is the process-wide context: nothing of it goes
    // with the handle.
    EXPECT_EQ(factory->getLibCtx(), KMQAX_GetAlgorithmFactory()->getLibCtx());
    // Keys made through it are made on the token; copies share the token.
    std::unique_ptr<ZEPKRYAlgorithmFactory> copy = factory->clone();
    EXPECT_EQ(copy->getTokenProvider(), factory->getTokenProvider());
    const int before = mock->mockp11_count("C_GenerateKeyPair");
    ZEPKRYKeyPair pair = ZEPKRYUtility::generateKeyPair_RSA(2048, *copy);
    EXPECT_TRUE(pair.getPrivateKey().isTokenKey());
    EXPECT_EQ(mock->mockp11_count("C_GenerateKeyPair"), before + 1);
    // The key pair, the factory copy and the store pointer go before the handle is closed, so
    // nothing made from the token is left when TearDown counts the sessions.
    pair = ZEPKRYKeyPair();
    copy.reset();
    store.reset();
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);

    // The 32-bit slot only confirms the slot of the attach.
    ZEPKRYAttachInfo info = ZEPKRYAttachInfo::PKCS11(ZEPKM_MOCKP11, 1, ZEPPasswordEncryptor());
    EXPECT_EQ(krytest::errorOf([&] { info.setSlotId(1); }), 0);
    // A different slot is refused and changes nothing: the slot read back is still 1.
    EXPECT_EQ(krytest::errorOf([&] { info.setSlotId(2); }), ZEP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(info.getSlotId(), 1u);
}

#ifdef ZEP_TEST_HOOKS
TEST_F(TokenMock, AFailureAfterTheLoginLeavesNoHandleAndNoLogin) {
    // The token's provider cannot be attached: the store, logged in by then,
    // goes again, and nothing is registered.
    ZEPKRYCompositeAlgorithmFactory::failNextAttachForTest();
    auto d = token(ZEPKM_MOCKP11, "mock", "1234");
    ZEPKM_DB_HANDLE handle = 9;
    // Only that the open fails matters here, so the code is not pinned.
    EXPECT_NE(ZEPKM_OpenKeyDbX2(&d, &handle), 0);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(mock->mockp11_count("C_Login"), 1);
    EXPECT_EQ(mock->mockp11_count("C_Logout"), 1);
    EXPECT_EQ(mock->mockp11_open_sessions(), 0);
    // The process holds no login: the token itself checks the next PIN.
    auto wrong = token(ZEPKM_MOCKP11, "mock", "0000");
    EXPECT_EQ(ZEPKM_OpenKeyDbX2(&wrong, &handle), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    // The count is the real proof. A login still held by the process would have refused "0000" by
    // its own comparison, with the same code but without a second C_Login.
    EXPECT_EQ(mock->mockp11_count("C_Login"), 2);
}
#endif

TEST_F(TokenMock, ARemovedTokenFailsOneSignatureAndTheHandleRecovers) {
    ZEPKM_DB_HANDLE handle = open();
    // The third C_Sign from here fails, once. Each pass of the loop signs once, so codes[2] is the
    // failure and codes[3] already shows the same handle working again.
    mock->mockp11_fail("C_Sign", CKR_DEVICE_REMOVED, 3);
    int codes[5];
    for (int& code : codes) code = signThrough(handle);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(codes[2], ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED);
    EXPECT_EQ(codes[3], 0);
    EXPECT_EQ(codes[4], 0);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
    handle = open();
    EXPECT_EQ(signThrough(handle), 0);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

TEST_F(TokenMock, ALostSessionIsDroppedAndTheNextCallTakesAFreshOne) {
    ZEPKM_DB_HANDLE handle = open();
    // A signature before the count is taken, so that the session it needs already exists and the
    // later difference shows only the replacement.
    ASSERT_EQ(signThrough(handle), 0);
    const int sessions = mock->mockp11_count("C_OpenSession");
    mock->mockp11_fail("C_FindObjectsInit", CKR_SESSION_HANDLE_INVALID, 1);
    // The lookup of the key fails with the lost session. The error reaches the caller and is not
    // hidden by a retry; the following call then opens exactly one new session.
    EXPECT_EQ(signThrough(handle), ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED);
    EXPECT_EQ(signThrough(handle), 0);
    EXPECT_EQ(mock->mockp11_count("C_OpenSession"), sessions + 1);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

// Checks that an insert is all or nothing: the objects already created must be removed when a
// later one fails.
TEST_F(TokenMock, AWriteOfSeveralObjectsThatFailsLeavesNone) {
    ZEPKM_DB_HANDLE handle = open();
    auto store = storeOf(handle);
    const int before = mock->mockp11_object_count(1);
    const ZEPKRYKeyPair& pair = krytest::rsa2048();
    const ZEPBuffer cert = selfSignedCertificate(pair.getPrivateKey(), "soft", 1, krytest::factory());
    ZEPKeyCertItem item(ZEPKeyItem(pair.getPrivateKey(), TestLabel("soft")), ZEPCertItem(cert, TestLabel("soft")));
    // The key's two objects are made, the certificate's fails.
    mock->mockp11_fail("C_CreateObject", CKR_DEVICE_MEMORY, 3);
    EXPECT_EQ(KMQAX_CatchFrame([&] { return store->insertItem(item), 0; }), ZEPKM_ERR_CRYPTOGRAPHIC_OBJECT_FUNCTION_FAILED);
    EXPECT_EQ(mock->mockp11_object_count(1), before);
    // The fault has been used up, so the same item now goes in. The count rises by three, two
    // objects for the key and one for the certificate, which also shows that no remains of the
    // first attempt are in the way.
    EXPECT_EQ(store->insertItem(item), 1);
    EXPECT_EQ(mock->mockp11_object_count(1), before + 3);
    store.reset();
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

// Both handles share one loaded module and one login. Listing labels in between must neither
// initialise the module again nor finalise it under them, and only the end of the last handle
// finalises it.
TEST_F(TokenMock, ModulesLiveAsLongAsTheirHandlesAndNoLonger) {
    ZEPKM_DB_HANDLE a = open();
    ZEPKM_DB_HANDLE b = open();
    EXPECT_EQ(mock->mockp11_count("C_Login"), 1);
    EXPECT_EQ(mock->mockp11_count("C_Finalize"), 0);
    int rc = 0;
    EXPECT_EQ(labelsOf(ZEPKM_MOCKP11, &rc).size(), 1u);  // loads and releases around the open handles
    EXPECT_EQ(mock->mockp11_count("C_Initialize"), 1);
    EXPECT_EQ(ZEPKM_CloseKeyDb(a), 0);
    EXPECT_EQ(mock->mockp11_count("C_Finalize"), 0);
    EXPECT_EQ(signThrough(b), 0);
    {
        TraceCapture trace;
        ZEPKM_CleanAll();  // closes b
        const auto texts = trace.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "KMPKCS11_CleanAll(void)"), texts.end());
    }
    EXPECT_EQ(mock->mockp11_count("C_Finalize"), 1);
    EXPECT_EQ(mock->mockp11_open_sessions(), 0);
    // The number of the handle is still known to the test, but its list entry is gone, so the
    // lookup fails before any call to the module.
    EXPECT_EQ(signThrough(b), ZEPKM_ERR_INVALID_DB_HANDLE);
    ASSERT_EQ(ZEPKM_Init(), 0);
}

TEST_F(TokenMock, AModuleThatCannotLockIsCalledOneCallAtATime) {
    mock->mockp11_set_init(1);
    ZEPKM_DB_HANDLE handle = open();
    {
        auto manager = ZEPPKCS11Manager::connectPKCS11(ZEPKM_MOCKP11);
        EXPECT_TRUE(manager->isSerialised());
    }
    std::vector<std::thread> threads;
    // Filled with -1 so that a thread that never stored a result is not taken for a success. The
    // size is fixed beforehand and each thread writes its own element, so no lock is needed.
    std::vector<int> codes(4, -1);
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { codes[i] = signThrough(handle); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(codes, std::vector<int>(4, 0));
    // The highest number of calls that were inside the module at once: 1 although four threads
    // signed through the same handle.
    EXPECT_EQ(mock->mockp11_max_inside(), 1);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

TEST_F(TokenMock, AModuleInitialisedBeforeUsIsNeverFinalisedByUs) {
    mock->mockp11_set_init(2);
    ZEPKM_DB_HANDLE handle = open();
    {
        auto manager = ZEPPKCS11Manager::connectPKCS11(ZEPKM_MOCKP11);
        EXPECT_FALSE(manager->isFinalizedByUs());
    }
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
    EXPECT_EQ(mock->mockp11_count("C_Finalize"), 0);
    // Its initialiser finalises it.
    auto raw = std::make_unique<RawToken>(ZEPKM_MOCKP11, 1);
    raw->functions().C_Finalize(nullptr);
}

TEST_F(TokenMock, TheDebugLogNotesTheStepsAndTheFailures) {
    TempDir dir;
    char previous[PATH_MAX];
    ASSERT_TRUE(::getcwd(previous, sizeof previous));
    // The log is opened by a bare file name, so the working directory decides where it lands. The
    // previous one is saved first and restored before the file is read through its full path.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ASSERT_EQ(debugLogOpen(KMDebugCallLog(), "uvocdbg.log"), 1);
    auto wrong = token(ZEPKM_MOCKP11, "mock", "0000");
    ZEPKM_DB_HANDLE handle = 0;
    EXPECT_EQ(ZEPKM_OpenKeyDbX2(&wrong, &handle), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    auto absent = token(ZEPKM_MOCKP11, "absent");
    unsigned char answer = 0;
    EXPECT_EQ(ZEPKM_IsPasswordRequired(&absent, &answer), ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST);
    int rc = 0;
    // The code is not looked at; the call is made for the log lines of a module that cannot be
    // loaded.
    labelsOf("no-such-module.so", &rc);
    debugLogClose(KMDebugCallLog());
    ASSERT_EQ(::chdir(previous), 0);
    const std::string log = readFile(dir.file("uvocdbg.log"));
    // Parts of lines, looked for anywhere in the log and in no order. The first note stops at the
    // equals sign because the pointer value after it differs from run to run; the last one ends in
    // 0, as no manager exists for the missing module.
    const std::vector<std::string> notes = {
        "UVOPKCS11MgrList::addMgrByModuleName 8500, pkcs11Mgr=",
        "KMPKCS11_OpenCryptoToken() 8000, errCode=577014",
        "KMPKCS11_OpenCryptoToken() 8010",
        std::string("before delete (*tmpitr);  DLLName=") + ZEPKM_MOCKP11,
        "UVOPKCS11MgrList::GetSlotManager() 0500",
        "UVOPKCS11MgrList::addMgrByModuleName 8000, module name=no-such-module.so, errCode=577901",
        "UVOPKCS11MgrList::addMgrByModuleName 8030",
        "UVOPKCS11MgrList::addMgrByModuleName 8500, pkcs11Mgr=0",
    };
    for (const std::string& line : notes)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(TokenMock, AChildExitingWithAHandleOpenExitsCleanly) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, since test expectations failing in it would not
    // reach the parent: 0 when the open and the signature worked, 3 otherwise.
    if (child == 0) {
        ZEPKM_DB_HANDLE handle = 0;
        auto d = token(ZEPKM_MOCKP11, "mock", "1234");
        const int rc = ZEPKM_OpenKeyDbX2(&d, &handle);
        // std::exit and not _exit, because it runs the exit handlers and static destructors, here
        // with the handle still open. A crash in them ends the child by a signal, which the parent
        // tells apart from an exit status.
        std::exit(rc == 0 && signThrough(handle) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
