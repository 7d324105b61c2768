// The password stash: the platform's stash file (both forms, damage, atomic
// replacement) and the library's stash exports (forms kept across a password
// change, the long-password retry, nothing traced).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "createfixtures.h"
#include "freshprocess.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepdberror.h"
#include "zepdbstash.h"
#include "zepdbtesthooks.h"
#include "zepexception.h"
#include "zepkm.h"

using zepkmtest::passwordOf;
using zepkmtest::readFile;
using zepkmtest::snapshotFolder;
using zepkmtest::TempDir;
using zepkmtest::withFileSizeLimit;
using zepkmtest::writeFile;

namespace {

ZEPPasswordEncryptor holderOf(const std::string& bytes) {
    ZEPBuffer buffer(bytes.data(), bytes.size());
    return ZEPPasswordEncryptor(buffer);
}

std::string stashedPassword(const std::string& keyDb) {
    const ZEPFastBuffer password = ZEPUtility::parseOIDTable(keyDb.c_str()).getPassword();
    return password.toString();
}

int parseError(const std::string& keyDb) {
    try {
        ZEPUtility::parseOIDTable(keyDb.c_str());
    } catch (ZEPException& e) {
        return e.getError();
    }
    return 0;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(StashFile, BothFormsReadBackWhatWasWritten) {
    TempDir dir;
    const std::string db = dir.file("keys.kdb");
    const std::string stash = dir.file("keys.sth");
    const std::vector<std::string> passwords = {
        "", "a", passwordOf(255), passwordOf(256), passwordOf(1000), std::string("\0\xff\x01zz", 5),
        passwordOf(ZEPDB_STASH_MAX_PASSWORD)};
    for (bool alternative : {false, true}) {
        for (const std::string& pw : passwords) {
            SCOPED_TRACE((alternative ? "alternative, " : "standard, ") + std::to_string(pw.size()) + " bytes");
            ASSERT_EQ(ZEPUtility::constructOIDTable(db.c_str(), holderOf(pw), alternative), 0);
            EXPECT_EQ(stashedPassword(db), pw);
            EXPECT_EQ(ZEPUtility::quickparseOIDTable(db.c_str()), !alternative);
            EXPECT_EQ(modeOf(stash), 0600u);
            const std::string bytes = readFile(stash);
            // 64 bytes of header, salt and digest around the password's
            // area: padded to a multiple of 256 in the standard form.
            const size_t area = alternative ? pw.size() : (pw.size() / 256 + 1) * 256;
            EXPECT_EQ(bytes.size(), 64 + area);
            if (pw.size() >= 8) {
                EXPECT_EQ(bytes.find(pw.substr(0, 8)), std::string::npos) << "the password shows";
            }
            // A new salt each time: the same password never gives the same bytes.
            ASSERT_EQ(ZEPUtility::constructOIDTable(db.c_str(), holderOf(pw), alternative), 0);
            EXPECT_NE(readFile(stash), bytes);
        }
    }
    EXPECT_EQ(snapshotFolder(dir.path()).size(), 1u) << "no temporary file left";
}

TEST(StashFile, RefusedArguments) {
    TempDir dir;
    const std::string db = dir.file("keys.kdb");
    EXPECT_EQ(ZEPUtility::constructOIDTable(nullptr, holderOf("pw"), false), ZEP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ZEPUtility::constructOIDTable(db.c_str(), ZEPPasswordEncryptor(), false), ZEP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ZEPUtility::constructOIDTable(db.c_str(), holderOf(passwordOf(ZEPDB_STASH_MAX_PASSWORD + 1)), true),
              ZEP_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(snapshotFolder(dir.path()).empty());
    EXPECT_FALSE(ZEPUtility::quickparseOIDTable(nullptr));
    EXPECT_EQ(parseError(db), ZEPDB_ERR_NOT_EXIST);
    EXPECT_FALSE(ZEPUtility::quickparseOIDTable(db.c_str()));
}

TEST(StashFile, DamagedAndForeignFilesAreRefused) {
    TempDir dir;
    const std::string db = dir.file("keys.kdb");
    const std::string stash = dir.file("keys.sth");
    ASSERT_EQ(ZEPUtility::constructOIDTable(db.c_str(), holderOf("secret password"), false), 0);
    const std::string good = readFile(stash);
    struct Case {
        const char* what;
        std::string bytes;
        int error;
    };
    std::string flipped = good;
    flipped[40] ^= 0x01;
    std::string version = good;
    version[8] = 2;
    std::string length = good;
    length[15] ^= 0x04;
    std::string digest = good;
    digest.back() ^= 0x80;
    const Case cases[] = {
        {"empty", "", ZEPDB_ERR_NOT_KEYDB},
        {"foreign", "-----BEGIN CERTIFICATE-----\nMIIB\n", ZEPDB_ERR_NOT_KEYDB},
        {"other version", version, ZEPDB_ERR_NOT_KEYDB},
        {"area changed", flipped, ZEPDB_ERR_DAMAGED},
        {"length changed", length, ZEPDB_ERR_DAMAGED},
        {"digest changed", digest, ZEPDB_ERR_DAMAGED},
        {"cut short", good.substr(0, good.size() - 1), ZEPDB_ERR_DAMAGED},
        {"bytes after it", good + "x", ZEPDB_ERR_DAMAGED},
        {"header only", good.substr(0, 16), ZEPDB_ERR_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(stash, c.bytes);
        EXPECT_EQ(parseError(db), c.error);
    }
    // The quick parse reads the header and the size only.
    writeFile(stash, flipped);
    EXPECT_TRUE(ZEPUtility::quickparseOIDTable(db.c_str()));
    writeFile(stash, good + "x");
    EXPECT_FALSE(ZEPUtility::quickparseOIDTable(db.c_str()));
    ASSERT_EQ(::unlink(stash.c_str()), 0);
    ASSERT_EQ(::mkdir(stash.c_str(), 0700), 0);
    EXPECT_EQ(parseError(db), ZEPDB_ERR_READ);
    EXPECT_FALSE(ZEPUtility::quickparseOIDTable(db.c_str()));
}

TEST(StashFile, AFailedWriteLeavesThePreviousStashWhole) {
    TempDir dir;
    const std::string db = dir.file("keys.kdb");
    const std::string stash = dir.file("keys.sth");
    ASSERT_EQ(ZEPUtility::constructOIDTable(db.c_str(), holderOf("the old one"), true), 0);
    const auto before = snapshotFolder(dir.path());

    // The file cannot grow past 100 bytes: the new stash is not written.
    ZEPKM_IN_FRESH_PROCESS({
        withFileSizeLimit(100, [&] {
            EXPECT_EQ(ZEPUtility::constructOIDTable(db.c_str(), holderOf("the new one"), false), ZEPDB_ERR_WRITE);
        });
        EXPECT_EQ(snapshotFolder(dir.path()), before);
    });

    // Killed while the new one is half written, or written but not in place.
    for (const char* point : {"tmp-half-written:sth", "tmp-written:sth", "tmp-synced:sth"}) {
        SCOPED_TRACE(point);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ZEPDBTestHooks::setCrashPoint(point);
            ZEPUtility::constructOIDTable(db.c_str(), holderOf("the new one"), false);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(readFile(stash), before.at("keys.sth"));
        EXPECT_EQ(stashedPassword(db), "the old one");
    }

    // A folder in the stash's place: nothing written, nothing left behind.
    TempDir other;
    const std::string blocked = other.file("keys.kdb");
    ASSERT_EQ(::mkdir(other.file("keys.sth").c_str(), 0700), 0);
    writeFile(other.file("keys.sth") + "/inside", "x");
    EXPECT_EQ(ZEPUtility::constructOIDTable(blocked.c_str(), holderOf("pw"), false), ZEPDB_ERR_WRITE);
    EXPECT_EQ(snapshotFolder(other.path()).size(), 1u);
}

TEST(StashFile, ItsNameIsTheCompanionName) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("keys.d").c_str(), 0700), 0);
    for (const std::string name : {"keys.d/db.kdb", "keys.d/db", "keys.d/db.p12"}) {
        const std::string db = dir.file(name);
        std::string buffer(db.size() + 5, '\0');
        ASSERT_EQ(ZEPKM_GetKeyDbPwdStashFileName(db.c_str(), buffer.data()), 0);
        EXPECT_EQ(ZEPUtility::getStashFileName(db.c_str()), std::string(buffer.c_str()));
        ASSERT_EQ(ZEPUtility::constructOIDTable(db.c_str(), holderOf("pw"), false), 0);
        EXPECT_TRUE(ZEPKM_IsFilePresent(buffer.c_str()));
        ASSERT_EQ(::unlink(buffer.c_str()), 0);
    }
}

// ---- the exports ---------------------------------------------------------------

class StashExports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        db = dir.file("keys.kdb");
        stash = dir.file("keys.sth");
        ZEPKM_DB_HANDLE handle = 0;
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(db.c_str(), "first pw", 0, 1, 0, 0, &handle), 0);
        ASSERT_EQ(ZEPKM_CloseKeyDb(handle), 0);
    }
    bool opensWith(const std::string& pw) {
        ZEPKM_DB_HANDLE handle = 0;
        const int rc = ZEPKM_OpenKeyDb2(db.c_str(), pw.c_str(), &handle);
        if (rc == 0) ZEPKM_CloseKeyDb(handle);
        return rc == 0;
    }

    zepkmtest::QuickKeyDbs quick;
    TempDir dir;
    std::string db, stash;
};

