// Changes of stored items through the C interface, each in a child process
// killed at every step of its commit: reopened, the key database holds the
// old or the new state, whole, and exactly one default key.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "createfixtures.h"
#include "keydbfixtures.h"
#include "kmregistry.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "zepdbtesthooks.h"
#include "zepkm.h"

using keydbtest::Credential;
using zepkmtest::TempDir;
using zepkmtest::TestLabel;

namespace {

// Declaration order matters here: one and two are issued by ca and take its address while they are
// initialised, so ca has to come first.
struct Fixture {
    Credential ca = keydbtest::makeCredential("Crash CA");
    Credential one = keydbtest::makeCredential("one", &ca);
    Credential two = keydbtest::makeCredential("two", &ca);
};

// Built on the first call, kept for the whole process and never deleted. SetUp calls it, so the
// credentials exist before any fork and a child inherits them ready made.
const Fixture& fx() {
    static const Fixture* f = new Fixture();
    return *f;
}

// Key and certificate get the same label. The trusted and default flags are set on the certificate
// before the pair is built from it.
ZEPKeyCertItem keyCert(const Credential& c, const std::string& label, bool isDefault) {
    ZEPKRYKey key = ZEPKRYKey::fromPrivateKeyInfo(c.privateKeyInfo, *keydbtest::factory());
    ZEPCertItem cert(c.certificate, TestLabel(label));
    cert.setTrusted(true);
    cert.setDefault(isDefault);
    return ZEPKeyCertItem(ZEPKeyItem(key, TestLabel(label)), cert);
}

// The labels in order, each with its trusted and default flags, and how
// many keys are default.
struct State {
    std::string items;
    int defaults = 0;
    bool operator==(const State& o) const { return items == o.items && defaults == o.defaults; }
};

// Opens the database afresh, read-only, and closes it again. If the open fails, the result is an
// empty State and *error holds the code.
State stateOf(const std::string& path, int* error) {
    State s;
    ZEPKM_DB_HANDLE h = 0;
    *error = ZEPKM_OpenKeyDbMode2(path.c_str(), "pw", "ro", &h);
    if (*error) return s;
    ZEPKM_LabelList* list = nullptr;
    *error = ZEPKM_GetKeyDbLabelList(h, &list);
    for (ZEPKM_LabelList* n = list; n; n = n->next) {
        ZEPKM_KeyItem* item = nullptr;
        // An item that is listed but cannot be read is written into the text instead of skipped,
        // so a half-written item makes the state differ from a whole one.
        if (ZEPKM_GetKeyItemByLabel(h, n->label, &item) != 0) {
            s.items += std::string(n->label) + "(unreadable) ";
            continue;
        }
        s.items += std::string(n->label) + (item->isTrusted ? " T" : " -") + (item->isDefault ? "D " : "- ");
        // A certificate without its private key does not count, even when it is flagged default.
        s.defaults += item->hasPrivateKey && item->isDefault;
        ZEPKM_FreeKeyItem(item);
    }
    ZEPKM_FreeLabelList(list);
    ZEPKM_CloseKeyDb(h);
    return s;
}

struct Op {
    const char* name;
    std::function<int(ZEPKM_DB_HANDLE)> run;
};

// Each operation has to succeed on the prepared database and change what stateOf reports. The
// default switch, for example, turns "one TD" and "two T-" into "one T-" and "two TD", while the
// count of defaults stays 1.
const Op kOps[] = {
    {"rename", [](ZEPKM_DB_HANDLE h) { return ZEPKM_SetKeyLabel(h, "two", "renamed"); }},
    {"trust change", [](ZEPKM_DB_HANDLE h) { return ZEPKM_SetTrustStatus(h, "ca", 0); }},
    {"deletion", [](ZEPKM_DB_HANDLE h) { return ZEPKM_DeleteKey(h, "ca"); }},
    {"default switch", [](ZEPKM_DB_HANDLE h) { return ZEPKM_SetDefaultKeyByLabel(h, "two"); }},
};

class ItemsCrash : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        fx();
    }
    // A key database holding a trusted CA certificate, a trusted key "one"
    // that is the default and a trusted key "two"; made once, then copied.
    void prepare() {
        namespace fs = std::filesystem;
        if (fs::is_empty(original.path())) {
            const std::string made = original.file("items.kdb");
            ZEPKM_DB_HANDLE h = 0;
            ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(made.c_str(), "pw", 0, 1, 0, 0, &h), 0);
            {
                auto store = DBList_get(h)->getDataStore();
                ZEPCertItem ca(fx().ca.certificate, TestLabel("ca"));
                ca.setTrusted(true);
                ASSERT_EQ(store->insertItem(ca), 1);
                ASSERT_EQ(store->insertItem(keyCert(fx().one, "one", true)), 1);
                ASSERT_EQ(store->insertItem(keyCert(fx().two, "two", false)), 1);
            }
            ASSERT_EQ(ZEPKM_CloseKeyDb(h), 0);
        }
        // The whole directory is emptied, not just items.kdb, so nothing a killed child left
        // beside the database reaches the next round.
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        for (const auto& e : fs::directory_iterator(original.path()))
            fs::copy_file(e.path(), dir.file(e.path().filename().string()));
    }
    int runOp(const Op& op) {
        ZEPKM_DB_HANDLE h = 0;
        int rc = ZEPKM_OpenKeyDb2(path.c_str(), "pw", &h);
        if (rc == 0) rc = op.run(h);
        ZEPKM_CloseKeyDb(h);
        return rc;
    }

    zepkmtest::QuickKeyDbs quick;
    TempDir original, dir;
    // Initialised from dir, so it must stay declared after it.
    std::string path = dir.file("items.kdb");
};

TEST_F(ItemsCrash, KilledAtEveryStepTheItemsAreOldOrNewWithOneDefault) {
    for (const Op& op : kOps) {
        SCOPED_TRACE(op.name);
        int error = 0;
        prepare();
        const State before = stateOf(path, &error);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(before.defaults, 1);
        ASSERT_EQ(runOp(op), 0);
        const State after = stateOf(path, &error);
        ASSERT_EQ(error, 0);
        // An operation without visible effect would make the old-or-new check below meaningless.
        ASSERT_FALSE(before == after);

        int killed = 0;
        for (const std::string& point : ZEPDBTestHooks::crashPointNames()) {
            SCOPED_TRACE(point);
            prepare();
            const pid_t child = ::fork();
            // The crash point is set in the child only, so the parent can go on using the database
            // code. Leaving through _exit keeps the child from running the rest of the test or the
            // parent's exit handlers; code 3 means the operation returned an error.
            if (child == 0) {
                ZEPDBTestHooks::setCrashPoint(point);
                ::_exit(runOp(op) == 0 ? 0 : 3);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // A point the operation never reaches lets the child finish with code 0, which is
            // accepted but not counted as a kill.
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
            else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed without the crash";
            const State now = stateOf(path, &error);
            EXPECT_EQ(error, 0);
            EXPECT_TRUE(now == before || now == after) << now.items;
            // Checked apart from the comparison because the new state's own count is not asserted
            // above: a switch that left both keys default would give 2 and fail here.
            EXPECT_EQ(now.defaults, 1);
        }
        // Every step of a commit of the key table alone.
        EXPECT_GE(killed, 5);
    }
}

}  // namespace
