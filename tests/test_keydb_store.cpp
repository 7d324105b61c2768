// The key database as a data store: items of each kind and their records,
// look-ups, refused writes, updates that keep what others committed
// meanwhile, the request that becomes a key in one commit, the in-memory
// form, and openDataStore.
// ctest-labels: concurrency
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "keydbfixtures.h"
#include "keydbtestindexer.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "zepasnutility.h"
#include "zepdbdatastore.h"
#include "zeputility_keydb.h"

using namespace keydbtest;
using zepkmtest::errorOf;
using zepkmtest::TempDir;
using zepkmtest::TestLabel;

namespace {

// Member order matters: initialisers run in declaration order, and server, client and crl use ca,
// while pendingRequest uses pending. Moving ca or pending below its users would make them read an
// object not yet built.
struct Fixture {
    Credential ca = makeCredential("Store CA");
    Credential server = makeCredential("server", &ca);
    Credential client = makeCredential("client", &ca);
    Credential pending = makeCredential("pending");
    ZEPBuffer pendingRequest = makeRequest(pending);
    ZEPBuffer crl = makeCrl(ca, 7);
};

// The set is built on the first call and shared by later tests in the same process. It is const,
// so one test cannot alter the credentials another relies on.
const Fixture& fx() {
    static const Fixture f;
    return f;
}

using Store = std::unique_ptr<ZEPDBDataStore>;

// The same password opens the connection and is given to the store, which needs it to encrypt
// plain keys. The manager is moved in, so the store owns it. A failed open throws from here, which
// the password tests catch with errorOf.
Store makeStore(const std::string& path, const std::string& pw, bool create, bool readOnly = false) {
    std::unique_ptr<ZEPDBManager> m(ZEPDBManager::connectDB(fileConnection(path, pw, create, readOnly)));
    return std::make_unique<ZEPDBDataStore>(std::move(m), password(pw), true);
}

ZEPKRYKey keyOf(const Credential& c) { return ZEPKRYKey::fromPrivateKeyInfo(c.privateKeyInfo, *factory()); }

ZEPCertItem certItem(const ZEPBuffer& der, const std::string& label, bool trusted = false) {
    ZEPCertItem item(der, TestLabel(label));
    item.setTrusted(trusted);
    return item;
}

// Key and certificate are wrapped under one label, so the two halves of the item agree on the name
// it is looked up by.
ZEPKeyCertItem keyCertItem(const Credential& c, const std::string& label) {
    return ZEPKeyCertItem(ZEPKeyItem(keyOf(c), TestLabel(label)), certItem(c.certificate, label));
}

ZEPKeyCertReqItem requestItem(const Credential& c, const ZEPBuffer& request, const std::string& label) {
    return ZEPKeyCertReqItem(ZEPKeyItem(keyOf(c), TestLabel(label)), request);
}

// Collects labels in the order the iterator yields them. The item type is deduced from the member
// pointer passed as next, so one loop serves certificates, keys with certificates, requests and
// CRLs; it stops at the first null item.
template <class Item>
std::vector<std::string> labels(ZEPDataStore& s, std::unique_ptr<ZEPDataStore::Iterator> it,
                                std::unique_ptr<Item> (ZEPDataStore::*next)(ZEPDataStore::Iterator&)) {
    std::vector<std::string> out;
    // A kind without an iterator yields the same empty list as a kind without items. A test that
    // must tell the two apart has to look at the iterator itself.
    if (!it) return out;
    while (auto item = (s.*next)(*it)) out.push_back(item->getLabelAsString());
    return out;
}

std::vector<std::string> certLabels(ZEPDataStore& s) {
    return labels(s, s.createCertIterator(), &ZEPDataStore::getNextCertItem);
}
std::vector<std::string> keyCertLabels(ZEPDataStore& s) {
    return labels(s, s.createKeyCertIterator(), &ZEPDataStore::getNextKeyCertItem);
}
std::vector<std::string> requestLabels(ZEPDataStore& s) {
    return labels(s, s.createKeyCertReqIterator(), &ZEPDataStore::getNextKeyCertReqItem);
}

// Returns null when no key-certificate item has the label, which is how the tests check for
// absence. Callers that go on to use the item assert it first.
std::unique_ptr<ZEPKeyCertItem> keyCertByLabel(ZEPDataStore& s, const std::string& label) {
    return s.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel(label));
}
std::unique_ptr<ZEPCertItem> certByLabel(ZEPDataStore& s, const std::string& label) {
    return s.getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel(label));
}

ZEPBuffer derOf(const ZEPASNObject& o) { return ZEPASNUtility::getDEREncoding(o); }

// Gives the encrypted key as DER bytes, so a test can decrypt it on its own or compare two reads
// to see whether the stored ciphertext was replaced.
ZEPBuffer encryptedKeyOf(const ZEPKeyCertItem& item) {
    ZEPASNEncryptedPrivateKeyInfo epki;
    item.getEncKeyInfo(epki);
    return derOf(epki);
}

using Vec = std::vector<std::string>;

}  // namespace

