// Key databases to legacy keyrings and back: nothing lost on the way, the
// record order and default, the expiry rule, the password forms, the FIPS
// refusals, failures that write nothing, and the keyring exports.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "createfixtures.h"
#include "freshprocess.h"
#include "keydbfixtures.h"
#include "kmframe.h"
#include "kmkeyring.h"
#include "kmregistry.h"
#include "testsupport.h"
#include "zepasnutility.h"
#include "zepdbmanager.h"
#include "zepkm.h"
#include "zepkmwebdb.h"
#include "zepkrypbe.h"
#include "zepkryutility.h"

using keydbtest::Credential;
using zepkmtest::TempDir;
using zepkmtest::readFile;
using zepkmtest::writeFile;

namespace {

// These are the flags of a database record. The keyring stores only trust as a flag; which record
// is the default is carried by its place in the list.
constexpr long TRUSTED = 1, DEFAULT = 2;
// Both constants include the tag 06 and the length 09, so they can be compared with the whole
// encoded algorithm identifier and also searched for inside a larger encoding.
const std::string kLegacyOid = std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x05\x01", 11);
const std::string kPbes2Oid = std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d", 11);

// Members are initialised in the order declared, and both other and crl are issued by ca, so ca
// has to stay above them.
struct Material {
    Credential rsa = keydbtest::makeRsaCredential("rsa key");
    Credential ec = keydbtest::makeCredential("ec key");
    Credential ca = keydbtest::makeCredential("Trusted CA", nullptr, true);
    Credential other = keydbtest::makeCredential("untrusted", &ca);
    Credential rsaReq = keydbtest::makeRsaCredential("rsa request");
    Credential ecReq = keydbtest::makeCredential("ec request");
    ZEPBuffer crl = keydbtest::makeCrl(ca, 7);
};

const Material& material() {
    // The credentials are made once per process, on first use, and shared by the tests. The object
    // is left allocated until exit, so tests must treat it as read-only.
    static const Material* m = new Material();
    return *m;
}

std::string derOf(const ZEPASNObject& o) { return ZEPASNUtility::getDEREncoding(o).toString(); }

// A stored record's content, as compared across the conversions.
struct Row {
    std::string certificate, key, keyScheme;
    long flags = 0;
    bool operator==(const Row&) const = default;
};
// There is no key scheme here because contentOf checks that of a request itself. The request
// member is the full encoding with its signature, which changes when a request is signed again.
struct Request {
    std::string subject, publicKey, key, request;
    bool operator==(const Request&) const = default;
};
struct Content {
    // The maps are keyed by label, so comparing two contents ignores record order, and of two
    // records with one label only the later would remain.
    std::map<std::string, Row> keys;
    std::map<std::string, Request> requests;
    std::map<std::string, std::string> crls;
    time_t expiry = 0;
};

std::string schemeOf(const ZEPASNEncryptedPrivateKeyInfo& key) {
    const std::string d = derOf(key.encryptionAlgorithm.algorithm);
    return d == kLegacyOid ? "legacy" : d == kPbes2Oid ? "pbes2" : "other";
}

Content contentOf(const std::string& path, const std::string& password) {
    // Opens the database afresh from disk, so what is compared is what was stored, not the state
    // of a manager still in memory.
    std::unique_ptr<ZEPDBManager> m(ZEPDBManager::connectDB(keydbtest::fileConnection(path, password, false, true)));
    Content c;
    c.expiry = m->getPasswordExpireTime();
    std::unique_ptr<ZEPDBManager::Iterator> it(m->getKeyRecordIterator());
    // The manager hands out one owned record per call and null at the end, which stops the loop.
    while (std::unique_ptr<ZEPASNKeyRecord> r{m->getNextKeyRecord(it.get())}) {
        Row row;
        row.certificate = derOf(*r->getCertificate());
        row.flags = keydbtest::flagsOf(*r);
        // A record without a private key gives null here, and key and keyScheme stay empty.
        if (const ZEPASNEncryptedPrivateKeyInfo* k = r->getEncryptedPrivateKeyInfo()) {
            // The plain key is kept, not its encrypted form: the password and scheme can differ
            // between two databases that hold the same key.
            row.key = keydbtest::decryptKey(ZEPASNUtility::getDEREncoding(*k), password).toString();
            row.keyScheme = schemeOf(*k);
        }
        c.keys[keydbtest::labelOf(*r)] = row;
    }
    it.reset(m->getKeyPairRecordIterator());
    while (std::unique_ptr<ZEPASNKeyPairRecord> r{m->getNextKeyPairRecord(it.get())}) {
        const ZEPASNKeyPair& pair = *r->getKeyPair();
        const auto& info = pair.certificationRequest.certificationRequestInfo;
        // Any request stored under another scheme fails the calling test here, whichever
        // conversion produced it.
        EXPECT_EQ(schemeOf(pair.encryptedPrivateKeyInfo), "pbes2");
        c.requests[keydbtest::labelOf(*r)] = {
            derOf(info.subject), derOf(info.subjectPKInfo),
            keydbtest::decryptKey(ZEPASNUtility::getDEREncoding(pair.encryptedPrivateKeyInfo), password).toString(),
            derOf(pair.certificationRequest)};
    }
    it.reset(m->getCRLRecordIterator());
    while (std::unique_ptr<ZEPASNCRLRecord> r{m->getNextCRLRecord(it.get())})
        c.crls[ZEPASNUtility::getAsString(r->label)] = derOf(r->crl);
    return c;
}

std::string fieldOf(const WebDbRecord& r, size_t i) {
    return isWebDbFieldPresent(r, i) ? std::string(reinterpret_cast<const char*>(r.field[i]), r.length[i]) : "";
}

class KeyringConvert : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }

    // A new key database; its manager while open.
    ZEPDBManager* create(const std::string& path, const char* password, time_t expiry = 0) {
        // The fixture has one handle, so close must run before the next create or the earlier
        // database is lost track of. The manager returned belongs to the open database and must
        // not be used after close. EXPECT is used because gtest's ASSERT macros need a void
        // function.
        EXPECT_EQ(ZEPKM_CreateNewKeyDbEx(path.c_str(), password, expiry, 1, 0, 0, &handle), 0);
        return DBList_get(handle)->getKeyDb();
    }
    void close() {
        ZEPKM_CloseKeyDb(handle);
        handle = 0;
    }
    void addKey(ZEPDBManager* m, const std::string& label, const Credential& c, long flags, bool withKey,
                const std::string& password = "pw") {
        // Without a key, an empty buffer is passed and the record holds just a certificate. The
        // password encrypts this one key and need not be the password of the database.
        ZEPASNKeyRecord r;
        keydbtest::makeKeyRecord(r, label, c.certificate,
                                 withKey ? keydbtest::encryptKey(c.privateKeyInfo, password) : ZEPBuffer(), flags);
        m->addKeyRecord(r);
    }
    void addRequest(ZEPDBManager* m, const std::string& label, const Credential& c, const std::string& password = "pw") {
        // The separate password lets a test plant a request whose key the database password cannot
        // decrypt.
        ZEPASNKeyPairRecord r;
        keydbtest::makeKeyPairRecord(r, label, keydbtest::makeRequest(c), keydbtest::encryptKey(c.privateKeyInfo, password));
        m->addKeyPairRecord(r);
    }
    void addCrl(ZEPDBManager* m, const std::string& label, const ZEPBuffer& crl) {
        ZEPASNCRLRecord r;
        keydbtest::makeCrlRecord(r, label, crl);
        m->addCRLRecord(r);
    }
    // The database of every kind of record.
    void fullDatabase(const std::string& path, time_t expiry) {
        const Material& k = material();
        // The order of these calls matters: ARoundTripLosesNothing expects a sequence in the
        // keyring that follows from it.
        ZEPDBManager* m = create(path, "pw", expiry);
        addKey(m, "rsa key", k.rsa, 0, true);
        addKey(m, "ec key", k.ec, DEFAULT, true);
        addKey(m, "trusted ca", k.ca, TRUSTED, false);
        addKey(m, "untrusted", k.other, 0, false);
        addRequest(m, "rsa req", k.rsaReq);
        addRequest(m, "ec req", k.ecReq);
        addCrl(m, "list", k.crl);
        close();
    }
    // A keyring file of certificate records alone.
    void certificateKeyring(const std::string& path, const char* password, int64_t expiry) {
        // With no private key in the file, it can be written and converted without the legacy key
        // scheme, which the password, expiry and FIPS tests depend on. The label length of 3
        // counts the NUL of "ca".
        WebDb db;
        db.expiry = expiry;
        WebDbRecord* r = newEmptyWebDbRecord();
        setWebDbField(r, WEBDB_LABEL, "ca", 3);
        setWebDbField(r, WEBDB_CERTIFICATE, material().ca.certificate.data(), material().ca.certificate.size());
        r->flags = WEBDB_FLAG_TRUSTED;
        appendWebDbRecord(&db.records, r);
        // A failed ASSERT leaves only this helper; the calling test carries on and fails later on
        // the missing file.
        ASSERT_EQ(writeWebDb(path.c_str(), password, &db), 0);
    }
    bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
    int openssl(const std::string& what, const std::string& der) {
        // Hands the bytes to the openssl command line as an independent judge, where 0 means it
        // accepted them. The same scratch file is reused by every call.
        const std::string file = dir.file("openssl.der");
        writeFile(file, der);
        return zepkmtest::run("openssl " + what + " -inform DER -in " + file + " -noout >/dev/null 2>&1");
    }

    zepkmtest::QuickKeyDbs quick;
    TempDir dir;
    ZEPKM_DB_HANDLE handle = 0;
};

