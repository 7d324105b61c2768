// ctest-labels: concurrency
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "freshprocess.h"
#include "kmcrypto.h"
#include "kmdebuglog.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepkm.h"
#include "zeptrace.h"

namespace {

// Exercises the choice of crypto provider and FIPS mode, made through ZEPKM_SetCryptoInfo or
// ZEPKM_SetFIPSOn and read back through KMQAX_GetAlgorithmFactory and KMQAX_GetProviderMode. The
// choice is state of the whole process, so tests that need an untouched start run their body in a
// fresh process, while the fixture's tests call ZEPKM_Init first. failNextAttachForTest arms one
// failing attach, which shows that a failed change keeps the earlier factory and mode. Callers
// hold a factory through a shared_ptr and can go on using it after a switch.
int setCrypto(unsigned char fips, unsigned char provider) {
    ZEPKM_CryptoInfo info{fips, provider};
    return ZEPKM_SetCryptoInfo(&info);
}

// The factory works: it yields random bytes and a digest.
bool works(const std::shared_ptr<ZEPKRYCompositeAlgorithmFactory>& f) {
    if (!f || !f->isAttached()) return false;
    unsigned char bytes[16] = {};
    f->generateRandomData(bytes, sizeof bytes);
    EVP_MD_free(f->fetchDigest("SHA256"));
    return true;
}

class CryptoInfo : public testing::Test {
protected:
    // Tests sharing one process run this repeatedly, so a second ZEPKM_Init has to return 0 as
    // well.
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }
};

}  // namespace

TEST_F(CryptoInfo, ProviderAndFIPSChoices) {
    using P = ZEPKRYAttachInfo::Provider;
    // Only fips 1 turns FIPS on: {2, 2} gives the same selector 2 as {0, 2}. With FIPS on,
    // providers 0 and 2 both end at selector 1 and provider 1 is refused with 153. Providers
    // beyond 2 are refused with 65, whatever fips says.
    struct Case {
        unsigned char fips, provider;
        int result;
        int selector;  // -1: unchanged
        P attached;
        bool fipsMode;
    } cases[] = {
        {0, 0, 0, 4, P::PROVIDER_SOFTWARE, false}, {1, 0, 0, 1, P::PROVIDER_NUX, true},
        {0, 1, 0, 3, P::PROVIDER_BSAFE, false},    {1, 1, 153, -1, P::PROVIDER_SOFTWARE, false},
        {0, 2, 0, 2, P::PROVIDER_NUX, false},      {1, 2, 0, 1, P::PROVIDER_NUX, true},
        {2, 2, 0, 2, P::PROVIDER_NUX, false},      {0, 3, 65, -1, P::PROVIDER_SOFTWARE, false},
        {1, 255, 65, -1, P::PROVIDER_SOFTWARE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.fips) << "," << int(c.provider));
        // Read anew for each case, because the choices build on one another: {1, 1} is refused
        // while the factory and selector 3 of the preceding {0, 1} are in force, and those must
        // remain.
        auto before = KMQAX_GetAlgorithmFactory();
        const int selectorBefore = KMQAX_GetProviderMode();
        EXPECT_EQ(setCrypto(c.fips, c.provider), c.result);
        auto now = KMQAX_GetAlgorithmFactory();
        if (c.selector < 0) {
            EXPECT_EQ(now, before);
            EXPECT_EQ(KMQAX_GetProviderMode(), selectorBefore);
            // The attached and fipsMode columns of a refused case are mere fillers, so they are
            // not compared.
            continue;
        }
        EXPECT_EQ(KMQAX_GetProviderMode(), c.selector);
        EXPECT_EQ(now->getProvider(), c.attached);
        EXPECT_EQ(now->isFIPSMode(), c.fipsMode);
        EXPECT_TRUE(works(now));
    }
    EXPECT_EQ(ZEPKM_SetCryptoInfo(nullptr), ZEPKM_ERR_PARAMETER);
}

