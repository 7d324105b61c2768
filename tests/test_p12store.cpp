// The PKCS #12 store: ZEPP12DataStoreImpl over files and bytes, the
// library's ZEPP12DataStore shell and ZEPNUXPasswordEncryptor. Files of other
// makers open and list; files written pass the openssl command line.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "kmp12store.h"
#include "krysupport.h"
#include "test_p12_fixtures.h"
#include "test_p12store_fixtures.h"
#include "zepasnoid.h"
#include "zepdbconnectinfo.h"
#include "zepdberror.h"
#include "zepkrypbe.h"
#include "zepkrysign.h"
#include "zepp12.h"
#include "zepp12datastoreimpl.h"
#include "zepp12file.h"
#include "zeputility_text.h"

using namespace p12store;
using p12test::Result;
using p12test::sh;

namespace {

using Factory = ZEPSharedPtr<const ZEPKRYAlgorithmFactory>;

// A new in-memory store over data.
std::unique_ptr<ZEPP12DataStoreImpl> memoryStore(ZEPString& data, bool existing = false, bool readOnly = false,
                                                 const std::string& password = "pw") {
    // The store writes each committed encoding back into data, so the string has to outlive the
    // returned store. The empty Factory() passes no algorithm factory of the caller's own.
    return std::make_unique<ZEPP12DataStoreImpl>(holder(password), data, existing, Factory(), readOnly);
}

// With existing true the file's own format counts, not the argument: a file in the older format
// opened with the default ZEPP12_FORMAT_STRONG still reports ZEPP12_FORMAT_OLDER. With existing
// false the argument decides how the new file is written.
std::unique_ptr<ZEPP12DataStoreImpl> fileStore(const std::string& path, bool existing, bool readOnly = false,
                                               int format = ZEPP12_FORMAT_STRONG, const std::string& password = "pw") {
    return std::make_unique<ZEPP12DataStoreImpl>(ZEPString(path), holder(password), existing, readOnly, format);
}

// A store holding a key-certificate "A" (identity 0), a certificate "B"
// (identity 1), a request "R" (identity 2) and a key "K" (identity 3).
void fill(ZEPDataStore& store) {
    // A write answers the number of items it stored, so 1 is success. A failed ASSERT leaves this
    // function but not the calling test, whose later listing checks then fail as well.
    ASSERT_EQ(store.insertItem(zepkmtest::keyCertItem(identity(0), "A")), 1);
    ASSERT_EQ(store.insertItem(zepkmtest::certItem(identity(1), "B")), 1);
    ASSERT_EQ(store.insertItem(zepkmtest::requestItem(identity(2), "R")), 1);
    // The key goes in alone, with no certificate or request beside it, so the store lists it as a
    // key and not as part of a pair.
    ASSERT_EQ(store.insertItem(ZEPKeyItem(identity(3).privateKey, TestLabel("K"))), 1);
}

// The order is that of expectListing's parameters: certificates, key-certificates, requests, keys.
// "A" is missing from the first list because a certificate paired with its key is listed as a
// key-certificate and not a second time as a certificate.
const Labels kFilled[] = {{"B"}, {"A"}, {"R"}, {"K"}};

// The labels are compared as whole lists, so an extra item, a missing one or another order fails.
// Revocation lists are not compared here; a test that stores one checks l.crls itself.
void expectListing(ZEPDataStore& store, const Labels& certs, const Labels& keyCerts, const Labels& requests,
                   const Labels& keys) {
    Listing l = listing(store);
    EXPECT_EQ(l.certs, certs);
    EXPECT_EQ(l.keyCerts, keyCerts);
    EXPECT_EQ(l.requests, requests);
    EXPECT_EQ(l.keys, keys);
}

// Serves both as proof that a store kept what fill() put in and as proof that a refused operation
// changed nothing.
void expectFilled(ZEPDataStore& store) { expectListing(store, kFilled[0], kFilled[1], kFilled[2], kFilled[3]); }

// Writes the key as unencrypted PEM, the form that sameKey gets for comparison. The identity must
// have an EC key, since the key is parsed as EVP_PKEY_EC.
std::string pemKeyFile(const zepkmtest::TempDir& dir, const ZEPKRYKey& key, const std::string& name) {
    EVP_PKEY* pkey = krytest::opensslPrivate(EVP_PKEY_EC, key.getPrivateKeyInfo());
    std::string path = dir.file(name);
    FILE* f = std::fopen(path.c_str(), "w");
    // EXPECT and not ASSERT: the fatal form returns without a value and so does not compile in a
    // function that returns a string. The null checks below therefore have to stand on their own,
    // and the path is returned even when nothing was written.
    EXPECT_TRUE(pkey && f);
    if (pkey && f) PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    if (f) std::fclose(f);
    EVP_PKEY_free(pkey);
    return path;
}

// A revocation list issued by identity n.
ZEPBuffer crlOf(int n) {
    EVP_PKEY* pkey = krytest::opensslPrivate(EVP_PKEY_EC, identity(n).privateKey.getPrivateKeyInfo());
    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets this local copy
    // and not the buffer's own pointer.
    const unsigned char* p = identity(n).certificateDer.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(identity(n).certificateDer.size()));
    X509_CRL* crl = X509_CRL_new();
    // X.509 counts versions from zero, so the value 1 marks a version 2 list.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(cert));
    ASN1_TIME* now = ASN1_TIME_set(nullptr, time(nullptr));
    // The set1 form copies the time, which is why now is still freed below. The list revokes
    // nothing and names no next update; an issuer, a date and a signature are enough for the store
    // to hold it.
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_sign(crl, pkey, EVP_sha256());
    // With a null pointer i2d_X509_CRL allocates the output itself, and the caller frees it with
    // OPENSSL_free. A negative length means failure and becomes zero, so a failed encoding gives
    // an empty buffer instead of a huge size.
    unsigned char* der = nullptr;
    int length = i2d_X509_CRL(crl, &der);
    ZEPBuffer out(der, static_cast<size_t>(length > 0 ? length : 0));
    OPENSSL_free(der);
    ASN1_TIME_free(now);
    X509_CRL_free(crl);
    X509_free(cert);
    EVP_PKEY_free(pkey);
    return out;
}

// Three DER encodings cut from one certificate, each the key of a store index: the signed part,
// issuer with serial number, and the public key info. They are kept as bytes, so a test can decode
// them into the class an index expects.
struct Tbs {
    ZEPBuffer tbs, issuerSerial, spki;
};
// Decodes the certificate once and encodes the parts again. Issuer and serial number are not
// adjacent in a certificate, so they are first joined into an object of their own.
Tbs factsOf(const ZEPBuffer& certificateDer) {
    ZEPASNx509Certificate c(0);
    ZEPASNUtility::setDEREncoding(certificateDer, c);
    ZEPASNIssuerAndSerialNumber id(0);
    ZEPASNUtility::getIssuerAndSerialNumber(c.tbsCertificate.issuer, c.tbsCertificate.serialNumber, id);
    return {ZEPASNUtility::getDEREncoding(c.tbsCertificate), ZEPASNUtility::getDEREncoding(id),
            ZEPASNUtility::getDEREncoding(c.tbsCertificate.subjectPublicKeyInfo)};
}

// Shortens the decoding of bytes into an object the caller has already made. The object's class
// decides what the bytes must hold.
template <class T>
void decodeInto(const ZEPBuffer& der, T& object) {
    ZEPASNUtility::setDEREncoding(der, object);
}

}  // namespace

// ---------------------------------------------------------------------------
// Files of other makers

