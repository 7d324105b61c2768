// The key-database exports: create, open and close through the interface,
// the long-password retry, companion names, removal, descriptors, password
// need, change and expiry, and the trace lines of the creators.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "createfixtures.h"
#include "kmcreate.h"
#include "kmregistry.h"
#include "kmtrustca.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepdbconnection.h"
#include "zepkm.h"
#include "zeptrace.h"

using zepkmtest::passwordOf;
using zepkmtest::snapshotFolder;
using zepkmtest::TempDir;
using zepkmtest::writeFile;

namespace {

// Drives the ZEPKM_ exports on key databases in a temporary folder, checking return codes, output
// arguments, files on disk and trace lines together. gtest builds a new fixture for each test, so
// no test sees another's folder. Tests mostly create a database with makeDb, which closes its
// handle, then reach it again by path; a handle a test opens is its own to close.
class KeyDbExports : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against an interface
    // that did not initialise.
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }
    // A new key database without default CAs; its handle closed.
    void makeDb(const std::string& path, const std::string& pw, time_t expiry = 0) {
        // An ASSERT_ in a helper leaves only the helper: after a failed makeDb the calling test
        // still goes on, and its later checks fail as well.
        ZEPKM_DB_HANDLE handle = 0;
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(path.c_str(), pw.c_str(), expiry, 1, 0, 0, &handle), 0);
        ASSERT_EQ(ZEPKM_CloseKeyDb(handle), 0);
    }
    // Covers the tests of this fixture only. The check of the default iteration count at the end
    // is a plain TEST, so that it runs without this member.
    zepkmtest::QuickKeyDbs quick;
    TempDir dir;
};

// Compares whole texts, so an entry whose name merely starts with the wanted one is not counted.
size_t entries(const zepkmtest::TraceCapture& trace, const std::string& name) {
    const auto texts = trace.texts(ZEPTrace::LEVEL_ENTRY);
    return size_t(std::count(texts.begin(), texts.end(), name));
}

// True only for an identical info line: "return: 16" is not found in "return: 160". A false result
// therefore says nothing about similar lines.
bool hasLine(const zepkmtest::TraceCapture& trace, const std::string& line) {
    const auto texts = trace.texts(ZEPTrace::LEVEL_INFO);
    return std::find(texts.begin(), texts.end(), line) != texts.end();
}

// Zeroing everything first leaves each field not named here null or 0. The cases with a token
// lacking a module name rest on that. The file name is kept as a pointer, so the caller's string
// must outlive the descriptor.
ZEPKM_KeyDbDescriptor descriptor(int32_t type, const char* file) {
    ZEPKM_KeyDbDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.type = type;
    d.keyDbFileName = file;
    return d;
}