TEST(KeyDbStore, ItemsOfEachKindAndTheirKeys) {
    TempDir dir;
    const Fixture& f = fx();
    {
        // The inner block ends this store before the file is opened again, so the checks further
        // down read what reached the file and not what the writing store holds in memory.
        Store s = makeStore(dir.file("k.kdb"), "pw", true);
        EXPECT_EQ(s->getInstanceName(), "ZEPDBDataStore");
        EXPECT_TRUE(s->isKindOf("ZEPDBDataStore"));
        EXPECT_FALSE(s->isKindOf("ZEPP12DataStore"));
        EXPECT_EQ(s->insertItem(certItem(f.ca.certificate, "ca", true)), 1);
        EXPECT_EQ(s->insertItem(keyCertItem(f.server, "server")), 1);
        // An encrypted key is stored as it is handed over.
        const ZEPBuffer clientKey = encryptKey(f.client.privateKeyInfo, "pw");
        ZEPASNEncryptedPrivateKeyInfo epki;
        ZEPASNUtility::setDEREncoding(clientKey, epki);
        EXPECT_EQ(s->insertItem(ZEPEncKeyCertItem(ZEPEncKeyItem(epki, TestLabel("client")),
                                                  certItem(f.client.certificate, "client"))),
                  1);
        EXPECT_EQ(s->insertItem(requestItem(f.pending, f.pendingRequest, "pending")), 1);
        // The CRL record goes in through the manager, beneath the store interface. The store's CRL
        // iterator and label look-up must still find it below.
        ZEPASNCRLRecord crl;
        makeCrlRecord(crl, "crl", f.crl);
        s->getDBManager()->addCRLRecord(crl);
    }
    Store s = makeStore(dir.file("k.kdb"), "pw", false);
    EXPECT_EQ(certLabels(*s), Vec{"ca"});
    // Labels come back in insertion order, server before client. The parentheses round Vec are
    // needed because the preprocessor would otherwise split the macro argument at the comma inside
    // the braces.
    EXPECT_EQ(keyCertLabels(*s), (Vec{"server", "client"}));
    EXPECT_EQ(requestLabels(*s), Vec{"pending"});
    EXPECT_EQ(labels(*s, s->createCrlIterator(), &ZEPDataStore::getNextCrlItem), Vec{"crl"});
    // Null here means that the kind is not kept at all, unlike an iterator that ends at once. The
    // label look-up for lone keys at the end of this test gives null as well.
    EXPECT_EQ(s->createKeyIterator(), nullptr) << "a key database keeps no lone keys";

    auto ca = certByLabel(*s, "ca");
    ASSERT_TRUE(ca);
    EXPECT_EQ(ca->getInstanceName(), "ZEPCertItem");
    EXPECT_TRUE(ca->isTrusted());
    EXPECT_FALSE(ca->isDefault());
    EXPECT_EQ(ca->getCertificateDER(), f.ca.certificate);

    // A plain key was encrypted under the database password; the item
    // decrypts it when asked.
    auto server = keyCertByLabel(*s, "server");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->getInstanceName(), "ZEPKeyCertItem");
    // The stored bytes are first decrypted by the test's own helper with the known password, then
    // by the item itself. The first check proves which password was used, the second that the item
    // can do it unaided.
    EXPECT_EQ(decryptKey(encryptedKeyOf(*server), "pw"), f.server.privateKeyInfo);
    EXPECT_EQ(server->getKey().getPrivateKeyInfo(), f.server.privateKeyInfo);
    EXPECT_EQ(server->getKeyItem().getKey().getPrivateKeyInfo(), f.server.privateKeyInfo);
    ASSERT_TRUE(server->getKeyItem().hasEncKeyInfo());
    EXPECT_EQ(derOf(server->getCertificate()), f.server.certificate);

    // This key was encrypted by the caller and stored untouched. The item can decrypt it because
    // the caller used the same password as the database, "pw".
    auto client = keyCertByLabel(*s, "client");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->getKey().getPrivateKeyInfo(), f.client.privateKeyInfo);

    auto pending = s->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("pending"));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->getInstanceName(), "ZEPKeyCertReqItem");
    EXPECT_EQ(pending->getCertificationRequestDER(), f.pendingRequest);
    EXPECT_EQ(pending->getPrivateKeyItem().getKey().getPrivateKeyInfo(), f.pending.privateKeyInfo);
    EXPECT_EQ(pending->getPublicKeyItem().getKey().getPublicKeyInfo(), f.pending.publicKeyInfo);

    auto crl = s->getItem(ZEPDataStore::CRL_INDEX_LABEL, TestLabel("crl"));
    ASSERT_TRUE(crl);
    EXPECT_EQ(crl->getCrlDER(), f.crl);
    EXPECT_EQ(crl->getInstanceName(), "ZEPCrlItem");

    // Kinds do not mix: a key-certificate label is no certificate item.
    EXPECT_EQ(certByLabel(*s, "server"), nullptr);
    EXPECT_EQ(keyCertByLabel(*s, "ca"), nullptr);
    EXPECT_EQ(s->getItem(ZEPDataStore::KEY_INDEX_LABEL, TestLabel("server")), nullptr);
}

