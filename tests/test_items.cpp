// Stored items through the C interface: label lists, the default key,
// renaming, trust, the label questions, deletion, key items, key sizes,
// unsigned certificates and export, on a store held in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "freshprocess.h"
#include "keydbfixtures.h"
#include "kmframe.h"
#include "kmkeydbitems.h"
#include "kmregistry.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepasnutility.h"
#include "zepdberror.h"
#include "zepkm.h"
#include "zeptrace.h"

using keydbtest::Credential;
using zepkmtest::MemoryDataStore;
using zepkmtest::TempDir;
using zepkmtest::TestLabel;

namespace {

using Labels = std::vector<std::string>;

// Members are initialised in the order they are declared, so ca has to stay ahead of the
// credentials it issues, and leaf, other and pending ahead of what is derived from them. A renewed
// certificate carries the same public key as the first one, which the lookup by public key depends
// on.
struct Fixture {
    Credential ca = keydbtest::makeCredential("Items CA");
    Credential leaf = keydbtest::makeCredential("leaf", &ca);
    Credential leaf2 = keydbtest::makeCredential("leaf2", &ca);
    ZEPBuffer leafRenewed = keydbtest::renewCertificate(leaf, &ca);
    Credential other = keydbtest::makeCredential("other", &ca);
    ZEPBuffer otherRenewed = keydbtest::renewCertificate(other, &ca);
    Credential pending = keydbtest::makeCredential("pending");
    ZEPBuffer request = keydbtest::makeRequest(pending);
    Credential lone = keydbtest::makeCredential("lone");
    ZEPBuffer crl = keydbtest::makeCrl(ca, 1);
};

// Built once for the process on first use and shared read-only by the tests. The object is never
// deleted, so no destructor of it runs while the process exits. ZEPKM_Init runs first, so a test
// that calls fx() also has an initialised library.
const Fixture& fx() {
    static const Fixture* f = [] {
        EXPECT_EQ(ZEPKM_Init(), 0);
        return new Fixture();
    }();
    return *f;
}

// Reads a new key object from the encoded private key at each call, so the items built from one
// credential do not share it.
ZEPKRYKey keyOf(const Credential& c) { return ZEPKRYKey::fromPrivateKeyInfo(c.privateKeyInfo, *keydbtest::factory()); }

ZEPCertItem cert(const ZEPBuffer& der, const std::string& label, bool trusted = false) {
    ZEPCertItem item(der, TestLabel(label));
    item.setTrusted(trusted);
    return item;
}

// Key and certificate get the same label. The flags are set on the finished pair; the certificate
// inside is built with the default of not trusted.
ZEPKeyCertItem keyCert(const Credential& c, const std::string& label, bool trusted, bool isDefault) {
    ZEPKeyCertItem item(ZEPKeyItem(keyOf(c), TestLabel(label)), cert(c.certificate, label));
    item.setTrusted(trusted);
    item.setDefault(isDefault);
    return item;
}

// The items of every kind the tests look at.
void fill(MemoryDataStore& store) {
    // The expected lists in the tests depend on the labels, flags and insertion order chosen here.
    const Fixture& f = fx();
    // The trusted issuer of the leaf and other certificates; the issuer chain test ends its chains
    // here.
    store.insertItem(cert(f.ca.certificate, "ca", true));
    // Shares its key with "leaf" but is stored as a certificate alone, so it shows whether an
    // operation on "leaf" spills over to its sibling.
    store.insertItem(cert(f.leafRenewed, "leaf-renewed"));
    // Two certificates on one key with no private key in the store, for the lookup that must
    // return both.
    store.insertItem(cert(f.other.certificate, "other-a"));
    store.insertItem(cert(f.otherRenewed, "other-b"));
    // The one item flagged default, and the one trusted item that has a key.
    store.insertItem(keyCert(f.leaf, "leaf", true, true));
    // The counterpart with neither flag, which the tests switch to, trust, rename and delete.
    store.insertItem(keyCert(f.leaf2, "leaf2", false, false));
    // A request with its key. It is listed by the request calls and does not appear among the
    // ordinary labels.
    store.insertItem(ZEPKeyCertReqItem(ZEPKeyItem(keyOf(f.pending), TestLabel("req")), f.request));
    store.insertItem(ZEPKeyItem(keyOf(f.lone), TestLabel("lone")));
    store.addCrl(ZEPCrlItem(f.crl, TestLabel("crl")));
}

// The store is handed over as an lvalue, so DBList_add takes the unique_ptr by reference. If
// adding fails, the handle returned is still 0, which the interface refuses as invalid.
ZEPKM_DB_HANDLE registerStore(std::unique_ptr<ZEPDataStore> store) {
    ZEPKM_DB_HANDLE handle = 0;
    EXPECT_EQ(DBList_add(KMDB_KIND_OTHER, store, &handle, ZEPSharedPtr<ZEPString>()), 0);
    return handle;
}

// Copies the labels and then frees the list, so the caller must not touch it afterwards. A null
// list gives an empty result and is passed to the free function too.
Labels labelsOf(ZEPKM_LabelList* list) {
    Labels out;
    for (ZEPKM_LabelList* n = list; n; n = n->next) out.push_back(n->label);
    ZEPKM_FreeLabelList(list);
    return out;
}

// Uses the length and not a terminator, so zero bytes inside DER survive. A null pointer gives an
// empty string.
std::string bytesOf(const unsigned char* p, uint32_t n) { return p ? std::string(reinterpret_cast<const char*>(p), n) : ""; }

// A stand-in for the validation manager a handle's entry may hold.
class StandInManager : public UVOVALManager {};

// Each test gets a newly filled store behind handle, so it may change items freely, plus a second
// handle that has already been closed.
class Items : public ::testing::Test {
protected:
    void SetUp() override {
        fx();
        auto store = std::make_unique<MemoryDataStore>();
        // The raw pointer is taken before the move below empties the unique_ptr. It does not own
        // the store; tests use it to make the store read-only or to call functions that take a
        // store instead of a handle.
        memory = store.get();
        fill(*store);
        handle = registerStore(std::move(store));
        // Issued and then closed, so this number was once valid. That is a different case from 0
        // and from a number never issued.
        auto gone = std::make_unique<MemoryDataStore>();
        closed = registerStore(std::move(gone));
        ASSERT_EQ(ZEPKM_CloseKeyDb(closed), 0);
    }
    void TearDown() override { ZEPKM_CloseKeyDb(handle); }