TEST_F(CryptoInfo, FailedAttachKeepsTheWorkingFactory) {
    // Starting from mode 3 makes a wrongly recorded failure visible: {0, 0} would show 4 and {1,
    // 0} would show 1.
    ASSERT_EQ(setCrypto(0, 1), 0);
    auto working = KMQAX_GetAlgorithmFactory();
    // A failed attach is reported as missing FIPS support when fips is 1 and as a general crypto
    // error otherwise. The last row repeats the active choice and still has to report the failure.
    struct Case {
        unsigned char fips, provider;
        int result;
    } cases[] = {{0, 0, ZEPKM_ERR_CRYPTO}, {1, 0, ZEPKM_ERR_FIPS_NOT_SUPPORTED}, {1, 2, ZEPKM_ERR_FIPS_NOT_SUPPORTED},
                 {0, 1, ZEPKM_ERR_CRYPTO}};
    for (const auto& c : cases) {
        // One arming covers a single attach, so it is repeated before each call. That is also why
        // the provider 2 case further down can succeed: its first attach fails and the fallback
        // goes through.
        ZEPKRYCompositeAlgorithmFactory::failNextAttachForTest();
        EXPECT_EQ(setCrypto(c.fips, c.provider), c.result);
        EXPECT_EQ(KMQAX_GetAlgorithmFactory(), working);
        EXPECT_EQ(KMQAX_GetProviderMode(), 3);
        EXPECT_TRUE(works(KMQAX_GetAlgorithmFactory()));
        char text[9];
        EXPECT_EQ(ZEPKM_GenerateRandomData(8, text), 0);
    }
    // The maker's provider without FIPS falls back to the system's.
    ZEPKRYCompositeAlgorithmFactory::failNextAttachForTest();
    EXPECT_EQ(setCrypto(0, 2), 0);
    EXPECT_EQ(KMQAX_GetProviderMode(), 2);
    EXPECT_FALSE(KMQAX_GetAlgorithmFactory()->isFIPSMode());
}

TEST_F(CryptoInfo, ACallInFlightKeepsItsFactory) {
    // This shared_ptr is an owner of its own, so the factory stays alive whatever the switch does
    // with the current one.
    auto mine = KMQAX_GetAlgorithmFactory();
    ASSERT_EQ(setCrypto(0, 1), 0);
    EXPECT_NE(KMQAX_GetAlgorithmFactory(), mine);
    EXPECT_TRUE(works(mine));
    // The same choice again brings back the factory kept for it.
    auto bsafe = KMQAX_GetAlgorithmFactory();
    ASSERT_EQ(setCrypto(0, 0), 0);
    ASSERT_EQ(setCrypto(0, 1), 0);
    EXPECT_EQ(KMQAX_GetAlgorithmFactory(), bsafe);
}