TEST(KeyDbStore, LookUpsByEveryIndex) {
    TempDir dir;
    const Fixture& f = fx();
    Store s = makeStore(dir.file("k.kdb"), "pw", true);
    s->insertItem(certItem(f.ca.certificate, "ca"));
    s->insertItem(keyCertItem(f.server, "server"));
    // The renewed certificate carries the same key as "server" but is a different certificate
    // under its own label, so the database accepts both. This gives the public-key index two
    // matches to return.
    ZEPKeyCertItem renewed(ZEPKeyItem(keyOf(f.server), TestLabel("server 2")),
                           certItem(renewCertificate(f.server, &f.ca), "server 2"));
    s->insertItem(renewed);
    s->insertItem(requestItem(f.pending, f.pendingRequest, "pending"));

    // The certificate is decoded because the indexes take typed ASN.1 objects as keys, not DER
    // bytes. The parts used below are its tbsCertificate, issuer with serial number, and public
    // key.
    ZEPASNx509Certificate server;
    ZEPASNUtility::setDEREncoding(f.server.certificate, server);
    auto byTbs = s->getItem(ZEPDataStore::KEYCERT_INDEX_TBS, server.tbsCertificate);
    ASSERT_TRUE(byTbs);
    EXPECT_EQ(byTbs->getLabelAsString(), "server");
    ZEPASNIssuerAndSerialNumber ias;
    ZEPASNUtility::getIssuerAndSerialNumber(server.tbsCertificate.issuer, server.tbsCertificate.serialNumber, ias);
    auto byIas = s->getItem(ZEPDataStore::KEYCERT_INDEX_ISSUER_SERIAL, ias);
    ASSERT_TRUE(byIas);
    EXPECT_EQ(byIas->getLabelAsString(), "server");
    // The same issuer and serial find nothing in the certificate index, since this certificate
    // belongs to a key-certificate item.
    EXPECT_EQ(s->getItem(ZEPDataStore::CERT_INDEX_ISSUER_SERIAL, ias), nullptr);

    // One key, two certificates: both key-certificate items carry it.
    const ZEPASNSubjectPublicKeyInfo& spki = server.tbsCertificate.subjectPublicKeyInfo;
    auto both = s->getItems(ZEPDataStore::KEYCERT_MULTI_INDEX_SPKI, spki);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ(both->at(0)->getLabelAsString(), "server");
    EXPECT_EQ(both->at(1)->getLabelAsString(), "server 2");
    // A multi-index look-up without matches gives an empty collection, not null, so its size can
    // be read directly. A single look-up gives null instead.
    EXPECT_EQ(s->getItems(ZEPDataStore::CERT_MULTI_INDEX_SPKI, spki)->size(), 0u);
    // The ALL indexes need no search value, so an ASN.1 NULL stands in the key's place. The counts
    // are 1 for "ca" and 2 for "server" and "server 2"; the request is in neither.
    ZEPASNNull all;
    EXPECT_EQ(s->getItems(ZEPDataStore::CERT_MULTI_INDEX_ALL, all)->size(), 1u);
    EXPECT_EQ(s->getItems(ZEPDataStore::KEYCERT_MULTI_INDEX_ALL, all)->size(), 2u);

    ZEPASNSubjectPublicKeyInfo pendingKey;
    ZEPASNUtility::setDEREncoding(f.pending.publicKeyInfo, pendingKey);
    auto request = s->getItem(ZEPDataStore::KEYCERTREQ_INDEX_SPKI, pendingKey);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getLabelAsString(), "pending");
    EXPECT_EQ(s->getItems(ZEPDataStore::KEYCERTREQ_MULTI_INDEX_SPKI, pendingKey)->size(), 1u);
    EXPECT_EQ(s->getItems(ZEPDataStore::KEYCERTREQ_MULTI_INDEX_SPKI, spki)->size(), 0u);

    // Keys of the wrong class and unknown indexes.
    ZEPASNUTF8String label;
    // The call is wrapped in a function so that it runs inside errorOf, which turns the exception
    // into a code to compare. The text names the failing case in the test output.
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"label index with a name", [&] { s->getItem(ZEPDataStore::CERT_INDEX_LABEL, server.tbsCertificate.issuer); }},
        {"tbs index with a label", [&] { s->getItem(ZEPDataStore::CERT_INDEX_TBS, label); }},
        {"unknown index", [&] { s->getItem(ZEPDataStore::CertUniqueIndex(7), label); }},
        {"public-key index with a label", [&] { s->getItem(ZEPDataStore::KEYCERTREQ_INDEX_SPKI, label); }},
        {"multi index 1", [&] { s->getItems(ZEPDataStore::CertMultiIndex(1), all); }},
        {"an iterator of another kind",
         [&] {
             // An iterator is tied to its kind as well as to its store: one made for certificates
             // is refused when asked for a key-certificate item.
             auto it = s->createCertIterator();
             s->getNextKeyCertItem(*it);
         }},
        {"an iterator of another store",
         [&] {
             // Even a clone of the same store counts as another store here, so its iterator cannot
             // be used with the original.
             auto other = s->clone();
             auto it = other->createCertIterator();
             s->getNextCertItem(*it);
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.call), ZEP_ERR_BAD_ARGUMENT) << c.what;
}