// Follows one database through its handle's life: created, closed, refused as stale, then reopened
// by path in several ways. The later steps need the file that the first block leaves behind.
TEST_F(KeyDbExports, CreateOpenCloseAndReopenAFileDatabase) {
    const std::string path = dir.file("keys.kdb");
    ZEPKM_DB_HANDLE handle = 0;
    {
        zepkmtest::TraceCapture trace;
        ASSERT_EQ(ZEPKM_CreateNewKeyDb(path.c_str(), "pw", 0, &handle), 0);
        EXPECT_TRUE(hasLine(trace, "keyDbHandle: " + std::to_string(handle)));
        EXPECT_EQ(ZEPKM_GetKeystoreType(handle), 8);
        EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
        EXPECT_TRUE(hasLine(trace, "ZEPKM_CloseKeyDb: 0"));
        // A second create of the name: refused, and its code traced.
        ZEPKM_DB_HANDLE again = 7;
        EXPECT_EQ(ZEPKM_CreateNewKeyDb(path.c_str(), "pw", 0, &again), ZEPKM_ERR_DATABASE_ALREADY_EXISTS);
        // The variable started at 7, so a zero proves that the failed create cleared the caller's
        // handle rather than leaving it alone.
        EXPECT_EQ(again, 0u);
        EXPECT_TRUE(hasLine(trace, "return: 9"));
    }
    // A closed handle and 0 are treated alike, but the two calls report it differently: the type
    // query answers -1, while the close returns an error code.
    EXPECT_EQ(ZEPKM_GetKeystoreType(handle), -1);
    EXPECT_EQ(ZEPKM_GetKeystoreType(0), -1);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), ZEPKM_ERR_INVALID_DB_HANDLE) << "no longer open";
    EXPECT_EQ(ZEPKM_CloseKeyDb(0), ZEPKM_ERR_INVALID_DB_HANDLE);

    // The lambdas capture nothing, which lets them convert to plain function pointers; the path
    // therefore has to come in as an argument.
    struct Open {
        const char* how;
        int (*open)(const std::string& path, ZEPKM_DB_HANDLE* out);
        int result;
    } opens[] = {
        {"plain", [](const std::string& p, ZEPKM_DB_HANDLE* h) { return ZEPKM_OpenKeyDb2(p.c_str(), "pw", h); }, 0},
        {"read-only",
         [](const std::string& p, ZEPKM_DB_HANDLE* h) { return ZEPKM_OpenKeyDbMode2(p.c_str(), "pw", "ro", h); }, 0},
        {"bad mode",
         [](const std::string& p, ZEPKM_DB_HANDLE* h) { return ZEPKM_OpenKeyDbMode2(p.c_str(), "pw", "rwx", h); },
         ZEPKM_ERR_PARAMETER},
        {"wrong password",
         [](const std::string& p, ZEPKM_DB_HANDLE* h) { return ZEPKM_OpenKeyDb2(p.c_str(), "wrong", h); },
         ZEPKM_ERR_DATABASE_INVALID_PASSWORD},
        {"request-database name",
         [](const std::string& p, ZEPKM_DB_HANDLE* h) {
             // Swaps the last four characters, so "keys.kdb" becomes "keys.rdb". This relies on
             // the path ending in a three-letter extension.
             const std::string rdb = p.substr(0, p.size() - 4) + ".rdb";
             return ZEPKM_OpenReqKeyDb2(rdb.c_str(), "pw", h);
         },
         0},
        {"request name, no password",
         [](const std::string& p, ZEPKM_DB_HANDLE* h) { return ZEPKM_OpenReqKeyDb2(p.c_str(), nullptr, h); },
         ZEPKM_ERR_NULL_PARAMETER},
        {"missing", [](const std::string& p, ZEPKM_DB_HANDLE* h) { return ZEPKM_OpenKeyDb2((p + "x").c_str(), "pw", h); },
         ZEPKM_ERR_KEYDB_NOT_EXIST},
    };
    for (const Open& o : opens) {
        SCOPED_TRACE(o.how);
        ZEPKM_DB_HANDLE opened = 0;
        ASSERT_EQ(o.open(path, &opened), o.result);
        // Rows that expect an error end here; what a failed open leaves in the handle is not
        // checked.
        if (o.result != 0) continue;
        EXPECT_NE(opened, 0u);
        EXPECT_EQ(ZEPKM_GetKeystoreType(opened), 8);
        EXPECT_EQ(ZEPKM_CloseKeyDb(opened), 0);
    }
    // The read-only handle refuses a change: here, the default CAs.
    ZEPKM_DB_HANDLE readOnly = 0;
    ASSERT_EQ(ZEPKM_OpenKeyDbMode2(path.c_str(), "pw", "ro", &readOnly), 0);
    // Goes beneath the exports to the data store behind the handle, which shows that the "ro" mode
    // reached the store and did not just pass the open's argument check.
    EXPECT_EQ(KMQAX_InsertDefaultTrustCACert(DBList_get(readOnly)->getDataStore().get(), 1), ZEPKM_ERR_DATABASE_WRITE);
    EXPECT_EQ(ZEPKM_CloseKeyDb(readOnly), 0);
}