TEST_F(CryptoInfo, SwitchingWhileOtherThreadsUseTheFactory) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&] {
            while (!stop.load()) {
                char text[17];
                if (ZEPKM_GenerateRandomData(16, text) != 0) failures.fetch_add(1);
                // The copy pins one factory for the next call; the main thread may switch
                // providers between these two lines.
                auto f = KMQAX_GetAlgorithmFactory();
                unsigned char b[4];
                f->generateRandomData(b, sizeof b);
                (void)KMQAX_GetProviderMode();
            }
        });
    }
    // Odd i asks for FIPS, and provider 0 is used when i % 3 is 1. So i = 0 to 5 gives {0,2},
    // {1,0}, {0,2}, {1,2}, {0,0}, {1,2}, and then it repeats. Provider 1 is left out, since
    // together with FIPS it would be refused.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(setCrypto(i % 2, i % 3 == 1 ? 0 : 2), 0);
    // Has to come before the joins, because the threads loop until they see it.
    stop = true;
    for (auto& u : users) u.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(FIPSSwitch, OnOffOn) {
    // Counting the settings tells a real switch from a call that finds nothing to do: the count
    // runs 1, 1, 2, 2, 3. It then jumps to 5, because the direct setCrypto(0, 0) is traced too and
    // the next ZEPKM_SetFIPSOn(1) must switch again. The "on: " notes, by contrast, appear for all
    // six calls of ZEPKM_SetFIPSOn.
    ZEPKM_IN_FRESH_PROCESS({
        ASSERT_EQ(ZEPKM_Init(), 0);
        zepkmtest::TraceCapture trace;
        // How often the provider was set so far.
        auto settings = [&] {
            auto texts = trace.texts(ZEPTrace::LEVEL_ENTRY);
            return std::count(texts.begin(), texts.end(), "ZEPKM_SetCryptoInfo");
        };
        EXPECT_EQ(KMQAX_GetProviderMode(), 0);
        EXPECT_EQ(ZEPKM_SetFIPSOn(1), 0);
        EXPECT_EQ(KMQAX_GetProviderMode(), 1);
        EXPECT_TRUE(KMQAX_GetAlgorithmFactory()->isFIPSMode());
        EXPECT_EQ(settings(), 1);
        EXPECT_EQ(ZEPKM_SetFIPSOn(1), 0);  // already on: nothing set
        EXPECT_EQ(settings(), 1);
        EXPECT_EQ(ZEPKM_SetFIPSOn(0), 0);
        EXPECT_EQ(KMQAX_GetProviderMode(), 2);
        EXPECT_FALSE(KMQAX_GetAlgorithmFactory()->isFIPSMode());
        EXPECT_EQ(settings(), 2);
        EXPECT_EQ(ZEPKM_SetFIPSOn(0), 0);
        EXPECT_EQ(settings(), 2);
        EXPECT_EQ(ZEPKM_SetFIPSOn(1), 0);  // on again: FIPS really on
        EXPECT_EQ(KMQAX_GetProviderMode(), 1);
        EXPECT_TRUE(KMQAX_GetAlgorithmFactory()->isFIPSMode());
        EXPECT_EQ(settings(), 3);
        // A provider chosen directly meanwhile is switched again.
        ASSERT_EQ(setCrypto(0, 0), 0);
        EXPECT_EQ(ZEPKM_SetFIPSOn(1), 0);
        EXPECT_EQ(KMQAX_GetProviderMode(), 1);
        EXPECT_EQ(settings(), 5);
        std::vector<std::string> ons;
        for (const auto& t : trace.texts(ZEPTrace::LEVEL_INFO))
            if (t.rfind("on: ", 0) == 0) ons.push_back(t);
        EXPECT_EQ(ons, (std::vector<std::string>{"on: true", "on: true", "on: false", "on: false", "on: true",
                                                 "on: true"}));
    });
}

TEST(FIPSSwitch, FailedSwitchIsNotRecordedAsDone) {
    // If the failed attempt were remembered as on, the second ZEPKM_SetFIPSOn(1) would find
    // nothing to do and the mode would stay 0 instead of becoming 1.
    ZEPKM_IN_FRESH_PROCESS({
        ASSERT_EQ(ZEPKM_Init(), 0);
        zepkmtest::TraceCapture trace(0xFFFFFFFFu, ZEPTrace::LEVEL_INFO);
        ZEPKRYCompositeAlgorithmFactory::failNextAttachForTest();
        EXPECT_EQ(ZEPKM_SetFIPSOn(1), ZEPKM_ERR_FIPS_NOT_SUPPORTED);
        EXPECT_EQ(KMQAX_GetProviderMode(), 0);
        EXPECT_EQ(ZEPKM_SetFIPSOn(1), 0);
        EXPECT_EQ(KMQAX_GetProviderMode(), 1);
        auto texts = trace.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "return: 152"), texts.end());
    });
}

