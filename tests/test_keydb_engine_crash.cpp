// Crash safety of the key-database commit: a child process is killed
// (SIGKILL) at each step of a commit, then the database is opened. It must
// hold the old or the new state, whole, and give no error a clean database
// would not give; the next commit must work and leave no stray files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "keydbtestindexer.h"
#include "testsupport.h"
#include "zepdbbatch.h"
#include "zepdbconnection.h"
#include "zepdbtesthooks.h"

using namespace zepkmtest;
namespace fs = std::filesystem;

namespace {

constexpr ZEPDBTable KEYS = ZEPDBTable::KEYS;
constexpr ZEPDBTable REQS = ZEPDBTable::REQUESTS;
constexpr ZEPDBTable CRLS = ZEPDBTable::CRLS;

struct Op {
    const char* name;
    std::set<std::string> tables;  // the tables the commit writes
    bool creates;
    bool changesPassword;
    std::function<void(ZEPDBConnection&)> run;
};

const Op kOps[] = {
    {"add a key record", {"kdb"}, false, false,
     [](ZEPDBConnection& db) { db.add(KEYS, bytes("label=new;cert=N;key=enc(pw:9)")); }},
    {"add a request record", {"kdb", "rdb"}, false, false,
     [](ZEPDBConnection& db) { db.add(REQS, bytes("label=newreq;key=enc(pw:8)")); }},
    {"delete a revocation list", {"kdb", "crl"}, false, false,
     [](ZEPDBConnection& db) {
         ZEPDBRecord r;
         if (!db.getByLabel(CRLS, "l", r)) throw std::runtime_error("no CRL");
         db.remove(CRLS, r.id);
     }},
    {"a batch across the three tables", {"kdb", "rdb", "crl"}, false, false,
     [](ZEPDBConnection& db) {
         ZEPDBRecord key, request, crl;
         if (!db.getByLabel(KEYS, "a", key) || !db.getByLabel(REQS, "r", request) || !db.getByLabel(CRLS, "l", crl))
             throw std::runtime_error("missing record");
         ZEPDBBatch batch;
         batch.modify(KEYS, key.id, [](const ZEPBuffer&) { return bytes("label=a2;cert=A;key=enc(pw:1)"); });
         batch.remove(REQS, request.id);
         batch.add(CRLS, bytes("label=l2;ucrl=L2"));
         db.commit(batch);
     }},
    {"change the password", {"kdb", "rdb", "crl"}, false, true,
     [](ZEPDBConnection& db) { db.changePassword(password("pw"), password("pw2"), testReencryptor(), 2); }},
    {"create", {"kdb", "rdb", "crl"}, true, false, nullptr},
};

// Whether a commit of op reaches the point.
bool reaches(const Op& op, const std::string& point) {
    size_t colon = point.find(':');
    std::string step = point.substr(0, colon);
    if (step == "recovered") return false;
    if (colon != std::string::npos) return op.tables.count(point.substr(colon + 1)) > 0;
    if (step == "dir-synced-final") return op.tables.size() > 1;
    return true;
}

class KeyDbCrash : public ::testing::Test {
protected:
    // The folder as the database stood before the operation.
    void prepare(const Op& op) {
        clearFolder();
        if (!op.creates) {
            auto db = ZEPDBConnection::create(files, password("pw"), keyDbOptions());
            db->add(KEYS, bytes("label=a;cert=A;key=enc(pw:1)"));
            db->add(KEYS, bytes("label=ca;cert=CA"));
            db->add(REQS, bytes("label=r;key=enc(pw:2)"));
            db->add(CRLS, bytes("label=l;ucrl=L"));
        }
    }
    void clearFolder() {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    }
    std::set<std::string> folderFiles() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
        return names;
    }
    void runOp(const Op& op) {
        if (op.creates) {
            ZEPDBConnection::create(files, password("pw"), keyDbOptions());
        } else {
            auto db = ZEPDBConnection::open(files, password("pw"), false, keyDbOptions());
            op.run(*db);
        }
    }
    // Runs op in a child process that dies at the point; true when it did.
    bool killedAt(const Op& op, const std::string& point) {
        pid_t child = ::fork();
        if (child == 0) {
            int rc = 3;
            try {
                ZEPDBTestHooks::setCrashPoint(point);
                runOp(op);
                rc = 0;
            } catch (...) {
            }
            ::_exit(rc);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the operation failed without the crash";
        return false;
    }
    // What the database holds now: its dump and the password that opened it,
    // or the error of a clean database ("" and 574031 when there is none).
    std::pair<std::string, KeyDbDump> current(int* error) {
        for (const char* pw : {"pw", "pw2"}) {
            try {
                auto db = ZEPDBConnection::open(files, password(pw), true, keyDbOptions());
                *error = 0;
                return {pw, dumpKeyDb(*db)};
            } catch (const ZEPException& e) {
                *error = e.getError();
                if (*error != ZEPDB_ERR_PASSWORD) break;
            }
        }
        return {};
    }

    TempDir dir;
    ZEPDBFileNames files = keyDbFiles(dir.path());
};

TEST_F(KeyDbCrash, KilledAtEveryStepTheDatabaseIsOldOrNewAndWhole) {
    for (const Op& op : kOps) {
        SCOPED_TRACE(op.name);
        // The two states a crash may leave.
        prepare(op);
        int error = 0;
        auto before = current(&error);
        const int beforeError = error;
        runOp(op);
        auto after = current(&error);
        ASSERT_EQ(error, 0);
        ASSERT_NE(before, after);

        for (const std::string& point : ZEPDBTestHooks::crashPointNames()) {
            SCOPED_TRACE(point);
            prepare(op);
            EXPECT_EQ(killedAt(op, point), reaches(op, point));

            auto now = current(&error);
            if (now == before) {
                EXPECT_EQ(error, beforeError);
            } else {
                EXPECT_EQ(error, 0);
                EXPECT_TRUE(now == after) << "a state that is neither the old nor the new one";
            }

            // The next commit works and leaves only the three tables.
            if (error == ZEPDB_ERR_NOT_EXIST) {
                ZEPDBConnection::create(files, password("pw"), keyDbOptions());
                now.first = "pw";
            }
            {
                auto db = ZEPDBConnection::open(files, password(now.first), false, keyDbOptions());
                db->add(CRLS, bytes("label=next"));
            }
            auto next = ZEPDBConnection::open(files, password(now.first), true, keyDbOptions());
            ZEPDBRecord r;
            EXPECT_TRUE(next->getByLabel(CRLS, "next", r));
            EXPECT_EQ(folderFiles(), (std::set<std::string>{"keys.kdb", "keys.rdb", "keys.crl"}));
        }
    }
}

TEST_F(KeyDbCrash, RecoveryItselfMayBeInterrupted) {
    const Op& addRequest = kOps[1];
    prepare(addRequest);
    // Killed after the commit point: the request table is still the old one,
    // its successor waits in the temporary file.
    ASSERT_TRUE(killedAt(addRequest, "dir-synced"));
    ASSERT_TRUE(fs::exists(files.requests + ".tmp"));

    // A read-only open rolls it forward; kill it right after the rename.
    pid_t child = ::fork();
    if (child == 0) {
        ZEPDBTestHooks::setCrashPoint("recovered:rdb");
        try {
            ZEPDBConnection::open(files, password("pw"), true, keyDbOptions());
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    auto db = ZEPDBConnection::open(files, password("pw"), true, keyDbOptions());
    ZEPDBRecord r;
    EXPECT_TRUE(db->getByLabel(REQS, "newreq", r));
    EXPECT_EQ(db->count(REQS), 2u);
    EXPECT_EQ(folderFiles(), (std::set<std::string>{"keys.kdb", "keys.rdb", "keys.crl"}));
}

TEST_F(KeyDbCrash, AConnectionOpenDuringTheCrashCarriesOn) {
    const Op& addRequest = kOps[1];
    prepare(addRequest);
    auto db = ZEPDBConnection::open(files, password("pw"), false, keyDbOptions());
    ASSERT_TRUE(killedAt(addRequest, "key-table-renamed"));
    // It sees the committed change, rolled forward, and builds on it.
    ZEPDBRecord r;
    EXPECT_TRUE(db->getByLabel(REQS, "newreq", r));
    db->add(REQS, bytes("label=after"));
    db.reset();
    EXPECT_EQ(ZEPDBConnection::open(files, password("pw"), true, keyDbOptions())->count(REQS), 3u);
}

}  // namespace