TEST(KeyDbStore, RefusedWritesRaiseAndChangeNothing) {
    TempDir dir;
    const Fixture& f = fx();
    Store s = makeStore(dir.file("k.kdb"), "pw", true);
    s->insertItem(certItem(f.ca.certificate, "ca"));
    s->insertItem(keyCertItem(f.server, "server"));
    s->insertItem(requestItem(f.pending, f.pendingRequest, "pending"));
    // This credential has a key and certificate of its own, so a case that uses it unchanged fails
    // for the label it picks, or for being a lone key, and not for its certificate.
    const Credential other = makeCredential("other", &f.ca);
    // Same CA and same serial as the server's certificate, but issued for another key. The
    // certificate itself is therefore new, and the clash is in issuer and serial alone, which has
    // its own error code.
    const ZEPBuffer sameSerial = renewCertificate(other, &f.ca, f.server.serial);
    auto server = keyCertByLabel(*s, "server");

    struct Case {
        const char* what;
        std::function<void()> write;
        int error;
    };
    // Labels are unique across kinds although look-ups keep the kinds apart: a certificate, a key
    // and a request cannot share one. The first three cases meet a label held by an item of
    // another kind or the same.
    const std::vector<Case> cases = {
        {"label of a certificate", [&] { s->insertItem(certItem(other.certificate, "ca")); }, ZEPDB_ERR_DUP_LABEL},
        {"label of a request", [&] { s->insertItem(keyCertItem(other, "pending")); }, ZEPDB_ERR_DUP_LABEL},
        {"request under a key's label",
         [&] { s->insertItem(requestItem(other, makeRequest(other), "server")); }, ZEPDB_ERR_DUP_LABEL},
        {"certificate held by a key", [&] { s->insertItem(certItem(f.server.certificate, "copy")); },
         ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE},
        {"issuer and serial held", [&] { s->insertItem(certItem(sameSerial, "clash")); },
         ZEPDB_ERR_DUP_ISSUER_AND_SERIAL},
        {"rename onto a taken label",
         [&] {
             // The renamed copy is changed in memory only. The update gets the stored item to find
             // the record and the copy for the new label, which the CA certificate already holds.
             ZEPKeyCertItem renamed(*server);
             renamed.setLabel(TestLabel("ca"));
             s->updateItem(*server, renamed);
         },
         ZEPDB_ERR_DUP_LABEL},
        {"a lone key", [&] { s->insertItem(ZEPKeyItem(keyOf(other), TestLabel("lone"))); }, ZEP_ERR_UNSUPPORTED},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.write), c.error) << c.what;
    // The three lists still show just the items inserted at the start, so none of the refused
    // writes left a partial record behind.
    EXPECT_EQ(certLabels(*s), Vec{"ca"});
    EXPECT_EQ(keyCertLabels(*s), Vec{"server"});
    EXPECT_EQ(requestLabels(*s), Vec{"pending"});

    // A read-only store refuses every write with 574009.
    Store ro = makeStore(dir.file("k.kdb"), "pw", false, true);
    EXPECT_NE(ro->isReadOnly(), 0);
    // Both items are read through the read-only store before the writes are tried. Reading works
    // there, so the errors below come from the writes themselves.
    auto roServer = keyCertByLabel(*ro, "server");
    auto roCa = certByLabel(*ro, "ca");
    const std::vector<Case> readOnly = {
        {"insert certificate", [&] { ro->insertItem(certItem(other.certificate, "new")); }, ZEPDB_ERR_WRITE},
        {"insert key", [&] { ro->insertItem(keyCertItem(other, "new")); }, ZEPDB_ERR_WRITE},
        {"insert request", [&] { ro->insertItem(requestItem(other, makeRequest(other), "new")); }, ZEPDB_ERR_WRITE},
        {"update flags",
         [&] {
             // The flag is set on the item in memory, which succeeds; the refusal comes from
             // updateItem. The last line of the test reads the flag through the other store to
             // show that it did not reach the file.
             roCa->setTrusted(true);
             ro->updateItem(*roCa, *roCa);
         },
         ZEPDB_ERR_WRITE},
        {"update key", [&] { ro->updateItem(*roServer, *roServer); }, ZEPDB_ERR_WRITE},
        {"delete", [&] { ro->deleteItem(*roServer); }, ZEPDB_ERR_WRITE},
        {"change password", [&] { ro->changePassword(password("pw"), password("new")); }, ZEPDB_ERR_WRITE},
    };
    for (const Case& c : readOnly) EXPECT_EQ(errorOf(c.write), c.error) << c.what;
    EXPECT_FALSE(certByLabel(*s, "ca")->isTrusted());
}