    // Also serves as the before and after picture in tests that expect a refused call to change
    // nothing.
    Labels labels() {
        ZEPKM_LabelList* list = nullptr;
        EXPECT_EQ(ZEPKM_GetKeyDbLabelList(handle, &list), 0);
        return labelsOf(list);
    }
    // The labels of the items flagged default.
    Labels defaults() {
        Labels out;
        // Goes through the ordinary labels, so a request can never show up here.
        for (const std::string& l : labels()) {
            ZEPKM_KeyItem* item = nullptr;
            // The return code is tested first, so item is only dereferenced after a successful
            // lookup.
            if (ZEPKM_GetKeyItemByLabel(handle, l.c_str(), &item) == 0 && item->isDefault) out.push_back(l);
            // Runs after a failed lookup as well, where item may still be null.
            ZEPKM_FreeKeyItem(item);
        }
        return out;
    }
    // Puts a manager into the handle's entry so that a test can see whether the next call drops
    // it. Tests that loop over cases set it again each round, since a drop would otherwise hide
    // the result of the later cases.
    void holdManager() { DBList_get(handle)->setValManager(std::make_shared<StandInManager>()); }
    bool holdsManager() { return DBList_get(handle)->getValManager() != nullptr; }

    // Not owned; the registry entry behind handle holds the store.
    MemoryDataStore* memory = nullptr;
    ZEPKM_DB_HANDLE handle = 0;
    ZEPKM_DB_HANDLE closed = 0;
};

// Certificates alone come first, then keys with certificates, keys alone and revocation lists,
// each kind in the order fill() inserted it. "req" is missing because requests have their own
// list.
const Labels kAllLabels = {"ca", "leaf-renewed", "other-a", "other-b", "leaf", "leaf2", "lone", "crl"};

// ---- argument checks ---------------------------------------------------------------

struct HandleCall {
    const char* name;
    // Called with real arguments; empty tells whether every output is empty
    // (null, 0) afterwards.
    std::function<int(ZEPKM_DB_HANDLE, bool& empty)> withArguments;
    // Called with every pointer null.
    std::function<int(ZEPKM_DB_HANDLE)> withNulls;
    // The code expected for null arguments on an open handle. 0 marks a call for which null is a
    // valid request that does change the store, and the test then leaves this step out.
    int nullsOnAnOpenHandle;
};

// Built once, on first use. The tests run withArguments only on closed or unissued handles, so the
// calls that rename, delete or change trust never reach a live store.
const std::vector<HandleCall>& handleCalls() {
    static const std::vector<HandleCall> calls = [] {
        std::vector<HandleCall> c;
        // The string is copied into the closure below, so its bytes live as long as the table
        // does.
        const std::string spki = fx().leaf.publicKeyInfo.toString();
        auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
        c.push_back({"GetKeyDbLabelList",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         // Starts as 1, neither null nor a real object, so that a null afterwards
                         // proves the call wrote it. A start value of null would pass even if the
                         // call ignored its output.
                         auto* l = reinterpret_cast<ZEPKM_LabelList*>(1);
                         int rc = ZEPKM_GetKeyDbLabelList(h, &l);
                         e = !l;
                         if (!e) ZEPKM_FreeLabelList(l);
                         return rc;
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_GetKeyDbLabelList(h, nullptr); }, 66});
        c.push_back({"GetReqKeyDbLabelList",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         auto* l = reinterpret_cast<ZEPKM_LabelList*>(1);
                         int rc = ZEPKM_GetReqKeyDbLabelList(h, &l);
                         e = !l;
                         if (!e) ZEPKM_FreeLabelList(l);
                         return rc;
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_GetReqKeyDbLabelList(h, nullptr); }, 66});
        c.push_back({"GetKeyItemByLabel",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         auto* i = reinterpret_cast<ZEPKM_KeyItem*>(1);
                         int rc = ZEPKM_GetKeyItemByLabel(h, "leaf", &i);
                         e = !i;
                         if (!e) ZEPKM_FreeKeyItem(i);
                         return rc;
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_GetKeyItemByLabel(h, nullptr, nullptr); }, 66});
        c.push_back({"GetDefaultKeyItem",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         auto* i = reinterpret_cast<ZEPKM_KeyItem*>(1);
                         int rc = ZEPKM_GetDefaultKeyItem(h, &i);
                         e = !i;
                         if (!e) ZEPKM_FreeKeyItem(i);
                         return rc;
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_GetDefaultKeyItem(h, nullptr); }, 66});
        // The null case passes a length of 10, so the refusal comes from the null pointers and not
        // from a zero length.
        c.push_back({"GetKeyItemsByPublicKey",
                     [spki, u](ZEPKM_DB_HANDLE h, bool& e) {
                         auto* l = reinterpret_cast<ZEPKM_KeyItemList*>(1);
                         int rc = ZEPKM_GetKeyItemsByPublicKey(h, uint32_t(spki.size()), u(spki), &l);
                         e = !l;
                         if (!e) ZEPKM_FreeKeyItemList(l);
                         return rc;
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_GetKeyItemsByPublicKey(h, 10, nullptr, nullptr); }, 66});
        c.push_back({"IsPrivateKeyPresent",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         // Starts at 7, a value that is no answer, so 0 can only come from the
                         // call.
                         unsigned char a = 7;
                         int rc = ZEPKM_IsPrivateKeyPresent(h, "leaf", &a);
                         e = a == 0;
                         return rc;
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_IsPrivateKeyPresent(h, nullptr, nullptr); }, 66});
        c.push_back({"IsTrusted",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         unsigned char a = 7;
                         int rc = ZEPKM_IsTrusted(h, "leaf", &a);
                         e = a == 0;
                         return rc;
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_IsTrusted(h, nullptr, nullptr); }, 66});
        c.push_back({"GetKeySize",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         uint32_t s = 7;
                         int rc = ZEPKM_GetKeySize(h, "leaf", &s);
                         e = s == 0;
                         return rc;
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_GetKeySize(h, nullptr, nullptr); }, 66});
        // There is no output to look at, so empty is simply reported as true; the same goes for
        // the other calls that only change the store.
        c.push_back({"SetKeyLabel",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         e = true;
                         return ZEPKM_SetKeyLabel(h, "leaf2", "renamed");
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_SetKeyLabel(h, nullptr, nullptr); }, 66});
        c.push_back({"SetTrustStatus",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         e = true;
                         return ZEPKM_SetTrustStatus(h, "leaf2", 1);
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_SetTrustStatus(h, nullptr, 1); }, 66});
        // A null label is the request to clear every default.
        c.push_back({"SetDefaultKeyByLabel",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         e = true;
                         return ZEPKM_SetDefaultKeyByLabel(h, "leaf2");
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_SetDefaultKeyByLabel(h, nullptr); }, 0});
        c.push_back({"ExportCert",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         TempDir d;
                         int rc = ZEPKM_ExportCert(h, "leaf", d.file("out.der").c_str(), 0);
                         // The output here is a file, so empty means that none was created. Each
                         // call has its own folder, so a file left by an earlier call cannot
                         // affect the answer.
                         e = rc == 0 || zepkmtest::run("test -e " + d.file("out.der")) != 0;
                         return rc;
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_ExportCert(h, nullptr, nullptr, 0); }, 66});
        c.push_back({"DeleteKey",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         e = true;
                         return ZEPKM_DeleteKey(h, "leaf2");
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_DeleteKey(h, nullptr); }, 66});
        c.push_back({"DeleteRequestKeyPair",
                     [](ZEPKM_DB_HANDLE h, bool& e) {
                         e = true;
                         return ZEPKM_DeleteRequestKeyPair(h, "req");
                     },
                     [](ZEPKM_DB_HANDLE h) { return ZEPKM_DeleteRequestKeyPair(h, nullptr); }, 66});
        return c;
    }();
    return calls;
}

