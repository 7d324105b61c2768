// Opening, closing and the password questions of key stores, through the
// library's core functions: their codes, the registration they leave, the
// busy retry, password expiry, damaged files, keystore types and a password
// change of a database holding real keys.
// ctest-labels: concurrency
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "keydbfixtures.h"
#include "keydbtestindexer.h"
#include "kmkeydb.h"
#include "kmregistry.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "zepasnutility.h"
#include "zepdbdatastore.h"
#include "zepsys.h"
#include "zeputility_keydb.h"

using namespace keydbtest;
using zepkmtest::readFile;
using zepkmtest::TempDir;
using zepkmtest::TestLabel;
using zepkmtest::writeFile;
using Clock = std::chrono::steady_clock;

namespace {

// The fatal assertion in SetUp keeps a test body from running when the library did not start.
// ZEPKM_Init runs before each test, so it must also return 0 when called again in the same
// process.
class KeyDbOpen : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }
};

// ca is declared before server, which takes its address as issuer. pending has no issuer, since it
// serves only as a request and its key.
struct Fixture {
    Credential ca = makeCredential("Open CA");
    Credential server = makeCredential("server", &ca);
    Credential pending = makeCredential("pending");
};

const Fixture& fx() {
    static const Fixture f;
    return f;
}

// A database with a certificate, a key and a request, under the password.
std::string makeDb(const TempDir& dir, const std::string& pw, time_t expiry = 0, const std::string& name = "keys") {
    // m owns the manager and the store gets a bare pointer to it. m is declared first and so
    // destroyed last; the other order would leave the store pointing at a deleted manager.
    const std::string path = dir.file(name + ".kdb");
    const Fixture& f = fx();
    std::unique_ptr<ZEPDBManager> m(ZEPDBManager::connectDB(fileConnection(path, pw, true)));
    ZEPDBDataStore store(m.get(), password(pw), true);
    store.insertItem(ZEPCertItem(f.ca.certificate, TestLabel("ca")));
    store.insertItem(ZEPKeyCertItem(ZEPKeyItem(ZEPKRYKey::fromPrivateKeyInfo(f.server.privateKeyInfo, *factory()),
                                               TestLabel("server")),
                                    ZEPCertItem(f.server.certificate, TestLabel("server"))));
    store.insertItem(ZEPKeyCertReqItem(
        ZEPKeyItem(ZEPKRYKey::fromPrivateKeyInfo(f.pending.privateKeyInfo, *factory()), TestLabel("pending")),
        makeRequest(f.pending)));
    // 0 stands for no expiry, which a new database already has, so the call is left out.
    if (expiry) m->setPasswordExpireTime(expiry);
    return path;
}

// Returns a copy of the bytes as they stand after the last change. The shared string is rewritten
// as changes are made, so nothing has to be closed first.
ZEPString inMemoryDb(const std::string& pw, time_t expiry = 0) {
    ZEPSharedPtr<ZEPString> data(new ZEPString());
    ZEPDBConnectInfo::MEMORY info(password(pw), data, ZEPDBConnectInfo::ACCESS_READ_WRITE, factory());
    info.setIterationCount(kTestIterations);
    std::unique_ptr<ZEPDBManager> m(ZEPDBManager::connectDB(info));
    ZEPDBDataStore store(m.get(), password(pw), true);
    store.insertItem(ZEPCertItem(fx().ca.certificate, TestLabel("ca")));
    if (expiry) m->setPasswordExpireTime(expiry);
    return *data;
}

// A view and not a copy: the string must stay alive and unchanged while the pointer is in use.
const unsigned char* bytesOf(const ZEPString& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The handle's registry entry, kept alive while looked at.
DB_List::Item entryOf(ZEPKM_DB_HANDLE handle) { return DBList_get(handle); }

// The handle must be open, since the entry is used without a null check. The result is null when
// the store has no key under the label. The temporary entry lasts until getItem has returned.
std::unique_ptr<ZEPKeyCertItem> keyOf(ZEPKM_DB_HANDLE handle, const std::string& label) {
    return entryOf(handle)->getDataStore()->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel(label));
}

}  // namespace

