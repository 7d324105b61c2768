// ctest-labels: concurrency
// Keyring files written and read from several threads at once: each read
// sees one whole keyring, never a mixture.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "zepkm.h"
#include "zepkmwebdb.h"

namespace {

// A keyring of count records labelled with the letter.
void fill(WebDb& db, char letter, int count) {
    for (int i = 0; i < count; ++i) {
        WebDbRecord* r = newEmptyWebDbRecord();
        const std::string label = std::string(1, letter) + std::to_string(i);
        // The size passed includes the terminating NUL, so "a0" is stored as three bytes, while
        // the body below is stored without one.
        setWebDbField(r, WEBDB_LABEL, label.c_str(), label.size() + 1);
        const std::string body(300, letter);
        setWebDbField(r, WEBDB_CRL, body.data(), body.size());
        appendWebDbRecord(&db.records, r);
    }
}

TEST(KeyringThreads, TwoWritersAndAReader) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    zepkmtest::TempDir dir;
    const std::string path = dir.file("shared.kyr");
    WebDb a, b;
    fill(a, 'a', 3);
    fill(b, 'b', 5);
    a.expiry = 111;
    b.expiry = 222;
    // Written before any thread starts, because the reader counts every non-zero read result as a
    // bad read.
    ASSERT_EQ(writeWebDb(path.c_str(), "pw", &a), 0);

    std::atomic<int> writeFailures{0}, badReads{0};
    std::atomic<bool> done{false};
    auto writer = [&](const WebDb* db) {
        for (int i = 0; i < 30; ++i)
            if (writeWebDb(path.c_str(), "pw", db) != 0) ++writeFailures;
    };
    std::thread w1(writer, &a), w2(writer, &b);
    std::thread reader([&] {
        while (!done.load()) {
            // A new WebDb on each pass keeps records of an earlier read out of this count.
            WebDb db;
            if (readWebDb(path.c_str(), "pw", &db) != 0) {
                ++badReads;
                continue;
            }
            int count = 0;
            char letter = 0;
            bool mixed = false;
            for (const WebDbRecordList* n = db.records; n; n = n->next, ++count) {
                const char first = static_cast<char>(n->record->field[WEBDB_LABEL][0]);
                // letter is 0 until the first record has been seen, so labels a0, a1, b2 set mixed
                // at the third.
                if (letter && first != letter) mixed = true;
                letter = first;
            }
            // Ties the expiry to the records: three 'a' records with expiry 222 fail, and so does
            // an empty list, which leaves letter at 0.
            const bool whole = (letter == 'a' && count == 3 && getWebDbExpiry(&db) == 111) ||
                               (letter == 'b' && count == 5 && getWebDbExpiry(&db) == 222);
            if (mixed || !whole) ++badReads;
        }
    });
    w1.join();
    w2.join();
    // Set only after both writers have joined, so the reader does not stop while writes are still
    // running.
    done = true;
    reader.join();
    EXPECT_EQ(writeFailures.load(), 0);
    EXPECT_EQ(badReads.load(), 0);
}

}  // namespace