TEST_F(KeyDbExports, DescriptorsOpenKeyStoreFiles) {
    const std::string path = dir.file("keys.kdb");
    makeDb(path, "pw");
    struct Case {
        const char* what;
        int32_t type;
        const char* mode;
        unsigned char ignoreMode;
        int result;
    } cases[] = {
        {"a key-store file", 0, "ro", 0, 0},
        {"type 3 names a file here too", 3, nullptr, 0, 0},
        {"the mode ignored", 1, "bogus", 1, 0},
        {"the mode read", 1, "bogus", 0, ZEPKM_ERR_PARAMETER},
        {"a token without a module name", 2, nullptr, 0, ZEPKM_ERR_NULL_PARAMETER},
    };
    // The two "bogus" rows differ only in ignoreMode: with 1 the open succeeds, with 0 the same
    // mode string is a parameter error. So the flag, not the type, decides whether the mode is
    // read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZEPKM_KeyDbDescriptor d = descriptor(c.type, path.c_str());
        d.password = "pw";
        d.openMode = c.mode;
        d.ignoreOpenMode = c.ignoreMode;
        ZEPKM_DB_HANDLE handle = 0;
        ASSERT_EQ(ZEPKM_OpenKeyDbX2(&d, &handle), c.result);
        if (c.result == 0) {
            EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
        }
    }
    ZEPKM_DB_HANDLE handle = 0;
    EXPECT_EQ(ZEPKM_OpenKeyDbX2(nullptr, &handle), ZEPKM_ERR_NULL_PARAMETER);
    // The open and change forms share the last three fields.
    EXPECT_EQ(offsetof(ZEPKM_KeyDbDescriptor, password), offsetof(ZEPKM_KeyDbDescriptor, oldPassword));
    // Equal offsets mean the fields share storage: setting expireTime also overwrites
    // ignoreOpenMode. A descriptor must be filled for either an open or a change, not both at
    // once.
    EXPECT_EQ(offsetof(ZEPKM_KeyDbDescriptor, ignoreOpenMode), offsetof(ZEPKM_KeyDbDescriptor, expireTime));
    // These sums pin the binary layout that callers are compiled against: password starts at byte
    // 272 and the whole takes 296, which leaves 24 bytes for the shared fields. They assume 8-byte
    // pointers.
    EXPECT_EQ(offsetof(ZEPKM_KeyDbDescriptor, password), 32 + 240u);
    EXPECT_EQ(sizeof(ZEPKM_KeyDbDescriptor), 32 + 240 + 24u);
}

