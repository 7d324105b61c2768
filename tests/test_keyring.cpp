// The legacy keyring file: golden bytes, damage and truncation, the record
// size limits, the expiry field, the records and lists, and the private-key
// scheme checked against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ec.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "freshprocess.h"
#include "kmitems.h"
#include "kmkeyring.h"
#include "testsupport.h"
#include "zepasnutility.h"
#include "zepkm.h"
#include "zepkmwebdb.h"
#include "zepkrypbe.h"
#include "zepkryutility.h"

using zepkmtest::TempDir;
using zepkmtest::readFile;
using zepkmtest::writeFile;

namespace {

// Reads two hex digits at a time, so "3748" gives the bytes 0x37 0x48. The bound i + 1 < size
// drops an odd last digit, and std::stoi throws on text that is not hex.
std::string hex(const std::string& hexText) {
    std::string out;
    for (size_t i = 0; i + 1 < hexText.size(); i += 2) out.push_back(char(std::stoi(hexText.substr(i, 2), nullptr, 16)));
    return out;
}
// An all-zero record header ends the record list on disk, so these 16 bytes stand between the last
// record and the 16-byte trailer in the golden files.
const std::string kZeros16(16, '\0');

// The position in fields is the field index, and an empty string leaves that field absent instead
// of setting it to zero length. Strings past WEBDB_FIELD_COUNT are ignored. Labels are passed with
// their closing NUL, which is part of the stored length, hence std::string("one\0", 4).
WebDbRecord* recordOf(const std::vector<std::string>& fields, uint8_t flags) {
    WebDbRecord* r = newEmptyWebDbRecord();
    for (size_t i = 0; i < fields.size() && i < WEBDB_FIELD_COUNT; ++i)
        if (!fields[i].empty()) {
            EXPECT_EQ(setWebDbField(r, i, fields[i].data(), fields[i].size()), 0);
        }
    r->flags = flags;
    return r;
}

// Goes by the stored length, so NUL bytes inside a field survive. An absent field and an empty one
// both come back as "".
std::string field(const WebDbRecord& r, size_t i) {
    return isWebDbFieldPresent(r, i) ? std::string(reinterpret_cast<const char*>(r.field[i]), r.length[i]) : "";
}

// The pointers are borrowed from db and go stale when its list is replaced, for instance by
// another readWebDb into the same object.
std::vector<const WebDbRecord*> records(const WebDb& db) {
    std::vector<const WebDbRecord*> out;
    for (const WebDbRecordList* n = db.records; n; n = n->next) out.push_back(n->record);
    return out;
}

class Keyring : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }

    // A keyring of the records written to name; the file's bytes.
    std::string write(const std::string& name, const char* password, int64_t expiry,
                      const std::vector<WebDbRecord*>& list, int expected = 0) {
        // The file is read back even when the write is expected to fail, which lets a caller
        // compare the result with the earlier contents and so prove that a refused write left them
        // alone.
        WebDb db;
        db.expiry = expiry;
        for (WebDbRecord* r : list) EXPECT_EQ(appendWebDbRecord(&db.records, r), 0);
        EXPECT_EQ(writeWebDb(dir.file(name).c_str(), password, &db), expected);
        return readFile(dir.file(name));
    }
    // The two-record keyring the damage tests start from.
    std::string twoRecords(const std::string& name) {
        // The file is 107 bytes: header 16, record header 16, fields 4 + 7 + 3 = 14, record header
        // 16, fields 4 + 9 = 13, terminator 16, trailer 16. The truncation offsets in the tests
        // rely on the first record's layout.
        return write(name, "pw", 1234,
                     {recordOf({std::string("one\0", 4), "subject", "", "key"}, 1),
                      recordOf({std::string("two\0", 4), "", "", "", "", "", "crl bytes"}, 0)});
    }
    // Passing into lets the caller look at the keyring afterwards; without it the result lands in
    // a local that goes away. The probe file is overwritten on every call.
    int read(const std::string& bytes, const char* password = "pw", WebDb* into = nullptr) {
        writeFile(dir.file("probe.kyr"), bytes);
        WebDb local;
        WebDb* db = into ? into : &local;
        const int rc = readWebDb(dir.file("probe.kyr").c_str(), password, db);
        // A failed read must leave no partial result, whatever the damage was. Checking it here
        // applies the rule to each damaged input the tests pass through this helper.
        if (rc) {
            EXPECT_EQ(db->records, nullptr);
            EXPECT_EQ(db->expiry, 0);
        }
        return rc;
    }

    TempDir dir;
};

