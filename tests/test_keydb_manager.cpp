// The key-database manager: records of the three tables as ASN.1 objects,
// uniqueness, live clones, password expiry and the password change with
// real encrypted keys.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "keydbfixtures.h"
#include "keydbtestindexer.h"
#include "testsupport.h"
#include "zepasnutility.h"
#include "zepdbmanager.h"
#include "zepsys.h"

using namespace keydbtest;
using zepkmtest::errorOf;
using zepkmtest::TempDir;

namespace {

// Members are built in the order they are declared. ca must stay first: server and client take its
// address as their issuer and crl is made from it, and clientRequest needs client in the same way.
// A member moved above the one it uses would read a credential not yet constructed.
struct Fixture {
    Credential ca = makeCredential("Test CA");
    Credential server = makeCredential("server", &ca);
    Credential client = makeCredential("client", &ca);
    ZEPBuffer clientRequest = makeRequest(client);
    ZEPBuffer crl = makeCrl(ca, 1);
};

// The static local is built on the first call and shared by the tests of this process, so its
// credentials are made once. It is const because a test that changed one would change it for the
// tests after it.
const Fixture& fx() {
    static const Fixture f;
    return f;
}

using Manager = std::unique_ptr<ZEPDBManager>;

// Works on keys.kdb in dir, the name open() also uses, so a create followed by an open on one
// TempDir reaches the same database. A second create in that directory throws ZEPDB_ERR_EXISTS.
// The caller owns the manager; a result that is not kept is destroyed at the end of the statement,
// and the files stay.
Manager create(const TempDir& dir, const std::string& pw = "pw") {
    return Manager(ZEPDBManager::connectDB(fileConnection(dir.file("keys.kdb"), pw, true)));
}

// Connects anew, where clone() starts from a live manager. Tests use it while the first manager is
// still open, to see what a change left for others. A failed connect throws, which is why callers
// expecting an error wrap the call in errorOf.
Manager open(const TempDir& dir, const std::string& pw = "pw", bool readOnly = false) {
    return Manager(ZEPDBManager::connectDB(fileConnection(dir.file("keys.kdb"), pw, false, readOnly)));
}

// An empty epki gives a record with a certificate and no private key. A non-empty one must already
// be encrypted by the caller. Nothing here checks its password against the database's, and
// ChangePasswordStopsAtAKeyOfAnotherPassword relies on that to plant a key under a different one.
void addKey(ZEPDBManager& m, const std::string& label, const ZEPBuffer& cert, const ZEPBuffer& epki = {},
            long flags = 0) {
    ZEPASNKeyRecord r;
    makeKeyRecord(r, label, cert, epki, flags);
    m.addKeyRecord(r);
}

// Stores a certification request with its encrypted key. The request goes to a table of its own,
// so its label does not appear in keyLabels(), although it may not repeat a key's label.
void addPair(ZEPDBManager& m, const std::string& label, const ZEPBuffer& request, const ZEPBuffer& epki) {
    ZEPASNKeyPairRecord r;
    makeKeyPairRecord(r, label, request, epki);
    m.addKeyPairRecord(r);
}

void addCrl(ZEPDBManager& m, const std::string& label, const ZEPBuffer& crl) {
    ZEPASNCRLRecord r;
    makeCrlRecord(r, label, crl);
    m.addCRLRecord(r);
}

// Tests compare the whole vector, so the order in which the iterator yields records matters as
// much as which ones it yields.
std::vector<std::string> keyLabels(ZEPDBManager& m) {
    std::vector<std::string> labels;
    // Both the iterator and the records it yields belong to the caller. The loop ends at the first
    // null record, which makes the unique_ptr in the condition false.
    std::unique_ptr<ZEPDBManager::Iterator> it(m.getKeyRecordIterator());
    while (std::unique_ptr<ZEPASNKeyRecord> r{m.getNextKeyRecord(it.get())}) labels.push_back(labelOf(*r));
    return labels;
}

ZEPBuffer derOf(const ZEPASNObject& o) { return ZEPASNUtility::getDEREncoding(o); }

// Looks in the key table alone and returns null when no record there has the label, so a test must
// assert the result before reading through it. The caller owns the record.
std::unique_ptr<ZEPASNKeyRecord> byLabel(ZEPDBManager& m, const std::string& text) {
    ZEPASNUTF8String label;
    ZEPASNUtility::setUTF8String(label, text.c_str());
    return std::unique_ptr<ZEPASNKeyRecord>(m.getKeyRecord(ZEPDBManager::INDEX_LABEL, label));
}

}  // namespace

