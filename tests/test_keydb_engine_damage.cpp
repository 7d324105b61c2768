// Damaged key databases: every byte of every table flipped, truncations,
// tables swapped with older copies. Each must be refused as damaged
// (574019), never read as a different database, a wrong password or a crash.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <filesystem>

#include "keydbtestindexer.h"
#include "testsupport.h"
#include "zepdbconnection.h"
#include "zepkrypbe.h"

using namespace zepkmtest;

namespace {

constexpr ZEPDBTable KEYS = ZEPDBTable::KEYS;
constexpr ZEPDBTable REQS = ZEPDBTable::REQUESTS;
constexpr ZEPDBTable CRLS = ZEPDBTable::CRLS;

class KeyDbDamage : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = ZEPDBConnection::create(files, password("pw"), keyDbOptions());
        db->add(KEYS, bytes("label=a;cert=A;key=enc(pw:1)"));
        db->add(REQS, bytes("label=r;key=enc(pw:2)"));
        db->add(CRLS, bytes("label=l;ucrl=L"));
        db->setPasswordExpireTime(99);
        expected = dumpKeyDb(*db);
        for (int i = 0; i < 3; ++i) original[i] = readFile(*paths[i]);
    }

    // The error of opening the files as they are now (0: opened and read
    // back exactly the expected content).
    int openError(const std::string& pw = "pw") {
        return errorOf([&] {
            auto db = ZEPDBConnection::open(files, password(pw), true, keyDbOptions());
            KeyDbDump got = dumpKeyDb(*db);
            if (got != expected || db->getPasswordExpireTime() != 99) throw std::runtime_error("silently different");
        });
    }
    void restore() {
        for (int i = 0; i < 3; ++i) writeFile(*paths[i], original[i]);
    }

    TempDir dir;
    ZEPDBFileNames files = keyDbFiles(dir.path());
    const std::string* paths[3] = {&files.keys, &files.requests, &files.crls};
    std::string original[3];
    KeyDbDump expected;
};

TEST_F(KeyDbDamage, EveryFlippedByteOfEveryTableIsDamage) {
    ASSERT_EQ(openError(), 0);
    for (int t = 0; t < 3; ++t) {
        for (unsigned char mask : {0x01, 0xFF}) {
            for (size_t at = 0; at < original[t].size(); ++at) {
                std::string damaged = original[t];
                damaged[at] = char(damaged[at] ^ mask);
                writeFile(*paths[t], damaged);
                int error = openError();
                if (error != ZEPDB_ERR_DAMAGED)
                    ADD_FAILURE() << *paths[t] << " byte " << at << " ^ " << int(mask) << " gave " << error;
            }
            writeFile(*paths[t], original[t]);
        }
    }
    // A damaged table stays damaged whatever the password.
    std::string damaged = original[0];
    damaged[damaged.size() / 2] ^= 0x01;
    writeFile(files.keys, damaged);
    EXPECT_EQ(openError("other"), ZEPDB_ERR_DAMAGED);
}

// The iteration count of a table, at its place in the header, with the
// unkeyed seal recomputed: a file that only a count tells apart.
std::string withIterations(std::string table, uint32_t iterations) {
    for (int i = 0; i < 4; ++i) table[56 + i] = char(iterations >> (24 - 8 * i));
    unsigned char seal[32];
    SHA256(reinterpret_cast<const unsigned char*>(table.data()), table.size() - 40, seal);
    table.replace(table.size() - 40, 32, reinterpret_cast<const char*>(seal), 32);
    return table;
}

TEST_F(KeyDbDamage, IterationCountsBeyondTheCapAreRefusedBeforeAnyDerivation) {
    // Each would keep an open deriving for seconds to hours.
    for (uint32_t count : {uint32_t(ZEPKRY_MAX_ITERATIONS) + 1, 100000000u, 0xFFFFFFFFu}) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("table " + std::to_string(i) + ", " + std::to_string(count) + " iterations");
            writeFile(*paths[i], withIterations(original[i], count));
            EXPECT_EQ(openError(), ZEPDB_ERR_DAMAGED);
            EXPECT_EQ(openError("wrong"), ZEPDB_ERR_DAMAGED);
            restore();
        }
    }
    EXPECT_EQ(openError(), 0);

    // Nor are such counts written: creating and changing the password.
    TempDir other;
    EXPECT_EQ(errorOf([&] {
                  ZEPDBConnection::create(keyDbFiles(other.path()), password("pw"),
                                          keyDbOptions(ZEPKRY_MAX_ITERATIONS + 1));
              }),
              ZEP_ERR_BAD_ARGUMENT);
    auto db = ZEPDBConnection::open(files, password("pw"), false, keyDbOptions());
    EXPECT_EQ(errorOf([&] {
                  db->changePassword(bytes("pw"), bytes("new"), testReencryptor(), ZEPKRY_MAX_ITERATIONS + 1);
              }),
              ZEP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(openError(), 0);
}