// The header is two magic bytes, two version bytes, a big-endian expiry and an 8-byte check value.
// The check value differs between the two "abc" files whose expiry differs, so it depends on the
// expiry as well as the password. A null password writes the same bytes as an empty one.
TEST_F(Keyring, GoldenFilesAreWrittenByteForByteAndReadBack) {
    struct Case {
        const char* what;
        const char* password;
        int64_t expiry;
        bool withRecord;
        std::string bytes;
    } cases[] = {
        {"no records", "abc", 0, false,
         hex("37480101000000001458b8ee8d7bfb1e") + kZeros16 + hex("72d3c9bf076d3f6281d44fc38e564f43")},
        {"the empty password", "", 0, false,
         hex("37480101000000001017cf966dc66bdd") + kZeros16 + hex("62592f007129247220ff18f0442a2795")},
        {"no password", nullptr, 0, false,
         hex("37480101000000001017cf966dc66bdd") + kZeros16 + hex("62592f007129247220ff18f0442a2795")},
        {"one trusted record with a one-character label", "abc", 0x01020304, true,
         hex("3748010101020304724c7f9417bdf1df") + hex("00020000000000000000000000000100") + hex("7800") + kZeros16 +
             hex("e870fa50f866cebfb579e39621af3ec9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<WebDbRecord*> list;
        // The label is "x" plus its NUL, so its length is 2 and the record header in the expected
        // bytes begins 00 02. The trusted flag is the 01 in byte 14, after seven two-byte lengths.
        if (c.withRecord) list.push_back(recordOf({std::string("x\0", 2)}, WEBDB_FLAG_TRUSTED));
        EXPECT_EQ(write("golden.kyr", c.password, c.expiry, list), c.bytes);
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("golden.kyr").c_str(), &st), 0);
        // Only the owner may read or write a keyring, since it can hold private keys.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        WebDb db;
        ASSERT_EQ(readWebDb(dir.file("golden.kyr").c_str(), c.password, &db), 0);
        EXPECT_EQ(db.expiry, c.expiry);
        EXPECT_EQ(db.password ? std::string(db.password) : "(null)", c.password ? c.password : "(null)");
        const auto got = records(db);
        ASSERT_EQ(got.size(), c.withRecord ? 1u : 0u);
        if (c.withRecord) {
            EXPECT_EQ(field(*got[0], WEBDB_LABEL), std::string("x\0", 2));
            EXPECT_EQ(got[0]->flags, WEBDB_FLAG_TRUSTED);
        }
    }
}

TEST_F(Keyring, EveryByteFlipIsRefusedAndTrailingBytesAreIgnored) {
    const std::string good = twoRecords("two.kyr");
    WebDb db;
    ASSERT_EQ(read(good, "pw", &db), 0);
    ASSERT_EQ(records(db).size(), 2u);
    EXPECT_EQ(field(*records(db)[1], WEBDB_CRL), "crl bytes");
    // Reading stops at the trailer, so bytes after it do not count as damage.
    EXPECT_EQ(read(good + "anything after the trailer"), 0);

    for (size_t i = 0; i < good.size(); ++i) {
        // The two masks flip the lowest and the highest bit, which makes 214 damaged copies of the
        // 107-byte file. Which code results depends on where the flip lands: a changed length
        // shifts everything after it, while a changed field byte leaves the structure intact and
        // has to be caught by the trailer.
        for (unsigned char mask : {0x01, 0x80}) {
            std::string bad = good;
            bad[i] = char(bad[i] ^ mask);
            const int rc = read(bad);
            EXPECT_TRUE(rc == ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION || rc == ZEPKM_ERR_IO ||
                        rc == ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT)
                << "byte " << i << " mask " << int(mask) << ": " << rc;
        }
    }
}