// The order is handle first, then arguments. Null arguments with handle 0 give the handle error,
// while the same nulls with an open handle give 66.
TEST_F(Items, HandleArgumentsAreCheckedInOneOrder) {
    const Labels before = labels();
    for (const HandleCall& call : handleCalls()) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.withNulls(0), ZEPKM_ERR_INVALID_DB_HANDLE) << "handle 0 comes first";
        bool empty = false;
        EXPECT_EQ(call.withArguments(closed, empty), ZEPKM_ERR_INVALID_DB_HANDLE);
        EXPECT_TRUE(empty) << "outputs of a closed handle";
        // A number far above those handed out, to cover a lookup that finds no entry at all.
        EXPECT_EQ(call.withArguments(0xFFFFFFF0u, empty), ZEPKM_ERR_INVALID_DB_HANDLE) << "never issued";
        // Skips SetDefaultKeyByLabel, whose null label would clear the default instead of being
        // refused.
        if (call.nullsOnAnOpenHandle != 0) {
            EXPECT_EQ(call.withNulls(handle), call.nullsOnAnOpenHandle);
            EXPECT_EQ(labels(), before);
        }
    }
}

TEST_F(Items, LabelsThatAreNotUtf8WriteNothing) {
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, which would have
    // to lie between 0x80 and 0xBF.
    const char bad[] = "\xC3\x28";
    const Labels before = labels();
    ZEPKM_KeyItem* item = nullptr;
    unsigned char flag = 0;
    uint32_t size = 0;
    TempDir dir;
    // The lambdas capture by reference, so they share item, flag and size, and the checks in the
    // loop see what the latest call wrote. Renaming appears twice because either of its two labels
    // can be the bad one.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"GetKeyItemByLabel", [&] { return ZEPKM_GetKeyItemByLabel(handle, bad, &item); }},
        {"IsPrivateKeyPresent", [&] { return ZEPKM_IsPrivateKeyPresent(handle, bad, &flag); }},
        {"IsTrusted", [&] { return ZEPKM_IsTrusted(handle, bad, &flag); }},
        {"GetKeySize", [&] { return ZEPKM_GetKeySize(handle, bad, &size); }},
        {"SetKeyLabel from", [&] { return ZEPKM_SetKeyLabel(handle, bad, "fresh"); }},
        {"SetKeyLabel to", [&] { return ZEPKM_SetKeyLabel(handle, "leaf2", bad); }},
        {"SetTrustStatus", [&] { return ZEPKM_SetTrustStatus(handle, bad, 1); }},
        {"SetDefaultKeyByLabel", [&] { return ZEPKM_SetDefaultKeyByLabel(handle, bad); }},
        {"ExportCert", [&] { return ZEPKM_ExportCert(handle, bad, dir.file("x").c_str(), 0); }},
        {"DeleteKey", [&] { return ZEPKM_DeleteKey(handle, bad); }},
        {"DeleteRequestKeyPair", [&] { return ZEPKM_DeleteRequestKeyPair(handle, bad); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), ZEPKM_ERR_ASN);
        EXPECT_EQ(item, nullptr);
        EXPECT_EQ(labels(), before);
        // Matters most for SetDefaultKeyByLabel: the label has to be refused before the old
        // default is cleared, or the store would be left without one.
        EXPECT_EQ(defaults(), (Labels{"leaf"}));
    }
    // The export must fail before it creates the file.
    EXPECT_NE(zepkmtest::run("test -e " + dir.file("x")), 0);
}

// ---- label lists ---------------------------------------------------------------------

TEST_F(Items, LabelsComeKindByKindAndRequestsApart) {
    EXPECT_EQ(labels(), kAllLabels);
    ZEPKM_LabelList* requests = nullptr;
    ASSERT_EQ(ZEPKM_GetReqKeyDbLabelList(handle, &requests), 0);
    EXPECT_EQ(labelsOf(requests), (Labels{"req"}));

    // Neither sorted nor made unique: a revocation list may share a label.
    auto store = std::make_unique<MemoryDataStore>();
    // The labels run against the alphabet and "Z" occurs twice, so any rearranging shows. The
    // expected result is Z, Y, X, Z; sorting would give X, Y, Z, Z and removing duplicates Z, Y,
    // X.
    store->insertItem(cert(fx().ca.certificate, "Z"));
    store->insertItem(keyCert(fx().leaf, "Y", false, false));
    store->insertItem(ZEPKeyItem(keyOf(fx().lone), TestLabel("X")));
    store->addCrl(ZEPCrlItem(fx().crl, TestLabel("Z")));
    const ZEPKM_DB_HANDLE h = registerStore(std::move(store));
    ZEPKM_LabelList* list = nullptr;
    ASSERT_EQ(ZEPKM_GetKeyDbLabelList(h, &list), 0);
    EXPECT_EQ(labelsOf(list), (Labels{"Z", "Y", "X", "Z"}));
    // Having no requests is a success with a null list, not an error.
    ASSERT_EQ(ZEPKM_GetReqKeyDbLabelList(h, &list), 0);
    EXPECT_EQ(list, nullptr);
    ZEPKM_CloseKeyDb(h);

    const ZEPKM_DB_HANDLE none = registerStore(std::make_unique<MemoryDataStore>());
    // The start value shows that an empty store writes null to the output instead of leaving it
    // alone.
    list = reinterpret_cast<ZEPKM_LabelList*>(1);
    EXPECT_EQ(ZEPKM_GetKeyDbLabelList(none, &list), 0);
    EXPECT_EQ(list, nullptr);
    ZEPKM_CloseKeyDb(none);
}