TEST_F(KeyDbOpen, ArgumentsAndTheirCodes) {
    TempDir dir;
    const std::string path = makeDb(dir, "pw");
    // Starts at a value other than 0, so that the check after the failed opens can tell an
    // untouched handle from one that was cleared.
    ZEPKM_DB_HANDLE h = 7;
    struct Case {
        const char* what;
        const char* file;
        const char* mode;
        ZEPKM_DB_HANDLE* handle;
        int code;
    };
    const std::string missing = dir.file("missing.kdb");
    // The password is right in these cases, so the named argument decides the code. The mode is
    // judged before the handle: "rx" with a null handle gives ZEPKM_ERR_PARAMETER, while "ro" with
    // a null handle gives ZEPKM_ERR_NULL_PARAMETER.
    const Case cases[] = {
        {"null name", nullptr, "rw", &h, ZEPKM_ERR_NULL_PARAMETER},
        {"empty name", "", "rw", &h, ZEPKM_ERR_NULL_PARAMETER},
        {"upper-case mode", path.c_str(), "RW", &h, ZEPKM_ERR_PARAMETER},
        {"empty mode", path.c_str(), "", &h, ZEPKM_ERR_PARAMETER},
        {"bad mode before a null handle", path.c_str(), "rx", nullptr, ZEPKM_ERR_PARAMETER},
        {"null handle", path.c_str(), "ro", nullptr, ZEPKM_ERR_NULL_PARAMETER},
        {"missing file", missing.c_str(), "rw", &h, ZEPKM_ERR_KEYDB_NOT_EXIST},
    };
    for (const Case& c : cases) EXPECT_EQ(KMQAX_OpenKeyDb(c.file, "pw", 1, c.mode, c.handle), c.code) << c.what;
    EXPECT_EQ(KMQAX_OpenKeyDb(path.c_str(), "wrong", 1, "rw", &h), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(h, 7u) << "a failed open leaves the handle untouched";
    EXPECT_EQ(KMQAX_OpenKeyDb(path.c_str(), nullptr, 1, "rw", &h), ZEPKM_ERR_DATABASE_INVALID_PASSWORD)
        << "no password is tried as the empty one";

    // The in-memory form.
    const ZEPString image = inMemoryDb("pw");
    // The file field stays null, as this form takes bytes in place of a name.
    const Case memory[] = {
        {"bad mode", nullptr, "w", &h, ZEPKM_ERR_PARAMETER},
        {"null handle", nullptr, "rw", nullptr, ZEPKM_ERR_NULL_PARAMETER},
    };
    for (const Case& c : memory)
        EXPECT_EQ(KMQAX_OpenKeyDb(bytesOf(image), image.size(), "pw", c.mode, c.handle), c.code) << c.what;
    // A null password is a missing argument here, while the file form above tries it as the empty
    // password and answers that it is invalid.
    EXPECT_EQ(KMQAX_OpenKeyDb(bytesOf(image), image.size(), nullptr, "rw", &h), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(KMQAX_OpenKeyDb(nullptr, image.size(), "pw", "rw", &h), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(KMQAX_OpenKeyDb(bytesOf(image), 0, "pw", "rw", &h), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(KMQAX_OpenKeyDb(bytesOf(image), image.size(), "wrong", "rw", &h),
              ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    // What is no key database is read as PKCS #12, which finds it malformed.
    const std::string foreign = "not a key store at all";
    EXPECT_EQ(KMQAX_OpenKeyDb(reinterpret_cast<const unsigned char*>(foreign.data()), foreign.size(), "pw", "rw", &h),
              ZEPKM_ERR_DATABASE_CORRUPTION);
}

TEST_F(KeyDbOpen, OpenRegistersAndCloseEnds) {
    TempDir dir;
    // An hour ahead, so the opens below pass their expiry check and the entry has a value other
    // than 0 to report.
    const time_t expiry = zep_time(nullptr) + 3600;
    const std::string path = makeDb(dir, "pw", expiry);
    ZEPKM_DB_HANDLE rw = 0, ro = 0;
    // A null mode is accepted and opens for reading and writing, as the update through this handle
    // shows.
    ASSERT_EQ(KMQAX_OpenKeyDb(path.c_str(), "pw", 1, nullptr, &rw), 0);
    ASSERT_EQ(KMQAX_OpenKeyDb(path.c_str(), "pw", 1, "ro", &ro), 0);
    EXPECT_NE(rw, 0u);
    EXPECT_NE(rw, ro);
    {
        // Held in a block so that the test's reference to the entry is gone before the handle is
        // closed and looked up again.
        DB_List::Item e = entryOf(rw);
        ASSERT_TRUE(e.get());
        EXPECT_EQ(e->getKind(), KMDB_KIND_KEYDB);
        EXPECT_EQ(e->getPwdExpireTime(), expiry);
        ASSERT_TRUE(e->getKeyDb());
        EXPECT_NE(e->getKeyDb(), dynamic_cast<ZEPDBDataStore*>(e->getDataStore().get())->getDBManager())
            << "the entry holds a copy of the store's manager";
        EXPECT_EQ(e->getKeyDb()->getFormat(), 6);
        // A database opened from files has no shared string; an open from memory puts its bytes
        // there.
        EXPECT_EQ(e->getSharedString().get(), nullptr);
        EXPECT_EQ(KMQAX_GetKeystoreType(rw), KMKEYSTORE_KEYDB_STRONG);

        // The read-write handle writes; the read-only one refuses and sees it.
        auto server = keyOf(rw, "server");
        ASSERT_TRUE(server);
        EXPECT_EQ(server->getKey().getPrivateKeyInfo(), fx().server.privateKeyInfo);
        server->setTrusted(true);
        // The same item serves as the old and the new one, as only its trust changes. The result,
        // 1, is the number of items updated.
        EXPECT_EQ(e->getDataStore()->updateItem(*server, *server), 1);
        // The entry this pointer comes from is a temporary, but the registry keeps the store until
        // ro is closed at the end of the test.
        ZEPDataStore* roStore = entryOf(ro)->getDataStore().get();
        // ro was opened before the update, so the change made through the other handle must reach
        // a store that is already open.
        EXPECT_TRUE(keyOf(ro, "server")->isTrusted());
        EXPECT_EQ(zepkmtest::errorOf([&] { roStore->updateItem(*server, *server); }), ZEPDB_ERR_WRITE);
    }
    EXPECT_EQ(KMQAX_CloseKeyDb(rw), 0);
    // A closed handle acts like one that never existed: closing fails, the lookup gives null and
    // the type is KMKEYSTORE_NONE. Handle 0 gives the same answers.
    EXPECT_EQ(KMQAX_CloseKeyDb(rw), ZEPKM_ERR_INVALID_DB_HANDLE) << "closing twice";
    EXPECT_EQ(entryOf(rw).get(), nullptr);
    EXPECT_EQ(KMQAX_GetKeystoreType(rw), KMKEYSTORE_NONE);
    EXPECT_EQ(KMQAX_CloseKeyDb(0), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(KMQAX_GetKeystoreType(0), KMKEYSTORE_NONE);
    EXPECT_EQ(KMQAX_CloseKeyDb(ro), 0);
}

TEST_F(KeyDbOpen, PasswordExpiry) {
    TempDir dir;
    const time_t past = zep_time(nullptr) - 60;
    const std::string expired = makeDb(dir, "pw", past, "expired");
    const std::string never = makeDb(dir, "pw", 0, "never");
    ZEPKM_DB_HANDLE h = 0;
    // The third argument asks for the expiry check. With 1 the expired password is refused; with
    // 0, further down, the same file opens and its entry still records the past time.
    EXPECT_EQ(KMQAX_OpenKeyDb(expired.c_str(), "pw", 1, "rw", &h), ZEPKM_ERR_PASSWORD_EXPIRATION_TIME);
    EXPECT_EQ(h, 0u) << "no handle for an expired password";
    ASSERT_EQ(KMQAX_OpenKeyDb(expired.c_str(), "pw", 0, "rw", &h), 0);
    EXPECT_EQ(entryOf(h)->getPwdExpireTime(), past);
    KMQAX_CloseKeyDb(h);
    ASSERT_EQ(KMQAX_OpenKeyDb(never.c_str(), "pw", 1, "rw", &h), 0);
    EXPECT_EQ(entryOf(h)->getPwdExpireTime(), 0);
    KMQAX_CloseKeyDb(h);

    // The in-memory form always checks.
    const ZEPString image = inMemoryDb("pw", past);
    // h still holds the number of the handle just closed, so without this reset the check for 0
    // below would fail.
    h = 0;
    EXPECT_EQ(KMQAX_OpenKeyDb(bytesOf(image), image.size(), "pw", "ro", &h), ZEPKM_ERR_PASSWORD_EXPIRATION_TIME);
    EXPECT_EQ(h, 0u);
}

TEST_F(KeyDbOpen, InMemoryStoreKeepsItsBytesInTheEntry) {
    ZEPString image = inMemoryDb("pw");
    ZEPKM_DB_HANDLE h = 0;
    ASSERT_EQ(KMQAX_OpenKeyDb(bytesOf(image), image.size(), "pw", "rw", &h), 0);
    DB_List::Item e = entryOf(h);
    EXPECT_EQ(e->getKind(), KMDB_KIND_KEYDB);
    ASSERT_TRUE(e->getSharedString().get());
    EXPECT_EQ(*e->getSharedString(), image);
    // The flip does two jobs: here it shows that the entry does not share the caller's bytes, and
    // at the end of the test it provides a damaged image.
    image[0] ^= 1;  // the entry has its own copy
    EXPECT_NE(*e->getSharedString(), image);
    EXPECT_EQ(KMQAX_GetKeystoreType(h), KMKEYSTORE_KEYDB_STRONG);

    e->getDataStore()->insertItem(ZEPCertItem(fx().server.certificate, TestLabel("added")));
    // A reference into the entry's string, which the insert just rewrote. e keeps the entry alive
    // while it is in use.
    const ZEPString& now = *e->getSharedString();
    ZEPKM_DB_HANDLE again = 0;
    // Opening the rewritten bytes as a second database shows that they are complete while the
    // first is still open.
    ASSERT_EQ(KMQAX_OpenKeyDb(bytesOf(now), now.size(), "pw", "ro", &again), 0);
    EXPECT_TRUE(entryOf(again)->getDataStore()->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("added")));
    KMQAX_CloseKeyDb(again);

    // image still has its first byte changed, so the right password leads to
    // ZEPKM_ERR_DATABASE_CORRUPTION.
    EXPECT_EQ(KMQAX_OpenKeyDb(bytesOf(image), image.size(), "pw", "rw", &again), ZEPKM_ERR_DATABASE_CORRUPTION);
    KMQAX_CloseKeyDb(h);
}

TEST_F(KeyDbOpen, DamagedFilesGiveTheirCodes) {
    TempDir dir;
    const std::string path = makeDb(dir, "pw");
    // Cuts off the four characters of ".kdb" to name the companions: "keys.kdb" gives "keys.rdb"
    // and "keys.crl".
    const std::string base = path.substr(0, path.size() - 4);
    const std::string files[] = {path, base + ".rdb", base + ".crl"};
    std::string original[3];
    // Taken before the request is deleted. Put back singly later, these copies are intact files
    // that no longer match the other two.
    for (int i = 0; i < 3; ++i) original[i] = readFile(files[i]);
    // An older copy of the request table, made by a change.
    {
        ZEPKM_DB_HANDLE h = 0;
        ASSERT_EQ(KMQAX_OpenKeyDb(path.c_str(), "pw", 1, "rw", &h), 0);
        auto request = entryOf(h)->getDataStore()->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("pending"));
        ASSERT_EQ(entryOf(h)->getDataStore()->deleteItem(*request), 1);
        KMQAX_CloseKeyDb(h);
    }
    // The state after the deletion. It is the one each file is restored to before the next is
    // damaged.
    std::string current[3];
    for (int i = 0; i < 3; ++i) current[i] = readFile(files[i]);

    // Opens read-only with the right password, so the damage alone decides the code. A handle that
    // does come back is closed, or the many opens would pile up in the registry.
    auto openCode = [&] {
        ZEPKM_DB_HANDLE h = 0;
        int rc = KMQAX_OpenKeyDb(path.c_str(), "pw", 1, "ro", &h);
        if (h) KMQAX_CloseKeyDb(h);
        return rc;
    };
    ASSERT_EQ(openCode(), 0);
    for (int f = 0; f < 3; ++f) {
        // The offset moves byte by byte up to 220 and then in steps of 97: 219, 220, 317, 414 and
        // so on. That covers the start fully and keeps the number of opens bearable.
        const std::string& bytes = current[f];
        // Every byte of the headers, and spots through the body and trailer.
        for (size_t at = 0; at < bytes.size(); at += at < 220 ? 1 : 97) {
            // A fresh copy for each offset, so the file has exactly one wrong bit: 0x20 flips a
            // single one.
            std::string damaged = bytes;
            damaged[at] ^= 0x20;
            writeFile(files[f], damaged);
            EXPECT_EQ(openCode(), ZEPKM_ERR_DATABASE_CORRUPTION) << files[f] << " byte " << at;
        }
        // A file of 1000 bytes would be cut to 0, 100, 500 and 999. Even the loss of the last byte
        // must be noticed.
        for (size_t keep : {size_t(0), size_t(100), bytes.size() / 2, bytes.size() - 1}) {
            writeFile(files[f], bytes.substr(0, keep));
            EXPECT_EQ(openCode(), ZEPKM_ERR_DATABASE_CORRUPTION) << files[f] << " cut to " << keep;
        }
        writeFile(files[f], original[f]);  // the older copy
        // An older .kdb or .rdb beside newer files counts as corruption although it is undamaged
        // in itself, so the files are checked against each other. The .crl, index 2, may be put
        // back, since the deletion concerned a request.
        EXPECT_EQ(openCode(), f == 2 ? 0 : ZEPKM_ERR_DATABASE_CORRUPTION) << files[f] << " rolled back";
        writeFile(files[f], bytes);
    }
    // With the files restored the database opens again, so the earlier failures came from the
    // damage and left nothing behind.
    EXPECT_EQ(openCode(), 0);
    // The .kdb is still there, so the answer is corruption, not ZEPKM_ERR_KEYDB_NOT_EXIST.
    unlink((base + ".rdb").c_str());
    EXPECT_EQ(openCode(), ZEPKM_ERR_DATABASE_CORRUPTION) << "a missing companion";
}

TEST_F(KeyDbOpen, NoStoreComingBackGivesAnExportedCode) {
    // Openers of the PKCS #12 service that hand back no store.
    KMQAX_WirePKCS12Stores();
    // The openers are shared by the whole process. They are saved here and put back before any
    // result is checked, so later tests get the real ones.
    const ZEPUtility::PKCS12Openers wired = ZEPUtility::getPKCS12Openers();
    ZEPUtility::PKCS12Openers empty;
    // An empty pointer without an exception is the case under test: the caller gets neither a
    // store nor an error to translate.
    empty.file = [](const ZEPDBConnectInfo::FILE&) { return std::unique_ptr<ZEPDataStore>(); };
    empty.memory = [](const ZEPPasswordEncryptor&, const ZEPSharedPtr<ZEPString>&, bool, bool) {
        return std::unique_ptr<ZEPDataStore>();
    };
    ZEPUtility::setPKCS12Openers(empty);
    TempDir dir;
    const std::string path = dir.file("other.p12");
    // The content is not a key database, which is what sends the open on to the PKCS #12 openers.
    writeFile(path, "not a key table");
    const unsigned char bytes[] = "not a key table either";
    ZEPKM_DB_HANDLE h = 0;
    // Three ways in meet the same empty result: a file, bytes in memory and the exported function.
    // The codes are kept and compared once the openers are back.
    const int fromFile = KMQAX_OpenKeyDb(path.c_str(), "pw", 1, "rw", &h);
    const int fromBytes = KMQAX_OpenKeyDb(bytes, sizeof bytes, "pw", "rw", &h);
    const int fromExport = ZEPKM_OpenKeyDb2(path.c_str(), "pw", &h);
    ZEPUtility::setPKCS12Openers(wired);
    EXPECT_EQ(fromFile, ZEPKM_ERR_DATABASE_OPEN);
    EXPECT_EQ(fromBytes, ZEPKM_ERR_DATABASE_OPEN);
    EXPECT_EQ(fromExport, ZEPKM_ERR_DATABASE_OPEN);
    EXPECT_EQ(h, 0u);
}

TEST_F(KeyDbOpen, ABusyDatabaseIsTriedOnceMoreAfterASecond) {
    TempDir dir;
    const std::string path = makeDb(dir, "pw");
    // Has a child process take the exclusive lock on the file for the given time, and returns once
    // the lock is held. The caller must wait for the child it gets back.
    auto holdFor = [&](int milliseconds) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        // The child leaves through _exit, so it does not run the test program's cleanup. Its end
        // closes the descriptor and with that frees the lock.
        if (child == 0) {
            int fd = ::open(path.c_str(), O_RDONLY);
            ::flock(fd, LOCK_EX);
            // Sent after flock has returned, so the byte tells the parent that the lock is held.
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            ::usleep(useconds_t(milliseconds) * 1000);
            ::_exit(0);
        }
        char c;
        // Blocks until the child reports. Without it the open could run before the lock is taken
        // and succeed at once.
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        return child;
    };
    // Gives the code through its argument and the elapsed time in seconds, measured on the steady
    // clock so that a change of the system time cannot distort it.
    auto timedOpen = [&](int& code) {
        ZEPKM_DB_HANDLE h = 0;
        auto start = Clock::now();
        code = KMQAX_OpenKeyDb(path.c_str(), "pw", 1, "ro", &h);
        if (h) KMQAX_CloseKeyDb(h);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Busy for the first attempt only: it opens after one pause.
    pid_t child = holdFor(ZEPDB_LOCK_WAIT_MS + 500);
    // The lock outlasts the first wait by 500 ms and is gone when the second attempt comes. With a
    // wait of 2000 ms, the first attempt gives up at 2000, the lock ends near 2500 and the retry
    // starts near 3000.
    int code = -1;
    double seconds = timedOpen(code);
    EXPECT_EQ(code, 0);
    EXPECT_GT(seconds, 2.4);
    ::waitpid(child, nullptr, 0);
    // Busy on both attempts: 155 after exactly one pause.
    child = holdFor(2 * ZEPDB_LOCK_WAIT_MS + 2500);
    // The lock now outlasts both attempts. With waits of 2 s and a pause of 1 s they take about 2
    // + 1 + 2 = 5 s, inside the bounds below, while another pause and wait would bring it to 8 s.
    seconds = timedOpen(code);
    EXPECT_EQ(code, ZEPKM_ERR_DATABASE_BUSY);
    EXPECT_GT(seconds, 4.8);
    EXPECT_LT(seconds, 6.5);
    ::waitpid(child, nullptr, 0);
}

TEST_F(KeyDbOpen, KeystoreTypes) {
    TempDir dir;
    const std::string path = makeDb(dir, "pw");
    ZEPKM_DB_HANDLE keyDb = 0;
    ASSERT_EQ(KMQAX_OpenKeyDb(path.c_str(), "pw", 1, "rw", &keyDb), 0);
    EXPECT_EQ(KMQAX_GetKeystoreType(keyDb), KMKEYSTORE_KEYDB_STRONG);
    EXPECT_EQ(getKeystoreType(nullptr), KMKEYSTORE_NONE);
    KMQAX_CloseKeyDb(keyDb);

    // Stores of other classes, told by their names.
    class Named : public zepkmtest::MemoryDataStore {
    public:
        // Keeps the bare pointer, so the name must outlive the store; the string literals used
        // here do.
        explicit Named(const char* name) : m_name(name) {}
        ZEPString getInstanceName() const override { return m_name; }
        const char* m_name;
    };
    Named token("ZEPSlotDataStore"), p12("ZEPP12DataStore"), nodup("ZEPDataStore_nodupCerts");
    // Here the store is given the unique_ptr and so owns its manager, where makeDb passes a bare
    // pointer and keeps the ownership itself.
    ZEPDBDataStore keyDbStore(std::unique_ptr<ZEPDBManager>(ZEPDBManager::connectDB(
                                  fileConnection(path, "pw", false, true))),
                              password("pw"), false);
    EXPECT_EQ(getKeystoreType(&token), KMKEYSTORE_OTHER);
    EXPECT_EQ(getKeystoreType(&p12), KMKEYSTORE_PKCS12_STRONG) << "no PKCS #12 access registered";
    EXPECT_EQ(getKeystoreType(&nodup), KMKEYSTORE_PKCS12_STRONG);
    EXPECT_EQ(getKeystoreType(&keyDbStore), KMKEYSTORE_KEYDB_STRONG);

    // Static, so the lambdas can read them without capturing anything, and the test can change the
    // answers after the access is registered.
    static int format = 98;
    static const ZEPDataStore* inner = nullptr;
    KMPKCS12StoreAccess access;
    access.formatCode = [](const ZEPDataStore&) { return format; };
    access.wrapped = [](const ZEPDataStore&) { return inner; };
    // The access is shared by the whole process, so the earlier one is kept and set again at the
    // end of the test.
    const KMPKCS12StoreAccess before = KMQAX_GetPKCS12StoreAccess();
    KMQAX_SetPKCS12StoreAccess(access);
    // Makes p12 the store found inside nodup. formatCode ignores its argument, so both stores
    // follow format: 98 makes them KMKEYSTORE_OTHER, and 9 makes them KMKEYSTORE_PKCS12_STRONG.
    inner = &p12;
    EXPECT_EQ(getKeystoreType(&p12), KMKEYSTORE_OTHER);
    EXPECT_EQ(getKeystoreType(&nodup), KMKEYSTORE_OTHER) << "typed by the store it wraps";
    format = 9;
    EXPECT_EQ(getKeystoreType(&p12), KMKEYSTORE_PKCS12_STRONG);
    EXPECT_EQ(getKeystoreType(&nodup), KMKEYSTORE_PKCS12_STRONG);

    // A store of yet another class, registered directly under KMDB_KIND_OTHER, shows the type
    // query on a handle that no open produced.
    std::unique_ptr<ZEPDataStore> other = std::make_unique<zepkmtest::MemoryDataStore>();
    ZEPKM_DB_HANDLE h = 0;
    ASSERT_EQ(DBList_add(KMDB_KIND_OTHER, other, &h, ZEPSharedPtr<ZEPString>()), 0);
    EXPECT_EQ(KMQAX_GetKeystoreType(h), KMKEYSTORE_OTHER);
    KMQAX_CloseKeyDb(h);
    KMQAX_SetPKCS12StoreAccess(before);
}

TEST_F(KeyDbOpen, PasswordNeedAndExpiryQueries) {
    TempDir dir;
    const std::string protectedDb = makeDb(dir, "pw", 0, "protected");
    const std::string openDb = makeDb(dir, "", 0, "open");
    const std::string expiredOpenDb = makeDb(dir, "", zep_time(nullptr) - 5, "expired");
    const std::string missing = dir.file("missing.kdb");
    bool required = false;
    EXPECT_EQ(KMQAX_IsPasswordRequiredKeyDb(nullptr, &required), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(KMQAX_IsPasswordRequiredKeyDb(protectedDb.c_str(), nullptr), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(KMQAX_IsPasswordRequiredKeyDb(missing.c_str(), &required), ZEPKM_ERR_KEYDB_NOT_EXIST);
    struct Case {
        const std::string* file;
        bool required;
    } cases[] = {{&protectedDb, true}, {&openDb, false}, {&expiredOpenDb, true}};
    // A database under the empty password needs none, so "open" answers false. Once that password
    // has expired the answer is true, although the empty password can still read the expiry below.
    for (const Case& c : cases) {
        // Set to the opposite of the expected answer, so a call that returns 0 without writing its
        // result is caught.
        required = !c.required;
        EXPECT_EQ(KMQAX_IsPasswordRequiredKeyDb(c.file->c_str(), &required), 0);
        EXPECT_EQ(required, c.required) << *c.file;
    }

    // Starts at 1 so that the 0 expected after the successful call must have been written by it.
    time_t t = 1;
    EXPECT_EQ(KMQAX_GetKeyDbPwdExpireTime(protectedDb.c_str(), "pw", nullptr), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(KMQAX_GetKeyDbPwdExpireTime(missing.c_str(), "pw", &t), ZEPKM_ERR_KEYDB_NOT_EXIST);
    EXPECT_EQ(KMQAX_GetKeyDbPwdExpireTime(protectedDb.c_str(), "wrong", &t), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(KMQAX_GetKeyDbPwdExpireTime(protectedDb.c_str(), "pw", &t), 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(KMQAX_GetKeyDbPwdExpireTime(expiredOpenDb.c_str(), "", &t), 0) << "an expired database still answers";
    // Together the two bounds say that the answer is a real time in the past, and neither the 0 of
    // no expiry nor the current time.
    EXPECT_LT(t, zep_time(nullptr));
    EXPECT_GT(t, 0);
}

TEST_F(KeyDbOpen, ChangePasswordOfADatabaseWithKeys) {
    TempDir dir;
    const std::string path = makeDb(dir, "old password", zep_time(nullptr) - 5);
    // None of these refusals may change the database, or the change with the right password below
    // would fail. A null new password is a missing argument and an empty one a bad new password,
    // while a null old password counts as a wrong one.
    EXPECT_EQ(KMQAX_ChangeKeyDbPwd(path.c_str(), "old password", nullptr, 0), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(KMQAX_ChangeKeyDbPwd(path.c_str(), "old password", "", 0), ZEPKM_ERR_NEW_PASSWORD);
    EXPECT_EQ(KMQAX_ChangeKeyDbPwd(path.c_str(), "wrong", "new password", 0), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(KMQAX_ChangeKeyDbPwd(path.c_str(), nullptr, "new password", 0), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(KMQAX_ChangeKeyDbPwd(dir.file("missing.kdb").c_str(), "x", "y", 0), ZEPKM_ERR_KEYDB_NOT_EXIST);

    // An expired password can be changed; the new expiry is recorded.
    const time_t expiry = zep_time(nullptr) + 86400;
    ASSERT_EQ(KMQAX_ChangeKeyDbPwd(path.c_str(), "old password", "new password", expiry), 0);
    ZEPKM_DB_HANDLE h = 0;
    EXPECT_EQ(KMQAX_OpenKeyDb(path.c_str(), "old password", 1, "ro", &h), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    // Opened with the expiry check on: the old expiry had passed, so this succeeds only if the new
    // one, a day ahead, took its place.
    ASSERT_EQ(KMQAX_OpenKeyDb(path.c_str(), "new password", 1, "ro", &h), 0);
    EXPECT_EQ(entryOf(h)->getPwdExpireTime(), expiry);

    auto server = keyOf(h, "server");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->getKey().getPrivateKeyInfo(), fx().server.privateKeyInfo);
    // Takes the key in its encrypted form, so both passwords can be tried on the key itself, apart
    // from the database around it.
    ZEPASNEncryptedPrivateKeyInfo epki;
    server->getEncKeyInfo(epki);
    const ZEPBuffer epkiDer = ZEPASNUtility::getDEREncoding(epki);
    int error = 0;
    decryptKey(epkiDer, "old password", &error);
    EXPECT_EQ(error, ZEPKRY_ERR_PASSWORD) << "the old password no longer opens the key";
    EXPECT_EQ(decryptKey(epkiDer, "new password"), fx().server.privateKeyInfo);
    // The key kept with a request lies in another table and must be re-encrypted as well; reading
    // it in the clear through the new password shows that.
    auto request = entryOf(h)->getDataStore()->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("pending"));
    EXPECT_EQ(request->getKey().getPrivateKeyInfo(), fx().pending.privateKeyInfo);
    KMQAX_CloseKeyDb(h);

    bool required = false;
    EXPECT_EQ(KMQAX_IsPasswordRequiredKeyDb(path.c_str(), &required), 0);
    EXPECT_TRUE(required);
    time_t t = 0;
    EXPECT_EQ(KMQAX_GetKeyDbPwdExpireTime(path.c_str(), "new password", &t), 0);
    EXPECT_EQ(t, expiry);
    // A value of 0 removes the expiry.
    ASSERT_EQ(KMQAX_ChangeKeyDbPwd(path.c_str(), "new password", "third", 0), 0);
    // t still holds the earlier expiry, so the 0 checked next is the database's answer.
    EXPECT_EQ(KMQAX_GetKeyDbPwdExpireTime(path.c_str(), "third", &t), 0);
    EXPECT_EQ(t, 0);
}

namespace {

// A PKCS #12 file of the server's key and certificate, made by the openssl
// command line (extra: "-legacy" for the older format).
std::string pkcs12File(const TempDir& dir, const std::string& name, const std::string& pw,
                       const std::string& extra = "") {
    const Fixture& f = fx();
    writeFile(dir.file(name + ".crt.der"), f.server.certificate.toString());
    writeFile(dir.file(name + ".key.der"), f.server.privateKeyInfo.toString());
    const std::string path = dir.file(name + ".p12");
    // The DER files become PEM and then one PKCS #12 file. The steps are joined by &&, so a
    // failure in any of them makes run return something other than 0. name and pw stand unquoted
    // in the command and must be plain words. The fixed name "server" is the label the tests look
    // the key up by.
    const std::string cmd = "cd '" + dir.path() + "' && openssl x509 -inform DER -in " + name + ".crt.der -out " +
                            name + ".crt.pem && openssl pkcs8 -inform DER -nocrypt -in " + name + ".key.der -out " +
                            name + ".key.pem && openssl pkcs12 -export " + extra + " -in " + name +
                            ".crt.pem -inkey " + name + ".key.pem -name server -passout pass:" + pw + " -out " + path +
                            " 2>/dev/null";
    EXPECT_EQ(zepkmtest::run(cmd), 0) << cmd;
    return path;
}

}  // namespace

TEST_F(KeyDbOpen, PKCS12FilesAndBytes) {
    TempDir dir;
    const std::string strong = pkcs12File(dir, "strong", "pw");
    const std::string legacy = pkcs12File(dir, "legacy", "pw", "-legacy");
    ZEPKM_DB_HANDLE ro = 0, rw = 0;
    ASSERT_EQ(KMQAX_OpenKeyDb(strong.c_str(), "pw", 1, "ro", &ro), 0);
    ASSERT_EQ(KMQAX_OpenKeyDb(strong.c_str(), "pw", 1, "rw", &rw), 0);
    // Both entries are held until the test ends, past the closing of their handles.
    DB_List::Item roEntry = entryOf(ro), rwEntry = entryOf(rw);
    EXPECT_EQ(roEntry->getKind(), KMDB_KIND_OTHER);
    // A PKCS #12 store has no key-database manager, so the entry gives null and expiry 0. Its
    // registry kind is just KMDB_KIND_OTHER; the exact keystore type comes from
    // KMQAX_GetKeystoreType.
    EXPECT_EQ(roEntry->getKeyDb(), nullptr);
    EXPECT_EQ(roEntry->getPwdExpireTime(), 0);
    EXPECT_EQ(roEntry->getDataStore()->getInstanceName(), "ZEPDataStore_nodupCerts") << "read-only: wrapped";
    EXPECT_EQ(rwEntry->getDataStore()->getInstanceName(), "ZEPP12DataStore") << "read-write: unwrapped";
    EXPECT_EQ(KMQAX_GetKeystoreType(ro), KMKEYSTORE_PKCS12_STRONG);
    EXPECT_EQ(KMQAX_GetKeystoreType(rw), KMKEYSTORE_PKCS12_STRONG);
    auto server = keyOf(ro, "server");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->getKey().getPrivateKeyInfo(), fx().server.privateKeyInfo);
    KMQAX_CloseKeyDb(ro);
    KMQAX_CloseKeyDb(rw);

    ASSERT_EQ(KMQAX_OpenKeyDb(legacy.c_str(), "pw", 1, "ro", &ro), 0);
    EXPECT_EQ(KMQAX_GetKeystoreType(ro), KMKEYSTORE_OTHER) << "the older format";
    KMQAX_CloseKeyDb(ro);
    EXPECT_EQ(KMQAX_OpenKeyDb(strong.c_str(), "wrong", 1, "ro", &ro), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);

    // The same bytes in memory.
    const std::string bytes = readFile(strong);
    ASSERT_EQ(KMQAX_OpenKeyDb(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "pw", "rw", &rw), 0);
    EXPECT_EQ(entryOf(rw)->getKind(), KMDB_KIND_OTHER);
    // The entry keeps the PKCS #12 bytes as they were given, just as for an in-memory key
    // database.
    EXPECT_EQ(*entryOf(rw)->getSharedString(), bytes);
    EXPECT_EQ(KMQAX_GetKeystoreType(rw), KMKEYSTORE_PKCS12_STRONG);
    EXPECT_TRUE(keyOf(rw, "server"));
    KMQAX_CloseKeyDb(rw);

    // The password questions: no expiry; a change re-protects the file.
    bool required = false;
    EXPECT_EQ(KMQAX_IsPasswordRequiredKeyDb(strong.c_str(), &required), 0);
    EXPECT_TRUE(required);
    // Starts at 5, so the 0 below must come from the call.
    time_t t = 5;
    EXPECT_EQ(KMQAX_GetKeyDbPwdExpireTime(strong.c_str(), "pw", &t), 0);
    EXPECT_EQ(t, 0);
    // An expiry is passed and accepted, but a PKCS #12 file does not keep it: the last query still
    // answers 0.
    ASSERT_EQ(KMQAX_ChangeKeyDbPwd(strong.c_str(), "pw", "new pw", zep_time(nullptr) + 100), 0);
    EXPECT_EQ(KMQAX_OpenKeyDb(strong.c_str(), "pw", 1, "ro", &ro), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    // The openssl command reads the result, so the rewritten file is still ordinary PKCS #12 under
    // the new password. That password contains a space and is therefore quoted for the shell.
    EXPECT_EQ(zepkmtest::run("openssl pkcs12 -in '" + strong + "' -passin pass:'new pw' -info -noout 2>/dev/null"), 0);
    EXPECT_EQ(KMQAX_GetKeyDbPwdExpireTime(strong.c_str(), "new pw", &t), 0);
    EXPECT_EQ(t, 0);
}
