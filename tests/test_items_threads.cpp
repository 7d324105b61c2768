// Stored items changed through one handle from several threads: the
// validation manager a trust change or a deletion drops while another thread
// validates with it, and listings beside renames and default switches.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "createfixtures.h"
#include "keydbfixtures.h"
#include "kmregistry.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "zepkm.h"

using keydbtest::Credential;
using zepkmtest::TempDir;
using zepkmtest::TestLabel;

namespace {

// Stands in for the validation manager: a validation reads what the
// constructor wrote; the destructor spoils it, so that a manager freed
// under a validation is seen (and the sanitizers see the access).
class StandInManager : public UVOVALManager {
public:
    StandInManager() : m_words(new std::atomic<int>[64]) {
        for (int i = 0; i < 64; ++i) m_words[i] = 7;
    }
    ~StandInManager() override {
        for (int i = 0; i < 64; ++i) m_words[i] = -1;
        delete[] m_words;
    }
    int validate() const {
        int sum = 0;
        for (int i = 0; i < 64; ++i) sum += m_words[i];
        return sum;
    }

private:
    std::atomic<int>* m_words;
};

ZEPKeyCertItem keyCert(const Credential& c, const std::string& label) {
    ZEPKRYKey key = ZEPKRYKey::fromPrivateKeyInfo(c.privateKeyInfo, *keydbtest::factory());
    return ZEPKeyCertItem(ZEPKeyItem(key, TestLabel(label)), ZEPCertItem(c.certificate, TestLabel(label)));
}

class ItemsThreads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(dir.file("threads.kdb").c_str(), "pw", 0, 1, 0, 0, &handle), 0);
        auto store = DBList_get(handle)->getDataStore();
        static const Credential ca = keydbtest::makeCredential("Threads CA");
        static const Credential a = keydbtest::makeCredential("a", &ca);
        static const Credential b = keydbtest::makeCredential("b", &ca);
        ZEPCertItem caItem(ca.certificate, TestLabel("ca"));
        ASSERT_EQ(store->insertItem(caItem), 1);
        ASSERT_EQ(store->insertItem(keyCert(a, "a")), 1);
        ASSERT_EQ(store->insertItem(keyCert(b, "b")), 1);
    }
    void TearDown() override { ZEPKM_CloseKeyDb(handle); }

    zepkmtest::QuickKeyDbs quick;
    TempDir dir;
    ZEPKM_DB_HANDLE handle = 0;
};

TEST_F(ItemsThreads, AManagerDroppedByATrustChangeOrDeletionOutlivesTheValidationUsingIt) {
    DB_List::Item entry = DBList_get(handle);
    std::atomic<bool> done{false};
    std::atomic<int> spoiled{0}, validations{0};
    std::thread validator([&] {
        while (!done) {
            // As a validation does: make the manager on first use, then hold
            // the reference for the whole run.
            std::shared_ptr<UVOVALManager> held = entry->getValManager();
            if (!held) {
                entry->setValManager(std::make_shared<StandInManager>());
                continue;
            }
            const auto& manager = static_cast<const StandInManager&>(*held);
            for (int i = 0; i < 20; ++i)
                if (manager.validate() != 7 * 64) ++spoiled;
            ++validations;
        }
    });
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(ZEPKM_SetTrustStatus(handle, "ca", i % 2), 0);
        EXPECT_EQ(ZEPKM_DeleteKey(handle, "not there"), ZEPKM_ERR_KEY_GET_BY_LABEL);
    }
    done = true;
    validator.join();
    EXPECT_EQ(spoiled, 0);
    EXPECT_GT(validations, 0);
}

TEST_F(ItemsThreads, ListingsBesideRenamesAndDefaultSwitches) {
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            while (!done) {
                ZEPKM_LabelList* list = nullptr;
                if (ZEPKM_GetKeyDbLabelList(handle, &list) != 0) ++failures;
                int count = 0;
                for (ZEPKM_LabelList* n = list; n; n = n->next) ++count;
                if (count != 3) ++failures;
                ZEPKM_FreeLabelList(list);
                ZEPKM_KeyItem* item = nullptr;
                if (ZEPKM_GetDefaultKeyItem(handle, &item) != 0) ++failures;
                ZEPKM_FreeKeyItem(item);
            }
        });
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, i % 2 ? "a" : "b"), 0);
        EXPECT_EQ(ZEPKM_SetKeyLabel(handle, i % 2 ? "root" : "ca", i % 2 ? "ca" : "root"), 0);
    }
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failures, 0);
    ZEPKM_KeyItem* item = nullptr;
    ASSERT_EQ(ZEPKM_GetDefaultKeyItem(handle, &item), 0);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->label, "a");
    ZEPKM_FreeKeyItem(item);
}

}  // namespace