TEST(P12Store, FilesOfOtherMakersOpenAndList) {
    P12_REQUIRE_TOOL("certtool", "gnutls-bin");
    P12_REQUIRE_TOOL("pk12util", "libnss3-tools");
    const p12test::Material& m = p12test::material();
    zepkmtest::TempDir dir;
    // The command stops after "-out " so that the output file can be appended. It is used twice:
    // as the openssl case and as the first step of the pk12util case, which needs a file to
    // import.
    const std::string exportAlice = "openssl pkcs12 -export -in " + m.certPem + " -inkey " + m.keyPem +
                                    " -certfile " + m.caPem + " -name Alice -passout pass:pw -out ";
    // The "sql:" prefix tells the NSS tools to keep the database in its SQLite form in that
    // directory.
    const std::string nss = "sql:" + dir.file("nss");
    // A zero in format means that the maker's choice is not checked, and a zero in caCopies that
    // the file may come without a CA certificate. The command must end just before the file name,
    // because the loop appends the name directly.
    struct Case {
        const char* maker;
        std::string command;  // writes the file named last
        size_t caCopies;      // how many CA certificates the file carries at least
        int format;
    } cases[] = {
        {"openssl", exportAlice, 1, ZEPP12_FORMAT_STRONG},
        {"openssl -legacy", "openssl pkcs12 -legacy -export -in " + m.certPem + " -inkey " + m.keyPem +
                                " -certfile " + m.caPem + " -name Alice -passout pass:pw -out ",
         1, ZEPP12_FORMAT_OLDER},
        {"certtool", "certtool --to-p12 --load-privkey " + m.keyPem + " --load-certificate " + m.certPem +
                         " --p12-name=Alice --outder --password=pw --outfile ",
         0, 0},
        {"pk12util", "mkdir -p " + dir.file("nss") + " && certutil -N -d " + nss + " --empty-password && " +
                         exportAlice + dir.file("in.p12") + " && pk12util -i " + dir.file("in.p12") + " -d " + nss +
                         " -W pw -K '' >/dev/null && pk12util -n Alice -d " + nss + " -W pw -K '' -o ",
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maker);
        // The distance from the start of the array is the case's index, so the files become
        // maker0.p12, maker1.p12 and so on, and no maker overwrites another's file.
        std::string file = dir.file("maker" + std::to_string(&c - cases) + ".p12");
        Result r = sh(c.command + file);
        ASSERT_EQ(r.status, 0) << r.output;
        // Both ways of opening must show the same contents. Neither pass changes the store, so the
        // second still sees the file as its maker wrote it.
        for (bool readOnly : {true, false}) {
            SCOPED_TRACE(readOnly ? "read-only" : "read-write");
            auto store = fileStore(file, true, readOnly);
            if (c.format) {
                EXPECT_EQ(store->formatCode, c.format);
            }
            Listing l = listing(*store);
            // The certificate and the key lie in separate bags, so a single key-certificate proves
            // that the store paired them. The empty requests and keys below show that no half of
            // the pair was listed again on its own.
            ASSERT_EQ(l.keyCerts, Labels{"Alice"});
            EXPECT_TRUE(l.requests.empty());
            EXPECT_TRUE(l.keys.empty());
            auto it = store->createKeyCertIterator();
            auto alice = store->getNextKeyCertItem(*it);
            EXPECT_EQ(alice->getCertificateDER().toString(), m.certDer);
            // Compared as keys and not as bytes, since the same private key can be encoded in more
            // than one way.
            EXPECT_TRUE(p12test::sameKey(alice->getKey().getPrivateKeyInfo().toString(), m.keyPem));
            // These files carry none of the store's own flag attributes, so the two checks fix the
            // defaults for foreign items: trusted, and not the default item.
            EXPECT_TRUE(alice->isTrusted());
            EXPECT_FALSE(alice->isDefault());
            // A lower bound only, as a maker may put in more copies of the chain than asked. The
            // loop below accepts a certificate beside Alice only if it is the CA's.
            EXPECT_GE(l.certs.size(), c.caCopies);
            it = store->createCertIterator();
            while (auto ca = store->getNextCertItem(*it)) EXPECT_EQ(ca->getCertificateDER().toString(), m.caDer);
            if (c.caCopies) {
                EXPECT_EQ(l.certs, Labels{"CN=Test-CA"});  // no friendlyName: the subject
            }
        }
        // Written back in the format it was read in, still readable by openssl.
        {
            // A second opening for writing, in a block of its own, so the store is gone before
            // openssl reads the file. The insert makes the store encode the whole file again,
            // including the bags the other maker wrote.
            auto store = fileStore(file, true);
            ASSERT_EQ(store->insertItem(zepkmtest::certItem(identity(0), "added")), 1);
        }
        r = sh("openssl pkcs12 -info -noout -in " + file + " -passin pass:pw");
        EXPECT_EQ(r.status, 0) << r.output;
        // The key-certificate must survive the rewriting with its pairing and its name, not just
        // stay readable to openssl.
        EXPECT_EQ(listing(*fileStore(file, true, true)).keyCerts, Labels{"Alice"});
    }
}

// ---------------------------------------------------------------------------
// Files written

TEST(P12Store, WrittenFilesPassOpenSSLWithWhatWasStored) {
    zepkmtest::TempDir dir;
    // Reference copies of the keys that openssl will print from the store's file: identity 0's for
    // the key-certificate, identity 2's for the request.
    std::string key0 = pemKeyFile(dir, identity(0).privateKey, "k0.pem");
    std::string key2 = pemKeyFile(dir, identity(2).privateKey, "k2.pem");
    for (int format : {ZEPP12_FORMAT_STRONG, ZEPP12_FORMAT_OLDER}) {
        SCOPED_TRACE(format);
        std::string file = dir.file("ours" + std::to_string(format) + ".p12");
        {
            // The store is closed at the end of this block, so the tools below look at what
            // reached the disk and not at state held in memory.
            auto store = fileStore(file, false, false, format);
            fill(*store);
        }
        Result info = sh("openssl pkcs12 -info -noout -in " + file + " -passin pass:pw");
        EXPECT_EQ(info.status, 0) << info.output;
        // The counterpart to the check before it: if openssl took a wrong password too, its
        // acceptance of the right one would prove nothing.
        EXPECT_EQ(sh("openssl pkcs12 -info -noout -in " + file + " -passin pass:wrong").status == 0, false);

        // GnuTLS reads every bag, the pending request and the flags included.
        Result gnutls = sh("certtool --p12-info --inder --infile " + file + " --password=pw");
        EXPECT_EQ(gnutls.status, 0) << gnutls.output;
        // "R" is a request, which PKCS #12 has no standard bag for, so its name in the output
        // shows that another reader gets past that bag.
        EXPECT_NE(gnutls.output.find("Friendly name: R"), std::string::npos) << gnutls.output;

        // With -nodes the private keys come out unencrypted, so they can be compared directly with
        // the PEM files written above.
        Result out = sh("openssl pkcs12 -info -nodes -in " + file + " -passin pass:pw");
        ASSERT_EQ(out.status, 0) << out.output;
        std::vector<std::string> certs = p12test::pemBlocks(out.output, "CERTIFICATE");
        std::vector<std::string> keys = p12test::pemBlocks(out.output, "PRIVATE KEY");
        // The order counts: the key-certificate's certificate comes before the plain one. Identity
        // 2's certificate must not show up, because that identity was stored as a request.
        EXPECT_EQ(certs, (std::vector<std::string>{identity(0).certificateDer.toString(),
                                                   identity(1).certificateDer.toString()}));
        ASSERT_EQ(keys.size(), 3u);  // the key-certificate's, the request's, the key alone
        // Keys come in the order A, R, K. The first two are compared with their identities; the
        // third is covered by the count here and by the listing after reopening.
        EXPECT_TRUE(p12test::sameKey(keys[0], key0));
        EXPECT_TRUE(p12test::sameKey(keys[1], key2));
        EXPECT_NE(out.output.find("friendlyName: A"), std::string::npos);
        // openssl names the encryption scheme of each part it reads, so the text tells whether the
        // file really uses the format's scheme and not just the format code.
        EXPECT_NE(out.output.find(format == ZEPP12_FORMAT_STRONG ? "PBES2" : "pbeWithSHA1And3-KeyTripleDES-CBC"),
                  std::string::npos)
            << out.output;

        // fileStore passes its default format here, so in the older round a matching formatCode
        // can only come from reading the file.
        auto again = fileStore(file, true, true);
        EXPECT_EQ(again->formatCode, format);
        expectFilled(*again);
    }
}

// ---------------------------------------------------------------------------
// The store's rules