TEST_F(StashExports, ArgumentsAndAMissingDatabase) {
    EXPECT_EQ(ZEPKM_StashKeyDbPwd(nullptr, "pw"), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), nullptr), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_StashKeyDbPwdEx(nullptr, "pw", 1), ZEPKM_ERR_NULL_PARAMETER);
    const std::string missing = dir.file("missing.kdb");
    EXPECT_EQ(ZEPKM_StashKeyDbPwd(missing.c_str(), "pw"), ZEPKM_ERR_KEYDB_NOT_EXIST);
    EXPECT_FALSE(ZEPKM_IsFilePresent(dir.file("missing.sth").c_str()));
}

TEST_F(StashExports, TheFormFlagAndTheStashedPasswordOpening) {
    // Flag 0: the standard form.
    ASSERT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), "first pw"), 0);
    EXPECT_TRUE(ZEPUtility::quickparseOIDTable(db.c_str()));
    EXPECT_TRUE(opensWith(stashedPassword(db)));
    // Flag 1 over a standard stash keeps the standard form.
    ASSERT_EQ(ZEPKM_StashKeyDbPwdEx(db.c_str(), "first pw", 1), 0);
    EXPECT_TRUE(ZEPUtility::quickparseOIDTable(db.c_str()));
    // Flag 1 with no stash, and over an alternative one: the alternative form.
    ASSERT_EQ(::unlink(stash.c_str()), 0);
    ASSERT_EQ(ZEPKM_StashKeyDbPwdEx(db.c_str(), "first pw", 1), 0);
    EXPECT_FALSE(ZEPUtility::quickparseOIDTable(db.c_str()));
    ASSERT_EQ(ZEPKM_StashKeyDbPwdEx(db.c_str(), "first pw", 1), 0);
    EXPECT_FALSE(ZEPUtility::quickparseOIDTable(db.c_str()));
    EXPECT_EQ(stashedPassword(db), "first pw");
    // Flag 0 over an alternative stash: standard again.
    ASSERT_EQ(ZEPKM_StashKeyDbPwdEx(db.c_str(), "first pw", 0), 0);
    EXPECT_TRUE(ZEPUtility::quickparseOIDTable(db.c_str()));
}