// A store that fails as the test sets it up.
class FailingStore : public MemoryDataStore {
public:
    // For both fields 0 means no failure, and any other value is the code of the exception thrown.
    int crlIteratorError = 0;
    int keyListingError = 0;
    // Fails when the iterator is created, before any revocation list is read.
    std::unique_ptr<Iterator> createCrlIterator() override {
        if (crlIteratorError) ZEP_THROW(ZEPDBException, crlIteratorError, "no revocation lists here");
        return MemoryDataStore::createCrlIterator();
    }
    // Fails on the first request for a key alone, when the labels of earlier kinds may already
    // have been gathered.
    std::unique_ptr<ZEPKeyItem> getNextKeyItem(Iterator& iterator) override {
        if (keyListingError) ZEP_THROW(ZEPDBException, keyListingError, "listing failed");
        return MemoryDataStore::getNextKeyItem(iterator);
    }
};

TEST(ItemLabels, AStoreWithoutRevocationListsAndAFailureInTheThirdKind) {
    // Called for its side effect too: it initialises the library, which this test without the
    // Items fixture would otherwise have to do.
    fx();
    struct Case {
        const char* name;
        int crlIteratorError, keyListingError;
        int rc;
        Labels labels;
    };
    // Only code 574029 from the revocation-list iterator is taken to mean that the store has no
    // such lists; the other labels are then returned with 0. ZEPDB_ERR_READ at the same place is a
    // real failure, mapped to 12, and gives no labels at all, not even those of the kinds that
    // worked.
    const Case cases[] = {
        {"no revocation lists (574029)", 574029, 0, 0, {"ca", "leaf", "lone"}},
        {"another failure making the revocation-list iterator", ZEPDB_ERR_READ, 0, 12, {}},
        {"a failure while the keys are listed", 0, ZEPDB_ERR_READ, 12, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailingStore store;
        store.insertItem(cert(fx().ca.certificate, "ca"));
        store.insertItem(keyCert(fx().leaf, "leaf", false, false));
        store.insertItem(ZEPKeyItem(keyOf(fx().lone), TestLabel("lone")));
        store.addCrl(ZEPCrlItem(fx().crl, TestLabel("crl")));
        store.crlIteratorError = c.crlIteratorError;
        store.keyListingError = c.keyListingError;
        // After a failure the list must have been set to null, because labelsOf below would
        // otherwise walk from address 1.
        ZEPKM_LabelList* list = reinterpret_cast<ZEPKM_LabelList*>(1);
        // Takes the store directly, so the failing store needs neither a handle nor registration.
        EXPECT_EQ(KMQAX_GetLabelListDataStore(&store, &list), c.rc);
        // What was gathered before a failure is released (the sanitizer
        // runs see a leak).
        EXPECT_EQ(labelsOf(list), c.labels);
    }
}

// ---- the default key -----------------------------------------------------------------

TEST_F(Items, TheDefaultKeyMovesAndCertificatesWithoutKeyKeepTheirFlag) {
    ZEPKM_KeyItem* item = nullptr;
    ASSERT_EQ(ZEPKM_GetDefaultKeyItem(handle, &item), 0);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->label, "leaf");
    ZEPKM_FreeKeyItem(item);

    EXPECT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, "leaf2"), 0);
    EXPECT_EQ(defaults(), (Labels{"leaf2"}));
    // Choosing the current default again must not clear it on the way.
    EXPECT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, "leaf2"), 0) << "the default again";
    EXPECT_EQ(defaults(), (Labels{"leaf2"}));
    // None of these can become the default, although "req" and "lone" both have a private key. The
    // old default must survive each refusal, so the label is looked up before any flag is cleared.
    for (const char* label : {"req", "crl", "lone", "nothing"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, label), ZEPKM_ERR_KEY_GET_BY_LABEL);
        EXPECT_EQ(defaults(), (Labels{"leaf2"}));
    }
    // A certificate without key is flagged and no key stays the default.
    EXPECT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, "ca"), 0);
    EXPECT_EQ(defaults(), (Labels{"ca"}));
    // The lookup returns only items with a key. "ca" carries the flag but has none, so the answer
    // is success with a null item.
    ASSERT_EQ(ZEPKM_GetDefaultKeyItem(handle, &item), 0);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, "leaf"), 0);
    // Null clears the flag on keys only. "leaf" became the default one line above and loses the
    // flag, while "ca", flagged earlier, keeps it through both calls.
    EXPECT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, nullptr), 0);
    EXPECT_EQ(defaults(), (Labels{"ca"}));
    EXPECT_EQ(ZEPKM_SetDefaultKeyByLabel(closed, "leaf"), ZEPKM_ERR_INVALID_DB_HANDLE);
}

TEST_F(Items, ARefusedSwitchIsFive) {
    // Set after the fixture has filled the store, so only the switch itself meets the refusal.
    memory->setReadOnly(true);
    EXPECT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, "leaf2"), 13) << "the store's read-only refusal, mapped";
    // A switch has to clear one flag and set another; after a refusal the old default must still
    // be in place.
    EXPECT_EQ(defaults(), (Labels{"leaf"}));
}

// ---- renaming, trust and the label questions ---------------------------------------------