TEST(KeyDbManager, RecordsOfTheThreeTablesAndTheirLookups) {
    TempDir dir;
    const Fixture& f = fx();
    {
        Manager m = create(dir);
        // The empty braces leave out the private key; the lookup by issuer and serial below
        // expects a null getEncryptedPrivateKeyInfo() for this record.
        addKey(*m, "ca", f.ca.certificate, {}, ZEPASNKeyRecordFlags::TRUSTED);
        addKey(*m, "server", f.server.certificate, encryptKey(f.server.privateKeyInfo, "pw"),
               ZEPASNKeyRecordFlags::DEFAULT);
        addPair(*m, "pending", f.clientRequest, encryptKey(f.client.privateKeyInfo, "pw"));
        addCrl(*m, "ca crl", f.crl);
    }
    // Everything is read back through a manager opened anew from the files.
    Manager m = open(dir);
    // Four records were added, but the key table lists two: the request and the revocation list
    // live in the other tables.
    EXPECT_EQ(keyLabels(*m), (std::vector<std::string>{"ca", "server"}));
    EXPECT_EQ(m->getFormat(), 6);

    auto server = byLabel(*m, "server");
    ASSERT_TRUE(server);
    EXPECT_EQ(flagsOf(*server), ZEPASNKeyRecordFlags::DEFAULT);
    EXPECT_EQ(derOf(*server->getCertificate()), f.server.certificate);
    ASSERT_TRUE(server->getEncryptedPrivateKeyInfo());
    // The key is compared after decryption, so the check covers both that the stored form is
    // intact and that "pw" still opens it.
    EXPECT_EQ(decryptKey(derOf(*server->getEncryptedPrivateKeyInfo()), "pw"), f.server.privateKeyInfo);

    // The two remaining indexes are searched with values taken from the decoded certificate: its
    // issuer with its serial number, then its unsigned part. Both must lead to the record labelled
    // "ca".
    ZEPASNx509Certificate caCert;
    ZEPASNUtility::setDEREncoding(f.ca.certificate, caCert);
    ZEPASNIssuerAndSerialNumber ias;
    ZEPASNUtility::getIssuerAndSerialNumber(caCert.tbsCertificate.issuer, caCert.tbsCertificate.serialNumber, ias);
    std::unique_ptr<ZEPASNKeyRecord> byIas(m->getKeyRecord(ZEPDBManager::INDEX_ISSUER_AND_SERIAL, ias));
    ASSERT_TRUE(byIas);
    EXPECT_EQ(labelOf(*byIas), "ca");
    EXPECT_EQ(byIas->getEncryptedPrivateKeyInfo(), nullptr);
    std::unique_ptr<ZEPASNKeyRecord> byTbs(
        m->getKeyRecord(ZEPDBManager::INDEX_UNSIGNED_CERTIFICATE, caCert.tbsCertificate));
    ASSERT_TRUE(byTbs);
    EXPECT_EQ(labelOf(*byTbs), "ca");
    EXPECT_EQ(byLabel(*m, "pending"), nullptr) << "a request label names no key record";
    EXPECT_EQ(byLabel(*m, "missing"), nullptr);
    ZEPASNUTF8String label;
    // An index number the key table does not serve is an error, unlike a label that is merely
    // absent, which gives null. The delete frees the record if the call returns one after all.
    EXPECT_EQ(errorOf([&] { delete m->getKeyRecord(2, label); }), ZEP_ERR_BAD_ARGUMENT);

    std::unique_ptr<ZEPASNKeyPairRecord> pair(m->getKeyPairRecord("pending"));
    ASSERT_TRUE(pair && pair->getKeyPair());
    EXPECT_EQ(derOf(pair->getKeyPair()->certificationRequest), f.clientRequest);
    std::unique_ptr<ZEPASNCRLRecord> crl(m->getCRLRecord("ca crl"));
    ASSERT_TRUE(crl);
    EXPECT_EQ(derOf(crl->crl), f.crl);

    // Deleting a request by label reports through its result: true when a record went, false when
    // none was there. deleteKeyRecord differs and throws ZEPDB_ERR_RECORD_NOT_FOUND for an absent
    // record.
    EXPECT_TRUE(m->deleteKeyPairRecord("pending"));
    EXPECT_FALSE(m->deleteKeyPairRecord("pending"));
    EXPECT_TRUE(m->deleteCRLRecord("ca crl"));
    EXPECT_EQ(std::unique_ptr<ZEPASNCRLRecord>(m->getCRLRecord("ca crl")), nullptr);
}