TEST_F(StashExports, APasswordChangeRewritesTheStashInItsForm) {
    // No stash: the change makes none.
    ASSERT_EQ(ZEPKM_ChangeKeyDbPwd2(db.c_str(), "first pw", "second pw", 0), 0);
    EXPECT_FALSE(ZEPKM_IsFilePresent(stash.c_str()));

    struct Case {
        int flag;
        bool standard;
    } cases[] = {{0, true}, {1, false}};
    std::string current = "second pw";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard ? "standard" : "alternative");
        ::unlink(stash.c_str());
        ASSERT_EQ(ZEPKM_StashKeyDbPwdEx(db.c_str(), current.c_str(), c.flag), 0);
        const std::string next = current + "+";
        ASSERT_EQ(ZEPKM_ChangeKeyDbPwd2(db.c_str(), current.c_str(), next.c_str(), 0), 0);
        EXPECT_EQ(stashedPassword(db), next);
        EXPECT_EQ(ZEPUtility::quickparseOIDTable(db.c_str()), c.standard);
        EXPECT_TRUE(opensWith(stashedPassword(db)));
        current = next;
    }

    // A stash that does not read is left as it was.
    writeFile(stash, "not a stash");
    ASSERT_EQ(ZEPKM_ChangeKeyDbPwd2(db.c_str(), current.c_str(), "third pw", 0), 0);
    EXPECT_EQ(readFile(stash), "not a stash");
}