TEST_F(Items, RenamingKeepsEverythingButTheLabel) {
    // Set once before all the renames, because the check at the end is that none of them dropped
    // it.
    holdManager();
    struct Case {
        const char* from;
        const char* to;
        int rc;
    };
    // The cases run in order on one store. The refused renames of "leaf" come before the one that
    // succeeds, since after that no item has this label. In the results 23 means the new label is
    // taken, 117 that no renamable item has the old label, and 66 that the new label is empty.
    const Case cases[] = {
        {"leaf", "leaf", 23},          // its own label
        {"leaf", "ca", 23},            // a certificate's
        {"leaf", "req", 23},           // a request's
        {"crl", "fresh", 117},         // a revocation list
        {"lone", "fresh", 117},        // a key alone
        {"nothing", "fresh", 117},
        {"leaf", "", 66},
        {"leaf", "lone", 23},          // passes the label test; the store refuses it
        {"leaf", "crl", 0},            // a revocation list's label is no key's
        {"req", "req-renamed", 0},
        {"other-a", "other-renamed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(ZEPKM_SetKeyLabel(handle, c.from, c.to), c.rc);
    }
    // "crl" now occurs twice: first the renamed key, still in the place "leaf" had, and last the
    // revocation list.
    EXPECT_EQ(labels(), (Labels{"ca", "leaf-renewed", "other-renamed", "other-b", "crl", "leaf2", "lone", "crl"}));
    // The default key renamed is still the default, still trusted, still
    // holds its key.
    ZEPKM_KeyItem* item = nullptr;
    // With both items under "crl", the lookup returns the key and not the revocation list, as the
    // private key flag below shows.
    ASSERT_EQ(ZEPKM_GetKeyItemByLabel(handle, "crl", &item), 0);
    EXPECT_EQ(item->hasPrivateKey, 1u);
    EXPECT_EQ(item->isDefault, 1u);
    EXPECT_EQ(item->isTrusted, 1u);
    ZEPKM_FreeKeyItem(item);
    ZEPKM_LabelList* requests = nullptr;
    ASSERT_EQ(ZEPKM_GetReqKeyDbLabelList(handle, &requests), 0);
    EXPECT_EQ(labelsOf(requests), (Labels{"req-renamed"}));
    EXPECT_TRUE(holdsManager()) << "a rename changes no trust";
}

// The manager goes only when the stored flag really changes, so that a repeated request does not
// cost the validation state.
TEST_F(Items, TrustChangesOnlyWhatDiffersAndThenDropsTheManager) {
    struct Case {
        const char* label;
        int32_t status;
        int rc;
        unsigned char trustedAfter;
        bool dropsManager;
    };
    // The rows for "leaf2" build on each other. It starts untrusted; 1 sets the flag and drops the
    // manager, a second 1 finds nothing to change, 2 clears the flag and drops it again, and -1
    // finds it already clear. The order of the rows must therefore be kept.
    const Case cases[] = {
        {"leaf2", 1, 0, 1, true},
        {"leaf2", 1, 0, 1, false},   // already trusted: nothing written
        {"leaf2", 2, 0, 0, true},    // anything but 1 clears
        {"leaf2", -1, 0, 0, false},
        {"ca", 0, 0, 0, true},
        {"other-a", 1, 0, 1, true},
        {"req", 1, 117, 0, false},
        {"crl", 1, 117, 0, false},
        {"lone", 1, 117, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.status));
        // Renewed for each case, so that the check below speaks about this call alone.
        holdManager();
        EXPECT_EQ(ZEPKM_SetTrustStatus(handle, c.label, c.status), c.rc);
        unsigned char trusted = 9;
        // The question succeeds even for "req", "crl" and "lone", whose trust cannot be set: they
        // exist and are simply not trusted.
        EXPECT_EQ(ZEPKM_IsTrusted(handle, c.label, &trusted), 0);
        EXPECT_EQ(trusted, c.trustedAfter);
        EXPECT_EQ(holdsManager(), !c.dropsManager);
    }
}

TEST_F(Items, TheLabelQuestions) {
    struct Case {
        const char* label;
        int rc;
        unsigned char present, trusted;
    };
    // A label of any kind is found, so only "nothing" gives 117, and even then both answers are
    // written as 0. "lone" and "req" do have private keys, but the first question answers 1 only
    // for a key stored with its certificate.
    const Case cases[] = {
        {"leaf", 0, 1, 1}, {"leaf2", 0, 1, 0}, {"ca", 0, 0, 1},  {"req", 0, 0, 0},
        {"lone", 0, 0, 0}, {"crl", 0, 0, 0},   {"nothing", 117, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        unsigned char present = 9, trusted = 9;
        EXPECT_EQ(ZEPKM_IsPrivateKeyPresent(handle, c.label, &present), c.rc);
        EXPECT_EQ(present, c.present);
        EXPECT_EQ(ZEPKM_IsTrusted(handle, c.label, &trusted), c.rc);
        EXPECT_EQ(trusted, c.trusted);
    }
    ZEPDataStore* store = memory;
    // Certificates, keys with certificates and requests count as using a label; keys alone and
    // revocation lists do not. This agrees with the rename test, where "crl" was accepted as a new
    // name and "lone" was stopped only by the store.
    EXPECT_TRUE(KMQAX_IsKeyLabelUsed(store, "req"));
    EXPECT_TRUE(KMQAX_IsKeyLabelUsed(store, "ca"));
    EXPECT_FALSE(KMQAX_IsKeyLabelUsed(store, "lone"));
    EXPECT_FALSE(KMQAX_IsKeyLabelUsed(store, "crl"));
    // A null label or a null store is answered with false instead of an error.
    EXPECT_FALSE(KMQAX_IsKeyLabelUsed(store, nullptr));
    EXPECT_FALSE(KMQAX_IsKeyLabelUsed(nullptr, "ca"));
}

// ---- deletion ---------------------------------------------------------------------------

TEST_F(Items, DeletionTakesKeysAndCertificatesAndAlwaysDropsTheManager) {
    struct Case {
        const char* label;
        int rc;
    };
    // The first two succeed; the others are either of a kind this call does not delete or absent.
    const Case cases[] = {{"leaf", 0}, {"other-a", 0}, {"req", 117}, {"lone", 117}, {"crl", 117}, {"nothing", 117}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        holdManager();
        EXPECT_EQ(ZEPKM_DeleteKey(handle, c.label), c.rc);
        // The manager is dropped even when the result is 117 and nothing was deleted, unlike a
        // trust change that finds nothing to do.
        EXPECT_FALSE(holdsManager());
    }
    // "leaf-renewed" stays although it has the same public key as the deleted "leaf": deletion
    // goes by label, not by key.
    EXPECT_EQ(labels(), (Labels{"ca", "leaf-renewed", "other-b", "leaf2", "lone", "crl"}));
    holdManager();
    // "leaf2" exists but is no request, so this call does not find it. The second deletion of
    // "req" fails the same way because the first one removed it.
    EXPECT_EQ(ZEPKM_DeleteRequestKeyPair(handle, "leaf2"), 117);
    EXPECT_EQ(ZEPKM_DeleteRequestKeyPair(handle, "req"), 0);
    EXPECT_EQ(ZEPKM_DeleteRequestKeyPair(handle, "req"), 117);
    EXPECT_TRUE(holdsManager()) << "requests are not what validation sees";
    ZEPKM_LabelList* requests = reinterpret_cast<ZEPKM_LabelList*>(1);
    ASSERT_EQ(ZEPKM_GetReqKeyDbLabelList(handle, &requests), 0);
    EXPECT_EQ(requests, nullptr);

    // The manager set before the request deletions is still held here, so its loss after the
    // refused deletion is the work of this last call.
    memory->setReadOnly(true);
    EXPECT_EQ(ZEPKM_DeleteKey(handle, "leaf2"), 13);
    EXPECT_FALSE(holdsManager());
}

// ---- key items --------------------------------------------------------------------------

TEST_F(Items, KeyItemsOfEachKind) {
    // Numbers are compared with the fields of the item returned; epki and certList only say
    // whether the pointer must be set.
    struct Expect {
        const char* label;
        uint32_t keySize, hasPrivateKey, hasCertificate, isCrl, isTrusted, isDefault;
        bool epki, certList;
        const ZEPBuffer* der;  // of the certificate, or of the revocation list
    };
    const Fixture& f = fx();
    // The four rows cover a certificate alone, a key with certificate, a key alone and a
    // revocation list. "lone" is the only row with an encrypted key, and a revocation list has key
    // size 0.
    const Expect cases[] = {
        {"ca", 256, 0, 1, 0, 1, 0, false, true, &f.ca.certificate},
        // This store keeps no encrypted form of its keys with certificates.
        {"leaf", 256, 1, 1, 0, 1, 1, false, true, &f.leaf.certificate},
        {"lone", 256, 1, 0, 0, 0, 0, true, false, nullptr},
        {"crl", 0, 0, 0, 1, 0, 0, false, false, &f.crl},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.label);
        ZEPKM_KeyItem* item = nullptr;
        // ASSERT and not EXPECT, because the lines below dereference item.
        ASSERT_EQ(ZEPKM_GetKeyItemByLabel(handle, e.label, &item), 0);
        EXPECT_EQ(item->reserved, 0u);
        EXPECT_STREQ(item->label, e.label);
        EXPECT_EQ(item->keySize, e.keySize);
        EXPECT_EQ(item->hasPrivateKey, e.hasPrivateKey);
        EXPECT_EQ(item->hasCertificate, e.hasCertificate);
        EXPECT_EQ(item->isCrl, e.isCrl);
        EXPECT_EQ(item->isTrusted, e.isTrusted);
        EXPECT_EQ(item->isDefault, e.isDefault);
        EXPECT_EQ(item->epki != nullptr, e.epki);
        // Stops the test on a mismatch, since the next block follows certList without testing it.
        ASSERT_EQ(item->certList != nullptr, e.certList);
        if (e.certList) {
            // This lookup returns only the item's own certificate; the chain of issuers comes from
            // ZEPKM_GetKeyItemListByLabel.
            EXPECT_EQ(item->certList->next, nullptr);
            EXPECT_EQ(bytesOf(item->certList->item->derCert, item->certList->item->derCertLen), e.der->toString());
        }
        if (e.isCrl) EXPECT_EQ(bytesOf(item->crl, item->crlLen), e.der->toString());
        else EXPECT_EQ(item->crl, nullptr);
        // The comparisons above read memory that belongs to the item, so it is freed last.
        ZEPKM_FreeKeyItem(item);
    }
    // A failed lookup has to overwrite the output with null.
    ZEPKM_KeyItem* item = reinterpret_cast<ZEPKM_KeyItem*>(1);
    EXPECT_EQ(ZEPKM_GetKeyItemByLabel(handle, "req", &item), 117) << "requests are not key items";
    EXPECT_EQ(item, nullptr);
}