TEST(KeyDbManager, UniquenessIsEnforcedOnAddAndUpdate) {
    TempDir dir;
    const Fixture& f = fx();
    Manager m = create(dir);
    addKey(*m, "server", f.server.certificate, encryptKey(f.server.privateKeyInfo, "pw"));
    addPair(*m, "pending", f.clientRequest, encryptKey(f.client.privateKeyInfo, "pw"));
    addCrl(*m, "crl", f.crl);

    const Credential other = makeCredential("other", &f.ca);
    // The certificate belongs to another key and name but carries the server's serial under the
    // same CA. Its unsigned part is therefore new, and the issuer and serial alone collide.
    const ZEPBuffer sameSerial = renewCertificate(other, &f.ca, f.server.serial);
    // add holds the call back until errorOf runs it and catches what it throws. The lambdas
    // capture the test's locals by reference, so they must run before the test returns.
    struct Case {
        const char* what;
        std::function<void()> add;
        int error;
    };
    // The cases bring fresh labels or certificates where they can, so that the intended rule is
    // the one broken. Adding the server's certificate again breaks two at once, its unsigned part
    // and its issuer and serial; the expected code fixes that the unsigned certificate is the one
    // reported.
    const std::vector<Case> cases = {
        {"label taken in the key table", [&] { addKey(*m, "server", other.certificate); }, ZEPDB_ERR_DUP_LABEL},
        {"key label taken by a request", [&] { addKey(*m, "pending", other.certificate); }, ZEPDB_ERR_DUP_LABEL},
        {"request label taken by a key",
         [&] { addPair(*m, "server", makeRequest(other), encryptKey(other.privateKeyInfo, "pw")); },
         ZEPDB_ERR_DUP_LABEL},
        {"the same certificate again", [&] { addKey(*m, "copy", f.server.certificate); },
         ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE},
        {"another certificate with the same issuer and serial", [&] { addKey(*m, "clash", sameSerial); },
         ZEPDB_ERR_DUP_ISSUER_AND_SERIAL},
        {"the same revocation list again", [&] { addCrl(*m, "crl 2", f.crl); }, ZEPDB_ERR_DUP_UNSIGNED_CRL},
        {"revocation-list label taken", [&] { addCrl(*m, "crl", makeCrl(f.ca, 2)); }, ZEPDB_ERR_DUP_LABEL},
    };
    // The cases run in turn on one database. A refused add that still left its record behind would
    // show up in the label list compared further down.
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.add), c.error) << c.what;

    // The public key is not unique: a renewal sits beside the old certificate;
    // a revocation list may share a key's label.
    addKey(*m, "server renewed", renewCertificate(f.server, &f.ca), encryptKey(f.server.privateKeyInfo, "pw"));
    // The number 3 makes a list different from the stored one, made with 1. With the same list the
    // add would fail as a duplicate, whatever its label.
    addCrl(*m, "server", makeCrl(f.ca, 3));
    EXPECT_EQ(keyLabels(*m), (std::vector<std::string>{"server", "server renewed"}));

    // A record of the wrong kind for its table is refused.
    ZEPASNKeyPairRecord certInRequests;
    // makeKeyRecord accepts a key pair record too, so the C++ type does not keep a certificate out
    // of the request table. The manager has to look at the content when the record is added.
    makeKeyRecord(certInRequests, "wrong", other.certificate, {});
    EXPECT_EQ(errorOf([&] { m->addKeyPairRecord(certInRequests); }), ZEP_ERR_BAD_ARGUMENT);
    ZEPASNKeyRecord requestInKeys;
    makeKeyPairRecord(requestInKeys, "wrong", makeRequest(other), encryptKey(other.privateKeyInfo, "pw"));
    EXPECT_EQ(errorOf([&] { m->addKeyRecord(requestInKeys); }), ZEP_ERR_BAD_ARGUMENT);

    // An update may not take another record's label or certificate.
    auto renewed = byLabel(*m, "server renewed");
    // The label picks "server renewed" as the record to update, while the certificate is the one
    // stored under "server". Accepting it would leave two records with one certificate.
    ZEPASNKeyRecord stolen;
    makeKeyRecord(stolen, "server renewed", f.server.certificate, {});
    EXPECT_EQ(errorOf([&] { m->updateKeyRecord(0, stolen); }), ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE);
    EXPECT_EQ(derOf(*byLabel(*m, "server renewed")), derOf(*renewed)) << "a refused update changes nothing";
}