TEST_F(Keyring, TruncatedAndMalformedFilesGiveTheirCodes) {
    const std::string good = twoRecords("two.kyr");
    const size_t firstRecord = 16, firstFields = 32;  // "one\0", "subject", "key": 14 bytes
    // A file cut inside its own header or inside a record's fields gives ZEPKM_ERR_IO. One cut at
    // or inside a record header, or in the trailer, gives ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT. For
    // example, firstFields + 5 keeps "one\0" and the "s" of "subject", 5 of the 14 bytes
    // announced.
    struct Case {
        const char* what;
        std::string bytes;
        const char* password;
        int rc;
    } cases[] = {
        {"empty file", "", "pw", ZEPKM_ERR_IO},
        {"short header", good.substr(0, 15), "pw", ZEPKM_ERR_IO},
        {"ends after the header", good.substr(0, firstRecord), "pw", ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT},
        {"ends in a record header", good.substr(0, firstRecord + 7), "pw", ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT},
        {"ends in the fields", good.substr(0, firstFields + 5), "pw", ZEPKM_ERR_IO},
        {"no trailer", good.substr(0, good.size() - 16), "pw", ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT},
        {"short trailer", good.substr(0, good.size() - 1), "pw", ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT},
        {"wrong password", good, "pW", ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION},
        {"no password for a keyring with one", good, nullptr, ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION},
        // The password check comes before any record is looked at.
        {"wrong password and garbage records", good.substr(0, 16) + std::string(40, '\xff'), "other",
         ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION},
        {"magic right, version bytes wrong", std::string("\x37\x48\x01\x02", 4) + good.substr(4), "pw",
         ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT},
        {"wrong magic", std::string("\x37\x49", 2) + good.substr(2), "pw", ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.bytes, c.password), c.rc);
    }
    // The file does not exist either, so this code shows that the null output is checked before
    // the file is opened.
    EXPECT_EQ(readWebDb(dir.file("missing.kyr").c_str(), "pw", nullptr), ZEPKM_ERR_NULL_PARAMETER);
    WebDb db;
    // A missing file gives the same code as a wrong password, so a caller cannot tell the two
    // apart from the return value of readWebDb.
    EXPECT_EQ(readWebDb(dir.file("missing.kyr").c_str(), "pw", &db), ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION);
    ASSERT_NE(db.password, nullptr) << "the password copy stays when the file cannot be opened";
    EXPECT_STREQ(db.password, "pw");
}

TEST_F(Keyring, FieldsPastTheRecordBufferAreRefused) {
    // A valid header and check value under "pw", then a record header of
    // seven lengths 0xFFFF: refused before anything is allocated.
    const std::string header = twoRecords("two.kyr").substr(0, 16);
    // Seven lengths of 65535 add up to 458745 bytes, while only 100 follow and the record buffer
    // is far smaller.
    EXPECT_EQ(read(header + std::string(14, '\xff') + std::string(2, '\0') + std::string(100, 'x')), ZEPKM_ERR_IO);
    // 8001 bytes in two fields.
    std::string big = header + std::string("\x1f\x40\x00\x01", 4) + std::string(12, '\0') + std::string(8001, 'y');
    // 0x1f40 is 8000 and 0x0001 is 1, so no single length is over the buffer size but the sum is.
    // The limit has to be tested on the total.
    EXPECT_EQ(read(big), ZEPKM_ERR_IO);
    // A record whose fields are announced shorter than what follows: the
    // next bytes are read as a record header and the file does not hold up.
    std::string spare = header + std::string("\x00\x02", 2) + std::string(14, '\0') + "ab" + "cd" + kZeros16;
    // The label takes the two bytes "ab", and "cd" then starts the next record header, giving a
    // first length of 0x6364 = 25444. Only failure is required here, not a particular code.
    EXPECT_NE(read(spare), 0);
}