TEST_F(Items, AKeyWithoutAnEncryptedFormComesUnderTheEmptyPassword) {
    ZEPKM_KeyItem* item = nullptr;
    ASSERT_EQ(ZEPKM_GetKeyItemByLabel(handle, "lone", &item), 0);
    ASSERT_NE(item->epki, nullptr);
    ZEPKM_PrivKeyInfoItem* info = nullptr;
    ASSERT_EQ(ZEPKM_GetPrivKeyInfoItemFromEPKIItem(item->epki, "", &info), 0);
    // Compares the decrypted bytes with the encoding of the very key that fill() stored, so a
    // wrong key or a damaged one would show.
    EXPECT_EQ(bytesOf(info->derPrivKeyInfo, info->derPrivKeyInfoLen), keyOf(fx().lone).getPrivateKeyInfo().toString());
    ZEPKM_FreePrivKeyInfoItem(info);
    ZEPKM_FreeKeyItem(item);
}

TEST_F(Items, LookupByPublicKey) {
    // Returns the labels found and, on request, the return code. Callers that leave out rc look at
    // the labels alone.
    auto find = [&](const std::string& spki, int* rc = nullptr) {
        ZEPKM_KeyItemList* list = reinterpret_cast<ZEPKM_KeyItemList*>(1);
        // c_str() is never null, so the empty input below tests a length of 0 and not a null
        // pointer.
        const int r = ZEPKM_GetKeyItemsByPublicKey(handle, uint32_t(spki.size()),
                                                   reinterpret_cast<const unsigned char*>(spki.c_str()), &list);
        if (rc) *rc = r;
        EXPECT_NE(list, reinterpret_cast<ZEPKM_KeyItemList*>(1));
        // Leaves early if the output was not written, because the loop would otherwise follow
        // address 1. The label "?" then makes the caller's comparison fail.
        if (list == reinterpret_cast<ZEPKM_KeyItemList*>(1)) return Labels{"?"};
        Labels out;
        for (ZEPKM_KeyItemList* n = list; n; n = n->next) out.push_back(n->item->label);
        ZEPKM_FreeKeyItemList(list);
        return out;
    };
    const Fixture& f = fx();
    // A key with its certificate hides the certificates alone of its key.
    EXPECT_EQ(find(f.leaf.publicKeyInfo.toString()), (Labels{"leaf"}));
    // No key item has this public key, so the certificates alone are returned, and all of them
    // rather than the first.
    EXPECT_EQ(find(f.other.publicKeyInfo.toString()), (Labels{"other-a", "other-b"}));
    // This key is in the store only through the request "req", which the lookup does not consider.
    EXPECT_EQ(find(f.pending.publicKeyInfo.toString()), Labels{});

    // Bytes that are not exactly one SubjectPublicKeyInfo.
    const std::string spki = f.leaf.publicKeyInfo.toString();
    // The input must be one complete structure with nothing missing or left over. The certificate
    // is well-formed DER that even contains this public key, yet it is the wrong type.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"truncated", spki.substr(0, spki.size() - 1)},
        {"trailing bytes", spki + std::string(1, '\0')},
        {"a certificate", f.leaf.certificate.toString()},
        {"nothing", ""},
    };
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        int rc = 0;
        EXPECT_EQ(find(bytes, &rc), Labels{});
        EXPECT_EQ(rc, ZEPKM_ERR_ASN);
    }
}

// ---- certificates given as DER ------------------------------------------------------------