TEST(KeyDbManager, UpdateAndDeleteFindTheStoredRecord) {
    TempDir dir;
    const Fixture& f = fx();
    Manager m = create(dir);
    addKey(*m, "ca", f.ca.certificate);
    addKey(*m, "", f.server.certificate);  // no label: found by its certificate

    // Label and certificate equal the stored ones and the flags alone differ, so the update must
    // replace the record instead of refusing it as a duplicate of itself.
    ZEPASNKeyRecord trusted;
    makeKeyRecord(trusted, "ca", f.ca.certificate, {}, ZEPASNKeyRecordFlags::TRUSTED);
    m->updateKeyRecord(0, trusted);
    // Read through a second manager while m is still open, so the new flags must have left m's own
    // memory.
    EXPECT_EQ(flagsOf(*byLabel(*open(dir), "ca")), ZEPASNKeyRecordFlags::TRUSTED);

    ZEPASNKeyRecord unlabelled;
    makeKeyRecord(unlabelled, "", f.server.certificate, {}, ZEPASNKeyRecordFlags::TRUSTED);
    m->updateKeyRecord(0, unlabelled);
    ZEPASNx509Certificate serverCert;
    ZEPASNUtility::setDEREncoding(f.server.certificate, serverCert);
    // An empty label is no use for a lookup, so the record is fetched by its unsigned certificate.
    std::unique_ptr<ZEPASNKeyRecord> found(
        m->getKeyRecord(ZEPDBManager::INDEX_UNSIGNED_CERTIFICATE, serverCert.tbsCertificate));
    ASSERT_TRUE(found);
    EXPECT_EQ(flagsOf(*found), ZEPASNKeyRecordFlags::TRUSTED);

    // Neither this label nor this certificate is stored, so both ways of finding a record fail,
    // and update and delete must throw without adding anything.
    ZEPASNKeyRecord unknown;
    makeKeyRecord(unknown, "unknown", f.client.certificate, {});
    EXPECT_EQ(errorOf([&] { m->updateKeyRecord(0, unknown); }), ZEPDB_ERR_RECORD_NOT_FOUND);
    EXPECT_EQ(errorOf([&] { m->deleteKeyRecord(unknown); }), ZEPDB_ERR_RECORD_NOT_FOUND);

    // These are the test's own objects, not records read from the database: a delete matches on
    // what the record holds. The unlabelled one is again found by its certificate.
    m->deleteKeyRecord(trusted);
    m->deleteKeyRecord(unlabelled);
    EXPECT_TRUE(keyLabels(*m).empty());
    EXPECT_TRUE(keyLabels(*open(dir)).empty());
}