// Checks that an export does its work without entering another traced export: each call may leave
// exactly one ZEPKM_ entry, its own.
TEST_F(KeyDbExports, EachCallWritesOneExportFrame) {
    const std::string path = dir.file("keys.kdb");
    makeDb(path, "pw");
    const std::string requests = dir.file("keys.rdb");
    ZEPKM_DB_HANDLE handle = 0;
    ZEPKM_KeyDbDescriptor open = descriptor(1, path.c_str());
    open.password = "pw";
    ZEPKM_KeyDbDescriptor change = descriptor(1, path.c_str());
    change.oldPassword = "pw";
    change.newPassword = "pw 2";
    // The rows run in order on one database. The password change must stay last, since it replaces
    // the "pw" that the rows before it use.
    struct Case {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"ZEPKM_OpenKeyDb2", [&] { return ZEPKM_OpenKeyDb2(path.c_str(), "pw", &handle); }},
        {"ZEPKM_OpenReqKeyDb2", [&] { return ZEPKM_OpenReqKeyDb2(requests.c_str(), "pw", &handle); }},
        {"ZEPKM_OpenKeyDbX2", [&] { return ZEPKM_OpenKeyDbX2(&open, &handle); }},
        {"ZEPKM_StashKeyDbPwd", [&] { return ZEPKM_StashKeyDbPwd(path.c_str(), "pw"); }},
        {"ZEPKM_ChangeKeyDbPwdX2", [&] { return ZEPKM_ChangeKeyDbPwdX2(&change); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stash and password-change rows never set the handle, so this zero makes them skip
        // the handle-line check and the close.
        handle = 0;
        std::vector<std::string> frames;
        {
            zepkmtest::TraceCapture trace;
            ASSERT_EQ(c.call(), ZEPKM_OK);
            // Keeps names that begin with ZEPKM_ and drops those containing "::", so entries of
            // inner functions and class members do not count as export frames.
            for (const std::string& name : trace.texts(ZEPTrace::LEVEL_ENTRY))
                if (name.rfind("ZEPKM_", 0) == 0 && name.find("::") == std::string::npos) frames.push_back(name);
            if (handle) {
                // The handle line of the creators, once: not again from an inner export.
                const auto lines = trace.texts(ZEPTrace::LEVEL_INFO);
                // Only ZEPKM_OpenKeyDb2 is expected to write the line. The request and descriptor
                // opens return a handle too, but must trace it zero times.
                EXPECT_EQ(std::count(lines.begin(), lines.end(), "keyDbHandle: " + std::to_string(handle)),
                          std::string(c.name) == "ZEPKM_OpenKeyDb2" ? 1 : 0);
            }
        }
        EXPECT_EQ(frames, std::vector<std::string>{c.name});
        if (handle) {
            EXPECT_EQ(ZEPKM_CloseKeyDb(handle), ZEPKM_OK);
        }
    }
}

TEST_F(KeyDbExports, AStoreInMemoryThroughTheInterface) {
    ZEPKM_DB_HANDLE handle = 0;
    ASSERT_EQ(ZEPKM_CreateNewKeyDbData("pw", 1, &handle), 0);
    EXPECT_EQ(ZEPKM_GetKeystoreType(handle), 8);
    // Has to be taken before the close, because the lookup goes through the open handle. Both
    // opens below read from this object.
    const ZEPString bytes = *DBList_get(handle)->getSharedString();
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);

    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_EQ(ZEPKM_OpenKeyDbData2(data, bytes.size(), nullptr, "rw", &handle), ZEPKM_ERR_NULL_PARAMETER);
    ASSERT_EQ(ZEPKM_OpenKeyDbData2(data, bytes.size(), "pw", "ro", &handle), 0);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);

    ASSERT_EQ(ZEPKM_CreateNewKeyDbDataType("pw", 0, 7, &handle), 0);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
    handle = 3;
    // The empty password is refused here, whereas ZEPKM_CreateNewKeyDbEx takes one, as
    // FilePresenceAndPasswordNeed shows. The handle starts at 3 so that its clearing can be seen.
    EXPECT_EQ(ZEPKM_CreateNewKeyDbDataType("", 0, 7, &handle), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(handle, 0u);
}

TEST_F(KeyDbExports, APasswordOver128BytesIsTriedAgainWithItsFirst128) {
    // The limit lies between the first two rows. At 128 bytes nothing can be cut, so even a wrong
    // password costs one open. At 129 the full password fails, its first 128 bytes are tried, and
    // two opens are counted. A wrong 200-byte password also costs two and still ends as invalid.
    struct Case {
        size_t length;
        bool right;     // the first 128 bytes are the database's password
        int result;
        size_t opens;   // core open calls
    } cases[] = {
        {128, true, 0, 1}, {129, true, 0, 2}, {200, true, 0, 2},
        {128, false, ZEPKM_ERR_DATABASE_INVALID_PASSWORD, 1},
        {200, false, ZEPKM_ERR_DATABASE_INVALID_PASSWORD, 2},
    };
    const std::string path = dir.file("keys.kdb");
    const std::string stored = passwordOf(128);
    makeDb(path, stored);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.right ? " bytes" : " bytes, wrong"));
        const std::string pw = passwordOf(c.length, c.right ? 'p' : 'q');
        // Guards the premise of the row: the 'p' passwords must share their first 128 bytes with
        // the stored one and the 'q' passwords must not. Otherwise the expected results would mean
        // nothing.
        ASSERT_EQ(pw.substr(0, 128) == stored, c.right);
        zepkmtest::TraceCapture trace;
        ZEPKM_DB_HANDLE handle = 0;
        ASSERT_EQ(ZEPKM_OpenKeyDb2(path.c_str(), pw.c_str(), &handle), c.result);
        EXPECT_EQ(entries(trace, "KMQAX_OpenKeyDb"), c.opens);
        if (c.result == 0) {
            // The handle's line, not the first attempt's failure.
            EXPECT_TRUE(hasLine(trace, "keyDbHandle: " + std::to_string(handle)));
            EXPECT_FALSE(hasLine(trace, "return: 16"));
            EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
        }
        time_t expiry = 1;
        // The expiry query has to accept and refuse the same passwords as the open. It runs after
        // the opens were counted, so its own do not disturb that number.
        EXPECT_EQ(ZEPKM_GetKeyDbPwdExpireTime(path.c_str(), pw.c_str(), &expiry), c.result);
    }
    // The password change retries the old password the same way.
    const std::string longer = passwordOf(200);
    // Must follow the loop, because it replaces the stored password that all the rows depend on.
    ASSERT_EQ(ZEPKM_ChangeKeyDbPwd2(path.c_str(), longer.c_str(), "short now", 0), 0);
    ZEPKM_DB_HANDLE handle = 0;
    ASSERT_EQ(ZEPKM_OpenKeyDb2(path.c_str(), "short now", &handle), 0);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