// The DER of a certificate's first inner element, found by hand.
std::string tbsOf(const std::string& der) {
    // A DER element starts with a tag byte and then a length. Below 0x80 the second byte is the
    // length itself and the header takes 2 bytes; otherwise its low seven bits count the length
    // bytes that follow. With 0x82 the header is 2 + 2 = 4 bytes long.
    auto headerLength = [&](size_t at) {
        const unsigned char b = static_cast<unsigned char>(der[at + 1]);
        return b < 0x80 ? size_t(2) : size_t(2 + (b & 0x7f));
    };
    auto contentLength = [&](size_t at) {
        const unsigned char b = static_cast<unsigned char>(der[at + 1]);
        if (b < 0x80) return size_t(b);
        size_t n = 0;
        // Length bytes come most significant first. For 0x82 0x01 0x2C, n becomes 1 and then 1 *
        // 256 + 44 = 300.
        for (size_t i = 0; i < (b & 0x7fu); ++i) n = n << 8 | static_cast<unsigned char>(der[at + 2 + i]);
        return n;
    };
    // Skipping just the outer header lands on the first inner element, because the content of a
    // sequence begins with it.
    const size_t inner = headerLength(0);
    // The result includes the element's own header, as the library's answer does. Taking it by
    // hand keeps the check independent of the parser under test.
    return der.substr(inner, headerLength(inner) + contentLength(inner));
}

TEST(ItemCertificates, DerCertificatesAreReadExactlyOrRefused) {
    const Fixture& f = fx();
    const std::string der = f.leaf.certificate.toString();
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };

    unsigned char* tbs = nullptr;
    uint32_t tbsLen = 0;
    ASSERT_EQ(ZEPKM_GetUnsignedCertFromCert(u(der), uint32_t(der.size()), &tbs, &tbsLen), 0);
    EXPECT_EQ(bytesOf(tbs, tbsLen), tbsOf(der));
    // The buffer returned belongs to the caller.
    ZEPKM_Free(tbs);

    unsigned char selfSigned = 9;
    EXPECT_EQ(ZEPKM_IsSelfSignedCert(u(der), uint32_t(der.size()), &selfSigned), 0);
    // "leaf" was issued by the test CA, whereas the CA certificate checked next was made without
    // an issuer.
    EXPECT_EQ(selfSigned, 0);
    const std::string root = f.ca.certificate.toString();
    EXPECT_EQ(ZEPKM_IsSelfSignedCert(u(root), uint32_t(root.size()), &selfSigned), 0);
    EXPECT_EQ(selfSigned, 1);
    ZEPKM_CertItem* item = nullptr;
    ASSERT_EQ(ZEPKM_ExtractCertItem(u(der), uint32_t(der.size()), &item), 0);
    EXPECT_EQ(bytesOf(item->derCert, item->derCertLen), der);
    ZEPKM_FreeCertItem(item);

    // Each input must be refused by all three calls. The request and the public key are intact
    // DER, so they show that the type is checked as well as the encoding.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"truncated", der.substr(0, der.size() - 3)},
        {"trailing bytes", der + "\x05\x00"},
        {"a request", f.request.toString()},
        {"a public key", f.leaf.publicKeyInfo.toString()},
        {"one byte", "\x30"},
    };
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        // Filled with non-empty values again each round, since the previous round has just cleared
        // them.
        tbs = reinterpret_cast<unsigned char*>(1);
        tbsLen = 7;
        EXPECT_EQ(ZEPKM_GetUnsignedCertFromCert(u(bytes), uint32_t(bytes.size()), &tbs, &tbsLen), ZEPKM_ERR_ASN);
        EXPECT_EQ(tbs, nullptr);
        EXPECT_EQ(tbsLen, 0u);
        selfSigned = 9;
        EXPECT_EQ(ZEPKM_IsSelfSignedCert(u(bytes), uint32_t(bytes.size()), &selfSigned), ZEPKM_ERR_ASN);
        // A certificate that cannot be read resets the answer to 0, whereas the missing arguments
        // further down leave it alone.
        EXPECT_EQ(selfSigned, 0);
        item = reinterpret_cast<ZEPKM_CertItem*>(1);
        EXPECT_EQ(ZEPKM_ExtractCertItem(u(bytes), uint32_t(bytes.size()), &item), ZEPKM_ERR_ASN);
        // Differs from the lookups by label, which set their output to null on failure. Here the
        // caller must not free or read item unless the call returned 0.
        EXPECT_EQ(item, reinterpret_cast<ZEPKM_CertItem*>(1)) << "written only on success";
    }

    // Null arguments; a length of 0 leaves the answer as it was.
    selfSigned = 9;
    // The pointer is valid, so it is the length of 0 alone that is reported as a missing
    // parameter.
    EXPECT_EQ(ZEPKM_IsSelfSignedCert(u(der), 0, &selfSigned), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(selfSigned, 9);
    EXPECT_EQ(ZEPKM_IsSelfSignedCert(nullptr, 10, &selfSigned), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_IsSelfSignedCert(u(der), 10, nullptr), ZEPKM_ERR_NULL_PARAMETER);
    // From here on the length is 10, so that each refusal comes from the one null argument in the
    // call.
    EXPECT_EQ(ZEPKM_ExtractCertItem(nullptr, 10, &item), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_ExtractCertItem(u(der), 10, nullptr), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_GetUnsignedCertFromCert(nullptr, 10, &tbs, &tbsLen), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_GetUnsignedCertFromCert(u(der), 10, nullptr, &tbsLen), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_GetUnsignedCertFromCert(u(der), 10, &tbs, nullptr), ZEPKM_ERR_NULL_PARAMETER);
}

TEST(ItemCertificates, SelfSignedNeedsTheLibraryInitialised) {
    // fx() initialises the library, so in a process shared with the other tests this error might
    // not appear. For the same reason the certificate is made directly and not taken from fx().
    // The answer is still reset to 0.
    ZEPKM_IN_FRESH_PROCESS({
        const std::string der = keydbtest::makeCredential("fresh").certificate.toString();
        unsigned char answer = 9;
        EXPECT_EQ(ZEPKM_IsSelfSignedCert(reinterpret_cast<const unsigned char*>(der.data()), uint32_t(der.size()),
                                         &answer),
                  ZEPKM_ERR_NOT_INITIALIZED);
        EXPECT_EQ(answer, 0);
    });
}

// ---- key sizes and export -------------------------------------------------------------------

TEST_F(Items, KeySizesOfCertificatesKeysAndRequests) {
    // "req" has a size here even though it cannot be fetched as a key item.
    for (const char* label : {"ca", "leaf", "req"}) {
        SCOPED_TRACE(label);
        uint32_t size = 0;
        EXPECT_EQ(ZEPKM_GetKeySize(handle, label, &size), 0);
        EXPECT_EQ(size, 256u);
    }
    // "lone" is refused although its key item reports a size of 256: this call looks only at
    // certificates, keys with certificates and requests. Size starts at 9 to show that a failure
    // resets it to 0.
    for (const char* label : {"crl", "lone", "nothing"}) {
        SCOPED_TRACE(label);
        uint32_t size = 9;
        EXPECT_EQ(ZEPKM_GetKeySize(handle, label, &size), ZEPKM_ERR_KEY_GET_BY_LABEL);
        EXPECT_EQ(size, 0u);
    }
}