TEST(KeyDbManager, ClonesAndOtherManagersSeeOneLiveDatabase) {
    TempDir dir;
    const Fixture& f = fx();
    Manager m = create(dir);
    Manager clone(m->clone());
    // Opened before any record exists. The records it lists below were added later through m, so a
    // manager does not stay with the contents it saw when it was opened.
    Manager other = open(dir);
    addKey(*m, "ca", f.ca.certificate);
    EXPECT_EQ(keyLabels(*clone), (std::vector<std::string>{"ca"}));
    EXPECT_EQ(keyLabels(*other), (std::vector<std::string>{"ca"}));
    addKey(*clone, "server", f.server.certificate);
    EXPECT_EQ(keyLabels(*m), (std::vector<std::string>{"ca", "server"}));

    // An iterator stays valid while the table changes.
    std::unique_ptr<ZEPDBManager::Iterator> it(m->getKeyRecordIterator());
    // Reads and drops "ca", which leaves the iterator standing before "server". That record is
    // then deleted and "client" added through another manager, so the next read must give "client"
    // and the one after it null.
    delete m->getNextKeyRecord(it.get());
    other->deleteKeyRecord(*byLabel(*other, "server"));
    addKey(*other, "client", f.client.certificate);
    std::unique_ptr<ZEPASNKeyRecord> next(m->getNextKeyRecord(it.get()));
    ASSERT_TRUE(next);
    EXPECT_EQ(labelOf(*next), "client");
    EXPECT_EQ(m->getNextKeyRecord(it.get()), nullptr);
    // An iterator of the request table handed to the key reader is a caller's error and throws;
    // null would look like the end of the table.
    std::unique_ptr<ZEPDBManager::Iterator> requests(m->getKeyPairRecordIterator());
    EXPECT_EQ(errorOf([&] { delete m->getNextKeyRecord(requests.get()); }), ZEP_ERR_BAD_ARGUMENT);

    // Read-only managers refuse every change.
    Manager ro = open(dir, "pw", true);
    EXPECT_TRUE(ro->isReadOnly());
    // The certificate is new and its label free, so the refusal can come from the access mode
    // alone. Reading still works, as the label list below shows.
    EXPECT_EQ(errorOf([&] { addKey(*ro, "x", makeCredential("x").certificate); }), ZEPDB_ERR_WRITE);
    EXPECT_EQ(errorOf([&] { ro->setPasswordExpireTime(100); }), ZEPDB_ERR_WRITE);
    EXPECT_EQ(keyLabels(*ro), (std::vector<std::string>{"ca", "client"}));
}

TEST(KeyDbManager, ThreadsAddingThroughClonesLoseNothing) {
    TempDir dir;
    Manager m = create(dir);
    constexpr int kThreads = 8, kEach = 6;
    // The credentials are made before the threads start, so the threads do little but add, and
    // they only read this vector. Labels run from "t0-0" to "t7-5" without a repeat, so no add may
    // fail as a duplicate.
    std::vector<std::vector<Credential>> creds(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            creds[t].push_back(makeCredential("t" + std::to_string(t) + "-" + std::to_string(i)));
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads start; the
    // rest is by reference and must outlive the joins.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread adds through a clone of its own. An exception leaving the thread body
            // would end the process, so a failing add cannot pass unnoticed.
            Manager mine(m->clone());
            for (const Credential& c : creds[t]) addKey(*mine, c.commonName, c.certificate);
        });
    for (auto& t : threads) t.join();
    // 8 threads with 6 records each must give 48. They are counted through a new manager, so an
    // add overwritten by another thread's write would be missing.
    EXPECT_EQ(keyLabels(*open(dir)).size(), size_t(kThreads * kEach));
}

TEST(KeyDbManager, PasswordExpiry) {
    TempDir dir;
    Manager m = create(dir);
    // A new database has expiry 0, which means none: it is not treated as a moment long past.
    EXPECT_EQ(m->getPasswordExpireTime(), 0);
    EXPECT_EQ(m->isPasswordExpired(), 0);
    // The offsets, 10 seconds back and an hour ahead, keep the answers clear of the moment of
    // expiry however slowly the test runs.
    const time_t now = zep_time(nullptr);
    m->setPasswordExpireTime(now - 10);
    EXPECT_EQ(open(dir)->getPasswordExpireTime(), now - 10);
    EXPECT_NE(open(dir)->isPasswordExpired(), 0);
    m->setPasswordExpireTime(now + 3600);
    EXPECT_EQ(open(dir)->isPasswordExpired(), 0);
    m->setPasswordExpireTime(-5);
    EXPECT_EQ(open(dir)->getPasswordExpireTime(), -5) << "recorded as given";
    EXPECT_EQ(open(dir)->isPasswordExpired(), 0) << "a value below 0 is no expiry";
}

