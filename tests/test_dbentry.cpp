// Registry entries: ownership, destruction order, secondary key databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kmregistry.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "tracecapture.h"
#include "zepcompositedatastore.h"
#include "zepkm.h"
#include "zeptrace.h"

using zepkmtest::MemoryDataStore;
using zepkmtest::TestLabel;

namespace {

using Log = std::vector<std::string>;

class RecordingManager : public ZEPDBManager {
public:
    explicit RecordingManager(Log& log) : m_log(log) {}
    ~RecordingManager() override { m_log.push_back("keyDb"); }

private:
    Log& m_log;
};

// Logs its destruction and whether the entry's shared string was already
// released then (the test keeps the only other reference).
class RecordingValManager : public UVOVALManager {
public:
    RecordingValManager(Log& log, const ZEPSharedPtr<ZEPString>& shared) : m_log(log), m_shared(shared) {}
    ~RecordingValManager() override {
        m_log.push_back(m_shared.use_count() == 1 ? "valMgr after string" : "valMgr before string");
    }

private:
    Log& m_log;
    const ZEPSharedPtr<ZEPString>& m_shared;
};

std::unique_ptr<ZEPDataStore> loggedStore(Log& log, const std::string& name, const char* label = nullptr) {
    auto store = std::make_unique<MemoryDataStore>();
    store->setOnDestroy([&log, name] { log.push_back(name); });
    if (label) store->insertItem(zepkmtest::certItem(zepkmtest::makeIdentity(label), label));
    return store;
}

// An open store with one certificate under the label, registered as kind 5.
struct Open {
    ZEPKM_DB_HANDLE handle = 0;
    ZEPDataStore* store = nullptr;

    Open(Log& log, const std::string& name) {
        std::unique_ptr<ZEPDataStore> s = loggedStore(log, name, name.c_str());
        store = s.get();
        EXPECT_EQ(DBList_add(KMDB_KIND_OTHER, s, &handle, ZEPSharedPtr<ZEPString>()), 0);
    }
    DB_List::Item entry() const { return DBList_get(handle); }
    ZEPDataStore* current() const { return entry()->getDataStore().get(); }
    ZEPKM_DB_HANDLE primaryOf() const { return entry()->getPrimaryHandle(); }
    void close() const { DBList_delete(handle); }
};

bool finds(ZEPDataStore* store, const char* label) {
    return store && store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel(label)) != nullptr;
}

ZEPCompositeDataStore* composite(ZEPDataStore* store) { return dynamic_cast<ZEPCompositeDataStore*>(store); }

// A store whose copies cannot be made.
class UncloneableStore : public MemoryDataStore {
public:
    std::unique_ptr<ZEPDataStore> clone() const override { throw std::bad_alloc(); }
};

}  // namespace