TEST_F(KeyringConvert, ARoundTripLosesNothing) {
    const Material& k = material();
    // About eleven and a half days ahead, so the expiry has not passed and must come through both
    // conversions unchanged.
    const time_t future = std::time(nullptr) + 1000000;
    fullDatabase(dir.file("source.kdb"), future);
    const std::string keyring = dir.file("moved.kyr");
    ASSERT_EQ(ZEPKM_Kdb2Kyr(dir.file("source.kdb").c_str(), "pw", keyring.c_str(), "kpw"), 0);

    // The keyring: requests, the default, the others last first, the lists.
    WebDb db;
    ASSERT_EQ(readWebDb(keyring.c_str(), "kpw", &db), 0);
    EXPECT_EQ(db.expiry, future);
    std::vector<std::string> labels;
    std::map<std::string, const WebDbRecord*> byLabel;
    for (const WebDbRecordList* n = db.records; n; n = n->next) {
        const std::string label = fieldOf(*n->record, WEBDB_LABEL);
        // Drops the NUL that a keyring label ends with, to get the label as the database knows it.
        labels.push_back(label.substr(0, label.size() - 1));
        byLabel[labels.back()] = n->record;
    }
    // Keys went in as rsa, ec (the default), trusted ca, untrusted: the default comes first and
    // the rest are reversed. The requests, added rsa then ec, are reversed as well.
    EXPECT_EQ(labels, (std::vector<std::string>{"ec req", "rsa req", "ec key", "untrusted", "trusted ca", "rsa key",
                                                "list"}));
    struct KeyringCase {
        const char* label;
        const Credential* credential;
        bool key, certificate, trusted;
    } expected[] = {{"rsa key", &k.rsa, true, true, false}, {"ec key", &k.ec, true, true, false},
                    {"trusted ca", &k.ca, false, true, true}, {"untrusted", &k.other, false, true, false},
                    {"rsa req", &k.rsaReq, true, false, false}, {"ec req", &k.ecReq, true, false, false}};
    for (const KeyringCase& c : expected) {
        SCOPED_TRACE(c.label);
        const WebDbRecord& r = *byLabel.at(c.label);
        EXPECT_EQ(fieldOf(r, WEBDB_PUBLIC_KEY), c.credential->publicKeyInfo.toString());
        // The default key "ec key" is also expected to have flags 0, so its status must not leak
        // into the keyring's flag byte.
        EXPECT_EQ(r.flags, c.trusted ? 1 : 0);
        EXPECT_FALSE(isWebDbFieldPresent(r, WEBDB_RESERVED));
        if (c.certificate) {
            EXPECT_EQ(fieldOf(r, WEBDB_CERTIFICATE), c.credential->certificate.toString());
            EXPECT_EQ(openssl("x509", fieldOf(r, WEBDB_CERTIFICATE)), 0);
        }
        ASSERT_EQ(isWebDbFieldPresent(r, WEBDB_PRIVATE_KEY), c.key);
        if (c.key) {
            const std::string epki = fieldOf(r, WEBDB_PRIVATE_KEY);
            EXPECT_NE(epki.find(kLegacyOid), std::string::npos) << "pbeWithMD2AndDES-CBC";
            // The key must open with the keyring password, not the database password, so the
            // conversion has to decrypt it and encrypt it again.
            EXPECT_EQ(keydbtest::decryptKey(ZEPBuffer(epki.data(), epki.size()), "kpw").toString(),
                      c.credential->privateKeyInfo.toString());
        }
    }
    EXPECT_EQ(fieldOf(*byLabel.at("list"), WEBDB_CRL), k.crl.toString());
    EXPECT_EQ(openssl("crl", fieldOf(*byLabel.at("list"), WEBDB_CRL)), 0);

    // And back into a new database under another password.
    ASSERT_EQ(ZEPKM_Kyr2Kdb(keyring.c_str(), "kpw", dir.file("back.kdb").c_str(), "pw2"), 0);
    const Content source = contentOf(dir.file("source.kdb"), "pw");
    const Content back = contentOf(dir.file("back.kdb"), "pw2");
    // Compares certificates, decrypted keys, key schemes and flags in one step. Both databases
    // hold PBES2 keys, even though the keyring between them used the legacy scheme.
    EXPECT_EQ(back.keys, source.keys);
    // The keyring has no default flag, so this has to be recovered from "ec key" being its first
    // key record.
    EXPECT_EQ(back.keys.at("ec key").flags, DEFAULT);
    EXPECT_EQ(back.keys.at("rsa key").keyScheme, "pbes2");
    EXPECT_EQ(back.crls, source.crls);
    EXPECT_EQ(back.expiry, future);
    ASSERT_EQ(back.requests.size(), 2u);
    for (const auto& [label, request] : source.requests) {
        SCOPED_TRACE(label);
        // Requests are compared member by member because the keyring keeps only label, subject and
        // keys, not the signed request. It is built again, so its encoding may differ from the
        // source.
        const Request& got = back.requests.at(label);
        EXPECT_EQ(got.subject, request.subject);
        EXPECT_EQ(got.publicKey, request.publicKey);
        EXPECT_EQ(got.key, request.key);
        EXPECT_EQ(openssl("req -verify", got.request), 0) << "signed anew by its own key";
    }
    // The rebuilt requests are signed with SHA-256, not MD5.
    EXPECT_NE(back.requests.at("rsa req").request.find("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b"), std::string::npos);

    // Under one password for both the keys still leave the legacy scheme.
    ASSERT_EQ(ZEPKM_Kyr2Kdb(keyring.c_str(), "kpw", dir.file("same.kdb").c_str(), "kpw"), 0);
    EXPECT_EQ(contentOf(dir.file("same.kdb"), "kpw").keys.at("ec key").keyScheme, "pbes2");
}

