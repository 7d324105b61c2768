// The default switch of every store (ZEPDataStore::setDefaultItem): the
// chosen certificate or key-certificate item flagged default and every other
// key-certificate item not, in one write where the store can make one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keydbfixtures.h"
#include "kmnodupstore.h"
#include "kmp12store.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "test_p12store_fixtures.h"
#include "testsupport.h"
#include "zepasnprimitive.h"
#include "zepcompositedatastore.h"
#include "zepdbdatastore.h"
#include "zepdberror.h"
#include "zepp12.h"
#include "zepp12datastoreimpl.h"

using p12store::holder;
using p12store::identity;
using zepkmtest::TempDir;
using zepkmtest::TestLabel;

namespace {

using Labels = std::vector<std::string>;

// The memory store switching defaults the way the base class does, item by
// item.
class LoopingStore : public zepkmtest::MemoryDataStore {
public:
    int setDefaultItem(const ZEPStoreItem* item) override { return ZEPDataStore::setDefaultItem(item); }
};

std::unique_ptr<ZEPDataStore> keyDatabase(const std::string& path, bool create, bool readOnly = false) {
    std::unique_ptr<ZEPDBManager> m(
        ZEPDBManager::connectDB(keydbtest::fileConnection(path, "pw", create, readOnly)));
    return std::make_unique<ZEPDBDataStore>(std::move(m), keydbtest::password("pw"), true);
}

std::unique_ptr<ZEPDataStore> pkcs12File(const std::string& path, bool create, bool readOnly = false) {
    return std::make_unique<ZEPP12DataStoreImpl>(ZEPString(path), holder("pw"), !create, readOnly,
                                                 ZEPP12_FORMAT_STRONG);
}

struct StoreKind {
    const char* name;
    // An empty writable store in the folder.
    std::function<std::unique_ptr<ZEPDataStore>(const TempDir&)> make;
};

const StoreKind kStores[] = {
    {"memory", [](const TempDir&) { return std::make_unique<zepkmtest::MemoryDataStore>(); }},
    {"the base class's loop", [](const TempDir&) { return std::make_unique<LoopingStore>(); }},
    {"key database", [](const TempDir& d) { return keyDatabase(d.file("keys.kdb"), true); }},
    {"PKCS #12 file", [](const TempDir& d) { return pkcs12File(d.file("keys.p12"), true); }},
    {"the library's PKCS #12 shell",
     [](const TempDir& d) {
         auto impl = std::make_unique<ZEPP12DataStoreImpl>(ZEPString(d.file("shell.p12")), holder("pw"), false, false,
                                                           ZEPP12_FORMAT_STRONG);
         return std::unique_ptr<ZEPDataStore>(std::make_unique<ZEPP12DataStore>(std::move(impl)));
     }},
    {"composite",
     [](const TempDir& d) {
         return std::unique_ptr<ZEPDataStore>(std::make_unique<ZEPCompositeDataStore>(
             keyDatabase(d.file("first.kdb"), true), std::make_unique<zepkmtest::MemoryDataStore>()));
     }},
};

ZEPKeyCertItem keyCert(int n, const std::string& label, bool isDefault) {
    ZEPKeyCertItem item = zepkmtest::keyCertItem(identity(n), label);
    item.setDefault(isDefault);
    return item;
}

// Two keys flagged default (k1, k2), one not (k3), a certificate c1 and a
// request r1.
void fill(ZEPDataStore& store) {
    ASSERT_EQ(store.insertItem(keyCert(0, "k1", true)), 1);
    ASSERT_EQ(store.insertItem(keyCert(1, "k2", true)), 1);
    ASSERT_EQ(store.insertItem(keyCert(2, "k3", false)), 1);
    ASSERT_EQ(store.insertItem(zepkmtest::certItem(identity(3), "c1")), 1);
    ASSERT_EQ(store.insertItem(zepkmtest::requestItem(identity(4), "r1")), 1);
}

// The labels of the items flagged default: keys with certificates, then
// certificates.
Labels defaults(ZEPDataStore& store) {
    Labels out;
    ZEPASNNull all;
    if (auto keys = store.getItems(ZEPDataStore::KEYCERT_MULTI_INDEX_ALL, all))
        for (size_t i = 0; i < keys->size(); ++i)
            if (keys->at(i) && keys->at(i)->isDefault()) out.push_back(keys->at(i)->getLabelAsString());
    if (auto certs = store.getItems(ZEPDataStore::CERT_MULTI_INDEX_ALL, all))
        for (size_t i = 0; i < certs->size(); ++i)
            if (certs->at(i) && certs->at(i)->isDefault()) out.push_back("cert:" + certs->at(i)->getLabelAsString());
    return out;
}

std::unique_ptr<ZEPStoreItem> stored(ZEPDataStore& store, const std::string& label) {
    if (auto k = store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel(label))) return k;
    if (auto c = store.getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel(label))) return c;
    return store.getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel(label));
}

int errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ZEPException& e) {
        return e.getError();
    }
    return 0;
}