TEST(P12Store, RefusedWritesRaiseAndChangeNothing) {
    ZEPString data;
    auto store = memoryStore(data);
    fill(*store);
    // A copy of the encoding after the last accepted write. A refused write that still committed
    // something would make data differ from it.
    const ZEPString before = data;

    // These fetch the current item by label, because updateItem finds the entry to change by the
    // item passed first. Each asks one class of item only, so a label held by another class is not
    // found.
    auto stored = [&](const char* label) { return store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel(label)); };
    auto storedCert = [&](const char* label) { return store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel(label)); };
    auto storedReq = [&](const char* label) {
        return store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel(label));
    };
    // A certificate of the same issuer and serial number as identity 1's, with another key.
    static const TestIdentity twin = zepkmtest::makeIdentity("identity 1", 101);
    // The cases cover three separate uniqueness rules: the label, the whole certificate and the
    // issuer with serial number. Labels are shared by all four classes, hence one case for each
    // class that is inserted. The twin has another key, so its signed part differs from identity
    // 1's and only the issuer and serial rule can catch it.
    struct Case {
        const char* name;
        std::function<int()> write;
        int error;
    } cases[] = {
        {"certificate under a key-certificate's label",
         [&] { return store->insertItem(zepkmtest::certItem(identity(4), "A")); }, ZEPDB_ERR_DUP_LABEL},
        {"key-certificate under a request's label",
         [&] { return store->insertItem(zepkmtest::keyCertItem(identity(4), "R")); }, ZEPDB_ERR_DUP_LABEL},
        {"request under a key's label",
         [&] { return store->insertItem(zepkmtest::requestItem(identity(4), "K")); }, ZEPDB_ERR_DUP_LABEL},
        {"key under a certificate's label",
         [&] { return store->insertItem(ZEPKeyItem(identity(4).privateKey, TestLabel("B"))); }, ZEPDB_ERR_DUP_LABEL},
        {"certificate held under another label",
         [&] { return store->insertItem(zepkmtest::certItem(identity(1), "new")); },
         ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE},
        {"key-certificate's certificate as a certificate",
         [&] { return store->insertItem(zepkmtest::certItem(identity(0), "new")); },
         ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE},
        {"same issuer and serial number", [&] { return store->insertItem(zepkmtest::certItem(twin, "new")); },
         ZEPDB_ERR_DUP_ISSUER_AND_SERIAL},
        {"no label",
         [&] { return store->insertItem(ZEPCertItem(identity(4).certificateDer, ZEPASNUTF8String(0))); },
         ZEP_ERR_BAD_ARGUMENT},
        {"renamed onto a taken label",
         [&] {
             // An update takes the item as it is held and a changed copy. Here the copy asks for
             // "A", which belongs to the key-certificate, so the label rule has to reach across
             // classes on updates too.
             auto b = storedCert("B");
             ZEPCertItem renamed(*b);
             renamed.setLabel(TestLabel("A"));
             return store->updateItem(*b, renamed);
         },
         ZEPDB_ERR_DUP_LABEL},
        {"key-certificate given another item's certificate",
         [&] {
             auto a = stored("A");
             ZEPKeyCertItem changed(*a);
             changed.setCertificate(*identity(1).certificate());
             return store->updateItem(*a, changed);
         },
         ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE},
        {"request received with a certificate held already",
         [&] { return store->updateItem(*storedReq("R"), zepkmtest::certItem(identity(1), "R")); },
         ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE},
        {"encrypted key under another password",
         [&] {
             // The key is well formed but encrypted under "other" while the store's password is
             // "pw". The insert must therefore try to decrypt it at once; otherwise the store
             // would take in a key that it could not open later.
             ZEPBuffer epki = ZEPKRYUtility::getEncryptedPrivateKeyInfo(
                 ZEPKRY_PBE_PBES2_AES256_CBC, identity(4).privateKey.getPrivateKeyInfo(), bytes("other"),
                 zepkmtest::testFactory());
             ZEPASNEncryptedPrivateKeyInfo info(0);
             decodeInto(epki, info);
             return store->insertItem(
                 ZEPEncKeyCertItem(ZEPEncKeyItem(info, TestLabel("E")), zepkmtest::certItem(identity(4), "E")));
         },
         ZEPKRY_ERR_PASSWORD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value no write answers, so the check below can tell an exception from a write that
        // returned a result first.
        int result = -1;
        EXPECT_EQ(errorOf([&] { result = c.write(); }), c.error);
        EXPECT_EQ(result, -1);  // never answered as stored
        // Checked after each case, so the case at fault is named in the trace and does not spoil
        // the later ones unseen.
        expectFilled(*store);
        EXPECT_EQ(data, before);
    }
    // Updates and deletions of items the store does not hold answer 0.
    ZEPCertItem missing = zepkmtest::certItem(identity(4), "missing");
    // Not finding the item is an answer and not an error, unlike the conflicts above.
    EXPECT_EQ(store->updateItem(missing, missing), 0);
    EXPECT_EQ(store->deleteItem(missing), 0);
    EXPECT_EQ(store->deleteItem(zepkmtest::keyCertItem(identity(4), "B")), 0);  // "B" is no key-certificate
    // An update or deletion that found nothing must not rewrite the store either. Even an encoding
    // with the same contents would be likely to differ, as encryption draws fresh salts.
    EXPECT_EQ(data, before);
}

TEST(P12Store, ReadOnlyStoreRefusesEveryWrite) {
    ZEPString data;
    // The temporary store lives until the end of this statement. Its changes are committed into
    // data by then, so the filled encoding stays behind for the read-only store.
    fill(*memoryStore(data));
    const ZEPString before = data;
    auto store = memoryStore(data, true, true);
    ASSERT_NE(store->isReadOnly(), 0);
    // Reading still works on a read-only store, and the items are needed so that the updates and
    // the deletion below name entries that exist.
    auto b = store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("B"));
    auto a = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("A"));
    auto r = store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("R"));
    ASSERT_TRUE(a && b && r);
    // Several of these would do nothing on a writable store: updating "B" with itself, or deleting
    // an item that is missing, which would answer 0. Here they must raise as well, so the
    // read-only check has to come before any lookup. The password change gives the right old
    // password, so that cannot be the reason for its refusal.
    std::function<void()> writes[] = {
        [&] { store->insertItem(zepkmtest::certItem(identity(4), "new")); },
        [&] { store->insertItem(zepkmtest::keyCertItem(identity(4), "new")); },
        [&] { store->insertItem(zepkmtest::requestItem(identity(4), "new")); },
        [&] { store->insertItem(ZEPKeyItem(identity(4).privateKey, TestLabel("new"))); },
        [&] { store->updateItem(*b, *b); },
        [&] { store->updateItem(*r, zepkmtest::certItem(identity(2), "R")); },
        [&] { store->deleteItem(*a); },
        [&] { store->deleteItem(zepkmtest::certItem(identity(4), "missing")); },
        [&] { store->changePassword(holder("pw"), holder("new")); },
    };
    for (auto& write : writes) {
        EXPECT_EQ(errorOf(write), ZEPP12_ERR_READ_ONLY);
        EXPECT_EQ(data, before);
    }
    expectFilled(*store);
    EXPECT_EQ(ZEPP12_ERR_READ_ONLY, ZEPDB_ERR_WRITE);  // maps to the database-write code
}