TEST(DBEntry, DestructionOrder) {
    Log log;
    ZEPSharedPtr<ZEPString> shared(new ZEPString("in-memory store bytes"));
    {
        DB_List::Item entry(new ZEPKM_DBEntry(99));
        entry->setKind(KMDB_KIND_KEYDB);
        std::unique_ptr<ZEPDataStore> store = loggedStore(log, "store");
        std::unique_ptr<ZEPDBManager> manager = std::make_unique<RecordingManager>(log);
        std::unique_ptr<UVOVALManager> validation = std::make_unique<RecordingValManager>(log, shared);
        entry->set_zepDataStore(store);
        entry->set_keyDb(manager);
        entry->set_uvoVALMgr(validation);
        entry->setSharedString(shared);
        EXPECT_EQ(shared.use_count(), 2);
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(log, (Log{"valMgr after string", "keyDb", "store"}));
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(DBEntry, SettersReplaceAndEmptyTheHolders) {
    Log log;
    ZEPKM_DBEntry entry(0);
    EXPECT_EQ(entry.getKind(), KMDB_KIND_NONE);
    EXPECT_EQ(entry.getHandle(), 0u);
    EXPECT_EQ(entry.valHandle(), static_cast<ZEPKM_CERTVAL_HANDLE>(&entry));

    std::unique_ptr<ZEPDataStore> first = loggedStore(log, "first");
    entry.set_zepDataStore(first);
    EXPECT_FALSE(first);
    std::unique_ptr<ZEPDataStore> second = loggedStore(log, "second");
    ZEPDataStore* secondObject = second.get();
    entry.set_zepDataStore(second);
    EXPECT_EQ(log, (Log{"first"}));
    EXPECT_EQ(entry.getDataStore().get(), secondObject);

    std::unique_ptr<ZEPDataStore> none;
    entry.set_zepDataStore(none);
    EXPECT_EQ(log, (Log{"first", "second"}));
    EXPECT_EQ(entry.getDataStore(), nullptr);

    std::unique_ptr<ZEPDBManager> manager = std::make_unique<RecordingManager>(log);
    entry.set_keyDb(manager);
    std::unique_ptr<ZEPDBManager> noManager;
    entry.set_keyDb(noManager);
    EXPECT_EQ(log.back(), "keyDb");
    EXPECT_EQ(entry.getKeyDb(), nullptr);
}

TEST(SecondaryKeyDb, RefusedAttachmentsChangeNothing) {
    Log log;
    Open p(log, "p"), s(log, "s"), bare(log, "bare");
    std::unique_ptr<ZEPDataStore> none;
    bare.entry()->set_zepDataStore(none);
    const ZEPKM_DB_HANDLE unknown = p.handle ^ s.handle ^ bare.handle ^ 0x5A5A5A5Au;
    ASSERT_FALSE(DBList_get(unknown).get());
    ZEPDataStore* pStore = p.current();

    const std::vector<std::pair<ZEPKM_DB_HANDLE, ZEPKM_DB_HANDLE>> cases = {
        {0, s.handle}, {p.handle, 0}, {p.handle, p.handle}, {p.handle, unknown},
        {unknown, s.handle}, {p.handle, bare.handle}, {bare.handle, s.handle},
    };
    for (const auto& [primary, secondary] : cases) {
        EXPECT_EQ(DBList_SetSecondaryKeyDb(primary, secondary), ZEPKM_ERR_INVALID_DB_HANDLE)
            << primary << " <- " << secondary;
    }
    EXPECT_EQ(p.current(), pStore);
    EXPECT_EQ(s.primaryOf(), 0u);
    EXPECT_FALSE(p.entry()->getSecondary().get());

    // Detaching: nothing attached, or no such handle.
    EXPECT_EQ(DBList_UnsetSecondaryKeyDb(p.handle), ZEPKM_ERR_NO_SECONDARY_KEYDB);
    EXPECT_EQ(DBList_UnsetSecondaryKeyDb(0), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(DBList_UnsetSecondaryKeyDb(unknown), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(DBList_UnsetSecondaryKeyDb(bare.handle), ZEPKM_ERR_INVALID_DB_HANDLE);

    // The entry called directly with itself.
    DB_List::Item self = p.entry();
    EXPECT_EQ(self->SetSecondaryKeyDb(self), ZEPKM_ERR_INVALID_DB_HANDLE);

    for (const Open* o : {&p, &s, &bare}) o->close();
}

TEST(SecondaryKeyDb, AttachServesACopyAndDetachGivesTheStoreBack) {
    Log log;
    Open p(log, "p"), s(log, "s"), t(log, "t");
    ZEPDataStore* pStore = p.current();
    ZEPDataStore* sStore = s.current();

    ASSERT_EQ(DBList_SetSecondaryKeyDb(p.handle, s.handle), ZEPKM_OK);
    ZEPCompositeDataStore* c = composite(p.current());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->get_child(0), pStore);
    ASSERT_NE(c->get_child(1), nullptr);
    EXPECT_NE(c->get_child(1), sStore);
    EXPECT_TRUE(finds(c->get_child(1), "s"));
    EXPECT_TRUE(finds(p.current(), "p"));
    EXPECT_TRUE(finds(p.current(), "s"));
    EXPECT_EQ(s.primaryOf(), p.handle);
    EXPECT_EQ(p.entry()->getSecondary().get(), s.entry().get());
    EXPECT_EQ(s.current(), sStore);  // the secondary keeps its own store

    // A secondary attached elsewhere is refused.
    EXPECT_EQ(DBList_SetSecondaryKeyDb(t.handle, s.handle), ZEPKM_ERR_SECONDARY_KEYDB_TO_OTHER);
    EXPECT_EQ(composite(t.current()), nullptr);

    // New items go to the primary's own store and survive the detach.
    ASSERT_NE(p.current()->insertItem(zepkmtest::certItem(zepkmtest::makeIdentity("added"), "added")), 0);
    EXPECT_TRUE(finds(pStore, "added"));
    EXPECT_FALSE(finds(sStore, "added"));

    const size_t copiesBefore = log.size();
    ASSERT_EQ(DBList_UnsetSecondaryKeyDb(p.handle), ZEPKM_OK);
    EXPECT_EQ(p.current(), pStore);
    EXPECT_TRUE(finds(pStore, "added"));
    EXPECT_FALSE(finds(p.current(), "s"));
    EXPECT_EQ(s.primaryOf(), 0u);
    EXPECT_EQ(log.size(), copiesBefore + 1);  // the copy of s went with the composite
    EXPECT_EQ(DBList_UnsetSecondaryKeyDb(p.handle), ZEPKM_ERR_NO_SECONDARY_KEYDB);

    // Detached, s may go to another primary.
    EXPECT_EQ(DBList_SetSecondaryKeyDb(t.handle, s.handle), ZEPKM_OK);
    EXPECT_EQ(DBList_UnsetSecondaryKeyDb(t.handle), ZEPKM_OK);
    for (const Open* o : {&p, &s, &t}) o->close();
}

TEST(SecondaryKeyDb, ReattachingAndReplacingNestTheComposites) {
    Log log;
    Open p(log, "p"), s1(log, "s1"), s2(log, "s2"), t(log, "t");
    ZEPDataStore* pStore = p.current();

    ASSERT_EQ(DBList_SetSecondaryKeyDb(p.handle, s1.handle), ZEPKM_OK);
    ZEPDataStore* firstComposite = p.current();
    // The same secondary again: allowed, nests.
    ASSERT_EQ(DBList_SetSecondaryKeyDb(p.handle, s1.handle), ZEPKM_OK);
    EXPECT_EQ(composite(p.current())->get_child(0), firstComposite);
    EXPECT_EQ(s1.primaryOf(), p.handle);
    ASSERT_EQ(DBList_UnsetSecondaryKeyDb(p.handle), ZEPKM_OK);
    EXPECT_EQ(p.current(), firstComposite);
    EXPECT_EQ(DBList_UnsetSecondaryKeyDb(p.handle), ZEPKM_ERR_NO_SECONDARY_KEYDB);

    // A second secondary clears the first one's link, and nests.
    ASSERT_EQ(DBList_SetSecondaryKeyDb(p.handle, s1.handle), ZEPKM_OK);
    ZEPDataStore* withS1 = p.current();
    ASSERT_EQ(DBList_SetSecondaryKeyDb(p.handle, s2.handle), ZEPKM_OK);
    EXPECT_EQ(s1.primaryOf(), 0u);
    EXPECT_EQ(s2.primaryOf(), p.handle);
    EXPECT_TRUE(finds(p.current(), "s1"));
    EXPECT_TRUE(finds(p.current(), "s2"));
    EXPECT_EQ(DBList_SetSecondaryKeyDb(t.handle, s1.handle), ZEPKM_OK);  // s1 is free again
    ASSERT_EQ(DBList_UnsetSecondaryKeyDb(p.handle), ZEPKM_OK);
    EXPECT_EQ(p.current(), withS1);
    EXPECT_TRUE(finds(p.current(), "s1"));
    EXPECT_FALSE(finds(p.current(), "s2"));
    EXPECT_EQ(DBList_UnsetSecondaryKeyDb(p.handle), ZEPKM_ERR_NO_SECONDARY_KEYDB);
    EXPECT_TRUE(finds(pStore, "p"));
    for (const Open* o : {&p, &s1, &s2, &t}) o->close();
}

TEST(SecondaryKeyDb, CyclesAreRefused) {
    Log log;
    Open a(log, "a"), b(log, "b"), c(log, "c");
    ASSERT_EQ(DBList_SetSecondaryKeyDb(a.handle, b.handle), ZEPKM_OK);  // a holds b
    ZEPDataStore* bStore = b.current();
    EXPECT_EQ(DBList_SetSecondaryKeyDb(b.handle, a.handle), ZEPKM_ERR_SECONDARY_KEYDB_TO_OTHER);
    EXPECT_EQ(b.current(), bStore);
    EXPECT_FALSE(b.entry()->getSecondary().get());
    EXPECT_EQ(a.primaryOf(), 0u);

    ASSERT_EQ(DBList_SetSecondaryKeyDb(b.handle, c.handle), ZEPKM_OK);  // a holds b holds c
    ZEPDataStore* cStore = c.current();
    EXPECT_EQ(DBList_SetSecondaryKeyDb(c.handle, a.handle), ZEPKM_ERR_SECONDARY_KEYDB_TO_OTHER);
    EXPECT_EQ(c.current(), cStore);
    EXPECT_EQ(a.primaryOf(), 0u);

    // Closing every handle of the chain now releases every store.
    const size_t before = log.size();
    for (const Open* o : {&a, &b, &c}) o->close();
    // Each store goes, and so do the copies inside the composites of a and b.
    EXPECT_EQ(log.size(), before + 5);
}

TEST(SecondaryKeyDb, ClosingEitherSide) {
    Log log;
    Open p(log, "p"), s(log, "s"), t(log, "t");
    ASSERT_EQ(DBList_SetSecondaryKeyDb(p.handle, s.handle), ZEPKM_OK);

    // The secondary closed while attached lives on through the primary.
    DB_List::Item sEntry = s.entry();
    ZEPKM_DBEntry* sObject = sEntry.get();
    sEntry = DB_List::Item();
    s.close();
    EXPECT_FALSE(DBList_get(s.handle).get());
    EXPECT_EQ(p.entry()->getSecondary().get(), sObject);
    EXPECT_EQ(std::count(log.begin(), log.end(), "s"), 0);
    EXPECT_TRUE(finds(p.current(), "s"));
    ASSERT_EQ(DBList_UnsetSecondaryKeyDb(p.handle), ZEPKM_OK);
    EXPECT_EQ(std::count(log.begin(), log.end(), "s"), 2);  // its store and the copy

    // Closing a primary that no one holds sets its secondary free.
    Open s2(log, "s2");
    ASSERT_EQ(DBList_SetSecondaryKeyDb(p.handle, s2.handle), ZEPKM_OK);
    p.close();
    EXPECT_EQ(s2.primaryOf(), 0u);
    EXPECT_EQ(DBList_SetSecondaryKeyDb(t.handle, s2.handle), ZEPKM_OK);
    for (const Open* o : {&s2, &t}) o->close();
}

TEST(SecondaryKeyDb, AFailedAttachLeavesBothEntriesAsTheyWere) {
    Log log;
    Open p(log, "p");
    std::unique_ptr<ZEPDataStore> store = std::make_unique<UncloneableStore>();
    ZEPKM_DB_HANDLE s = 0;
    ASSERT_EQ(DBList_add(KMDB_KIND_OTHER, store, &s, ZEPSharedPtr<ZEPString>()), 0);
    ZEPDataStore* pStore = p.current();

    EXPECT_EQ(DBList_SetSecondaryKeyDb(p.handle, s), ZEPKM_ERR_MEMORY_ALLOCATE);
    EXPECT_EQ(p.current(), pStore);
    EXPECT_TRUE(finds(p.current(), "p"));
    EXPECT_FALSE(p.entry()->getSecondary().get());
    EXPECT_EQ(DBList_get(s)->getPrimaryHandle(), 0u);
    EXPECT_TRUE(log.empty());
    p.close();
    DBList_delete(s);
}

TEST(SecondaryKeyDb, DetachWithoutACompositeClearsTheLinkAndGives65) {
    Log log;
    Open p(log, "p"), s(log, "s");
    ASSERT_EQ(DBList_SetSecondaryKeyDb(p.handle, s.handle), ZEPKM_OK);
    std::unique_ptr<ZEPDataStore> replacement = loggedStore(log, "replacement");
    p.entry()->set_zepDataStore(replacement);

    zepkmtest::TraceCapture trace;
    EXPECT_EQ(DBList_UnsetSecondaryKeyDb(p.handle), ZEPKM_ERR_PARAMETER);
    EXPECT_EQ(s.primaryOf(), 0u);
    EXPECT_FALSE(p.entry()->getSecondary().get());
    EXPECT_EQ(DBList_UnsetSecondaryKeyDb(p.handle), ZEPKM_ERR_NO_SECONDARY_KEYDB);
    bool traced = false;
    for (const auto& text : trace.texts(ZEPTrace::LEVEL_INFO))
        traced = traced || text.find("Invalid argument: ZEPCompositeDataStore expected.") != std::string::npos;
    EXPECT_TRUE(traced);
    for (const Open* o : {&p, &s}) o->close();
}

TEST(SecondaryKeyDb, ExportsTraceBothHandles) {
    Log log;
    Open p(log, "p"), s(log, "s");
    zepkmtest::TraceCapture trace;
    EXPECT_EQ(ZEPKM_SetSecondaryKeyDb(p.handle, s.handle), ZEPKM_OK);
    EXPECT_EQ(ZEPKM_UnsetSecondaryKeyDb(p.handle), ZEPKM_OK);
    EXPECT_EQ(ZEPKM_UnsetSecondaryKeyDb(p.handle), ZEPKM_ERR_NO_SECONDARY_KEYDB);
    std::vector<std::string> lines;
    for (const auto& r : trace.records())
        if ((r.text.rfind("ZEPKM_", 0) == 0 && r.text.find("::") == std::string::npos) ||
            r.text.find("KeyDbHandle: ") != std::string::npos) {
            lines.push_back(r.text);
            if (r.level != ZEPTrace::LEVEL_EXIT) {
                EXPECT_EQ(r.source, "zepkmapi") << r.text;
            }
        }
    const std::string ph = std::to_string(p.handle), sh = std::to_string(s.handle);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ZEPKM_SetSecondaryKeyDb", "primaryKeyDbHandle: " + ph, "secondaryKeyDbHandle: " + sh,
                         "ZEPKM_SetSecondaryKeyDb", "ZEPKM_UnsetSecondaryKeyDb", "primaryKeyDbHandle: " + ph,
                         "ZEPKM_UnsetSecondaryKeyDb", "ZEPKM_UnsetSecondaryKeyDb", "primaryKeyDbHandle: " + ph,
                         "ZEPKM_UnsetSecondaryKeyDb"}));
    for (const Open* o : {&p, &s}) o->close();
}