TEST(KeyDbManager, ChangePasswordReencryptsEveryKey) {
    TempDir dir;
    const Fixture& f = fx();
    {
        Manager m = create(dir, "old password");
        addKey(*m, "ca", f.ca.certificate, {}, ZEPASNKeyRecordFlags::TRUSTED);
        // The flags value 2 is read back after the change, to show that re-encrypting the key
        // leaves the rest of its record alone.
        addKey(*m, "server", f.server.certificate, encryptKey(f.server.privateKeyInfo, "old password"), 2);
        addPair(*m, "pending", f.clientRequest, encryptKey(f.client.privateKeyInfo, "old password"));
        addCrl(*m, "crl", f.crl);
        // 12345 seconds after the epoch is long past, yet the database still opens below:
        // connectDB does not turn away an expired password. The password change carries the value
        // over unchanged.
        m->setPasswordExpireTime(12345);

        // The wrong old password must leave everything as it was, or the change with the right one
        // just after it would fail.
        EXPECT_EQ(errorOf([&] { m->changePassword(password("wrong"), password("new password")); }),
                  ZEPDB_ERR_PASSWORD);
        m->changePassword(password("old password"), password("new password"));
    }
    EXPECT_EQ(errorOf([&] { open(dir, "old password"); }), ZEPDB_ERR_PASSWORD);
    Manager m = open(dir, "new password");
    EXPECT_EQ(keyLabels(*m), (std::vector<std::string>{"ca", "server"}));
    EXPECT_EQ(m->getPasswordExpireTime(), 12345);

    auto server = byLabel(*m, "server");
    const ZEPBuffer epki = derOf(*server->getEncryptedPrivateKeyInfo());
    EXPECT_EQ(decryptKey(epki, "new password"), f.server.privateKeyInfo);
    // With a third argument decryptKey hands its failure back as a code, which tells a wrong
    // password from other errors.
    int error = 0;
    decryptKey(epki, "old password", &error);
    EXPECT_EQ(error, ZEPKRY_ERR_PASSWORD);
    EXPECT_EQ(flagsOf(*server), 2);
    EXPECT_EQ(derOf(*server->getCertificate()), f.server.certificate);

    std::unique_ptr<ZEPASNKeyPairRecord> pair(m->getKeyPairRecord("pending"));
    EXPECT_EQ(decryptKey(derOf(pair->getKeyPair()->encryptedPrivateKeyInfo), "new password"),
              f.client.privateKeyInfo);
    EXPECT_EQ(derOf(pair->getKeyPair()->certificationRequest), f.clientRequest);
    // The temporary unique_ptr lives until the whole expression ends, so the crl it owns is still
    // there while derOf encodes it.
    EXPECT_EQ(derOf(std::unique_ptr<ZEPASNCRLRecord>(m->getCRLRecord("crl"))->crl), f.crl);
}

TEST(KeyDbManager, ChangePasswordStopsAtAKeyOfAnotherPassword) {
    TempDir dir;
    const Fixture& f = fx();
    Manager m = create(dir, "pw");
    addKey(*m, "server", f.server.certificate, encryptKey(f.server.privateKeyInfo, "pw"));
    // The database itself opens with "pw", so the change gets past that check and fails at this
    // key, with the code of the failed decryption instead of ZEPDB_ERR_PASSWORD. "server" was
    // added first: a change that stored keys one by one would leave it under the new password.
    addKey(*m, "stray", f.client.certificate, encryptKey(f.client.privateKeyInfo, "something else"));
    EXPECT_EQ(errorOf([&] { m->changePassword(password("pw"), password("new")); }), ZEPKRY_ERR_PASSWORD);
    // Nothing changed: the old password still opens it and decrypts the keys.
    Manager again = open(dir, "pw");
    EXPECT_EQ(decryptKey(derOf(*byLabel(*again, "server")->getEncryptedPrivateKeyInfo()), "pw"),
              f.server.privateKeyInfo);
}