TEST(P12Store, UpdatesAndDeletionsPersistWithFlags) {
    zepkmtest::TempDir dir;
    std::string file = dir.file("store.p12");
    {
        auto store = fileStore(file, false);
        fill(*store);
        // "C" exists only to be deleted further down, so that a deletion is also seen to last
        // after the file is reopened.
        ASSERT_EQ(store->insertItem(zepkmtest::certItem(identity(4), "C")), 1);

        auto b = store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("B"));
        // Items handed out are changed as copies. The original b stays as it was fetched, because
        // updateItem uses it to find the entry.
        ZEPCertItem flagged(*b);
        flagged.setTrusted(false);
        flagged.setDefault(true);
        EXPECT_EQ(store->updateItem(*b, flagged), 1);

        auto a = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("A"));
        ZEPKeyCertItem renamed(*a);
        renamed.setLabel(TestLabel("A2"));
        EXPECT_EQ(store->updateItem(*a, renamed), 1);

        auto r = store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("R"));
        // This is how an issued certificate comes in: updating a request with a certificate for
        // the same key turns the entry into a key-certificate that keeps the request's private
        // key. The flags set here must end up on the new entry.
        ZEPCertItem received = zepkmtest::certItem(identity(2), "R");
        received.setTrusted(true);
        received.setDefault(true);
        EXPECT_EQ(store->updateItem(*r, received), 1);

        auto k = store->getItem(ZEPDataStore::KEY_INDEX_LABEL, TestLabel("K"));
        ZEPKeyItem key(*k);
        key.setLabel(TestLabel("K2"));
        EXPECT_EQ(store->updateItem(*k, key), 1);

        auto c = store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("C"));
        EXPECT_EQ(store->deleteItem(*c), 1);
        // The same item object again: once the entry is gone, the deletion finds nothing and
        // answers 0 instead of raising.
        EXPECT_EQ(store->deleteItem(*c), 0);
    }
    auto store = fileStore(file, true, true);
    // "R" has moved from the requests to the key-certificates, "A" and "K" appear under their new
    // labels, and "C" is gone.
    expectListing(*store, {"B"}, {"A2", "R"}, {}, {"K2"});
    auto b = store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("B"));
    EXPECT_FALSE(b->isTrusted());
    EXPECT_TRUE(b->isDefault());
    auto r = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("R"));
    EXPECT_TRUE(r->isTrusted() && r->isDefault());
    EXPECT_EQ(r->getCertificateDER(), identity(2).certificateDer);
    // The certificate came from the update and the key from the old request entry, so both halves
    // are checked against identity 2.
    EXPECT_TRUE(r->getKey().equalsPublic(identity(2).privateKey));
    auto a2 = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("A2"));
    EXPECT_FALSE(a2->isTrusted() || a2->isDefault());  // as inserted

    // In the file: a received request is a certificate bag paired with its key.
    ZEPBuffer raw = ZEPP12File::read(file);
    ZEPBuffer pw = bytes("pw");
    // Decodes the file below the level of the store, where items are still single bags and their
    // pairing is only an attribute.
    ZEPP12Contents contents = ZEPP12Codec::decode(raw.data(), raw.size(), &pw);
    // A key-certificate takes two bags. Certificates are those of B, A2 and R, keys those of A2, R
    // and K2, which makes three of each; no request bag may be left behind for "R".
    EXPECT_EQ(contents.count(ZEPP12BagKind::REQUEST), 0u);
    EXPECT_EQ(contents.count(ZEPP12BagKind::CERTIFICATE), 3u);
    EXPECT_EQ(contents.count(ZEPP12BagKind::KEY), 3u);
    // Both bags of a pair carry the friendly name "R", so the name finds them and the kind tells
    // them apart. Comparing with an optional skips bags without a name.
    const ZEPP12Bag *certR = nullptr, *keyR = nullptr;
    for (const ZEPP12Bag& bag : contents.bags) {
        if (bag.friendlyName != std::optional<std::string>("R")) continue;
        (bag.kind == ZEPP12BagKind::CERTIFICATE ? certR : keyR) = &bag;
    }
    ASSERT_TRUE(certR && keyR);
    ASSERT_TRUE(certR->localKeyId && keyR->localKeyId);
    // The shared local key id is what ties a certificate to its key in PKCS #12. Without it
    // another reader could not tell that the two belong together.
    EXPECT_EQ(*certR->localKeyId, *keyR->localKeyId);
}

// DER of one element of the tag over the contents.
std::string tlv(unsigned char tag, const std::string& contents) {
    // The length takes the shortest DER form. Below 128 it is one byte; 200 becomes 81 C8; 300
    // becomes 82 01 2C, that is 1 * 256 + 44. Contents may be at most 65535 bytes long, as no
    // longer form is written.
    std::string out(1, char(tag));
    size_t n = contents.size();
    if (n < 0x80) out += char(n);
    else if (n < 0x100) out += {char(0x81), char(n)};
    else out += {char(0x82), char(n >> 8), char(n & 0xFF)};
    return out + contents;
}

// Earlier files keep the request type and the flags under UUID-based
// identifiers (2.25.23703982563459004998553680545507713193.1 and .2): such a
// file still opens with its requests and flags.
TEST(P12Store, EarlierFilesWithUuidIdentifiersReadWhole) {
    // The content bytes of the identifier without its last arc. An arc below 128 takes a single
    // byte, so appending 1 or 2 completes the two identifiers, and tlv with tag 06 turns each into
    // a full OBJECT IDENTIFIER.
    const std::string uuidArc = ZEPUtility::hexStringToBinary("69a3d59ca4c8f1a2baa987bf9a8ed3bb80c129").toString();
    const std::string uuidRequest = tlv(0x06, uuidArc + '\x01'), uuidFlags = tlv(0x06, uuidArc + '\x02');
    zepkmtest::TempDir dir;
    std::string file = dir.file("store.p12");
    {
        auto store = fileStore(file, false);
        fill(*store);
        auto b = store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("B"));
        // "B" gets flags unlike those foreign files get by default, so the values read back at the
        // end must come from the rewritten attributes and not from a fallback.
        ZEPCertItem flagged(*b);
        flagged.setTrusted(false);
        flagged.setDefault(true);
        ASSERT_EQ(store->updateItem(*b, flagged), 1);
    }
    ZEPBuffer pw = bytes("pw");
    ZEPBuffer raw = ZEPP12File::read(file);
    ZEPP12Contents contents = ZEPP12Codec::decode(raw.data(), raw.size(), &pw);
    // Counts the swaps so that the test cannot pass without having changed any attribute.
    int flagsRewritten = 0;
    for (ZEPP12Bag& bag : contents.bags) {
        for (ZEPBuffer& attribute : bag.attributes) {
            // SEQUENCE { OID, SET { INTEGER } }: swap the identifier, keep the value.
            std::string a = attribute.toString();
            // Byte 0 is the SEQUENCE tag, 1 its length, 2 the identifier's tag and 3 the
            // identifier's length; this holds while the sequence is under 128 bytes. With an
            // identifier of 10 bytes, oidLength is 2 + 10 = 12 and the SET begins at offset 14,
            // which is where substr cuts. The cast keeps a signed char from turning the length
            // negative.
            size_t oidLength = 2 + static_cast<unsigned char>(a[3]);
            attribute = bytes(tlv(0x30, uuidFlags + a.substr(2 + oidLength)));
            ++flagsRewritten;
        }
        if (bag.kind == ZEPP12BagKind::REQUEST) {
            // Builds the request as a certificate bag with a type of its own: a SEQUENCE of the
            // type identifier and, under context tag 0, an OCTET STRING with the request. The kind
            // is OTHER so that the codec is given the raw value and the bag type below, not its
            // usual form for a request.
            ZEPP12Bag old(ZEPP12BagKind::OTHER, bytes(tlv(0x30, uuidRequest + tlv(0xA0, tlv(0x04, bag.value.toString())))));
            old.bagType = "1.2.840.113549.1.12.10.1.3";
            old.friendlyName = bag.friendlyName;
            // The local key id has to come along, since the request's private key lies in a
            // separate bag and is matched through it.
            old.localKeyId = bag.localKeyId;
            bag = std::move(old);
        }
    }
    // Guards the rest of the test: without a swapped attribute it would only read back a current
    // file.
    ASSERT_GT(flagsRewritten, 0);
    // Replaces the file outside the store, under the same password, so the opening below has to
    // deal with the rewritten identifiers.
    zepkmtest::writeFile(file, ZEPP12Codec::encode(contents, &pw, ZEPP12_FORMAT_STRONG, p12test::fast()).toString());

    auto store = fileStore(file, true, true);
    expectFilled(*store);
    auto b = store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("B"));
    EXPECT_FALSE(b->isTrusted());
    EXPECT_TRUE(b->isDefault());
    auto r = store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("R"));
    ASSERT_TRUE(r);
    // The bytes must equal the original request, so the wrapping was taken off completely and not
    // just recognised.
    EXPECT_EQ(r->getCertificationRequestDER(), identity(2).requestDer);
}