TEST_F(KeyDbExports, CompanionNamesFitTheirBufferExactly) {
    using Getter = int (*)(const char*, char*);
    struct Export {
        Getter get;
        const char* extension;
    } exports[] = {{ZEPKM_GetKeyDbPwdStashFileName, ".sth"},
                   {ZEPKM_GetCrlDbFileName, ".crl"},
                   {ZEPKM_GetReqDbFileName, ".rdb"}};
    // Only a dot inside the last path component starts an extension: "dir.d/key" keeps its
    // folder's dot, ".hidden" keeps its leading one, and "a.b.kdb" loses just ".kdb".
    struct Case {
        const char* name;
        const char* stem;  // the derived name without its extension
    } cases[] = {
        {"key.kdb", "key"},           {"dir.d/key", "dir.d/key"}, {"dir.d/key.kdb", "dir.d/key"},
        {"/a.b/c.d/e.p12", "/a.b/c.d/e"}, {"a.b.kdb", "a.b"},     {"k", "k"},
        {".hidden", ".hidden"},       {"", ""},
    };
    for (const Export& e : exports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + e.extension);
            // The room a caller must provide: the name, four characters of extension and the
            // terminator. Without an extension to drop it is used up entirely: "k" gives 6 bytes,
            // and "k.sth" with its terminator fills all 6.
            const size_t capacity = std::strlen(c.name) + 5;
            // The 16 extra '#' bytes lie beyond the promised capacity, so an overrun changes them
            // and shows up in the comparison below instead of corrupting the heap.
            std::vector<char> buffer(capacity + 16, '#');
            ASSERT_EQ(e.get(c.name, buffer.data()), 0);
            EXPECT_STREQ(buffer.data(), (std::string(c.stem) + e.extension).c_str());
            EXPECT_EQ(std::string(buffer.begin() + long(capacity), buffer.end()), std::string(16, '#'))
                << "written past strlen(name) + 5";
        }
        char buffer[16];
        EXPECT_EQ(e.get(nullptr, buffer), ZEPKM_ERR_NULL_PARAMETER);
        EXPECT_EQ(e.get("key.kdb", nullptr), ZEPKM_ERR_NULL_PARAMETER);
    }
    // An extension the capacity cannot take: refused, buffer untouched.
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // "k.longer" needs 9 bytes with its terminator, but the capacity for "k" is 1 + 5 = 6. The
    // real buffer is larger, so a wrongful write would stay inside it and be noticed.
    EXPECT_EQ(KMQAX_GetCompanionFileName("k", ".longer", buffer), ZEPKM_ERR_PARAMETER);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#'));
}