TEST_F(Keyring, RecordSizeLimitOnWritingLeavesTheOldFileWhole) {
    const std::string old = write("limit.kyr", "pw", 0, {recordOf({std::string("old\0", 4)}, 0)});
    // 16 header bytes and 7984 field bytes fill the 8000-byte buffer.
    const std::string label(std::string("big\0", 4));
    // The label's 4 bytes and the subject's 7980 make 7984, the largest field total that fits
    // beside the 16-byte record header.
    const std::string fits = write("limit.kyr", "pw", 0, {recordOf({label, std::string(7984 - 4, 's')}, 0)});
    WebDb db;
    ASSERT_EQ(readWebDb(dir.file("limit.kyr").c_str(), "pw", &db), 0);
    ASSERT_EQ(records(db).size(), 1u);
    EXPECT_EQ(records(db)[0]->length[WEBDB_SUBJECT], 7980u);

    // One byte more, 4 + 7981 = 7985, must be refused, and the bytes returned are still those of
    // the previous write. The size therefore has to be settled before the old file is replaced.
    EXPECT_EQ(write("limit.kyr", "pw", 0, {recordOf({label, std::string(7985 - 4, 's')}, 0)}, ZEPKM_ERR_FILE_WRITE),
              fits);
    // Equal input gives equal bytes whatever the file is called. This also puts old.kyr in place
    // for the refused write below and for the symbolic link.
    EXPECT_EQ(write("old.kyr", "pw", 0, {recordOf({std::string("old\0", 4)}, 0)}), old);
    // A field beyond the 16-bit length of the record header.
    EXPECT_EQ(write("old.kyr", "pw", 0, {recordOf({label, std::string(70000, 's')}, 0)}, ZEPKM_ERR_FILE_WRITE), old);
    // A record with nothing in it would read as the terminator: left out.
    EXPECT_EQ(write("empty.kyr", "abc", 0, {recordOf({}, 0)}),
              hex("37480101000000001458b8ee8d7bfb1e") + kZeros16 + hex("72d3c9bf076d3f6281d44fc38e564f43"));

    EXPECT_EQ(writeWebDb(dir.file("x.kyr").c_str(), "pw", nullptr), ZEPKM_ERR_NULL_PARAMETER);
    WebDb none;
    EXPECT_EQ(writeWebDb(dir.path().c_str(), "pw", &none), ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION) << "a folder";
    ASSERT_EQ(::symlink(dir.file("old.kyr").c_str(), dir.file("link.kyr").c_str()), 0);
    // A symbolic link is refused, not followed: the target is compared below and must still hold
    // its old bytes.
    EXPECT_EQ(writeWebDb(dir.file("link.kyr").c_str(), "pw", &none), ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION);
    EXPECT_EQ(readFile(dir.file("old.kyr")), old);
}