TEST_F(KeyringConvert, RecordOrderAndTheDefault) {
    const Material& k = material();
    // k1, k2, d in the database's order give d, k2, k1 in the keyring.
    ZEPDBManager* m = create(dir.file("order.kdb"), "pw");
    addKey(m, "k1", k.rsa, 0, true);
    addKey(m, "d", k.ec, DEFAULT, true);
    addKey(m, "k2", k.ca, 0, true);
    close();
    ASSERT_EQ(KMQAX_Kdb2Kyr(dir.file("order.kdb").c_str(), "pw", dir.file("order.kyr").c_str(), "pw"), 0);
    WebDb db;
    ASSERT_EQ(readWebDb(dir.file("order.kyr").c_str(), "pw", &db), 0);
    std::string order;
    // Going through c_str() cuts the label at its NUL, so the joined string holds only the visible
    // names.
    for (const WebDbRecordList* n = db.records; n; n = n->next) order += fieldOf(*n->record, WEBDB_LABEL).c_str() + std::string(" ");
    EXPECT_EQ(order, "d k2 k1 ");

    // A keyring whose first key record is a certificate alone gives no
    // default; a certificate field of two certificates gives its first.
    WebDb two;
    WebDbRecord* cert = newEmptyWebDbRecord();
    setWebDbField(cert, WEBDB_LABEL, "cert", 5);
    // Two encodings back to back in one field: the conversion must take the first, the certificate
    // of other, and leave the second.
    const std::string both = k.other.certificate.toString() + k.ca.certificate.toString();
    setWebDbField(cert, WEBDB_CERTIFICATE, both.data(), both.size());
    appendWebDbRecord(&two.records, cert);
    WebDbCursor cursor;
    // Copies d, k2 and k1 behind the certificate in that order. The copies go into the list of
    // two, while db keeps its own records.
    for (WebDbRecord* r; (r = nextWebDbRecordCopy(&db, &cursor));) appendWebDbRecord(&two.records, r);
    // With only a label and a subject this record is no key, certificate, request or CRL. It has
    // to be passed over without failing the conversion, which is why four keys are expected below
    // and not five.
    WebDbRecord* neither = newEmptyWebDbRecord();
    setWebDbField(neither, WEBDB_LABEL, "neither", 8);
    setWebDbField(neither, WEBDB_SUBJECT, "x", 1);
    appendWebDbRecord(&two.records, neither);
    ASSERT_EQ(writeWebDb(dir.file("two.kyr").c_str(), "pw", &two), 0);
    ASSERT_EQ(KMQAX_Kyr2Kdb(dir.file("two.kyr").c_str(), "pw", dir.file("two.kdb").c_str(), "pw"), 0);
    const Content c = contentOf(dir.file("two.kdb"), "pw");
    ASSERT_EQ(c.keys.size(), 4u);
    EXPECT_EQ(c.keys.at("cert").certificate, k.other.certificate.toString());
    // d was the default in the source and still has its private key, but the certificate now
    // stands ahead of it, and no later record is promoted.
    for (const auto& [label, row] : c.keys) EXPECT_EQ(row.flags & DEFAULT, 0) << label;
}