TEST(StoreDefault, EveryStoreLeavesOnlyTheChosenItemDefault) {
    for (const StoreKind& kind : kStores) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        std::unique_ptr<ZEPDataStore> store = kind.make(dir);
        fill(*store);
        ASSERT_EQ(defaults(*store), (Labels{"k1", "k2"}));

        EXPECT_EQ(store->setDefaultItem(stored(*store, "k3").get()), 1);
        EXPECT_EQ(defaults(*store), (Labels{"k3"}));
        // The chosen one again: nothing else changes.
        EXPECT_EQ(store->setDefaultItem(stored(*store, "k3").get()), 1);
        EXPECT_EQ(defaults(*store), (Labels{"k3"}));
        // A certificate without key is flagged; no key stays default.
        EXPECT_EQ(store->setDefaultItem(stored(*store, "c1").get()), 1);
        EXPECT_EQ(defaults(*store), (Labels{"cert:c1"}));
        EXPECT_EQ(store->setDefaultItem(stored(*store, "k1").get()), 1);
        // Certificates keep their flag: only keys are turned off.
        EXPECT_EQ(defaults(*store), (Labels{"k1", "cert:c1"}));
        EXPECT_EQ(store->setDefaultItem(nullptr), 1);
        EXPECT_EQ(defaults(*store), (Labels{"cert:c1"}));

        // An item the store does not hold: 0, nothing written.
        EXPECT_EQ(store->setDefaultItem(stored(*store, "k2").get()), 1);
        ZEPKeyCertItem stranger = keyCert(5, "stranger", false);
        EXPECT_EQ(store->setDefaultItem(&stranger), 0);
        EXPECT_EQ(defaults(*store), (Labels{"k2", "cert:c1"}));
        // An item gone since it was read: 0, and the defaults stay.
        std::unique_ptr<ZEPStoreItem> k3 = stored(*store, "k3");
        ASSERT_EQ(store->deleteItem(static_cast<const ZEPKeyCertItem&>(*k3)), 1);
        EXPECT_EQ(store->setDefaultItem(k3.get()), 0);
        EXPECT_EQ(defaults(*store), (Labels{"k2", "cert:c1"}));
        // Only certificates, with or without key, can be the default.
        EXPECT_EQ(errorOf([&] { store->setDefaultItem(stored(*store, "r1").get()); }), ZEP_ERR_BAD_ARGUMENT);
        EXPECT_EQ(defaults(*store), (Labels{"k2", "cert:c1"}));
    }
}

TEST(StoreDefault, ReadOnlyStoresRefuseAndKeepTheirDefaults) {
    TempDir dir;
    {
        auto db = keyDatabase(dir.file("keys.kdb"), true);
        fill(*db);
        auto p12 = pkcs12File(dir.file("keys.p12"), true);
        fill(*p12);
    }
    auto readOnlyP12 = [&] { return pkcs12File(dir.file("keys.p12"), false, true); };
    struct Case {
        const char* name;
        std::unique_ptr<ZEPDataStore> store;
    };
    Case cases[] = {
        {"key database", keyDatabase(dir.file("keys.kdb"), false, true)},
        {"PKCS #12 file", readOnlyP12()},
        {"duplicate-suppressing view",
         std::make_unique<ZEPDataStore_nodupCerts>(ZEPSharedPtr<ZEPDataStore>(
             new ZEPP12DataStore(std::unique_ptr<ZEPP12DataStoreImpl>(
                 static_cast<ZEPP12DataStoreImpl*>(readOnlyP12().release())))))},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Labels before = defaults(*c.store);
        ASSERT_FALSE(before.empty());
        auto k3 = c.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("k3"));
        ASSERT_TRUE(k3);
        EXPECT_EQ(errorOf([&] { c.store->setDefaultItem(k3.get()); }), ZEPDB_ERR_WRITE);
        EXPECT_EQ(errorOf([&] { c.store->setDefaultItem(nullptr); }), ZEPDB_ERR_WRITE);
        EXPECT_EQ(defaults(*c.store), before);
    }
}

TEST(StoreDefault, CompositeClearsChildByChildAndWritesTheHolderLast) {
    TempDir dir;
    auto primary = keyDatabase(dir.file("primary.kdb"), true);
    ASSERT_EQ(primary->insertItem(keyCert(0, "p1", true)), 1);
    auto secondary = std::make_unique<zepkmtest::MemoryDataStore>();
    ASSERT_EQ(secondary->insertItem(keyCert(1, "s1", true)), 1);
    ASSERT_EQ(secondary->insertItem(keyCert(2, "s2", false)), 1);
    zepkmtest::MemoryDataStore* second = secondary.get();
    ZEPCompositeDataStore composite(std::move(primary), std::move(secondary));

    // The chosen item in the second child: the first child's default goes.
    EXPECT_EQ(composite.setDefaultItem(stored(composite, "s2").get()), 1);
    EXPECT_EQ(defaults(composite), (Labels{"s2"}));
    EXPECT_EQ(composite.setDefaultItem(stored(composite, "p1").get()), 1);
    EXPECT_EQ(defaults(composite), (Labels{"p1"}));

    // A read-only child that does not hold the chosen item is left as it is.
    ASSERT_EQ(second->setDefaultItem(stored(*second, "s1").get()), 1);
    second->setReadOnly(true);
    EXPECT_EQ(composite.setDefaultItem(stored(composite, "p1").get()), 1);
    EXPECT_EQ(defaults(composite), (Labels{"p1", "s1"}));
    // One that holds it refuses before anything is written.
    EXPECT_EQ(errorOf([&] { composite.setDefaultItem(stored(composite, "s2").get()); }), ZEPDB_ERR_WRITE);
    EXPECT_EQ(defaults(composite), (Labels{"p1", "s1"}));
}

}  // namespace
