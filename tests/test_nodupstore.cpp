// ZEPDataStore_nodupCerts over read-only PKCS #12 stores: duplicates,
// pairing and labels, what is served here and what goes to the wrapped store.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kmkeydb.h"
#include "kmnodupstore.h"
#include "kmregistry.h"
#include "memorystore.h"
#include "test_p12store_fixtures.h"
#include "tracecapture.h"
#include "zepdberror.h"
#include "zepkrypbe.h"
#include "zepp12.h"
#include "zeptrace.h"
#include "zeputility_keydb.h"

using namespace p12store;

namespace {

using Factory = ZEPSharedPtr<const ZEPKRYAlgorithmFactory>;

// The wrapped store over PKCS #12 bytes of the bags, and the view over it.
struct View {
    ZEPString data;
    ZEPSharedPtr<ZEPDataStore> wrapped;
    std::unique_ptr<ZEPDataStore_nodupCerts> store;

    explicit View(std::vector<ZEPP12Bag> bags, bool readOnly = true) : data(encodeBags(std::move(bags), "pw")) {
        wrapped.reset(new ZEPP12DataStore(holder("pw"), data, true, Factory(), readOnly));
        store = std::make_unique<ZEPDataStore_nodupCerts>(wrapped);
    }
};

std::string subjectOf(int n) { return "CN=identity " + std::to_string(n); }

}  // namespace

TEST(NodupStore, DuplicateCertificatesAreServedOnceFromTheEntryHandledFirst) {
    struct Case {
        const char* name;
        std::vector<ZEPP12Bag> bags;
        Labels certs, keyCerts;
    };
    std::vector<Case> cases;
    cases.push_back({"plain copy first", {certBag(0), certBag(0, "Named", "id0"), keyBag(0, "Named", "id0")},
                     {}, {"Named"}});
    cases.push_back({"plain copy last", {certBag(0, "Named", "id0"), keyBag(0, "Named", "id0"), certBag(0)},
                     {}, {"Named"}});
    cases.push_back({"named copy of a CA wins", {certBag(1), certBag(1, "CA", "x")}, {"CA"}, {}});
    cases.push_back({"two plain copies", {certBag(1), certBag(1)}, {subjectOf(1)}, {}});
    // Named entries are handled latest first: the later copy gives the label.
    cases.push_back({"two named copies", {certBag(1, "first", "a"), certBag(1, "second", "b")}, {"second"}, {}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        zepkmtest::TraceCapture trace(0x80, ZEPTrace::LEVEL_INFO);
        View view(std::move(c.bags));
        Listing l = listing(*view.store);
        EXPECT_EQ(l.certs, c.certs);
        EXPECT_EQ(l.keyCerts, c.keyCerts);
        auto texts = trace.texts();
        EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                               [](const std::string& t) {
                                   return t.find("Found duplicate Cert in ZEPCertItems") != std::string::npos;
                               }),
                  texts.end());
    }
}

TEST(NodupStore, PairedCertificatesAreKeyCertificatesOnly) {
    View view({certBag(1, "CA"), certBag(0, "Mine", "m"), keyBag(0, "Mine", "m")});
    Listing l = listing(*view.store);
    EXPECT_EQ(l.certs, Labels{"CA"});
    EXPECT_EQ(l.keyCerts, Labels{"Mine"});
    EXPECT_FALSE(view.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("Mine")));
    auto mine = view.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("Mine"));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->getInstanceName(), "ZEPKeyCertItem");
    EXPECT_EQ(mine->getCertificateDER(), identity(0).certificateDer);
    EXPECT_TRUE(mine->getKey().equalsPublic(identity(0).privateKey));
    EXPECT_TRUE(mine->isTrusted());
    auto ca = view.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("CA"));
    ASSERT_TRUE(ca);
    EXPECT_TRUE(ca->isTrusted());
    EXPECT_FALSE(view.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("CA")));

    // The served key comes out encrypted under the store's password.
    ZEPASNEncryptedPrivateKeyInfo epki(0);
    mine->getEncKeyInfo(epki);
    EXPECT_EQ(ZEPKRYUtility::getPrivateKeyInfo(ZEPASNUtility::getDEREncoding(epki), bytes("pw"),
                                               zepkmtest::testFactory()),
              identity(0).privateKey.getPrivateKeyInfo());
}