TEST(KeyDbStore, UpdatesRenamesAndDeletions) {
    TempDir dir;
    const Fixture& f = fx();
    Store s = makeStore(dir.file("k.kdb"), "pw", true);
    s->insertItem(certItem(f.ca.certificate, "ca"));
    s->insertItem(keyCertItem(f.server, "server"));
    // Taken before the first update, so the test can show later that changing a flag does not
    // encrypt the key afresh.
    const ZEPBuffer serverKey = encryptedKeyOf(*keyCertByLabel(*s, "server"));

    // Flags written back with the item given twice.
    auto server = keyCertByLabel(*s, "server");
    // updateItem takes the item that identifies the record and the item with the new content. A
    // flag does not help to find the record, so one object can play both parts.
    server->setDefault(true);
    EXPECT_EQ(s->updateItem(*server, *server), 1);
    auto ca = certByLabel(*s, "ca");
    ca->setTrusted(true);
    EXPECT_EQ(s->updateItem(*ca, *ca), 1);

    // A second connection, opened after the flag updates. It stays open, and later checks through
    // it show that it also sees what the first store commits afterwards.
    Store again = makeStore(dir.file("k.kdb"), "pw", false);
    EXPECT_TRUE(keyCertByLabel(*again, "server")->isDefault());
    EXPECT_TRUE(certByLabel(*again, "ca")->isTrusted());
    EXPECT_EQ(encryptedKeyOf(*keyCertByLabel(*again, "server")), serverKey)
        << "an item of this database keeps its encrypted key";

    // A rename: the stored item and its renamed copy.
    ZEPKeyCertItem renamed(*server);
    renamed.setLabel(TestLabel("web server"));
    EXPECT_EQ(s->updateItem(*server, renamed), 1);
    EXPECT_EQ(keyCertLabels(*again), Vec{"web server"});
    EXPECT_TRUE(keyCertByLabel(*again, "web server")->isDefault());

    // Items of another store (here a plain copy) are found by their label.
    ZEPCertItem plain(f.ca.certificate, TestLabel("ca"));
    EXPECT_EQ(s->updateItem(plain, plain), 1);
    EXPECT_FALSE(certByLabel(*again, "ca")->isTrusted()) << "a foreign item is written whole";
    ZEPCertItem missing(f.client.certificate, TestLabel("missing"));
    // An item that matches no record gives 0 from update and delete rather than an exception; 1
    // means that a record was changed. Callers must look at the result to notice a missing item.
    EXPECT_EQ(s->updateItem(missing, missing), 0);
    EXPECT_EQ(s->deleteItem(missing), 0);

    EXPECT_EQ(s->deleteItem(*keyCertByLabel(*s, "web server")), 1);
    EXPECT_EQ(s->deleteItem(renamed), 0) << "already gone";
    EXPECT_EQ(s->deleteItem(plain), 1);
    EXPECT_TRUE(certLabels(*again).empty());
    EXPECT_TRUE(keyCertLabels(*again).empty());
}

// Iterators read records ahead; a change made while one runs is met as the
// table's cursor meets it, in the records read ahead as in the others.
TEST(KeyDbStore, AnIterationMeetsTheChangesMadeWhileItRuns) {
    TempDir dir;
    Store s = makeStore(dir.file("k.kdb"), "pw", true);
    const int count = 70;  // more than one read-ahead
    std::vector<Credential> made;
    for (int i = 0; i < count; ++i) made.push_back(makeCredential("c" + std::to_string(i)));
    for (int i = 0; i < count; ++i) ASSERT_EQ(s->insertItem(certItem(made[i].certificate, "c" + std::to_string(i))), 1);

    auto it = s->createCertIterator();
    auto first = s->getNextCertItem(*it);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getLabelAsString(), "c0");
    // c1 would be the very next item, so it lies in the records already read ahead, while c66
    // comes much later. Dropping both covers a deletion on either side of the read-ahead.
    ASSERT_EQ(s->deleteItem(*certByLabel(*s, "c1")), 1);
    ASSERT_EQ(s->deleteItem(*certByLabel(*s, "c66")), 1);
    ASSERT_EQ(s->insertItem(certItem(fx().ca.certificate, "late")), 1);

    // The expected rest is c2 to c69 without c66, which makes 67 labels, and then "late". The new
    // record comes last because the cursor reaches it after the older ones.
    Vec expected;
    for (int i = 2; i < count; ++i)
        if (i != 66) expected.push_back("c" + std::to_string(i));
    expected.push_back("late");
    Vec rest;
    while (auto item = s->getNextCertItem(*it)) rest.push_back(item->getLabelAsString());
    EXPECT_EQ(rest, expected);
}

// An item keeps the bytes it was read from: it outlives its store and the
// database, and a later store still updates it as an item of its own.
TEST(KeyDbStore, ItemsOutliveTheStoreTheyCameFrom) {
    TempDir dir;
    const Fixture& f = fx();
    // One item comes from a label look-up and the other from an iterator, as the iterator reads
    // records ahead and could hold its bytes differently. Both are declared outside the block so
    // that they survive the store.
    std::unique_ptr<ZEPKeyCertItem> found, listed;
    {
        Store s = makeStore(dir.file("k.kdb"), "pw", true);
        ASSERT_EQ(s->insertItem(keyCertItem(f.server, "server")), 1);
    }
    {
        Store s = makeStore(dir.file("k.kdb"), "pw", false);
        found = keyCertByLabel(*s, "server");
        auto it = s->createKeyCertIterator();
        listed = s->getNextKeyCertItem(*it);
    }
    for (ZEPKeyCertItem* item : {found.get(), listed.get()}) {
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getLabelAsString(), "server");
        EXPECT_EQ(item->getCertificateDER(), f.server.certificate);
        EXPECT_EQ(derOf(item->getCertificate()), f.server.certificate);
        ZEPASNPrivateKeyInfo key;
        // The key is decrypted after the store that read it is gone, so the item must carry what
        // decryption needs and may not point back into the store.
        item->getKeyInfo(key);
        EXPECT_EQ(derOf(key), f.server.privateKeyInfo);
    }
    Store s = makeStore(dir.file("k.kdb"), "pw", false);
    listed->setTrusted(true);
    // The record is found through one item and the new flag is taken from the other, though both
    // came from a store already closed. The next checks show the flag stored and the encrypted key
    // unchanged.
    EXPECT_EQ(s->updateItem(*found, *listed), 1);
    EXPECT_TRUE(keyCertByLabel(*s, "server")->isTrusted());
    EXPECT_EQ(encryptedKeyOf(*keyCertByLabel(*s, "server")), encryptedKeyOf(*found));
}