TEST(DBEntry, ChangesOfTrustDropTheValidationManager) {
    Log log;
    Open p(log, "p"), s(log, "s");
    ZEPSharedPtr<ZEPString> none;
    auto give = [&](const Open& o) {
        o.entry()->setValManager(std::make_shared<RecordingValManager>(log, none));
        return o.entry()->getValManager();
    };

    // A validation in flight keeps the manager it holds after a drop.
    std::shared_ptr<UVOVALManager> held = give(p);
    const size_t before = log.size();
    p.entry()->dropValManager();
    EXPECT_EQ(p.entry()->getValManager(), nullptr);
    EXPECT_EQ(log.size(), before) << "freed under its holder";
    held.reset();
    EXPECT_EQ(log.size(), before + 1);

    // Attaching and detaching change what the primary trusts.
    give(p);
    ASSERT_EQ(DBList_SetSecondaryKeyDb(p.handle, s.handle), ZEPKM_OK);
    EXPECT_EQ(p.entry()->getValManager(), nullptr) << "attach";
    // A change through the secondary's own handle reaches the primary's copy.
    give(p);
    give(s);
    s.entry()->dropValManager();
    EXPECT_EQ(s.entry()->getValManager(), nullptr);
    EXPECT_EQ(p.entry()->getValManager(), nullptr) << "through the secondary";
    give(p);
    ASSERT_EQ(DBList_UnsetSecondaryKeyDb(p.handle), ZEPKM_OK);
    EXPECT_EQ(p.entry()->getValManager(), nullptr) << "detach";
    // Detached, the secondary's changes are its own.
    give(p);
    s.entry()->dropValManager();
    EXPECT_NE(p.entry()->getValManager(), nullptr);
    for (const Open* o : {&p, &s}) o->close();
}