TEST(NodupStore, PairingRulesInOrder) {
    struct Case {
        const char* name;
        ZEPP12Bag cert, key;
        bool pairs;
    };
    Case cases[] = {
        {"equal ids, different names", certBag(0, "cert", "id"), keyBag(0, "key", "id"), true},
        {"equal ids, key of another certificate", certBag(0, "c", "id"), keyBag(4, "c", "id"), true},
        {"different ids, equal names, matching key", certBag(0, "same", "a"), keyBag(0, "same", "b"), false},
        {"one id, equal names, key of another certificate", certBag(0, "same", "a"), keyBag(4, "same"), true},
        {"no ids, different names, matching key", certBag(0, "cert"), keyBag(0, "key"), false},
        {"no names or ids, matching key", certBag(0), keyBag(0), true},
        {"no names or ids, key of another certificate", certBag(0), keyBag(4), false},
        {"name on one side only, matching key", certBag(0, "cert"), keyBag(0), true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZEPP12Bag> bags;
        bags.push_back(c.cert);
        bags.push_back(c.key);
        View view(std::move(bags));
        Listing l = listing(*view.store);
        EXPECT_EQ(l.keyCerts.size(), c.pairs ? 1u : 0u);
        EXPECT_EQ(l.certs.size(), c.pairs ? 0u : 1u);
    }
}

TEST(NodupStore, LabelsFallBackToTheKeyThenTheSubject) {
    View view({certBag(0, nullptr, "a"), keyBag(0, "key name", "a"), certBag(1, "", "b"), keyBag(1, "other", "b"),
               certBag(2, nullptr, "c"), keyBag(2, nullptr, "c"), certBag(3)});
    Listing l = listing(*view.store);
    // The entry with an (empty) friendlyName and an id is handled first.
    EXPECT_EQ(l.keyCerts, (Labels{"other", "key name", subjectOf(2)}));
    EXPECT_EQ(l.certs, Labels{subjectOf(3)});
}

TEST(NodupStore, RequestsTakeTheirKeysAndYieldNoItem) {
    // The request takes the key (even one a certificate took already); the
    // certificate of the same key then finds none left and stays alone.
    View view({requestBag(0, "pending", "r"), keyBag(0, "pending", "r"), certBag(0)});
    Listing l = listing(*view.store);
    EXPECT_TRUE(l.keyCerts.empty());
    EXPECT_EQ(l.certs, Labels{subjectOf(0)});
    // Requests and keys come from the wrapped store unchanged.
    EXPECT_EQ(l.requests, Labels{"pending"});

    zepkmtest::TraceCapture trace(0x80, ZEPTrace::LEVEL_INFO);
    View taken({certBag(1, "mine", "k"), keyBag(1, "mine", "k"), requestBag(1, nullptr, "k")});
    EXPECT_EQ(listing(*taken.store).keyCerts, Labels{"mine"});
    for (const std::string& text : trace.texts())
        EXPECT_EQ(text.find("Couldn't find private key associated with certificate request"), std::string::npos);

    View lone({requestBag(2, "lonely", "q")});
    EXPECT_TRUE(listing(*lone.store).requests.empty());  // no key: no request item anywhere
}

TEST(NodupStore, OtherIndexesAndWritesGoToTheWrappedStore) {
    View view({certBag(0, "Mine", "m"), keyBag(0, "Mine", "m"), certBag(1, "CA"), keyBag(3, "Lone")});
    ZEPASNx509Certificate ca(0);
    ZEPASNUtility::setDEREncoding(identity(1).certificateDer, ca);
    auto byTbs = view.store->getItem(ZEPDataStore::CERT_INDEX_TBS, ca.tbsCertificate);
    auto wrappedByTbs = view.wrapped->getItem(ZEPDataStore::CERT_INDEX_TBS, ca.tbsCertificate);
    ASSERT_TRUE(byTbs && wrappedByTbs);
    EXPECT_EQ(byTbs->getCertificateDER(), wrappedByTbs->getCertificateDER());
    ZEPASNIssuerAndSerialNumber id(0);
    ZEPASNUtility::getIssuerAndSerialNumber(ca.tbsCertificate.issuer, ca.tbsCertificate.serialNumber, id);
    EXPECT_TRUE(view.store->getItem(ZEPDataStore::CERT_INDEX_ISSUER_SERIAL, id));
    EXPECT_EQ(listing(*view.store).keys, Labels{"Lone"});
    ZEPASNNull all(0);
    EXPECT_EQ(view.store->getItems(ZEPDataStore::KEYCERT_MULTI_INDEX_ALL, all)->size(), 1u);

    const ZEPString before = view.data;
    std::function<void()> writes[] = {
        [&] { view.store->insertItem(zepkmtest::certItem(identity(4), "new")); },
        [&] {
            auto mine = view.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("Mine"));
            view.store->updateItem(*mine, *mine);
        },
        [&] { view.store->deleteItem(zepkmtest::certItem(identity(1), "CA")); },
        [&] { view.store->changePassword(holder("pw"), holder("new")); },
    };
    for (auto& write : writes) EXPECT_EQ(errorOf(write), ZEPP12_ERR_READ_ONLY);
    EXPECT_EQ(view.data, before);
    EXPECT_EQ(errorOf([&] { view.store->login(holder("wrong")); }), ZEPDB_ERR_PASSWORD);
    EXPECT_NE(view.store->isReadOnly(), 0);
    EXPECT_EQ(view.store->getAlgorithmFactory(), view.wrapped->getAlgorithmFactory());
}