TEST(KeyDbStore, AnUpdateKeepsWhatAnotherProcessCommittedMeanwhile) {
    TempDir dir;
    const Fixture& f = fx();
    const std::string path = dir.file("k.kdb");
    Store s = makeStore(path, "pw", true);
    s->insertItem(keyCertItem(f.server, "server"));
    auto mine = keyCertByLabel(*s, "server");  // read before the other's change

    // Another process sets the default flag of the same item.
    pid_t child = ::fork();
    // The child opens its own store and does not touch the inherited one. It leaves through _exit,
    // so the destructors of the parent's objects and the test framework's exit work do not run
    // twice.
    if (child == 0) {
        int rc = 1;
        try {
            Store other = makeStore(path, "pw", false);
            auto theirs = keyCertByLabel(*other, "server");
            theirs->setDefault(true);
            // The exit code tells the outcomes apart: 0 for one record updated, 2 for another
            // count, 3 for an exception. The parent accepts 0 alone.
            rc = other->updateItem(*theirs, *theirs) == 1 ? 0 : 2;
        } catch (...) {
            rc = 3;
        }
        ::_exit(rc);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // This one trusts its stale copy: the other's flag stays.
    mine->setTrusted(true);
    // The stale copy still says "not default". The store must apply only what changed since the
    // item was read, the trusted flag, to the current record; writing the copy whole would clear
    // the child's default flag.
    EXPECT_EQ(s->updateItem(*mine, *mine), 1);
    auto now = keyCertByLabel(*makeStore(path, "pw", false), "server");
    EXPECT_TRUE(now->isTrusted());
    EXPECT_TRUE(now->isDefault());
    EXPECT_EQ(now->getKey().getPrivateKeyInfo(), f.server.privateKeyInfo);
}

TEST(KeyDbStore, ThreadsAndProcessesUpdatingItemsLoseNothing) {
    TempDir dir;
    const std::string path = dir.file("k.kdb");
    // Two processes with four threads give 8 records, and each record is renamed 6 times. A thread
    // works on its own record, so the contention is for the database and not for a single item.
    constexpr int kProcesses = 2, kThreads = 4, kRounds = 6;
    {
        Store s = makeStore(path, "pw", true);
        for (int p = 0; p < kProcesses; ++p)
            for (int t = 0; t < kThreads; ++t)
                s->insertItem(certItem(makeCredential("w").certificate, "w" + std::to_string(p) + std::to_string(t)));
    }
    // Runs in a forked child and opens the store there, so no open connection is carried across
    // the fork. It returns how many of its threads failed.
    auto work = [&](int p) {
        Store s = makeStore(path, "pw", false);
        std::vector<std::thread> threads;
        // One slot per thread: the threads write to different elements, so no lock is needed, and
        // the sum is taken after they have been joined.
        std::vector<int> failures(kThreads, 0);
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Each thread works through its own clone, so no store object is used by two
                // threads at once while they write to the same database.
                std::unique_ptr<ZEPDataStore> mine = s->clone();
                std::string label = "w" + std::to_string(p) + std::to_string(t);
                for (int r = 1; r <= kRounds; ++r) {
                    const std::string nextLabel =
                        "w" + std::to_string(p) + std::to_string(t) + "-" + std::to_string(r);
                    bool done = false;
                    // A busy database is tried again, up to three attempts, with the item read
                    // anew each time. A missing item or another error ends the attempts at once
                    // and counts as a failure.
                    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
                        try {
                            auto item = certByLabel(*mine, label);
                            if (!item) break;
                            ZEPCertItem next(*item);
                            next.setLabel(TestLabel(nextLabel));
                            // The flag alternates with the round: true in odd rounds, false in
                            // even ones. After round 6 it must be false, which the final check
                            // relies on.
                            next.setTrusted(r % 2 == 1);
                            done = mine->updateItem(*item, next) == 1;
                        } catch (const ZEPException& e) {
                            if (e.getError() != ZEPDB_ERR_BUSY) break;
                        }
                    }
                    if (!done) {
                        ++failures[t];
                        break;
                    }
                    // The label moves on only after a successful update, so the next round looks
                    // for the name just written. For process 1 and thread 2 the chain is w12,
                    // w12-1, and so on to w12-6.
                    label = nextLabel;
                }
            });
        for (auto& th : threads) th.join();
        int failed = 0;
        for (int n : failures) failed += n;
        return failed;
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = ::fork();
        // The child ends inside the loop, so it never goes on to fork children of its own. Its
        // count of failed threads is reduced to exit code 0 or 1.
        if (child == 0) ::_exit(work(p) ? 1 : 0);
        children.push_back(child);
    }
    for (pid_t c : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(c, &status, 0), c);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Store s = makeStore(path, "pw", false, true);
    std::vector<std::string> got = certLabels(*s);
    // Still 8 certificates: a rename must replace its record, neither adding a second one nor
    // dropping the first. The loop below then looks for the last label of each chain.
    EXPECT_EQ(got.size(), size_t(kProcesses * kThreads));
    for (int p = 0; p < kProcesses; ++p)
        for (int t = 0; t < kThreads; ++t) {
            const std::string last = "w" + std::to_string(p) + std::to_string(t) + "-" + std::to_string(kRounds);
            auto item = certByLabel(*s, last);
            ASSERT_TRUE(item) << last << " lost an update";
            EXPECT_FALSE(item->isTrusted()) << last;
        }
}

