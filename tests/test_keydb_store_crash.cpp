// Crash safety of the store's changes that write more than one table: a
// child process is killed at each step of the commit, then the database is
// opened. It holds the old or the new state, whole: a received certificate is
// either still a request or already a key, never both or neither; after a
// password change every key decrypts under the password that opens the
// database.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "keydbfixtures.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "zepdbdatastore.h"
#include "zepdbtesthooks.h"

using namespace keydbtest;
using zepkmtest::TempDir;
using zepkmtest::TestLabel;

namespace {

struct Fixture {
    Credential ca = makeCredential("Crash CA");
    Credential server = makeCredential("server", &ca);
    Credential pending = makeCredential("pending");
    ZEPBuffer request = makeRequest(pending);
    ZEPBuffer signedPending = renewCertificate(pending, &ca);
    ZEPBuffer serverKey = encryptKey(server.privateKeyInfo, "old");
    ZEPBuffer pendingKey = encryptKey(pending.privateKeyInfo, "old");
};

const Fixture& fx() {
    static const Fixture f;
    return f;
}

// What a database holds, as far as a crash could spoil it.
struct State {
    std::string password;  // the one that opens it
    std::vector<std::string> keys, requests;
    bool keysDecrypt = false;
    bool operator==(const State& o) const {
        return password == o.password && keys == o.keys && requests == o.requests && keysDecrypt == o.keysDecrypt;
    }
};

std::unique_ptr<ZEPDBDataStore> storeOf(const std::string& path, const std::string& pw, bool readOnly) {
    std::unique_ptr<ZEPDBManager> m(ZEPDBManager::connectDB(fileConnection(path, pw, false, readOnly)));
    return std::make_unique<ZEPDBDataStore>(std::move(m), password(pw), true);
}

State stateOf(const std::string& path, int* error) {
    State s;
    *error = 0;
    for (const char* pw : {"old", "new"}) {
        try {
            auto store = storeOf(path, pw, true);
            *error = 0;
            s.password = pw;
            s.keysDecrypt = true;
            auto it = store->createKeyCertIterator();
            while (auto item = store->getNextKeyCertItem(*it)) {
                s.keys.push_back(item->getLabelAsString());
                s.keysDecrypt = s.keysDecrypt && !item->getKey().isEmpty();
            }
            auto rit = store->createKeyCertReqIterator();
            while (auto item = store->getNextKeyCertReqItem(*rit)) {
                s.requests.push_back(item->getLabelAsString());
                s.keysDecrypt = s.keysDecrypt && !item->getKey().isEmpty();
            }
            return s;
        } catch (const ZEPException& e) {
            *error = e.getError();
            if (*error != ZEPDB_ERR_PASSWORD) break;
        }
    }
    return State();
}

struct Op {
    const char* name;
    std::function<void(ZEPDBDataStore&)> run;
};

const Op kOps[] = {
    {"a request receives its certificate",
     [](ZEPDBDataStore& s) {
         auto request = s.getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("pending"));
         ZEPCertItem cert(fx().signedPending, TestLabel("pending"));
         if (s.updateItem(*request, cert) != 1) throw std::runtime_error("not received");
     }},
    {"the password changes", [](ZEPDBDataStore& s) { s.changePassword(password("old"), password("new")); }},
};

}  // namespace

TEST(KeyDbStoreCrash, KilledAtEveryStepTheStoreIsOldOrNewAndWhole) {
    TempDir dir;
    const std::string path = dir.file("keys.kdb");
    auto prepare = [&] {
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(e.path());
        std::unique_ptr<ZEPDBManager> m(ZEPDBManager::connectDB(fileConnection(path, "old", true)));
        ZEPASNKeyRecord key;
        makeKeyRecord(key, "server", fx().server.certificate, fx().serverKey);
        m->addKeyRecord(key);
        ZEPASNKeyPairRecord pair;
        makeKeyPairRecord(pair, "pending", fx().request, fx().pendingKey);
        m->addKeyPairRecord(pair);
    };
    for (const Op& op : kOps) {
        SCOPED_TRACE(op.name);
        int error = 0;
        prepare();
        const State before = stateOf(path, &error);
        ASSERT_EQ(error, 0);
        ASSERT_TRUE(before.keysDecrypt);
        op.run(*storeOf(path, "old", false));
        const State after = stateOf(path, &error);
        ASSERT_EQ(error, 0);
        ASSERT_TRUE(after.keysDecrypt);
        ASSERT_FALSE(before == after);

        int killed = 0;
        for (const std::string& point : ZEPDBTestHooks::crashPointNames()) {
            SCOPED_TRACE(point);
            prepare();
            pid_t child = ::fork();
            if (child == 0) {
                int rc = 3;
                try {
                    auto store = storeOf(path, "old", false);
                    ZEPDBTestHooks::setCrashPoint(point);
                    op.run(*store);
                    rc = 0;
                } catch (...) {
                }
                ::_exit(rc);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
            else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed without the crash";
            const State now = stateOf(path, &error);
            EXPECT_EQ(error, 0);
            EXPECT_TRUE(now == before || now == after) << "neither the old nor the new state";
            EXPECT_TRUE(now.keysDecrypt) << "a key does not decrypt under the password that opens the database";
        }
        EXPECT_GT(killed, 5);
    }
}