TEST_F(KeyDbExports, RemovingADatabaseWithItsCompanions) {
    const std::string path = dir.file("keys.kdb");
    const std::vector<std::string> all = {"keys.kdb", "keys.rdb", "keys.crl", "keys.sth"};
    makeDb(path, "pw");
    ASSERT_EQ(ZEPKM_StashKeyDbPwd(path.c_str(), "pw"), 0);
    // Shares the stem but is no companion, so the removal must go by exact extensions and not by
    // everything named "keys".
    writeFile(dir.file("keys.p12"), "another store");
    ASSERT_EQ(snapshotFolder(dir.path()).size(), all.size() + 1);
    EXPECT_EQ(ZEPKM_RemoveKeyDb(path.c_str()), 0);
    EXPECT_EQ(snapshotFolder(dir.path()).size(), 1u) << "only keys.p12 stays";

    // No files at all.
    EXPECT_EQ(ZEPKM_RemoveKeyDb(path.c_str()), 0);

    // One that cannot be removed: a folder (not empty) in the ".crl" name.
    for (const std::string& name : all) writeFile(dir.file(name), "x");
    // The plain file has to go first, as mkdir fails on a name that exists.
    ASSERT_EQ(::unlink(dir.file("keys.crl").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("keys.crl").c_str(), 0700), 0);
    // An empty folder could itself be removed, so this file is what makes the deletion fail.
    // Unlike a permission change, it also works when the tests run as root.
    writeFile(dir.file("keys.crl") + "/inside", "x");
    {
        zepkmtest::TraceCapture trace;
        EXPECT_EQ(ZEPKM_RemoveKeyDb(path.c_str()), ZEPKM_ERR_DATABASE_DELETE);
        EXPECT_TRUE(hasLine(trace, "remove(" + dir.file("keys.crl") + ") error"));
    }
    const auto left = snapshotFolder(dir.path());
    // One failure does not stop the removal: the key, request and stash files are gone although
    // the ".crl" name could not be deleted.
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(left.count("keys.crl"), 1u);
    EXPECT_EQ(left.count("keys.p12"), 1u);

    EXPECT_EQ(ZEPKM_RemoveKeyDb(""), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_RemoveKeyDb(nullptr), ZEPKM_ERR_NULL_PARAMETER);
}