TEST(KeyDbStore, ARequestBecomesAKeyInOneCommit) {
    TempDir dir;
    const Fixture& f = fx();
    Store s = makeStore(dir.file("k.kdb"), "pw", true);
    s->insertItem(certItem(f.server.certificate, "server"));
    s->insertItem(requestItem(f.pending, f.pendingRequest, "pending"));
    auto request = s->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("pending"));
    ASSERT_TRUE(request);

    // A certificate already held refuses the change, and the request stays.
    EXPECT_EQ(errorOf([&] { s->updateItem(*request, certItem(f.server.certificate, "pending")); }),
              ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE);
    EXPECT_EQ(requestLabels(*s), Vec{"pending"});

    // The signed certificate arrives under the request's label.
    const ZEPBuffer signedCert = renewCertificate(f.pending, &f.ca);
    // Given a request and a certificate, the update removes the request and stores a
    // key-certificate item with the request's private key. The label "pending" can be reused
    // because the request that held it goes in the same commit.
    EXPECT_EQ(s->updateItem(*request, certItem(signedCert, "pending", true)), 1);
    Store again = makeStore(dir.file("k.kdb"), "pw", false);
    EXPECT_TRUE(requestLabels(*again).empty());
    auto key = keyCertByLabel(*again, "pending");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->isTrusted());
    EXPECT_EQ(key->getCertificateDER(), signedCert);
    EXPECT_EQ(key->getKey().getPrivateKeyInfo(), f.pending.privateKeyInfo);
    EXPECT_EQ(s->updateItem(*request, certItem(signedCert, "pending")), 0) << "the request is gone";
}

TEST(KeyDbStore, PasswordChangeAndLogin) {
    TempDir dir;
    const Fixture& f = fx();
    Store s = makeStore(dir.file("k.kdb"), "old", true);
    s->insertItem(keyCertItem(f.server, "server"));
    s->insertItem(requestItem(f.pending, f.pendingRequest, "pending"));
    // Opened before the password change, so this store goes on holding "old" while the file moves
    // to "new".
    Store stale = makeStore(dir.file("k.kdb"), "old", false);
    s->login(password("old"));
    // A refused login or password change leaves the store usable: the change with the right
    // password works right after these two errors.
    EXPECT_EQ(errorOf([&] { s->login(password("wrong")); }), ZEPDB_ERR_PASSWORD);
    EXPECT_EQ(errorOf([&] { s->changePassword(password("wrong"), password("new")); }), ZEPDB_ERR_PASSWORD);
    s->changePassword(password("old"), password("new"));
    s->login(password("new"));
    EXPECT_EQ(keyCertByLabel(*s, "server")->getKey().getPrivateKeyInfo(), f.server.privateKeyInfo);
    // A store still holding the old password may not put keys in under it.
    EXPECT_EQ(errorOf([&] { stale->insertItem(keyCertItem(f.client, "stale key")); }), ZEPDB_ERR_PASSWORD);
    EXPECT_EQ(errorOf([&] { stale->insertItem(requestItem(f.client, makeRequest(f.client), "stale")); }),
              ZEPDB_ERR_PASSWORD);
    EXPECT_EQ(keyCertByLabel(*s, "stale key"), nullptr);

    EXPECT_EQ(errorOf([&] { makeStore(dir.file("k.kdb"), "old", false); }), ZEPDB_ERR_PASSWORD);
    Store again = makeStore(dir.file("k.kdb"), "new", false);
    // The key was stored under "old" and now decrypts with "new", so the change encrypted the
    // existing records again. The request's key is checked the same way below.
    EXPECT_EQ(decryptKey(encryptedKeyOf(*keyCertByLabel(*again, "server")), "new"), f.server.privateKeyInfo);
    auto request = again->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("pending"));
    EXPECT_EQ(request->getKey().getPrivateKeyInfo(), f.pending.privateKeyInfo);
    // A key inserted afterwards is encrypted under the new password.
    again->insertItem(keyCertItem(f.client, "client"));
    EXPECT_EQ(decryptKey(encryptedKeyOf(*keyCertByLabel(*again, "client")), "new"), f.client.privateKeyInfo);
}