TEST(P12Store, LookupsByEveryIndex) {
    ZEPBuffer crl = crlOf(0);
    // The bags are put together by hand, not by a store, so pairing is tested on its own: "a" ties
    // A's certificate to A's key, "r" ties R's request to R's key, and B and K have no partner.
    // The revocation list has no name.
    ZEPString data = encodeBags({certBag(0, "A", "a"), keyBag(0, "A", "a"), certBag(1, "B"),
                                 requestBag(2, "R", "r"), keyBag(2, "R", "r"), keyBag(3, "K"),
                                 bag(ZEPP12BagKind::CRL, crl)},
                                "pw");
    auto store = memoryStore(data, true, true);
    expectListing(*store, {"B"}, {"A"}, {"R"}, {"K"});
    // With no friendly name, the list is shown under its issuer's name, which here is the subject
    // of identity 0.
    EXPECT_EQ(listing(*store).crls, Labels{"CN=identity 0"});

    Tbs a = factsOf(identity(0).certificateDer), b = factsOf(identity(1).certificateDer);
    auto decoded = [](const ZEPBuffer& der, ZEPASNObject& object) -> const ZEPASNObject& {
        ZEPASNUtility::setDEREncoding(der, object);
        return object;
    };
    // Each index takes a key of its own ASN.1 class, so the encodings are decoded into those
    // classes. The objects are filled by the calls below and are empty until then.
    ZEPASNTBSCertificate tbsA(0), tbsB(0);
    ZEPASNIssuerAndSerialNumber isB(0);
    ZEPASNSubjectPublicKeyInfo spkiB(0), spkiR(0), spkiK(0);
    decoded(a.tbs, tbsA);
    decoded(b.tbs, tbsB);
    decoded(b.issuerSerial, isB);
    decoded(b.spki, spkiB);
    decoded(factsOf(identity(2).certificateDer).spki, spkiR);
    // Identity 3 is stored as a key without a certificate, so its public key info is taken from
    // the key itself.
    decoded(identity(3).privateKey.getPublicKeyInfo(), spkiK);

    EXPECT_TRUE(store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("B")));
    EXPECT_FALSE(store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel("A")));  // a key-certificate
    EXPECT_TRUE(store->getItem(ZEPDataStore::CERT_INDEX_TBS, tbsB));
    // The certificate is in the store, but within a key-certificate. The certificate indexes must
    // not find it, and the key-certificate index below must.
    EXPECT_FALSE(store->getItem(ZEPDataStore::CERT_INDEX_TBS, tbsA));
    EXPECT_TRUE(store->getItem(ZEPDataStore::CERT_INDEX_ISSUER_SERIAL, isB));
    EXPECT_TRUE(store->getItem(ZEPDataStore::KEYCERT_INDEX_TBS, tbsA));
    EXPECT_TRUE(store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_SPKI, spkiR));
    EXPECT_TRUE(store->getItem(ZEPDataStore::KEY_INDEX_SPKI, spkiK));
    EXPECT_TRUE(store->getItem(ZEPDataStore::KEY_INDEX_LABEL, TestLabel("K")));
    // "A" has a key, but a paired one, so it does not count as an item of the key class.
    EXPECT_FALSE(store->getItem(ZEPDataStore::KEY_INDEX_LABEL, TestLabel("A")));
    EXPECT_TRUE(store->getItem(ZEPDataStore::CRL_INDEX_LABEL, TestLabel("CN=identity 0")));
    ZEPASNCertificateList list(0);
    decodeInto(crl, list);
    EXPECT_TRUE(store->getItem(ZEPDataStore::CRL_INDEX_TBS, list.tbsCertList));

    // The index for all items needs no search value, yet the call takes an object, so an ASN.1
    // NULL is passed.
    ZEPASNNull all(0);
    EXPECT_EQ(store->getItems(ZEPDataStore::KEYCERT_MULTI_INDEX_ALL, all)->size(), 1u);
    EXPECT_EQ(store->getItems(ZEPDataStore::CERT_MULTI_INDEX_SPKI, spkiB)->size(), 1u);
    // Identity 3's public key belongs to no certificate held here. A search for several items
    // answers an empty list then, not an error.
    EXPECT_EQ(store->getItems(ZEPDataStore::CERT_MULTI_INDEX_SPKI, spkiK)->size(), 0u);
    EXPECT_EQ(store->getItems(ZEPDataStore::KEYCERTREQ_MULTI_INDEX_SPKI, spkiR)->size(), 1u);

    // Keys of the wrong class, unknown indexes, foreign iterators: 571002.
    ZEPASNPrintableString printable(0);
    // The text is a label that exists, so the refusal can only come from the string's class.
    // Labels are looked up as UTF-8 strings.
    printable.set_value_C("B");
    ZEPString other;
    auto otherStore = memoryStore(other);
    // Both stores make iterators of the same class, so an iterator has to be tied to the store
    // that made it. The second one belongs to this store but runs over certificates, which makes
    // it wrong for key-certificates.
    auto foreign = otherStore->createCertIterator();
    auto certIterator = store->createCertIterator();
    std::function<void()> misuses[] = {
        [&] { store->getItem(ZEPDataStore::CERT_INDEX_LABEL, printable); },
        [&] { store->getItem(static_cast<ZEPDataStore::CertUniqueIndex>(5), tbsB); },
        [&] { store->getItems(static_cast<ZEPDataStore::CertMultiIndex>(1), all); },
        [&] { store->getNextCertItem(*foreign); },
        [&] { store->getNextKeyCertItem(*certIterator); },
    };
    for (auto& misuse : misuses) EXPECT_EQ(errorOf(misuse), ZEP_ERR_BAD_ARGUMENT);
}

// ---------------------------------------------------------------------------
// Commit, creation and passwords

TEST(P12Store, AutoCommitProtocolWritesOnceForARunOfInserts) {
    zepkmtest::TempDir dir;
    std::string file = dir.file("run.p12");
    // The shell takes over the implementation. The raw pointer fetched next stays valid only as
    // long as the shell exists.
    ZEPP12DataStore store(fileStore(file, false));
    ZEPP12DataStoreImpl* impl = store.getImpl();
    // Read after the file was created, so the write that made the empty file is not counted.
    const unsigned long before = ZEPP12File::writeCountForTest();
    const std::string empty = zepkmtest::readFile(file);

    bool wasOn;
    {
        // The flag belongs to the implementation, which does no locking for a direct access like
        // this, so the shell's mutex is held while it is read and changed. The block releases the
        // mutex before the inserts go through the shell.
        ZEPMutexLock lock(store.getMutex());
        wasOn = impl->autoCommit;
        impl->autoCommit = false;
    }
    ASSERT_TRUE(wasOn);
    for (int n = 0; n < 4; ++n)
        ASSERT_EQ(store.insertItem(zepkmtest::certItem(identity(n), "ca" + std::to_string(n))), 1);
    // Two different proofs that nothing was written: the counter would catch a write of equal
    // bytes, and the comparison below a write that bypassed the counter.
    EXPECT_EQ(ZEPP12File::writeCountForTest(), before);
    EXPECT_EQ(zepkmtest::readFile(file), empty);
    {
        ZEPMutexLock lock(store.getMutex());
        // The earlier value is put back, not simply true, so a caller that had switched
        // auto-commit off itself keeps its setting. The commit that follows writes the four
        // waiting inserts at once.
        impl->autoCommit = wasOn;
        impl->commitCurrentVersion();
    }
    EXPECT_EQ(ZEPP12File::writeCountForTest(), before + 1);
    impl->commitCurrentVersion();  // nothing waiting
    EXPECT_EQ(ZEPP12File::writeCountForTest(), before + 1);
    EXPECT_EQ(listing(*fileStore(file, true, true)).certs, (Labels{"ca0", "ca1", "ca2", "ca3"}));

    // With auto-commit on, each change is written.
    ASSERT_EQ(store.insertItem(zepkmtest::certItem(identity(4), "ca4")), 1);
    // One write for the run and one for this insert make two; the commit with nothing waiting
    // added none.
    EXPECT_EQ(ZEPP12File::writeCountForTest(), before + 2);
}