TEST_F(Keyring, ExpiryIsUnsigned32BitsOnDisk) {
    // The value is a signed 64-bit number in memory and four big-endian bytes at offset 4 on disk.
    // Out-of-range values go to the nearest end: -5 is stored as 0, where a plain cast would give
    // fffffffb, a date in 2106.
    struct Case {
        int64_t written, read;
        const char* headerBytes;
    } cases[] = {
        {0x80000000LL, 0x80000000LL, "80000000"},  // after 2038-01-19
        {0xFFFFFFFFLL, 0xFFFFFFFFLL, "ffffffff"},
        {0x1FFFFFFFFLL, 0xFFFFFFFFLL, "ffffffff"},  // clamped
        {-5, 0, "00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string bytes = write("expiry.kyr", "pw", c.written, {});
        EXPECT_EQ(bytes.substr(4, 4), hex(c.headerBytes));
        // Starting from -1, which no case expects, shows that the call really stored a result.
        int64_t expiry = -1;
        EXPECT_EQ(readWebDbExpiry(dir.file("expiry.kyr").c_str(), "pw", &expiry), 0);
        EXPECT_EQ(expiry, c.read);
    }
}

TEST_F(Keyring, ARecordReadIntoAReusedKeyringReplacesWhatItHeld) {
    twoRecords("two.kyr");
    WebDb db;
    ASSERT_EQ(readWebDb(dir.file("two.kyr").c_str(), "pw", &db), 0);
    // If the second read appended to the list instead of replacing it, there would be four records
    // here.
    ASSERT_EQ(readWebDb(dir.file("two.kyr").c_str(), "pw", &db), 0);
    EXPECT_EQ(records(db).size(), 2u);
    // A wrong password empties the reused object, password included. That differs from a file that
    // cannot be opened, where the password copy stays.
    EXPECT_EQ(readWebDb(dir.file("two.kyr").c_str(), "bad", &db), ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION);
    EXPECT_EQ(db.records, nullptr);
    EXPECT_EQ(db.password, nullptr);
}

TEST_F(Keyring, RecordsListsAndFinders) {
    WebDb db;
    // The label is given as a C string but stored with its NUL, so "first" takes 6 bytes. The
    // record has neither private key nor certificate until the two setWebDbField calls below add
    // them.
    WebDbRecord* key = newWebDbRecord(reinterpret_cast<const unsigned char*>("S1"), 2,
                                      reinterpret_cast<const unsigned char*>("P1"), 2, "first", 0);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(field(*key, WEBDB_LABEL), std::string("first\0", 6));
    EXPECT_EQ(newWebDbRecord(nullptr, 0, reinterpret_cast<const unsigned char*>("P"), 1, "x", 0), nullptr);
    ASSERT_EQ(setWebDbField(key, WEBDB_PRIVATE_KEY, "K", 1), 0);
    ASSERT_EQ(setWebDbField(key, WEBDB_CERTIFICATE, "C", 1), 0);
    WebDbRecord* cert = recordOf({std::string("second\0", 7), "S2", "", "P2", "", "C"}, 1);
    WebDbRecord* request = recordOf({std::string("third\0", 6), "S3", "", "P3", "K"}, 0);
    WebDbRecord* crl = recordOf({std::string("fourth\0", 7), "", "", "", "", "", "L"}, 0);
    // The certificate goes in ahead of the key record on purpose, so that findWebDbKeyWithCert has
    // to pass over a record that has a certificate but no private key.
    for (WebDbRecord* r : {cert, key, request, crl}) ASSERT_EQ(appendWebDbRecord(&db.records, r), 0);
    EXPECT_EQ(appendWebDbRecord(nullptr, cert), ZEPKM_ERR_NULL_PARAMETER);

    // The kind follows from which fields are present: private key and certificate make a key
    // record, a certificate alone a certificate record, a private key without certificate a
    // request, and a CRL field a CRL record.
    struct Kind {
        const WebDbRecord* record;
        bool key, cert, request, crl;
    } kinds[] = {{key, true, false, false, false}, {cert, false, true, false, false},
                 {request, false, false, true, false}, {crl, false, false, false, true}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(field(*k.record, WEBDB_LABEL));
        EXPECT_EQ(isWebDbKeyRecord(*k.record), k.key);
        EXPECT_EQ(isWebDbCertRecord(*k.record), k.cert);
        EXPECT_EQ(isWebDbRequestRecord(*k.record), k.request);
        EXPECT_EQ(isWebDbCRLRecord(*k.record), k.crl);
    }

    // The finders and the cursor return copies that the caller must free. The label is taken out
    // before the free, and a null result becomes "(none)".
    auto labelOfCopy = [](WebDbRecord* copy) {
        const std::string label = copy ? field(*copy, WEBDB_LABEL) : "(none)";
        freeWebDbRecord(copy);
        return label;
    };
    EXPECT_EQ(labelOfCopy(findWebDbRecordByLabel(&db, "third")), std::string("third\0", 6));
    // Labels match whole, not by prefix. The search text is given without the NUL that the stored
    // label carries.
    EXPECT_EQ(labelOfCopy(findWebDbRecordByLabel(&db, "thir")), "(none)");
    EXPECT_EQ(labelOfCopy(findWebDbRecordBySubject(&db, reinterpret_cast<const unsigned char*>("S2"), 2)),
              std::string("second\0", 7));
    EXPECT_EQ(labelOfCopy(findWebDbRecordByPublicKey(&db, reinterpret_cast<const unsigned char*>("P3"), 2)),
              std::string("third\0", 6));
    EXPECT_EQ(labelOfCopy(findWebDbKeyWithCert(&db)), std::string("first\0", 6)) << "past the certificate before it";

    std::vector<std::string> walked;
    // A fresh cursor starts at the head of the list, and a null return ends the walk.
    WebDbCursor cursor;
    while (WebDbRecord* copy = nextWebDbRecordCopy(&db, &cursor)) walked.push_back(labelOfCopy(copy));
    EXPECT_EQ(walked.size(), 4u);
    EXPECT_EQ(walked[3], std::string("fourth\0", 7));

    // Length decides before content: "ab" counts as greater than "b" although 'a' sorts before
    // 'b'. Bytes are compared only between equal lengths.
    EXPECT_EQ(compareBytes("ab", 2, "b", 1), 1);
    EXPECT_EQ(compareBytes("a", 1, "b", 1), -1);
    EXPECT_EQ(compareBytes("b", 1, "b", 1), 0);
}

TEST_F(Keyring, BuffersCutAtTheirCapacity) {
    WebDbRecordBuffer buffer;
    initWebDbRecordBuffer(&buffer);
    EXPECT_EQ(buffer.capacity, WEBDB_RECORD_BUFFER_SIZE);
    const std::string many(WEBDB_RECORD_BUFFER_SIZE + 10, 'z');
    // Ten bytes too many are offered, and the return value is the count taken, not an error.
    // Callers must compare it with what they asked for; a full buffer then takes 0.
    EXPECT_EQ(appendToWebDbRecordBuffer(many.data(), 1, many.size(), &buffer), WEBDB_RECORD_BUFFER_SIZE);
    EXPECT_EQ(appendToWebDbRecordBuffer("a", 1, 1, &buffer), 0u);

    // Parsing: a field longer than the bytes loaded gives 127, bytes left
    // over 74.
    const unsigned char header[16] = {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    struct Case {
        std::string loaded;
        int rc;
    } cases[] = {{std::string("ab\0", 3), 0}, {"ab", ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT}, {std::string("ab\0c", 4), ZEPKM_ERR_IO}};
    for (const Case& c : cases) {
        initWebDbRecordBuffer(&buffer);
        std::memcpy(buffer.data, c.loaded.data(), c.loaded.size());
        // parseWebDbRecord takes capacity as the number of bytes loaded, so the test lowers it to
        // 3, 2 or 4 to get an exact fit, a short load and one byte left over.
        buffer.capacity = c.loaded.size();
        WebDbRecord* r = newEmptyWebDbRecord();
        EXPECT_EQ(parseWebDbRecord(r, header, &buffer), c.rc) << c.loaded.size();
        // The flags are set even when the parse fails, so only the return code tells whether a
        // record is usable.
        EXPECT_EQ(r->flags, 1);
        freeWebDbRecord(r);
    }
}

TEST(KeyringUninitialised, TheWriterAndReaderNeedTheLibrary) {
    // Initialisation lasts for the whole process and the Keyring fixture performs it, so this
    // needs a process of its own and a plain TEST. The 48-byte file exists so that the error
    // cannot come from a missing file.
    ZEPKM_IN_FRESH_PROCESS({
        TempDir dir;
        WebDb db;
        EXPECT_EQ(writeWebDb(dir.file("k.kyr").c_str(), "pw", &db), ZEPKM_ERR_NOT_INITIALIZED);
        EXPECT_NE(::access(dir.file("k.kyr").c_str(), F_OK), 0) << "nothing written";
        writeFile(dir.file("k.kyr"), std::string(48, '\0'));
        EXPECT_EQ(readWebDb(dir.file("k.kyr").c_str(), "pw", &db), ZEPKM_ERR_NOT_INITIALIZED);
        unsigned char required = 9;
        EXPECT_EQ(KMQAX_IsPasswordRequiredWebDb(dir.file("k.kyr").c_str(), &required), ZEPKM_ERR_NOT_INITIALIZED);
    });
}

// ---- the private-key scheme ----------------------------------------------------

// DER of a length and of an element.
std::string der(unsigned char tag, const std::string& contents) {
    // Lengths under 128 take one byte, those up to 255 the prefix 81, and larger ones 82 with two
    // bytes: 300 bytes of contents are announced as 82 01 2c. Contents over 65535 bytes do not fit
    // this form.
    std::string out(1, char(tag));
    const size_t n = contents.size();
    if (n < 0x80) out.push_back(char(n));
    else if (n < 0x100) out += std::string{'\x81', char(n)};
    else out += std::string{'\x82', char(n >> 8), char(n & 0xff)};
    return out + contents;
}

// DES-CBC of data under key and IV with OpenSSL's legacy provider.
std::string desCbc(const std::string& data, const std::string& key, const std::string& iv) {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly stops OpenSSL from bringing in the default one by itself, so
    // it is loaded beside the legacy provider.
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    EXPECT_NE(des, nullptr) << "OpenSSL's legacy provider";
    // Padding adds between 1 and 8 bytes for DES, so 16 spare bytes are enough. The final resize
    // cuts the string to what was actually written.
    std::string out(data.size() + 16, '\0');
    int n = 0, m = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, des, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
    OSSL_PROVIDER_unload(legacy);
    OSSL_PROVIDER_unload(base);
    out.resize(size_t(n + m));
    return out;
}

std::string pkcs8OfNewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    unsigned char* p = nullptr;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    // With p null, the encoder allocates the output itself, so it must be copied and then released
    // with OPENSSL_free.
    const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &p);
    std::string out(reinterpret_cast<char*>(p), size_t(n));
    OPENSSL_free(p);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(key);
    return out;
}