TEST(CapabilityQueries, FixedAnswers) {
    // The values include ones below and above the run of 0 to 8, namely -1 and INT_MAX; they get
    // the answer 0, not an error.
    struct Case {
        int algorithm;
        uint32_t maxSize;
    } cases[] = {{0, 0},           {1, 0xFFFFFFFFu}, {2, 0xFFFFFFFFu}, {3, 0},  {4, 0xFFFFFFFFu}, {5, 0xFFFFFFFFu},
                 {6, 0xFFFFFFFFu}, {7, 0xFFFFFFFFu}, {8, 0},           {-1, 0}, {INT_MAX, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ZEPKM_GetMaxCryptoKeySize(c.algorithm), c.maxSize) << c.algorithm;
        EXPECT_EQ(ZEPKM_IsKRBGenerationAllowed(c.algorithm), 0) << c.algorithm;
    }
}

TEST(CryptoDebugLog, NotesOfTheProviderChoices) {
    zepkmtest::TempDir dir;
    char previous[PATH_MAX];
    ASSERT_TRUE(::getcwd(previous, sizeof previous));
    // The log is opened by a relative name, so the working directory decides where it lands. The
    // old directory is restored once the file has been read.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ASSERT_EQ(ZEPKM_StartTrace("specialDifferentLogTag", "uvocdbg.log", 8, 0x1000), 0);
    setCrypto(0, 0);
    setCrypto(0, 1);
    setCrypto(0, 2);
    ZEPKM_GetMaxCryptoKeySize(5);
    debugLogClose(KMDebugCallLog());
    std::string log = zepkmtest::readFile(dir.file("uvocdbg.log"));
    ASSERT_EQ(::chdir(previous), 0);
    // 4294967295 is the 0xFFFFFFFF answer for algorithm 5, written as an unsigned decimal.
    for (const char* note : {" KMQAX_SetCryptoInfo(1 args) 0030 attach SOFTWARE (system default)\n",
                             " KMQAX_SetCryptoInfo(1 args) 0020 attach BSAFE\n",
                             " KMQAX_SetCryptoInfo(1 args) 0010 attach NUX\n", " alg=5, returnValue=4294967295\n"})
        EXPECT_NE(log.find(std::string(" | ") + note), std::string::npos) << note << log;
}

TEST(CryptoBeforeInit, ChoiceMadeBeforeInitIsKept) {
    // Needs a process in which nothing has been chosen yet. ZEPKM_Init must adopt the factory it
    // finds: the same pointer and mode 3 remain, where a default attach would have replaced both.
    ZEPKM_IN_FRESH_PROCESS({
        EXPECT_EQ(KMQAX_GetAlgorithmFactory(), nullptr);
        EXPECT_EQ(KMQAX_GetKMMutexNumber(), 0);
        EXPECT_EQ(setCrypto(0, 1), 0);
        auto chosen = KMQAX_GetAlgorithmFactory();
        EXPECT_EQ(ZEPKM_Init(), 0);
        EXPECT_EQ(KMQAX_GetAlgorithmFactory(), chosen);
        EXPECT_EQ(KMQAX_GetProviderMode(), 3);
        EXPECT_EQ(KMQAX_GetKMMutexNumber(), 1);
    });
}

TEST(CryptoBeforeInit, FailedChoiceBeforeInitStillLeavesInitWorking) {
    // There is no earlier factory to keep here, so the pointer stays null after the failure.
    // ZEPKM_Init then attaches one itself and the mode is 0, the value that stands when no choice
    // has succeeded.
    ZEPKM_IN_FRESH_PROCESS({
        ZEPKRYCompositeAlgorithmFactory::failNextAttachForTest();
        EXPECT_EQ(setCrypto(0, 0), ZEPKM_ERR_CRYPTO);
        EXPECT_EQ(KMQAX_GetAlgorithmFactory(), nullptr);
        EXPECT_EQ(ZEPKM_Init(), 0);
        EXPECT_TRUE(works(KMQAX_GetAlgorithmFactory()));
        EXPECT_EQ(KMQAX_GetProviderMode(), 0);
    });
}