// A store put together in memory becomes a new file in one exclusive
// write: everything it holds, committed or not, in its format; the writer's
// stale temporaries of the name go first, and a taken name is refused with
// nothing written.
TEST(P12Store, AStoreMadeInMemoryBecomesAFileInOneWrite) {
    zepkmtest::TempDir dir;
    for (int format : {ZEPP12_FORMAT_STRONG, ZEPP12_FORMAT_OLDER}) {
        SCOPED_TRACE(format);
        // The store gets a string of its own through the shared pointer. The test never looks at
        // that string, because the contents are taken from the store itself.
        ZEPP12DataStoreImpl content(holder("pw"), ZEPSharedPtr<ZEPString>(new ZEPString()), false, false, format);
        content.autoCommit = false;  // the changes wait in memory
        fill(content);
        const std::string file = dir.file("made" + std::to_string(format) + ".p12");
        // Has the shape of a temporary name for this file: the file's name, ".tmp." and six
        // characters. Creating the file must clear it away.
        const std::string stale = file + ".tmp.Ab3dE9";
        zepkmtest::writeFile(stale, "left by a write that was killed");

        const unsigned long before = ZEPP12File::writeCountForTest();
        ZEPP12DataStoreImpl made(ZEPString(file), content);
        // All four items reach the disk in a single write, although none was ever committed in
        // content.
        EXPECT_EQ(ZEPP12File::writeCountForTest(), before + 1);
        EXPECT_FALSE(ZEPP12File::exists(stale));
        EXPECT_EQ(made.formatCode, format);
        expectFilled(made);
        expectFilled(*fileStore(file, true, true));
        // Read from the file through a second store, so the format is known to be on disk and not
        // just copied between the two objects.
        EXPECT_EQ(fileStore(file, true, true)->formatCode, format);

        // The new store is the file's: its changes are written there.
        ASSERT_EQ(made.insertItem(zepkmtest::certItem(identity(4), "C")), 1);
        EXPECT_EQ(listing(*fileStore(file, true, true)).certs, (Labels{"B", "C"}));

        // From here to the end of the loop body this string hides the helper function bytes().
        const std::string bytes = zepkmtest::readFile(file);
        const unsigned long writes = ZEPP12File::writeCountForTest();
        // The source store is unchanged and could be written again, so the taken file name is the
        // only reason for the refusal.
        EXPECT_EQ(errorOf([&] { ZEPP12DataStoreImpl again(ZEPString(file), content); }), ZEPP12_ERR_ALREADY_EXISTS);
        EXPECT_EQ(zepkmtest::readFile(file), bytes);
        EXPECT_EQ(ZEPP12File::writeCountForTest(), writes);
    }
}

TEST(P12Store, CreationAndOpeningFailures) {
    zepkmtest::TempDir dir;
    std::string file = dir.file("exists.p12");
    {
        auto store = fileStore(file, false);
        fill(*store);
    }
    // The file's exact bytes, compared after each failure, so that a refused creation cannot have
    // emptied or replaced an existing file.
    const std::string bytesBefore = zepkmtest::readFile(file);
    zepkmtest::writeFile(dir.file("junk.p12"), "not a PKCS #12 file");
    // Each open makes a store and drops it at once; what counts is the exception. The wrong
    // password case passes format 0, which does not matter because the file already exists.
    struct Case {
        const char* name;
        std::function<void()> open;
        int error;
    } cases[] = {
        {"create over an existing file", [&] { fileStore(file, false); }, ZEPP12_ERR_ALREADY_EXISTS},
        {"create in the older format over it", [&] { fileStore(file, false, false, ZEPP12_FORMAT_OLDER); },
         ZEPP12_ERR_ALREADY_EXISTS},
        {"open a missing file", [&] { fileStore(dir.file("missing.p12"), true); }, ZEPP12_ERR_NOT_FOUND},
        {"wrong password", [&] { fileStore(file, true, true, 0, "wrong"); }, ZEPP12_ERR_PASSWORD},
        {"damaged", [&] { fileStore(dir.file("junk.p12"), true); }, ZEPP12_ERR_DAMAGED},
        {"new and read-only", [&] { fileStore(dir.file("new.p12"), false, true); }, ZEP_ERR_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.open), c.error);
        EXPECT_EQ(zepkmtest::readFile(file), bytesBefore);
    }
    // A refused creation and a failed opening must not leave an empty file behind. Otherwise the
    // next attempt would meet a different error than the first.
    EXPECT_FALSE(ZEPP12File::exists(dir.file("new.p12")));
    EXPECT_FALSE(ZEPP12File::exists(dir.file("missing.p12")));
}

TEST(P12Store, StoreOfAFileConnection) {
    zepkmtest::TempDir dir;
    const std::string path = dir.file("made.p12");
    for (bool strong : {false, true}) {
        SCOPED_TRACE(strong);
        // Both rounds use one path, and creation refuses a taken name, so the file of the round
        // before is removed. In the first round there is nothing to remove and the result is
        // ignored.
        std::remove(path.c_str());
        ZEPDBConnectInfo::FILE connection(ZEPString(path), holder("pw"), ZEPDBConnectInfo::CONNECT_DEFAULT,
                                          ZEPDBConnectInfo::ACCESS_READ_WRITE, nullptr, ".p12", ".rdb", ".crl",
                                          strong);
        // Makes the connection create its file. The setting stays on, which is why opening the
        // same connection a second time fails with ZEPP12_ERR_ALREADY_EXISTS instead of opening
        // the file.
        connection.setCreate(true);
        {
            ZEPP12DataStore created(connection);
            EXPECT_EQ(created.getImpl()->formatCode, strong ? ZEPP12_FORMAT_STRONG : ZEPP12_FORMAT_OLDER);
            ASSERT_EQ(created.insertItem(zepkmtest::certItem(identity(1), "CA")), 1);
        }
        EXPECT_EQ(errorOf([&] { ZEPP12DataStore again(connection); }), ZEPP12_ERR_ALREADY_EXISTS);
        // This connection neither creates nor names a format, so one form of it must open the
        // files of both rounds.
        ZEPDBConnectInfo::FILE reading(ZEPString(path), holder("pw"), ZEPDBConnectInfo::CONNECT_DEFAULT,
                                       ZEPDBConnectInfo::ACCESS_READ_ONLY, nullptr, ".p12");
        ZEPP12DataStore opened(reading);
        EXPECT_NE(opened.isReadOnly(), 0);
        EXPECT_EQ(listing(opened).certs, Labels{"CA"});
    }
}

TEST(P12Store, LoginAndPasswordChange) {
    zepkmtest::TempDir dir;
    std::string file = dir.file("pw.p12");
    auto store = fileStore(file, false);
    fill(*store);
    // An expected 0 means that nothing was raised. A login only tests the password against the
    // open store.
    EXPECT_EQ(errorOf([&] { store->login(holder("pw")); }), 0);
    EXPECT_EQ(errorOf([&] { store->login(holder("wrong")); }), ZEPDB_ERR_PASSWORD);
    // The old password is checked before anything changes. The opening that follows shows that the
    // file is still under "pw".
    EXPECT_EQ(errorOf([&] { store->changePassword(holder("wrong"), holder("new")); }), ZEPDB_ERR_PASSWORD);
    EXPECT_EQ(errorOf([&] { fileStore(file, true, true, 0, "pw"); }), 0);
    store->changePassword(holder("pw"), holder("new"));
    // The change reaches the file at once, with no separate commit: the old password no longer
    // opens it and the new one shows all items.
    EXPECT_EQ(errorOf([&] { fileStore(file, true, true, 0, "pw"); }), ZEPP12_ERR_PASSWORD);
    expectFilled(*fileStore(file, true, true, 0, "new"));
    // Keys handed out from now on are encrypted under the new password.
    auto a = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("A"));
    // Decrypting the served form with "new" proves which password it is under; comparing labels
    // alone would not show it.
    ZEPASNEncryptedPrivateKeyInfo epki(0);
    a->getEncKeyInfo(epki);
    ZEPBuffer plain = ZEPKRYUtility::getPrivateKeyInfo(ZEPASNUtility::getDEREncoding(epki), bytes("new"),
                                                       zepkmtest::testFactory());
    EXPECT_EQ(plain, identity(0).privateKey.getPrivateKeyInfo());
}