TEST_F(StashExports, AStashThatCannotBeRewrittenGivesItsCode) {
    // The tables of the empty database (288 bytes each) fit under 300
    // bytes; the standard stash (320) does not.
    ASSERT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), "first pw"), 0);
    ZEPKM_IN_FRESH_PROCESS({
        withFileSizeLimit(300, [&] {
            EXPECT_EQ(ZEPKM_ChangeKeyDbPwd2(db.c_str(), "first pw", "second pw", 0), ZEPKM_ERR_FILE_WRITE);
        });
        EXPECT_TRUE(opensWith("second pw"));
        EXPECT_EQ(stashedPassword(db), "first pw");
    });
}

TEST_F(StashExports, AFailedWriteOfALongPasswordIsTriedWithItsFirst128Bytes) {
    // An alternative stash is 64 bytes longer than its password; the file
    // size limit decides which of the two attempts fits.
    struct Case {
        size_t length;
        unsigned long limit;
        int result;
        size_t stashed;  // bytes in the stash afterwards, 0 for none
    } cases[] = {
        {200, 230, 0, 128},                     // 264 bytes refused, 192 fit
        {129, 192, 0, 128},                     // 193 refused, 192 fit
        {166, 160, ZEPKM_ERR_FILE_WRITE, 0},    // neither fits
        {128, 191, ZEPKM_ERR_FILE_WRITE, 0},    // not shortened
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes");
        ::unlink(stash.c_str());
        const std::string pw = passwordOf(c.length);
        ZEPKM_IN_FRESH_PROCESS({
            withFileSizeLimit(c.limit,
                              [&] { EXPECT_EQ(ZEPKM_StashKeyDbPwdEx(db.c_str(), pw.c_str(), 1), c.result); });
            if (c.stashed) {
                EXPECT_EQ(stashedPassword(db), pw.substr(0, c.stashed));
            } else {
                EXPECT_FALSE(ZEPKM_IsFilePresent(stash.c_str()));
            }
        });
    }
}

TEST_F(StashExports, NoPasswordReachesTheTrace) {
    const std::string secret = "Tr4ce-Me-If-You-Can";
    const std::string next = "N3xt-Secret-Password";
    zepkmtest::TraceCapture trace;
    ASSERT_EQ(ZEPKM_ChangeKeyDbPwd2(db.c_str(), "first pw", secret.c_str(), 0), 0);
    ASSERT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), secret.c_str()), 0);
    ASSERT_EQ(ZEPKM_ChangeKeyDbPwd2(db.c_str(), secret.c_str(), next.c_str(), 0), 0);
    ASSERT_EQ(stashedPassword(db), next);
    const std::string log = readFile(trace.path());
    EXPECT_NE(log.find("ZEPKM_StashKeyDbPwd"), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(log.find(next), std::string::npos);
}

}  // namespace