TEST_F(KeyDbDamage, TruncatedOrExtendedTablesAreDamage) {
    for (int t = 0; t < 3; ++t) {
        const size_t n = original[t].size();
        const size_t lengths[] = {0, 1, 7, 8, 215, 216, 229, n / 2, n - 73, n - 72, n - 40, n - 8, n - 1};
        for (size_t length : lengths) {
            SCOPED_TRACE(*paths[t] + " cut to " + std::to_string(length));
            writeFile(*paths[t], original[t].substr(0, length));
            EXPECT_EQ(openError(), ZEPDB_ERR_DAMAGED);
        }
        writeFile(*paths[t], original[t] + std::string(1, '\0'));
        EXPECT_EQ(openError(), ZEPDB_ERR_DAMAGED) << *paths[t] << " extended";
        writeFile(*paths[t], original[t]);
    }
    // A missing companion without a temporary file to roll forward from.
    std::filesystem::remove(files.crls);
    EXPECT_EQ(openError(), ZEPDB_ERR_DAMAGED);
}

TEST_F(KeyDbDamage, TablesSwappedWithOlderCopiesAreDamage) {
    std::string newer[3];
    {
        auto db = ZEPDBConnection::open(files, password("pw"), false, keyDbOptions());
        db->add(KEYS, bytes("label=b"));
        db->add(REQS, bytes("label=r2"));
        db->add(CRLS, bytes("label=l2"));
        expected = dumpKeyDb(*db);
    }
    for (int i = 0; i < 3; ++i) newer[i] = readFile(*paths[i]);

    TempDir otherDir;
    ZEPDBFileNames other = keyDbFiles(otherDir.path());
    ZEPDBConnection::create(other, password("pw"), keyDbOptions());
    const std::string otherTables[3] = {readFile(other.keys), readFile(other.requests), readFile(other.crls)};

    struct Case {
        const char* name;
        std::string tables[3];
    } cases[] = {
        {"older key table", {original[0], newer[1], newer[2]}},
        {"older request table", {newer[0], original[1], newer[2]}},
        {"older revocation-list table", {newer[0], newer[1], original[2]}},
        {"older key and request tables", {original[0], original[1], newer[2]}},
        {"request and revocation-list files swapped", {newer[0], newer[2], newer[1]}},
        {"request table of another database", {newer[0], otherTables[1], newer[2]}},
        {"key table of another database", {otherTables[0], newer[1], newer[2]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; ++i) writeFile(*paths[i], c.tables[i]);
        EXPECT_EQ(openError(), ZEPDB_ERR_DAMAGED);
    }
    // All three older copies together are simply the older database.
    restore();
    auto db = ZEPDBConnection::open(files, password("pw"), true, keyDbOptions());
    EXPECT_EQ(db->count(KEYS), 1u);
}

// Puts bytes in place as a new file, the way tables are replaced.
void replaceFile(const std::string& path, const std::string& bytes) {
    writeFile(path + ".x", bytes);
    std::filesystem::rename(path + ".x", path);
}

TEST_F(KeyDbDamage, AnOpenConnectionRefusesARollbackAndDamageBehindItsBack) {
    auto db = ZEPDBConnection::open(files, password("pw"), false, keyDbOptions());
    db->add(KEYS, bytes("label=b"));
    const std::string committed = readFile(files.keys);

    replaceFile(files.keys, original[0]);  // the whole set as it was before
    EXPECT_EQ(errorOf([&] { db->count(KEYS); }), ZEPDB_ERR_DAMAGED);
    EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=c")); }), ZEPDB_ERR_DAMAGED);

    std::string damaged = committed;
    damaged[300] ^= 0x04;
    replaceFile(files.keys, damaged);
    EXPECT_EQ(errorOf([&] { db->count(KEYS); }), ZEPDB_ERR_DAMAGED);
    EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=c")); }), ZEPDB_ERR_DAMAGED);
    EXPECT_EQ(readFile(files.keys), damaged) << "nothing written over a damaged table";

    replaceFile(files.keys, committed);
    EXPECT_EQ(db->count(KEYS), 2u);
    db->add(KEYS, bytes("label=c"));
}

}  // namespace