// ---------------------------------------------------------------------------
// Keys

TEST(P12Store, KeysInAndOutEncryptedUnderTheStorePassword) {
    for (int format : {ZEPP12_FORMAT_STRONG, ZEPP12_FORMAT_OLDER}) {
        SCOPED_TRACE(format);
        ZEPString data;
        // No format is passed here: the second argument of the password holder decides, and the
        // check below shows that true leads to the older format.
        ZEPP12DataStoreImpl store(holder("pw", format == ZEPP12_FORMAT_OLDER), data, false, Factory(), false);
        EXPECT_EQ(store.formatCode, format);

        // An encrypted key with its certificate and one with its request.
        auto encrypted = [](int n) {
            // The keys come in under PBES2 whatever the store's format. In the older round they
            // must go out under another scheme, so the store cannot just hand back the encrypted
            // form it was given.
            ZEPBuffer der = ZEPKRYUtility::getEncryptedPrivateKeyInfo(
                ZEPKRY_PBE_PBES2_AES256_CBC, identity(n).privateKey.getPrivateKeyInfo(), bytes("pw"),
                zepkmtest::testFactory());
            auto info = std::make_unique<ZEPASNEncryptedPrivateKeyInfo>(0);
            decodeInto(der, *info);
            return info;
        };
        auto e0 = encrypted(0), e2 = encrypted(2);
        ASSERT_EQ(store.insertItem(ZEPEncKeyCertItem(ZEPEncKeyItem(*e0, TestLabel("A")),
                                                     zepkmtest::certItem(identity(0), "A"))),
                  1);
        ASSERT_EQ(store.insertItem(ZEPEncKeyCertReqItem(ZEPEncKeyItem(*e2, TestLabel("R")), *identity(2).request())),
                  1);
        ASSERT_EQ(store.insertItem(ZEPKeyItem(identity(3).privateKey, TestLabel("K"))), 1);
        // The items went in through the encrypted item classes and "K" as a plain key; the listing
        // does not tell them apart.
        expectListing(store, {}, {"A"}, {"R"}, {"K"});

        // Served keys come out encrypted under the store's password, in the scheme of its format.
        std::vector<std::unique_ptr<ZEPStoreItem>> items;
        items.push_back(store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("A")));
        items.push_back(store.getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("R")));
        items.push_back(store.getItem(ZEPDataStore::KEY_INDEX_LABEL, TestLabel("K")));
        // The identities of the items in the order they were pushed, so owners[i] belongs to
        // items[i].
        const int owners[] = {0, 2, 3};
        for (size_t i = 0; i < items.size(); ++i) {
            ZEPASNEncryptedPrivateKeyInfo epki(0);
            // The items share only a base class here, so the concrete class is tried in turn. The
            // last cast is to a reference and throws std::bad_cast for anything else, where a
            // pointer cast would give null.
            if (auto* kc = dynamic_cast<ZEPKeyCertItem*>(items[i].get())) kc->getEncKeyInfo(epki);
            else if (auto* rq = dynamic_cast<ZEPKeyCertReqItem*>(items[i].get())) rq->getEncKeyInfo(epki);
            else dynamic_cast<ZEPKeyItem&>(*items[i]).getEncKeyInfo(epki);
            ZEPBuffer der = ZEPASNUtility::getDEREncoding(epki);
            EXPECT_EQ(ZEPKRYUtility::getPrivateKeyInfo(der, bytes("pw"), zepkmtest::testFactory()),
                      identity(owners[i]).privateKey.getPrivateKeyInfo());
            // The wrong password must be noticed as such, and not return a damaged key without an
            // error.
            EXPECT_EQ(krytest::errorOf([&] {
                          ZEPKRYUtility::getPrivateKeyInfo(der, bytes("wrong"), zepkmtest::testFactory());
                      }),
                      ZEPKRY_ERR_PASSWORD);
            // The identifier in the encrypted key itself names the scheme, which ties the served
            // form to the store's format.
            const bool pbes2 = epki.encryptionAlgorithm.algorithm.is_equal(ZEPASNOID::VALUE_PBES2);
            EXPECT_EQ(pbes2, format == ZEPP12_FORMAT_STRONG);
        }
    }
}

// A served key is encrypted once for its entry: every item served later gives
// the same encrypted form, until the password, the format or the key changes.
TEST(P12Store, AKeyIsEncryptedOncePerPasswordFormatAndKey) {
    ZEPString data;
    ZEPP12DataStoreImpl store(holder("pw"), data, false, Factory(), false);
    ASSERT_EQ(store.insertItem(ZEPKeyCertItem(ZEPKeyItem(identity(0).privateKey, TestLabel("A")),
                                              zepkmtest::certItem(identity(0), "A"))),
              1);
    // The item is kept beside its encoding, because the test later asks the first item again,
    // after the store's password has changed.
    struct Served {
        std::unique_ptr<ZEPKeyCertItem> item;
        ZEPBuffer der;
    };
    // Fetches the item anew on each call, so equal encodings mean that the store's entry remembers
    // the encrypted form, and not just one item object.
    auto served = [&] {
        Served s{store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("A")), {}};
        ZEPASNEncryptedPrivateKeyInfo epki(0);
        s.item->getEncKeyInfo(epki);
        s.der = ZEPASNUtility::getDEREncoding(epki);
        return s;
    };
    auto keyUnder = [](const ZEPBuffer& der, const char* password) {
        return ZEPKRYUtility::getPrivateKeyInfo(der, bytes(password), zepkmtest::testFactory());
    };

    // Each encryption draws a fresh salt: equal forms are one encryption.
    const Served first = served(), second = served();
    EXPECT_EQ(second.der, first.der);
    // An iterator is another way to the same entry and must give the same stored form, not make
    // one of its own.
    auto it = store.createKeyCertIterator();
    std::unique_ptr<ZEPKeyCertItem> iterated = store.getNextKeyCertItem(*it);
    ZEPASNEncryptedPrivateKeyInfo epki(0);
    iterated->getEncKeyInfo(epki);
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(epki), first.der);
    EXPECT_EQ(keyUnder(first.der, "pw"), identity(0).privateKey.getPrivateKeyInfo());

    // A new password: items served from then on are encrypted under it; one
    // served before keeps the form it was made under.
    store.changePassword(holder("pw"), holder("new"));
    const Served renewed = served();
    EXPECT_NE(renewed.der, first.der);
    EXPECT_EQ(keyUnder(renewed.der, "new"), identity(0).privateKey.getPrivateKeyInfo());
    // The new form is remembered in turn, so the password change costs one encryption and not one
    // for each item served.
    EXPECT_EQ(served().der, renewed.der);
    // An item carries its own encrypted form. Changing the store's password does not reach items
    // already handed out, which still open with "pw".
    first.item->getEncKeyInfo(epki);
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(epki), first.der);

    // Another format: the form of its scheme.
    store.formatCode = ZEPP12_FORMAT_OLDER;
    // Only the format code was changed, with nothing written in between, so the scheme has to be
    // compared each time a key is served.
    const Served older = served();
    ZEPASNEncryptedPrivateKeyInfo olderInfo(0);
    decodeInto(older.der, olderInfo);
    EXPECT_FALSE(olderInfo.encryptionAlgorithm.algorithm.is_equal(ZEPASNOID::VALUE_PBES2));
    EXPECT_EQ(keyUnder(older.der, "new"), identity(0).privateKey.getPrivateKeyInfo());
    // Back to the first format, so the last step depends on the new key alone.
    store.formatCode = ZEPP12_FORMAT_STRONG;

    // A new key for the entry: its own encrypted form.
    ASSERT_EQ(store.updateItem(*renewed.item, ZEPKeyCertItem(ZEPKeyItem(identity(4).privateKey, TestLabel("A")),
                                                             zepkmtest::certItem(identity(4), "A"))),
              1);
    // Were the form remembered for the old key served again, decrypting it would give identity 0's
    // key; the check below asks for identity 4's.
    const Served updated = served();
    EXPECT_EQ(keyUnder(updated.der, "new"), identity(4).privateKey.getPrivateKeyInfo());
}