TEST_F(KeyringConvert, ExpiryCarriesOverBothWays) {
    const time_t now = std::time(nullptr);
    // An expiry already past is replaced by the current time plus 5184000 seconds, which is 60
    // days. Zero means no expiry and must stay zero, although it is numerically in the past.
    struct Case {
        const char* what;
        int64_t expiry;
        bool renewed;
    } cases[] = {{"none", 0, false}, {"past", now - 100, true}, {"future", now + 5000, false},
                 {"after 2038", 0xF0000000LL, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = dir.file("e" + std::to_string(++n));
        create(base + ".kdb", "pw", c.expiry);
        close();
        ASSERT_EQ(KMQAX_Kdb2Kyr((base + ".kdb").c_str(), "pw", (base + ".kyr").c_str(), "pw"), 0);
        int64_t got = -1;
        ASSERT_EQ(readWebDbExpiry((base + ".kyr").c_str(), "pw", &got), 0);
        // The return direction starts from a keyring written by hand with the same expiry, not
        // from the one just converted, whose past expiry would already have been renewed.
        certificateKeyring(base + "-in.kyr", "pw", c.expiry);
        ASSERT_EQ(KMQAX_Kyr2Kdb((base + "-in.kyr").c_str(), "pw", (base + "-back.kdb").c_str(), "pw"), 0);
        const int64_t back = contentOf(base + "-back.kdb", "pw").expiry;
        for (int64_t value : {got, back}) {
            if (c.renewed) {
                // The conversion reads the clock some time after now was taken, so a renewed value
                // is checked against a range, not one number.
                EXPECT_GE(value, now + 5184000);
                EXPECT_LE(value, std::time(nullptr) + 5184000);
            } else {
                EXPECT_EQ(value, c.expiry);
            }
        }
    }
    EXPECT_EQ(KMQAX_CarryOverExpiry(100, 100), 100 + 5184000) << "now itself has passed";
}

TEST_F(KeyringConvert, PasswordForms) {
    const std::string p40 = zepkmtest::passwordOf(40), p20 = zepkmtest::passwordOf(20, 'q');
    const std::string p200 = zepkmtest::passwordOf(200, 'r');
    // The password is tried whole, then as its first 32 and first 8 bytes where it is longer than
    // that, and one over 128 bytes is cut to 128 first. A keyring under the first 20 of 40 bytes
    // is therefore not found.
    struct Case {
        const char* what;
        std::string writtenUnder, given;
        int rc;
    } cases[] = {
        {"40: whole", p40, p40, 0},
        {"40: first 8", p40.substr(0, 8), p40, 0},
        {"40: first 32", p40.substr(0, 32), p40, 0},
        {"40: no other form", p40.substr(0, 20), p40, ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION},
        {"20: whole", p20, p20, 0},
        {"20: first 8", p20.substr(0, 8), p20, 0},
        {"9 bytes: its first 8", p40.substr(0, 8), p40.substr(0, 9), 0},
        {"8 bytes: used whole", p40.substr(0, 8), p40.substr(0, 8), 0},
        {"8 bytes: no shorter form", p40.substr(0, 7), p40.substr(0, 8), ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION},
        {"200: its first 128", p200.substr(0, 128), p200, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = dir.file("p" + std::to_string(++n));
        certificateKeyring(base + ".kyr", c.writtenUnder.c_str(), 0);
        EXPECT_EQ(ZEPKM_Kyr2Kdb((base + ".kyr").c_str(), c.given.c_str(), (base + ".kdb").c_str(), "pw"), c.rc);
        // The new database may exist only after success; a password that does not fit must be
        // noticed before anything is created.
        EXPECT_EQ(exists(base + ".kdb"), c.rc == 0);
    }

    // The form that opened it stays in the buffer; the tries in order.
    certificateKeyring(dir.file("f.kyr"), p40.substr(0, 32).c_str(), 0);
    // Holds the longest form, 128 bytes, and its closing NUL.
    char buffer[129];
    ASSERT_EQ(KMQAX_FindWebDbPassword(dir.file("f.kyr").c_str(), p40.c_str(), buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), p40.substr(0, 32));
    EXPECT_EQ(KMQAX_FindWebDbPassword(dir.file("f.kyr").c_str(), p40.c_str(), buffer, 0), ZEPKM_ERR_PARAMETER);
    EXPECT_EQ(KMQAX_FindWebDbPassword(dir.file("f.kyr").c_str(), p40.c_str(), nullptr, 9), ZEPKM_ERR_NULL_PARAMETER);
    // A buffer of 9 bytes holds only the first 8.
    certificateKeyring(dir.file("g.kyr"), p40.substr(0, 8).c_str(), 0);
    // Eight bytes and the NUL fill the 9 bytes given. The 40-byte and 32-byte forms do not fit,
    // yet the call must still get as far as the form that does.
    EXPECT_EQ(KMQAX_FindWebDbPassword(dir.file("g.kyr").c_str(), p40.c_str(), buffer, 9), 0);
    EXPECT_EQ(std::string(buffer), p40.substr(0, 8));

    // Writing, the keyring password is cut to 128 bytes; a database password
    // longer than that is tried again as its first 128.
    const std::string p300 = zepkmtest::passwordOf(300, 's');
    create(dir.file("long.kdb"), p200.substr(0, 128).c_str());
    close();
    // Both passwords are too long. p200 opens the database through its first 128 bytes, and p300
    // is cut before the keyring is written.
    ASSERT_EQ(ZEPKM_Kdb2Kyr(dir.file("long.kdb").c_str(), p200.c_str(), dir.file("long.kyr").c_str(), p300.c_str()), 0);
    WebDb db;
    EXPECT_EQ(readWebDb(dir.file("long.kyr").c_str(), p300.substr(0, 128).c_str(), &db), 0);
    // readWebDb takes the password exactly as given and tries no shorter form; that search belongs
    // to KMQAX_FindWebDbPassword.
    EXPECT_EQ(readWebDb(dir.file("long.kyr").c_str(), p300.c_str(), &db), ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION);
}

TEST_F(KeyringConvert, FailuresWriteNothing) {
    const Material& k = material();
    // A request whose key is not under the database password: the keyring
    // that was there stays as it was.
    ZEPDBManager* m = create(dir.file("badreq.kdb"), "pw");
    // This key converts without trouble, so the failure comes from the request alone, and the
    // keyring must not be replaced until every record has been converted.
    addKey(m, "key", k.ec, 0, true);
    addRequest(m, "req", k.rsaReq, "not the password");
    close();
    writeFile(dir.file("kept.kyr"), "old keyring");
    EXPECT_NE(KMQAX_Kdb2Kyr(dir.file("badreq.kdb").c_str(), "pw", dir.file("kept.kyr").c_str(), "pw"), 0);
    EXPECT_EQ(readFile(dir.file("kept.kyr")), "old keyring");

    // A keyring the new database refuses part of (two requests under one
    // label): the half-made database is removed, so a retry is no 9.
    WebDb db;
    ZEPASNKeyPairRecordContainer pairs;
    for (int i = 0; i < 2; ++i) {
        auto r = std::make_unique<ZEPASNKeyPairRecord>();
        keydbtest::makeKeyPairRecord(*r, "same", keydbtest::makeRequest(k.ecReq),
                                     keydbtest::encryptKey(k.ecReq.privateKeyInfo, "pw"));
        // release passes the raw pointer to the container, since the unique_ptr would otherwise
        // delete the record at the end of the loop body.
        pairs.push_back(r.release());
    }
    ZEPASNKeyRecordContainer keys;
    ZEPASNCRLRecordContainer crls;
    // Writes the keyring straight from record containers. The keyring accepts two requests with
    // one label, which makes it a valid file that fails only on the way into a database.
    ASSERT_EQ(KMQAX_WriteKeyRecordsToWebDb(dir.file("dup.kyr").c_str(), "pw", 0, keys, pairs, crls), 0);
    // The stash shares the stem dup but was not made by the conversion, so the clean-up after a
    // failure must leave it alone.
    writeFile(dir.file("dup.sth"), "a stash of the same stem");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(KMQAX_Kyr2Kdb(dir.file("dup.kyr").c_str(), "pw", dir.file("dup.kdb").c_str(), "pw"), ZEPKM_ERR_UNKNOWN);
        // One database consists of three files with a common stem, and all of them have to go.
        for (const char* ext : {".kdb", ".rdb", ".crl"}) EXPECT_FALSE(exists(dir.file(std::string("dup") + ext))) << ext;
    }
    EXPECT_EQ(readFile(dir.file("dup.sth")), "a stash of the same stem");

    // The conversions run while this array is being initialised; the loop below only looks at
    // their results.
    struct Case {
        const char* what;
        int rc;
        const char* file;
    } refused[] = {
        {"PKCS #12 name", KMQAX_Kyr2Kdb(dir.file("dup.kyr").c_str(), "pw", dir.file("x.p12").c_str(), "pw"),
         "x.p12"},
        {"PKCS #12 name, other extension",
         KMQAX_Kyr2Kdb(dir.file("dup.kyr").c_str(), "pw", dir.file("x.pfx").c_str(), "pw"), "x.pfx"},
        {"no such keyring", KMQAX_Kyr2Kdb(dir.file("none.kyr").c_str(), "pw", dir.file("n.kdb").c_str(), "pw"),
         "n.kdb"},
        {"no such database", KMQAX_Kdb2Kyr(dir.file("none.kdb").c_str(), "pw", dir.file("n.kyr").c_str(), "pw"),
         "n.kyr"},
        {"wrong database password",
         KMQAX_Kdb2Kyr(dir.file("badreq.kdb").c_str(), "pW", dir.file("w.kyr").c_str(), "pw"), "w.kyr"},
    };
    // Matched to the cases above by position, so a new case needs an entry in both arrays. A
    // missing keyring reports a password error, while a missing database has a code of its own.
    const int expected[] = {ZEPKM_ERR_PARAMETER, ZEPKM_ERR_PARAMETER, ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION,
                            ZEPKM_ERR_KEYDB_NOT_EXIST, ZEPKM_ERR_DATABASE_INVALID_PASSWORD};
    for (size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(refused[i].what);
        EXPECT_EQ(refused[i].rc, expected[i]);
        EXPECT_FALSE(exists(dir.file(refused[i].file)));
    }
    certificateKeyring(dir.file("c.kyr"), "pw", 0);
    create(dir.file("taken.kdb"), "pw");
    close();
    EXPECT_EQ(KMQAX_Kyr2Kdb(dir.file("c.kyr").c_str(), "pw", dir.file("taken.kdb").c_str(), "pw"),
              ZEPKM_ERR_DATABASE_ALREADY_EXISTS);
    EXPECT_TRUE(exists(dir.file("taken.kdb"))) << "a database that was there stays";
}

TEST_F(KeyringConvert, ExportArguments) {
    certificateKeyring(dir.file("c.kyr"), "pw", 0);
    const std::string kdbName = dir.file("a.kdb"), kyrName = dir.file("c.kyr");
    const char* kdb = kdbName.c_str();
    const char* kyr = kyrName.c_str();
    // One argument is null in each call. Neither a.kdb exists nor any file is expected to appear,
    // so the Kdb2Kyr calls also show that null is checked before the database is looked for.
    const int results[] = {
        ZEPKM_Kyr2Kdb(nullptr, "pw", kdb, "pw"), ZEPKM_Kyr2Kdb(kyr, nullptr, kdb, "pw"),
        ZEPKM_Kyr2Kdb(kyr, "pw", nullptr, "pw"), ZEPKM_Kyr2Kdb(kyr, "pw", kdb, nullptr),
        ZEPKM_Kdb2Kyr(kdb, nullptr, kyr, "pw"),  ZEPKM_Kdb2Kyr(kdb, "pw", kyr, nullptr),
        ZEPKM_Kdb2Kyr(kdb, "pw", nullptr, "pw"),
    };
    for (int rc : results) EXPECT_EQ(rc, ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_FALSE(exists(kdbName));
}

TEST_F(KeyringConvert, TypeThreeAsksTheKeyring) {
    certificateKeyring(dir.file("open.kyr"), "", 0);
    certificateKeyring(dir.file("closed.kyr"), "pw", 0);
    std::string damaged = readFile(dir.file("open.kyr"));
    // Changes one bit of the trailer, so the file has a proper header for the empty password but
    // fails its check at the end.
    damaged[damaged.size() - 1] ^= 1;
    writeFile(dir.file("damaged.kyr"), damaged);
    // The answer is 0 only if the keyring opens without a password. A damaged file gives 1 with no
    // error, and a missing one gives an error and leaves the 9 in place.
    struct Case {
        const char* file;
        int rc;
        unsigned char answer;
    } cases[] = {{"open.kyr", 0, 0}, {"closed.kyr", 0, 1}, {"damaged.kyr", 0, 1}, {"none.kyr", ZEPKM_ERR_KEYDB_NOT_EXIST, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        ZEPKM_KeyDbDescriptor d{};
        d.type = 3;
        d.keyDbFileName = path.c_str();
        unsigned char answer = 9;
        EXPECT_EQ(ZEPKM_IsPasswordRequired(&d, &answer), c.rc);
        EXPECT_EQ(answer, c.answer);
    }
    unsigned char answer = 0;
    EXPECT_EQ(KMQAX_IsPasswordRequiredWebDb(nullptr, &answer), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(KMQAX_IsPasswordRequiredWebDb(dir.file("open.kyr").c_str(), nullptr), ZEPKM_ERR_NULL_PARAMETER);
}

TEST_F(KeyringConvert, FipsModeRefusesTheLegacyKeySchemeBothWays) {
    const Material& k = material();
    ZEPDBManager* m = create(dir.file("keys.kdb"), "pw");
    addKey(m, "key", k.ec, DEFAULT, true);
    close();
    m = create(dir.file("certs.kdb"), "pw");
    addKey(m, "ca", k.ca, TRUSTED, false);
    close();
    // The keyring with a legacy key has to be made here, before FIPS mode is on, because inside
    // the block the same conversion is refused.
    ASSERT_EQ(KMQAX_Kdb2Kyr(dir.file("keys.kdb").c_str(), "pw", dir.file("keys.kyr").c_str(), "pw"), 0);
    certificateKeyring(dir.file("certs.kyr"), "pw", 0);
    const std::string d = dir.path();
    // FIPS mode is switched on in a process of its own so that it cannot affect other tests.
    // Conversions that involve a private key must fail and leave no file, while those with
    // certificates alone still work.
    ZEPKM_IN_FRESH_PROCESS({
        ASSERT_EQ(ZEPKM_Init(), 0);
        zepkmtest::QuickKeyDbs fast;
        ASSERT_EQ(ZEPKM_SetFIPSOn(1), 0);
        const int policy = KMQAX_MapErrorNumber(ZEPKRY_ERR_POLICY);
        EXPECT_EQ(KMQAX_Kyr2Kdb((d + "/keys.kyr").c_str(), "pw", (d + "/fromkeys.kdb").c_str(), "pw"), policy);
        EXPECT_NE(::access((d + "/fromkeys.kdb").c_str(), F_OK), 0);
        EXPECT_EQ(KMQAX_Kdb2Kyr((d + "/keys.kdb").c_str(), "pw", (d + "/fips.kyr").c_str(), "pw"), policy);
        EXPECT_NE(::access((d + "/fips.kyr").c_str(), F_OK), 0);
        EXPECT_EQ(KMQAX_Kyr2Kdb((d + "/certs.kyr").c_str(), "pw", (d + "/fromcerts.kdb").c_str(), "pw"), 0);
        EXPECT_EQ(KMQAX_Kdb2Kyr((d + "/certs.kdb").c_str(), "pw", (d + "/certs2.kyr").c_str(), "pw"), 0);
    });
}

// A DER of an OpenSSL object.
template <class T, class F>
std::string opensslDer(T* object, F encode) {
    // A null p makes the encoder allocate the buffer. A negative result, its sign of failure,
    // gives an empty string.
    unsigned char* p = nullptr;
    const int n = encode(object, &p);
    std::string out(reinterpret_cast<char*>(p), size_t(n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

TEST_F(KeyringConvert, RequestsAreRebuiltFromTheirRecordsOrRefused) {
    const Material& k = material();
    // A Diffie-Hellman key can agree on secrets but cannot sign, so no signed request can be made
    // from it. It is the input for the placeholder case.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_group_name(ctx, "ffdhe2048"), 1);
    EVP_PKEY* dh = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(ctx, &dh), 1);
    EVP_PKEY_CTX_free(ctx);
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(dh);
    const std::string dhKey = opensslDer(p8, i2d_PKCS8_PRIV_KEY_INFO), dhPublic = opensslDer(dh, i2d_PUBKEY);
    PKCS8_PRIV_KEY_INFO_free(p8);
    EVP_PKEY_free(dh);

    ZEPASNx509Certificate certificate;
    ZEPASNUtility::setDEREncoding(k.ec.certificate, certificate);
    const std::string subject = derOf(certificate.tbsCertificate.subject);
    // Encrypts the key the way a keyring holds it, under the password "pw" that the conversion
    // below is given.
    auto legacy = [&](const std::string& pkcs8) {
        return ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_MD2_DES_CBC, ZEPBuffer(pkcs8.data(), pkcs8.size()),
                                                         ZEPKRYUtility::getPasswordAsBuffer("pw"),
                                                         *keydbtest::factory())
            .toString();
    };
    // The placeholder signature 03 02 07 00 is a BIT STRING of two content bytes: 7 unused bits,
    // then one zero byte, which leaves a single zero bit.
    struct Case {
        const char* what;
        std::string publicKey, key, certificate;
        int error;           // the number raised, 0 for none
        std::string signature;  // the request's signature BIT STRING when made
    } cases[] = {
        {"an EC key signs its request", k.ec.publicKeyInfo.toString(), legacy(k.ec.privateKeyInfo.toString()), "", 0,
         ""},
        {"a Diffie-Hellman key gets the placeholder", dhPublic, legacy(dhKey), "", 0, std::string("\x03\x02\x07\x00", 4)},
        {"a key that is not the public key's", k.rsa.publicKeyInfo.toString(), legacy(k.ec.privateKeyInfo.toString()), "",
         ZEPKM_ERR_VALIDATION_KEY_PAIR, ""},
        {"a certificate record is no request", k.ec.publicKeyInfo.toString(), legacy(k.ec.privateKeyInfo.toString()),
         k.ec.certificate.toString(), ZEP_ERR_BAD_ARGUMENT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebDbRecordHolder record(newEmptyWebDbRecord());
        setWebDbField(record.get(), WEBDB_LABEL, "r", 2);
        setWebDbField(record.get(), WEBDB_SUBJECT, subject.data(), subject.size());
        setWebDbField(record.get(), WEBDB_PUBLIC_KEY, c.publicKey.data(), c.publicKey.size());
        setWebDbField(record.get(), WEBDB_PRIVATE_KEY, c.key.data(), c.key.size());
        // An empty string means the field must stay absent, because the mere presence of a
        // certificate makes the record something other than a request.
        if (!c.certificate.empty()) setWebDbField(record.get(), WEBDB_CERTIFICATE, c.certificate.data(), c.certificate.size());
        ZEPASNKeyPairRecord out;
        int raised = 0;
        try {
            webDbRecordToKeyPairRecord(*record, ZEPKRYUtility::getPasswordAsBuffer("pw"), out);
        } catch (int code) {
            raised = code;
        } catch (const ZEPException& e) {
            raised = e.getError();
        }
        EXPECT_EQ(raised, c.error);
        // After a refusal out holds no finished request, so there is nothing more to compare.
        if (raised) continue;
        const ZEPASNCertificationRequest& request = out.getKeyPair()->certificationRequest;
        EXPECT_EQ(derOf(request.certificationRequestInfo.subject), subject);
        EXPECT_EQ(derOf(request.certificationRequestInfo.subjectPKInfo), c.publicKey);
        // Only the placeholder has fixed bytes. An ECDSA signature normally differs from one
        // signing to the next, so it is verified with openssl instead of compared.
        if (!c.signature.empty()) EXPECT_EQ(derOf(request.signature), c.signature);
        else EXPECT_EQ(openssl("req -verify", derOf(request)), 0);
        // Building the request does not re-encrypt the key; it is still in the legacy form here,
        // and a whole conversion ends in PBES2 only through a separate step.
        EXPECT_EQ(derOf(*out.getEncryptedPrivateKeyInfo()), c.key) << "the key as the keyring holds it";
    }
}

}  // namespace