TEST_F(KeyDbExports, FilePresenceAndPasswordNeed) {
    const std::string path = dir.file("keys.kdb");
    makeDb(path, "pw");
    const std::string open = dir.file("open.kdb");
    makeDb(open, "");
    EXPECT_EQ(ZEPKM_IsFilePresent(path.c_str()), 1);
    // A folder counts as present too: a 1 does not promise a regular file.
    EXPECT_EQ(ZEPKM_IsFilePresent(dir.path().c_str()), 1);
    EXPECT_EQ(ZEPKM_IsFilePresent(dir.file("none").c_str()), 0);
    EXPECT_EQ(ZEPKM_IsFilePresent(nullptr), 0);

    struct Case {
        const char* what;
        int32_t type;
        std::string file;
        int result;
        unsigned char answer;
    } cases[] = {
        {"a password", 0, path, 0, 1},
        {"the empty password", 1, open, 0, 0},
        {"missing", 0, dir.file("none.kdb"), ZEPKM_ERR_KEYDB_NOT_EXIST, 9},
        {"a token without a module name", 2, path, ZEPKM_ERR_NULL_PARAMETER, 9},
        {"a key database asked as a legacy keyring", 3, path, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZEPKM_KeyDbDescriptor d = descriptor(c.type, c.file.c_str());
        // Preset to 9, a value no successful row expects, so the failing rows show that the answer
        // is left untouched on an error.
        unsigned char answer = 9;
        EXPECT_EQ(ZEPKM_IsPasswordRequired(&d, &answer), c.result);
        EXPECT_EQ(answer, c.answer);
    }
    ZEPKM_KeyDbDescriptor d = descriptor(0, path.c_str());
    unsigned char answer = 0;
    EXPECT_EQ(ZEPKM_IsPasswordRequired(nullptr, &answer), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_IsPasswordRequired(&d, nullptr), ZEPKM_ERR_NULL_PARAMETER);
}

TEST_F(KeyDbExports, PasswordChangeAndExpiry) {
    const std::string path = dir.file("keys.kdb");
    const time_t later = std::time(nullptr) + 86400 * 10;
    makeDb(path, "old pw", later);
    time_t expiry = 0;
    ASSERT_EQ(ZEPKM_GetKeyDbPwdExpireTime(path.c_str(), "old pw", &expiry), 0);
    EXPECT_EQ(expiry, later);
    EXPECT_EQ(ZEPKM_GetKeyDbPwdExpireTime(path.c_str(), "old pw", nullptr), ZEPKM_ERR_NULL_PARAMETER);

    EXPECT_EQ(ZEPKM_ChangeKeyDbPwd2(path.c_str(), nullptr, "new", 0), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_ChangeKeyDbPwd2(path.c_str(), "old pw", nullptr, 0), ZEPKM_ERR_NULL_PARAMETER);
    // Refused before the database is looked at.
    EXPECT_EQ(ZEPKM_ChangeKeyDbPwd2(dir.file("none.kdb").c_str(), "old pw", "", 0), ZEPKM_ERR_NEW_PASSWORD);

    // An expiry that has passed: the open refuses, expiry and change work.
    const time_t past = std::time(nullptr) - 60;
    // A change accepts an expiry already in the past, which gives an expired password without
    // waiting for one.
    ASSERT_EQ(ZEPKM_ChangeKeyDbPwd2(path.c_str(), "old pw", "mid pw", past), 0);
    ZEPKM_DB_HANDLE handle = 0;
    EXPECT_EQ(ZEPKM_OpenKeyDb2(path.c_str(), "mid pw", &handle), ZEPKM_ERR_PASSWORD_EXPIRATION_TIME);
    ASSERT_EQ(ZEPKM_GetKeyDbPwdExpireTime(path.c_str(), "mid pw", &expiry), 0);
    EXPECT_EQ(expiry, past);

    // Through the change form of the descriptor (type 3 is a file here).
    ZEPKM_KeyDbDescriptor d = descriptor(3, path.c_str());
    d.oldPassword = "mid pw";
    d.newPassword = "new pw";
    // Zero also lifts the past expiry: without that, the open with "new pw" below would be refused
    // as expired.
    d.expireTime = 0;
    ASSERT_EQ(ZEPKM_ChangeKeyDbPwdX2(&d), 0);
    // A replaced password is reported as wrong, not as expired, even though it had expired while
    // in use.
    EXPECT_EQ(ZEPKM_OpenKeyDb2(path.c_str(), "mid pw", &handle), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    ASSERT_EQ(ZEPKM_OpenKeyDb2(path.c_str(), "new pw", &handle), 0);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
    ASSERT_EQ(ZEPKM_GetKeyDbPwdExpireTime(path.c_str(), "new pw", &expiry), 0);
    EXPECT_EQ(expiry, 0);
    d.type = 2;  // a token, without a module name
    EXPECT_EQ(ZEPKM_ChangeKeyDbPwdX2(&d), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_ChangeKeyDbPwdX2(nullptr), ZEPKM_ERR_NULL_PARAMETER);
}

// Stands outside the fixture, so it initialises the interface and makes its folder itself, and the
// database is created with the count that normal callers get.
TEST(KeyDbExportsDefaults, TheInterfaceCreatesWithTheEnginesIterationCount) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    TempDir dir;
    ZEPKM_DB_HANDLE handle = 0;
    ASSERT_EQ(ZEPKM_CreateNewKeyDbFIPS(dir.file("keys.kdb").c_str(), "pw", 0, &handle), 0);
    {
        // The inner block ends the entry's life before the handle is closed, so the test does not
        // hold on to it during the close.
        DB_List::Item entry = DBList_get(handle);
        EXPECT_EQ(entry->getKeyDb()->getConnection().getIterationCount(), ZEPDB_PBKDF2_ITERATIONS);
        EXPECT_TRUE(entry->getKeyDb()->isFIPSCreated());
    }
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

}  // namespace