TEST_F(Items, ExportWritesTheStoredCertificate) {
    TempDir dir;
    const std::string der = dir.file("leaf.der"), pem = dir.file("ca.pem");
    // The last argument selects the form: 0 writes the DER bytes unchanged, 1 writes Base64 text
    // between PEM lines.
    EXPECT_EQ(ZEPKM_ExportCert(handle, "leaf", der.c_str(), 0), 0);
    EXPECT_EQ(zepkmtest::readFile(der), fx().leaf.certificate.toString());
    EXPECT_EQ(ZEPKM_ExportCert(handle, "ca", pem.c_str(), 1), 0);
    unsigned char* decoded = nullptr;
    uint32_t decodedLen = 0;
    // Decoding the file again compares the certificate itself and does not depend on how the text
    // is broken into lines.
    ASSERT_EQ(ZEPKM_Base64DecodeFileToBuf(pem.c_str(), &decoded, &decodedLen), 0);
    EXPECT_EQ(bytesOf(decoded, decodedLen), fx().ca.certificate.toString());
    // rfind with position 0 can only match at the start, so this tests that the file begins with
    // the PEM header.
    EXPECT_EQ(zepkmtest::readFile(pem).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    ZEPKM_Free(decoded);

    // These labels exist but have no certificate this call would export.
    for (const char* label : {"req", "crl", "lone"}) {
        SCOPED_TRACE(label);
        const std::string file = dir.file(std::string(label) + ".der");
        EXPECT_EQ(ZEPKM_ExportCert(handle, label, file.c_str(), 0), ZEPKM_ERR_KEY_GET_BY_LABEL);
        EXPECT_NE(zepkmtest::run("test -e " + file), 0) << "no file for it";
    }
    // The label is good and the folder does not exist, so the error is about the file and not
    // about the key.
    EXPECT_EQ(ZEPKM_ExportCert(handle, "leaf", dir.file("no/such/folder.der").c_str(), 0),
              ZEPKM_ERR_FILE_OPEN_TO_WRITE);
}

}  // namespace

namespace {

TEST_F(Items, AChangeThroughASecondarysOwnHandleDropsItsPrimarysManager) {
    auto own = std::make_unique<MemoryDataStore>();
    // The changes below are made through the secondary's handle, and this item exists only in that
    // store.
    own->insertItem(cert(fx().leafRenewed, "secondary cert"));
    const ZEPKM_DB_HANDLE secondary = registerStore(std::move(own));
    ASSERT_EQ(ZEPKM_SetSecondaryKeyDb(handle, secondary), 0);
    // The order matters: the deletion removes the item whose trust the first change sets.
    for (const auto& change : std::vector<std::function<int()>>{
             [&] { return ZEPKM_SetTrustStatus(secondary, "secondary cert", 1); },
             [&] { return ZEPKM_DeleteKey(secondary, "secondary cert"); },
         }) {
        // Both entries get a manager in each round, so the second change is tested on its own and
        // not on what the first left behind.
        holdManager();
        DBList_get(secondary)->setValManager(std::make_shared<StandInManager>());
        EXPECT_EQ(change(), 0);
        // The primary validates with the secondary's certificates too, so a change there must
        // reach its manager as well.
        EXPECT_FALSE(holdsManager());
        EXPECT_EQ(DBList_get(secondary)->getValManager(), nullptr);
    }
    // The link is undone before the secondary is closed, while both handles are still open.
    ZEPKM_UnsetSecondaryKeyDb(handle);
    ZEPKM_CloseKeyDb(secondary);
}

}  // namespace

namespace {

TEST_F(Items, TheTraceNamesTheHandleLabelsAndTheTrustAnswer) {
    std::vector<std::string> lines;
    {
        // The capture ends with this block. The texts are copied into lines first, so the search
        // below works on strings of its own.
        zepkmtest::TraceCapture trace;
        unsigned char trusted = 0;
        ASSERT_EQ(ZEPKM_IsTrusted(handle, "leaf", &trusted), 0);
        ASSERT_EQ(ZEPKM_SetKeyLabel(handle, "leaf2", "second"), 0);
        lines = trace.texts(ZEPTrace::LEVEL_INFO);
    }
    // Each text must occur somewhere among the records; neither their order nor the presence of
    // others is checked.
    for (const std::string& expected :
         {"keyDbHandle: " + std::to_string(handle), std::string("keyLabel:leaf"), std::string("ZEPKM_IsTrusted: 0"),
          std::string("label:leaf2"), std::string("new label:second")})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

}  // namespace

namespace {

TEST_F(Items, AnItemWithItsIssuerChain) {
    // Collects the labels of the returned chain and frees it. It relies on the call replacing the
    // start value of 1 in every case, since the loop follows whatever pointer it finds.
    auto list = [&](const char* label, int* rc) {
        ZEPKM_KeyItemList* l = reinterpret_cast<ZEPKM_KeyItemList*>(1);
        *rc = ZEPKM_GetKeyItemListByLabel(handle, label, &l);
        Labels out;
        for (ZEPKM_KeyItemList* n = l; n; n = n->next) out.push_back(n->item->label);
        ZEPKM_FreeKeyItemList(l);
        return out;
    };
    int rc = -1;
    // The item asked for comes first and its issuer after it.
    EXPECT_EQ(list("leaf2", &rc), (Labels{"leaf2", "ca"}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(list("other-a", &rc), (Labels{"other-a", "ca"}));
    // A self-signed certificate ends its own chain, so it is listed once and not repeated as its
    // own issuer.
    EXPECT_EQ(list("ca", &rc), (Labels{"ca"})) << "self-signed";
    EXPECT_EQ(rc, 0);
    // These are refused at the label, before any chain is looked for.
    for (const char* label : {"req", "lone", "crl", "nothing"}) {
        EXPECT_EQ(list(label, &rc), Labels{}) << label;
        EXPECT_EQ(rc, ZEPKM_ERR_KEY_GET_BY_LABEL);
    }
    // Without a trusted issuer the chain is not found: the validation's
    // code, and nothing handed out.
    ASSERT_EQ(ZEPKM_SetTrustStatus(handle, "ca", 0), 0);
    EXPECT_EQ(list("leaf2", &rc), Labels{});
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, ZEPKM_ERR_FIND_ISSUER_CHAIN);
    // The handle is checked before the null label and the null output, as in the other calls.
    EXPECT_EQ(ZEPKM_GetKeyItemListByLabel(0, nullptr, nullptr), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_GetKeyItemListByLabel(handle, "leaf", nullptr), ZEPKM_ERR_NULL_PARAMETER);
}

}  // namespace