TEST(NodupStore, NamesMisuseAndConstruction) {
    View view({certBag(1, "CA"), certBag(0, "Mine", "m"), keyBag(0, "Mine", "m")});
    ZEPDataStore& store = *view.store;
    EXPECT_NE(store.isKindOf("ZEPP12DataStore"), 0);
    EXPECT_EQ(store.isKindOf("ZEPDataStore_nodupCerts"), 0);
    EXPECT_EQ(store.getInstanceName(), "ZEPDataStore_nodupCerts");
    EXPECT_EQ(view.store->getWrappedStore().get(), view.wrapped.get());

    ZEPASNPrintableString printable(0);
    printable.set_value_C("CA");
    auto keyCerts = store.createKeyCertIterator();
    auto certs = store.createCertIterator();
    auto foreign = view.wrapped->createCertIterator();
    EXPECT_EQ(keyCerts->getInstanceName(), "ZEPDataStore_nodupCerts::KeyCertIterator");
    EXPECT_EQ(certs->getInstanceName(), "ZEPDataStore_nodupCerts::CertIterator");
    std::function<void()> misuses[] = {
        [&] { store.getItem(ZEPDataStore::CERT_INDEX_LABEL, printable); },
        [&] { store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, printable); },
        [&] { store.getNextCertItem(*keyCerts); },
        [&] { store.getNextKeyCertItem(*certs); },
        [&] { store.getNextCertItem(*foreign); },
    };
    for (auto& misuse : misuses) EXPECT_EQ(errorOf(misuse), ZEP_ERR_BAD_ARGUMENT);

    // Construction: a read-write store, a store of another class, no store.
    ZEPString data = encodeBags({certBag(1, "CA")}, "pw");
    ZEPSharedPtr<ZEPDataStore> writable(new ZEPP12DataStore(holder("pw"), data, true, Factory(), false));
    auto* other = new zepkmtest::MemoryDataStore();
    other->setReadOnly(true);
    ZEPSharedPtr<ZEPDataStore> memory(other);
    ZEPSharedPtr<ZEPDataStore> none;
    EXPECT_EQ(errorOf([&] { ZEPDataStore_nodupCerts x(writable); }), ZEP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(errorOf([&] { ZEPDataStore_nodupCerts x(memory); }), ZEP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(errorOf([&] { ZEPDataStore_nodupCerts x(none); }), ZEP_ERR_INVALID_POINTER);
}

TEST(NodupStore, ClonesShareTheWrappedStoreAndItems) {
    auto view = std::make_unique<View>(std::vector<ZEPP12Bag>{certBag(1, "CA"), certBag(0, "Mine", "m"),
                                                              keyBag(0, "Mine", "m")});
    std::unique_ptr<ZEPDataStore> copy = view->store->clone();
    auto* clone = dynamic_cast<ZEPDataStore_nodupCerts*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->getWrappedStore().get(), view->wrapped.get());
    view->store.reset();
    Listing l = listing(*clone);
    EXPECT_EQ(l.certs, Labels{"CA"});
    EXPECT_EQ(l.keyCerts, Labels{"Mine"});
    // An iterator walks the items of the store that made it.
    auto it = clone->createKeyCertIterator();
    std::unique_ptr<ZEPDataStore> second = clone->clone();
    auto mine = second->getNextKeyCertItem(*it);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->getLabelAsString(), "Mine");
}