TEST(KeyDbManager, InMemoryDatabaseWritesItsBytesBack) {
    const Fixture& f = fx();
    // The string is shared between the test and the database, so what a manager writes can be seen
    // through data without closing anything.
    ZEPSharedPtr<ZEPString> data(new ZEPString());
    ZEPDBConnectInfo::MEMORY info(password("pw"), data, ZEPDBConnectInfo::ACCESS_READ_WRITE, factory());
    info.setIterationCount(kTestIterations);
    Manager m(ZEPDBManager::connectDB(info));
    EXPECT_TRUE(m->isInMemory());
    ASSERT_FALSE(data->empty()) << "a new database's bytes are in the string at once";
    // A copy of the bytes of a database without records, not an empty string. It must be a copy,
    // since *data changes with the next write.
    const ZEPString empty = *data;
    Manager clone(m->clone());
    addKey(*clone, "ca", f.ca.certificate);
    EXPECT_NE(*data, empty);

    // The bytes open as a database of their own, with the same checks as files.
    ZEPSharedPtr<ZEPString> copy(new ZEPString(*data));
    // Reads from copy, so the damage done to it below does not touch the first database. No
    // iteration count is set: creating sets one, opening existing bytes works without it.
    ZEPDBConnectInfo::MEMORY reader(password("pw"), copy, ZEPDBConnectInfo::ACCESS_READ_ONLY, factory());
    Manager r(ZEPDBManager::connectDB(reader));
    EXPECT_EQ(keyLabels(*r), (std::vector<std::string>{"ca"}));
    EXPECT_EQ(errorOf([&] { addKey(*r, "x", f.server.certificate); }), ZEPDB_ERR_WRITE);
    ZEPDBConnectInfo::MEMORY wrong(password("nope"), copy, ZEPDBConnectInfo::ACCESS_READ_ONLY, factory());
    EXPECT_EQ(errorOf([&] { delete ZEPDBManager::connectDB(wrong); }), ZEPDB_ERR_PASSWORD);
    (*copy)[copy->size() / 2] ^= 1;
    // One bit in the middle is flipped, and reader, which shares that string, connects again with
    // the right password. The wrong password had to be tried before this, while the bytes were
    // intact.
    EXPECT_EQ(errorOf([&] { delete ZEPDBManager::connectDB(reader); }), ZEPDB_ERR_DAMAGED);
}

TEST(KeyDbManager, CreatingAndOpeningErrors) {
    TempDir dir;
    create(dir);
    EXPECT_EQ(errorOf([&] { create(dir); }), ZEPDB_ERR_EXISTS);
    EXPECT_EQ(errorOf([&] { open(dir, "wrong"); }), ZEPDB_ERR_PASSWORD);
    EXPECT_EQ(errorOf([&] { delete ZEPDBManager::connectDB(fileConnection(dir.file("none.kdb"), "pw", false)); }),
              ZEPDB_ERR_NOT_EXIST);
    // The connection's name may leave out the extension.
    ZEPDBConnectInfo::FILE bare = fileConnection(dir.file("keys"), "pw", false);
    EXPECT_EQ(bare.getKeyFileName(), dir.file("keys.kdb"));
    EXPECT_EQ(bare.getFileNames().requests, dir.file("keys.rdb"));
    Manager m(ZEPDBManager::connectDB(bare));
    EXPECT_EQ(m->getFormat(), 6);
    ZEPDBConnectInfo::FILE fips = fileConnection(dir.file("fips.kdb"), "pw", true);
    // fips is made just to supply the file name. The FIPS connect type has to be given to the
    // constructor, so the create flag and the test iteration count are then set by hand.
    ZEPDBConnectInfo::FILE fipsCreate(fips.getFileName(), password("pw"), ZEPDBConnectInfo::CONNECT_FIPS_CREATE,
                                      ZEPDBConnectInfo::ACCESS_READ_WRITE, factory());
    fipsCreate.setCreate(true);
    fipsCreate.setIterationCount(kTestIterations);
    EXPECT_TRUE(Manager(ZEPDBManager::connectDB(fipsCreate))->isFIPSCreated());
    EXPECT_FALSE(m->isFIPSCreated());
}