// ---------------------------------------------------------------------------
// In memory: export and import

TEST(P12Store, InMemoryExportAndImportRoundTrip) {
    // Declared outside the block because the encoding is used after the store that writes it has
    // gone.
    ZEPString exported;
    {
        ZEPBuffer password = bytes("secret");
        password.setSensitiveData();
        ZEPPasswordEncryptor holderOfExport(password);
        ZEPP12DataStore destination(holderOfExport, exported, false, Factory(), false);
        EXPECT_FALSE(exported.empty());  // the empty store is there at once
        ZEPP12DataStoreImpl* impl = destination.getImpl();
        bool wasOn;
        {
            ZEPMutexLock lock(destination.getMutex());
            wasOn = impl->autoCommit;
            impl->autoCommit = false;
        }
        // Taken after creation, so it holds the encoding of an empty store. That is the value to
        // compare with, not an empty string.
        const ZEPString emptyStore = exported;
        fill(destination);
        // With auto-commit off the four inserts stay within the store, and the caller's string
        // does not move until the commit.
        EXPECT_EQ(exported, emptyStore);
        {
            ZEPMutexLock lock(destination.getMutex());
            impl->autoCommit = wasOn;
            // Commits only if auto-commit was on before; otherwise the commit would be left to
            // whoever switched it off.
            if (wasOn) impl->commitCurrentVersion();
        }
        EXPECT_NE(exported, emptyStore);  // the encoding, while the store still exists
    }
    zepkmtest::TempDir dir;
    zepkmtest::writeFile(dir.file("exported.p12"), exported);
    Result r = sh("openssl pkcs12 -info -noout -in " + dir.file("exported.p12") + " -passin pass:secret");
    EXPECT_EQ(r.status, 0) << r.output;

    // A copy, so the store opened over it works on a string of its own and the exported bytes stay
    // as they were.
    ZEPString imported(exported);
    ZEPP12DataStore source(holder("secret"), imported, true, Factory(), false);
    expectFilled(source);
    const ZEPKRYAlgorithmFactory* factory = source.getAlgorithmFactory();
    ASSERT_NE(factory, nullptr);
    auto a = source.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("A"));
    // The public key is taken from the certificate and the private key from the item, so the pair
    // check fails if the import joined the wrong two.
    ZEPKRYKey publicKey = ZEPKRYKey::fromPublicKeyInfo(factsOf(a->getCertificateDER()).spki, *factory);
    EXPECT_TRUE(ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(publicKey, a->getKey()), *factory));
    auto rq = source.getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, TestLabel("R"));
    EXPECT_EQ(rq->getCertificationRequestDER(), identity(2).requestDer);
    // Tried over the same string that source still uses. The password is checked on opening,
    // before a store exists.
    EXPECT_EQ(errorOf([&] { ZEPP12DataStore(holder("wrong"), imported, true, Factory(), false); }),
              ZEPP12_ERR_PASSWORD);
}

// ---------------------------------------------------------------------------
// The shell, clones, the password holder

TEST(P12Store, ShellNamesLockingAndClones) {
    ZEPString data;
    ZEPP12DataStore store(holder("pw"), data, false, Factory(), false);
    EXPECT_NE(store.isKindOf("ZEPP12DataStore"), 0);
    EXPECT_EQ(store.isKindOf("ZEPP12DataStoreImpl"), 0);
    // isKindOf compares with the class's own name only. It answers 0 for the base class too,
    // although the shell is used as a ZEPDataStore throughout.
    EXPECT_EQ(store.isKindOf("ZEPDataStore"), 0);
    EXPECT_EQ(store.getInstanceName(), "ZEPP12DataStore");
    EXPECT_EQ(store.getImpl()->getInstanceName(), "ZEPP12DataStoreImpl");
    fill(store);

    // A failed forwarded operation leaves the mutex free for other threads.
    EXPECT_EQ(errorOf([&] { store.insertItem(zepkmtest::certItem(identity(1), "B")); }), ZEPDB_ERR_DUP_LABEL);
    // Starts as false, so the final check fails if the other thread never got the mutex. It is
    // atomic because one thread writes it and another reads it.
    std::atomic<bool> free{false};
    // The attempt has to come from another thread, since a thread that still held the mutex could
    // not test it meaningfully. try_lock returns at once, so a mutex left locked fails the test
    // instead of hanging it.
    std::thread other([&] {
        if (store.getMutex().try_lock()) {
            free = true;
            store.getMutex().unlock();
        }
    });
    other.join();
    EXPECT_TRUE(free);

    // Clones: their own mutex, shared contents, usable after the original is gone.
    auto original = std::make_unique<ZEPP12DataStore>(holder("pw"), data, true, Factory(), false);
    std::unique_ptr<ZEPDataStore> copy = original->clone();
    auto* clone = dynamic_cast<ZEPP12DataStore*>(copy.get());
    ASSERT_NE(clone, nullptr);
    // Separate mutexes mean that holding the lock of one shell does not keep the other out,
    // although both work on the same contents.
    EXPECT_NE(&clone->getMutex(), &original->getMutex());
    EXPECT_EQ(clone->getAlgorithmFactory(), original->getImpl()->getAlgorithmFactory());
    ASSERT_EQ(original->insertItem(zepkmtest::certItem(identity(4), "by original")), 1);
    ASSERT_EQ(clone->insertItem(zepkmtest::certItem(identity(5), "by clone")), 1);
    // The clone has to keep the shared contents alive by itself. Both inserts must still be
    // listed, whichever shell made them, and the string data must hold them as well.
    original.reset();
    expectListing(*clone, {"B", "by original", "by clone"}, {"A"}, {"R"}, {"K"});
    expectListing(*memoryStore(data, true, true), {"B", "by original", "by clone"}, {"A"}, {"R"}, {"K"});

    // The shared form of setAlgorithmFactory is the shell's own factory.
    auto own = std::make_unique<ZEPKRYAlgorithmFactory>();
    // The factory gets its software implementation before it is handed over, while the test still
    // owns it.
    own->attachImpl(ZEPKRYAttachInfo::SOFTWARE());
    // Saved before release() gives the object up to the shared pointer. It is used only to compare
    // addresses.
    const ZEPKRYAlgorithmFactory* ownPointer = own.get();
    clone->setAlgorithmFactory(Factory(own.release()));
    EXPECT_EQ(clone->getAlgorithmFactory(), ownPointer);
}

TEST(P12Store, NuxPasswordEncryptorIsSteppedUp) {
    ZEPNUXPasswordEncryptor encryptor;
    EXPECT_TRUE(encryptor.isSteppedUp());
    EXPECT_FALSE(encryptor.hasPassword());
    // The class reports the name of its base class, so code that asks by name treats it as a plain
    // ZEPPasswordEncryptor; its own name is answered with 0 below.
    EXPECT_EQ(encryptor.getInstanceName(), "ZEPPasswordEncryptor");
    EXPECT_NE(encryptor.isKindOf("ZEPPasswordEncryptor"), 0);
    EXPECT_EQ(encryptor.isKindOf("ZEPNUXPasswordEncryptor"), 0);
    ZEPBuffer source = bytes("secret");
    // Setting the password empties the caller's buffer, so a caller that still needs the bytes has
    // to copy them first.
    encryptor.setPassword(source, false);
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(encryptor.getPassword(), bytes("secret"));
    // Equality goes by the password held, across the two classes.
    EXPECT_TRUE(encryptor == holder("secret"));
    ZEPNUXPasswordEncryptor copy(encryptor);
    // A copy must take over both the password and the stepped-up state; the comparison below
    // covers the password, this line the state.
    EXPECT_TRUE(copy.isSteppedUp());
    EXPECT_TRUE(copy == encryptor);
}