// The library's open cores with the PKCS #12 stores registered: a file or
// bytes opened read-only are served through the duplicate-suppressing
// store, read-write unwrapped, and both are typed by their format.
TEST(NodupStore, RegisteredStoresOpenThroughTheLibrary) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    const ZEPUtility::PKCS12Openers openersBefore = ZEPUtility::getPKCS12Openers();
    const KMPKCS12StoreAccess accessBefore = KMQAX_GetPKCS12StoreAccess();
    KMQAX_WirePKCS12Stores();
    KMQAX_WirePKCS12Stores();  // again: the same

    zepkmtest::TempDir dir;
    auto instanceOf = [](ZEPKM_DB_HANDLE h) {
        DB_List::Item entry = DBList_get(h);
        return entry.get() && entry->getDataStore() ? std::string(entry->getDataStore()->getInstanceName())
                                                    : std::string();
    };
    for (int format : {ZEPP12_FORMAT_STRONG, ZEPP12_FORMAT_OLDER}) {
        SCOPED_TRACE(format);
        const int type = format == ZEPP12_FORMAT_OLDER ? KMKEYSTORE_OTHER : KMKEYSTORE_PKCS12_STRONG;
        std::string file = dir.file("open" + std::to_string(format) + ".p12");
        {
            ZEPP12DataStoreImpl store(ZEPString(file), holder("pw"), false, false, format);
            ASSERT_EQ(store.insertItem(zepkmtest::keyCertItem(identity(0), "Mine")), 1);
            ASSERT_EQ(store.insertItem(zepkmtest::certItem(identity(1), "CA")), 1);
        }
        for (const char* mode : {"ro", "rw"}) {
            SCOPED_TRACE(mode);
            ZEPKM_DB_HANDLE h = 0;
            ASSERT_EQ(KMQAX_OpenKeyDb(file.c_str(), "pw", 1, mode, &h), 0);
            const bool ro = std::string(mode) == "ro";
            EXPECT_EQ(instanceOf(h), ro ? "ZEPDataStore_nodupCerts" : "ZEPP12DataStore");
            EXPECT_EQ(KMQAX_GetKeystoreType(h), type);
            DB_List::Item entry = DBList_get(h);
            Listing l = listing(*entry->getDataStore());
            EXPECT_EQ(l.keyCerts, Labels{"Mine"});
            EXPECT_EQ(l.certs, Labels{"CA"});
            entry = DB_List::Item();
            EXPECT_EQ(KMQAX_CloseKeyDb(h), 0);
        }
        ZEPKM_DB_HANDLE h = 0;
        EXPECT_EQ(KMQAX_OpenKeyDb(file.c_str(), "wrong", 1, "ro", &h), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);

        const std::string bytes = zepkmtest::readFile(file);
        ASSERT_EQ(KMQAX_OpenKeyDb(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "pw", "ro", &h),
                  0);
        EXPECT_EQ(instanceOf(h), "ZEPDataStore_nodupCerts");
        EXPECT_EQ(KMQAX_GetKeystoreType(h), type);
        EXPECT_EQ(KMQAX_CloseKeyDb(h), 0);
    }
    KMQAX_SetPKCS12StoreAccess(accessBefore);
    ZEPUtility::setPKCS12Openers(openersBefore);
}