TEST_F(Keyring, KeysUnderTheLegacySchemeMatchOpenSSLsDESAndTheKnownDerivation) {
    const std::string pkcs8 = pkcs8OfNewKey();
    const std::string oid = der(0x06, hex("2a864886f70d010501"));  // 1.2.840.113549.1.5.1
    // The key and IV are fixed expected results for the password "abc", the salt 01 to 08 and the
    // given count. The test encrypts with them directly and lets the library derive its own, so
    // decryption succeeds only if both derivations agree.
    struct Case {
        unsigned iterations;
        const char* key;
        const char* iv;
    } cases[] = {{1, "b2eef997c9b523f2", "937a3bfedf12c140"}, {2048, "7242487ba50f5ce0", "0a98448582fe44ff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        std::string count;
        // 2048 is encoded as 08 00. Two bytes suffice because the top bit of the first is clear;
        // otherwise a DER INTEGER would need a leading zero.
        if (c.iterations < 0x80) count = std::string(1, char(c.iterations));
        else count = std::string{char(c.iterations >> 8), char(c.iterations & 0xff)};
        const std::string params = der(0x30, der(0x04, hex("0102030405060708")) + der(0x02, count));
        // This builds an EncryptedPrivateKeyInfo by hand: a sequence of the algorithm, which is
        // the OID with its salt and count, and an octet string of ciphertext.
        const std::string epki =
            der(0x30, der(0x30, oid + params) + der(0x04, desCbc(pkcs8, hex(c.key), hex(c.iv))));
        ZEPASNEncryptedPrivateKeyInfo encrypted;
        ZEPASNUtility::setDEREncoding(epki.data(), epki.size(), encrypted);
        ZEPASNPrivateKeyInfo info;
        KMQAX_GetPrivateKeyInfo(encrypted, ZEPKRYUtility::getPasswordAsBuffer("abc"), info);
        EXPECT_EQ(ZEPASNUtility::getDEREncoding(info).toString(), pkcs8);
    }

    // A count past the cap is refused before any derivation.
    const std::string tooMany = der(0x30, der(0x04, hex("0102030405060708")) + der(0x02, hex("00989681")));
    // Sixteen bytes are two whole DES blocks, so the ciphertext length gives no reason for refusal
    // and the count has to be the cause.
    const std::string slow = der(0x30, der(0x30, oid + tooMany) + der(0x04, std::string(16, 'c')));
    ZEPASNEncryptedPrivateKeyInfo refused;
    ZEPASNUtility::setDEREncoding(slow.data(), slow.size(), refused);
    ZEPASNPrivateKeyInfo none;
    try {
        KMQAX_GetPrivateKeyInfo(refused, ZEPKRYUtility::getPasswordAsBuffer("abc"), none);
        ADD_FAILURE() << "10,000,001 iterations taken";
    } catch (const ZEPException& e) {
        EXPECT_EQ(e.getError(), ZEPKRY_ERR_ENCODING);
    }

    // What the library writes names the scheme with an 8-byte salt and is
    // read back under the same password bytes only.
    ZEPASNPrivateKeyInfo info;
    ZEPASNUtility::setDEREncoding(pkcs8.data(), pkcs8.size(), info);
    ZEPASNEncryptedPrivateKeyInfo out;
    KMQAX_GetEncryptedPrivateKeyInfoWithPBE_DESCBC_MD2(info, ZEPKRYUtility::getPasswordAsBuffer("abc"), out);
    const std::string written = ZEPASNUtility::getDEREncoding(out).toString();
    // The OID must be followed directly by a SEQUENCE tag, the start of its parameters; the next
    // check looks for an octet string of length 8, the salt.
    EXPECT_NE(written.find(oid + "\x30"), std::string::npos);
    EXPECT_NE(written.find(std::string("\x04\x08", 2)), std::string::npos);
    ZEPASNPrivateKeyInfo back;
    KMQAX_GetPrivateKeyInfo(out, ZEPKRYUtility::getPasswordAsBuffer("abc"), back);
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(back).toString(), pkcs8);
    EXPECT_ANY_THROW(KMQAX_GetPrivateKeyInfo(out, ZEPKRYUtility::getPasswordAsBuffer("abd"), back));
}

}  // namespace