TEST(KeyDbStore, InMemoryStoreAndItsBytes) {
    const Fixture& f = fx();
    // The string is shared by the test and the store: the store keeps the database bytes in it, so
    // the test can watch them change after a write.
    ZEPSharedPtr<ZEPString> data(new ZEPString());
    ZEPDBConnectInfo::MEMORY info(password("pw"), data, ZEPDBConnectInfo::ACCESS_READ_WRITE, factory());
    info.setIterationCount(kTestIterations);
    std::unique_ptr<ZEPDataStore> s = ZEPUtility::openDataStore(info);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getInstanceName(), "ZEPDBDataStore");
    s->insertItem(keyCertItem(f.server, "server"));
    // A copy by value, taken as a snapshot; later writes to the shared string do not alter it.
    const ZEPString afterInsert = *data;

    // The second store gets a string of its own, so what the first store writes later cannot reach
    // it, and a refused write can be checked against the snapshot.
    ZEPSharedPtr<ZEPString> copy(new ZEPString(afterInsert));
    std::unique_ptr<ZEPDataStore> reread = ZEPUtility::openDataStoreString(password("pw"), copy, true, false);
    EXPECT_EQ(keyCertLabels(*reread), Vec{"server"});
    EXPECT_EQ(keyCertByLabel(*reread, "server")->getKey().getPrivateKeyInfo(), f.server.privateKeyInfo);
    EXPECT_EQ(errorOf([&] { reread->insertItem(certItem(f.ca.certificate, "ca")); }), ZEPDB_ERR_WRITE);
    EXPECT_EQ(*copy, afterInsert) << "a refused write leaves the bytes";

    s->deleteItem(*keyCertByLabel(*s, "server"));
    // The deletion shows in the shared bytes while the store is still open; no close or flush is
    // needed first.
    EXPECT_NE(*data, afterInsert);
    EXPECT_EQ(errorOf([&] { ZEPUtility::openDataStoreString(password("bad"), copy, true, false); }),
              ZEPDB_ERR_PASSWORD);
}

TEST(KeyDbStore, OpenDataStoreTellsTheKindByContent) {
    TempDir dir;
    const Fixture& f = fx();
    // The temporary store is gone at the end of this statement, so the file is closed before it is
    // opened by content below.
    makeStore(dir.file("keys.kdb"), "pw", true)->insertItem(certItem(f.ca.certificate, "ca"));
    // A key database under any name is opened as one; its companions follow
    // its extension.
    std::unique_ptr<ZEPDataStore> s = ZEPUtility::openDataStore(password("pw"), dir.file("keys.kdb"), true, false);
    EXPECT_EQ(s->getInstanceName(), "ZEPDBDataStore");
    EXPECT_EQ(certLabels(*s), Vec{"ca"});
    EXPECT_NE(s->isReadOnly(), 0);
    // getDBManager is reached through the concrete class, so the cast is needed, and it also
    // confirms which kind of store was opened.
    auto* db = dynamic_cast<ZEPDBDataStore*>(s.get());
    ASSERT_TRUE(db);
    EXPECT_EQ(db->getDBManager()->getFormat(), 6);

    zepkmtest::writeFile(dir.file("other.p12"), std::string("\x30\x03\x02\x01\x03", 5));
    EXPECT_EQ(errorOf([&] { ZEPUtility::openDataStore(password("pw"), dir.file("other.p12"), true, false); }),
              ZEPDB_ERR_NOT_KEYDB)
        << "without a PKCS #12 opener a foreign file is no key database";
    // A missing file has its own error, distinct from a file that exists but is no key database.
    EXPECT_EQ(errorOf([&] { ZEPUtility::openDataStore(password("pw"), dir.file("none.kdb"), true, false); }),
              ZEPDB_ERR_NOT_EXIST);

    // With the PKCS #12 openers registered, what is no key database goes to them.
    static int fileCalls = 0, memoryCalls = 0;
    ZEPUtility::PKCS12Openers openers;
    openers.file = [](const ZEPDBConnectInfo::FILE&) -> std::unique_ptr<ZEPDataStore> {
        ++fileCalls;
        return nullptr;
    };
    openers.memory = [](const ZEPPasswordEncryptor&, const ZEPSharedPtr<ZEPString>&, bool,
                        bool) -> std::unique_ptr<ZEPDataStore> {
        ++memoryCalls;
        return nullptr;
    };
    // The openers are shared by the whole process, so the earlier ones are saved before they are
    // replaced and put back at the end. Otherwise later tests would call the counting stubs.
    const ZEPUtility::PKCS12Openers before = ZEPUtility::getPKCS12Openers();
    ZEPUtility::setPKCS12Openers(openers);
    // Null is what the stub returned, passed on unchanged. The same file raised an error earlier
    // in this test, when these openers were not yet set.
    EXPECT_EQ(ZEPUtility::openDataStore(password("pw"), dir.file("other.p12"), true, false), nullptr);
    EXPECT_EQ(fileCalls, 1);
    // A damaged key table is still a key database: its magic or its end
    // marker tells it.
    std::string kdb = zepkmtest::readFile(dir.file("keys.kdb"));
    // Only the first byte is overwritten, which spoils the magic and leaves the end marker whole.
    // That marker is enough to report damage instead of passing the file to the PKCS #12 opener,
    // so fileCalls stays at 1.
    kdb[0] = '\x30';
    zepkmtest::writeFile(dir.file("keys.kdb"), kdb);
    EXPECT_EQ(errorOf([&] { ZEPUtility::openDataStore(password("pw"), dir.file("keys.kdb"), true, false); }),
              ZEPDB_ERR_DAMAGED);
    EXPECT_EQ(fileCalls, 1);
    // Bytes in memory take the same decision but go to the memory opener, which has its own
    // counter.
    ZEPSharedPtr<ZEPString> bytes(new ZEPString("\x30\x03\x02\x01\x03", 5));
    EXPECT_EQ(ZEPUtility::openDataStoreString(password("pw"), bytes, true, false), nullptr);
    EXPECT_EQ(memoryCalls, 1);
    ZEPUtility::setPKCS12Openers(before);
}
