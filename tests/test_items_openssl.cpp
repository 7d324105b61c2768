// Stored items checked from outside: keys, certificates, requests and a
// revocation list made with the openssl command line, a PKCS #12 file built
// with libcrypto, and what openssl reads of what the library hands out and
// writes back.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "createfixtures.h"
#include "kmkeydbitems.h"
#include "kmregistry.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "zepasnutility.h"
#include "zepkm.h"

using zepkmtest::TempDir;
using zepkmtest::TestLabel;

namespace {

using Labels = std::vector<std::string>;

// Protects the PKCS #12 file twice, for its MAC and for the shrouded keys, and opens it again in
// the tests. It holds a space, so it must be quoted on a command line.
const char kPassword[] = "p12 secret";

// Quotes a word for the shell, so that spaces in a path or password do not split it. A single
// quote inside s would end the quoting early, so s must hold none.
std::string q(const std::string& s) { return "'" + s + "'"; }

// What a command wrote to standard output; the test fails when it failed.
std::string sh(const std::string& command) {
    // Starts as a failure, so a capture that never sets it does not pass for success.
    int status = -1;
    // The parentheses put a whole && chain under one redirection: what any step writes to standard
    // error joins the result. Failure messages thus show openssl's complaint, and a search of the
    // result also finds text openssl prints there, such as the outcome of -verify.
    std::string out = zepkmtest::capture("(" + command + ") 2>&1", &status);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void; the
    // caller goes on with whatever was printed.
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

// Made once with the openssl command line: a CA (RSA-2048), two leaves it
// issued (RSA-2048, P-256), a lone P-384 key, the CA's revocation list, two
// requests, a certificate with explicit curve parameters, and the PKCS #12
// file of the first five.
struct Material {
    TempDir dir;
    std::string file(const std::string& name) const { return dir.file(name); }
    std::string der(const std::string& name) const { return zepkmtest::readFile(file(name)); }

    // The steps build on each other: the CA must exist before it issues the leaves and the list,
    // the PEM files before their DER forms, and the PKCS #12 file comes last because it reads the
    // PEM files. Keys are written unencrypted so that later commands never prompt for a
    // passphrase.
    Material() {
        const std::string d = q(dir.path());
        sh("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/CN=Items CA' -days 30"
           " -out ca.pem");
        // The serial is given outright, so no serial file is needed; the second leaf takes another
        // one, as serials must differ within one issuer.
        sh("cd " + d + " && openssl req -new -newkey rsa:2048 -nodes -keyout leaf1.key -subj '/CN=leaf one'"
           " -out leaf1.csr && openssl x509 -req -in leaf1.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 30"
           " -out leaf1.pem");
        // The subjectAltName travels in the request as an attribute, which the rebuilding test has
        // to carry over. Without -copy_extensions, x509 -req leaves it out of the certificate.
        sh("cd " + d + " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf2.key"
           " -subj '/CN=leaf two' -addext 'subjectAltName=DNS:two.example' -out leaf2.csr"
           " && openssl x509 -req -in leaf2.csr -CA ca.pem -CAkey ca.key -set_serial 3 -days 30 -out leaf2.pem");
        // No certificate is ever made for this key, so it stands for the items that are a key
        // alone.
        sh("cd " + d + " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out lone.key");
        writeCaConfig();
        // Needs the files of writeCaConfig in place. The certificate index is empty, so the list
        // revokes nothing; its bytes are what matters here.
        sh("cd " + d + " && openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out ca.crl");
        // Two files for each name: for leaf2, leaf2.der is the certificate and leaf2.spki the DER
        // public key, which the search by public key takes as its input.
        for (const char* c : {"ca", "leaf1", "leaf2"})
            sh("cd " + d + " && openssl x509 -in " + c + ".pem -outform DER -out " + c + ".der && openssl x509 -in " + c +
               ".pem -pubkey -noout | openssl pkey -pubin -outform DER -out " + c + ".spki");
        // PKCS #8, as the library hands keys out (openssl pkey writes the
        // key's own form in DER).
        for (const char* k : {"leaf1", "leaf2", "lone"})
            sh("cd " + d + " && openssl pkcs8 -topk8 -nocrypt -in " + k + ".key -outform DER -out " + k + ".pkcs8");
        sh("cd " + d + " && openssl crl -in ca.crl -outform DER -out ca.crl.der");
        sh("cd " + d + " && openssl req -in leaf1.csr -outform DER -out leaf1.csr.der && openssl req -in leaf2.csr"
           " -outform DER -out leaf2.csr.der");
        // The certificate's outer SEQUENCE has a header of 4 bytes (30 82 and a two-byte length,
        // as the content is between 256 and 65535 bytes long), so the part that is signed starts
        // at offset 4.
        sh("cd " + d + " && openssl asn1parse -inform DER -in leaf1.der -strparse 4 -noout -out leaf1.tbs");
        // The explicit encoding writes the curve's parameters out instead of its object
        // identifier. The test of refused certificates reads the result.
        sh("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:explicit"
           " -nodes -keyout explicit.key -subj '/CN=Explicit Curve' -days 30 -outform DER -out explicit.der");
        buildPKCS12(file("items.p12"));
    }

    // The least that openssl ca asks for to issue a list. No section is named on the command line,
    // so default_ca leads it to [own]; default_crl_days sets the date of the next update, without
    // which -gencrl refuses to run.
    void writeCaConfig() const {
        zepkmtest::writeFile(file("index.txt"), "");
        zepkmtest::writeFile(file("crlnumber"), "01\n");
        zepkmtest::writeFile(file("ca.cnf"), "[ca]\ndefault_ca = own\n[own]\ndatabase = " + file("index.txt") +
                                                 "\ncrlnumber = " + file("crlnumber") +
                                                 "\ndefault_md = sha256\ndefault_crl_days = 30\n");
    }

    // Read is one of libcrypto's PEM_read functions. The first null makes it allocate a new
    // object, which the caller must free; the others leave out a passphrase callback and its data.
    // A missing or unreadable file gives null and a failed test.
    template <class T, class Read>
    T* readPem(const std::string& name, Read read) const {
        FILE* f = std::fopen(file(name).c_str(), "r");
        T* object = f ? read(f, nullptr, nullptr, nullptr) : nullptr;
        if (f) std::fclose(f);
        EXPECT_NE(object, nullptr) << name;
        return object;
    }

    // The CA certificate, both leaves with their keys, the lone key and the
    // revocation list, each under its friendlyName, the keys shrouded.
    void buildPKCS12(const std::string& path) const {
        // Both stacks start null; the first PKCS12_add_cert or PKCS12_add_key creates them.
        STACK_OF(PKCS12_SAFEBAG)* certs = nullptr;
        STACK_OF(PKCS12_SAFEBAG)* keys = nullptr;
        std::vector<X509*> x509s;
        std::vector<EVP_PKEY*> pkeys;
        // An id other than 0 becomes a one-byte localKeyID, the attribute that pairs a certificate
        // with its key: leaf one has 1 on both sides, leaf two has 2. With 0, as for the CA, no
        // such attribute is written.
        auto cert = [&](const char* pem, const char* name, int id) {
            X509* x = readPem<X509>(pem, PEM_read_X509);
            x509s.push_back(x);
            // The stack owns the bag; the pointer is borrowed to attach attributes. The bag holds
            // its own encoding of the certificate, so the X509 stays ours to free.
            PKCS12_SAFEBAG* bag = PKCS12_add_cert(&certs, x);
            PKCS12_add_friendlyname(bag, name, -1);
            unsigned char localKeyId = static_cast<unsigned char>(id);
            if (id) PKCS12_add_localkeyid(bag, &localKeyId, 1);
        };
        auto key = [&](const char* pem, const char* name, int id) {
            EVP_PKEY* k = readPem<EVP_PKEY>(pem, PEM_read_PrivateKey);
            pkeys.push_back(k);
            // Naming a cipher yields a shrouded bag; the safe around it can then stay unencrypted
            // without exposing the key.
            PKCS12_SAFEBAG* bag = PKCS12_add_key(&keys, k, 0, 2048, NID_aes_256_cbc, kPassword);
            PKCS12_add_friendlyname(bag, name, -1);
            unsigned char localKeyId = static_cast<unsigned char>(id);
            if (id) PKCS12_add_localkeyid(bag, &localKeyId, 1);
        };
        // The order of these calls shows in the label lists the tests expect: Items CA, then leaf
        // one, then leaf two.
        cert("ca.pem", "Items CA", 0);
        cert("leaf1.pem", "leaf one", 1);
        cert("leaf2.pem", "leaf two", 2);
        X509_CRL* crl = readPem<X509_CRL>("ca.crl", PEM_read_X509_CRL);
        PKCS12_SAFEBAG* crlBag = PKCS12_SAFEBAG_create_crl(crl);
        PKCS12_add_friendlyname(crlBag, "ca crl", -1);
        // Pushed by hand, and only after a cert() call has created the stack. From here the stack
        // owns the bag, while crl itself is still freed below.
        sk_PKCS12_SAFEBAG_push(certs, crlBag);
        key("leaf1.key", "leaf one", 1);
        key("leaf2.key", "leaf two", 2);
        key("lone.key", "lone key", 0);

        STACK_OF(PKCS7)* safes = nullptr;
        // The -1 asks for a safe without encryption of its own. The bags are encoded here, so
        // every name and localKeyID must have been attached before.
        EXPECT_EQ(PKCS12_add_safe(&safes, certs, -1, 0, nullptr), 1);
        EXPECT_EQ(PKCS12_add_safe(&safes, keys, -1, 0, nullptr), 1);
        PKCS12* p12 = PKCS12_add_safes(safes, 0);
        // The MAC covers the finished contents, so it follows the safes. With a null salt and
        // length 0, libcrypto makes a random salt.
        EXPECT_EQ(PKCS12_set_mac(p12, kPassword, -1, nullptr, 0, 2048, EVP_sha256()), 1);
        FILE* out = std::fopen(path.c_str(), "wb");
        EXPECT_EQ(i2d_PKCS12_fp(out, p12), 1);
        std::fclose(out);
        PKCS12_free(p12);
        sk_PKCS7_pop_free(safes, PKCS7_free);
        sk_PKCS12_SAFEBAG_pop_free(certs, PKCS12_SAFEBAG_free);
        sk_PKCS12_SAFEBAG_pop_free(keys, PKCS12_SAFEBAG_free);
        X509_CRL_free(crl);
        for (X509* x : x509s) X509_free(x);
        for (EVP_PKEY* k : pkeys) EVP_PKEY_free(k);
    }
};

// Built on the first call and kept until the process ends, so the slow key generation happens once
// per run. The tests share it and must not write to its files; SetUp copies the PKCS #12 file for
// that reason.
const Material& material() {
    static const Material* m = new Material();
    return *m;
}

// Borrows the string's bytes: s must be a variable that outlives the call, not a temporary kept
// past its expression.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// Copies the bytes, so the item they came from may be freed afterwards. A null pointer gives an
// empty string instead of undefined behaviour.
std::string bytesOf(const unsigned char* p, uint32_t n) { return p ? std::string(reinterpret_cast<const char*>(p), n) : ""; }

// Consumes the list: the labels are copied out before it is freed, and the caller's pointer is
// dead afterwards. Null gives no labels.
Labels labelsOf(ZEPKM_LabelList* list) {
    Labels out;
    for (ZEPKM_LabelList* n = list; n; n = n->next) out.push_back(n->label);
    ZEPKM_FreeLabelList(list);
    return out;
}

Labels labels(ZEPKM_DB_HANDLE handle, bool requests = false) {
    ZEPKM_LabelList* list = nullptr;
    EXPECT_EQ(requests ? ZEPKM_GetReqKeyDbLabelList(handle, &list) : ZEPKM_GetKeyDbLabelList(handle, &list), 0);
    return labelsOf(list);
}

// The key size openssl prints for a certificate, request or key file.
uint32_t opensslBits(const std::string& command) {
    // The matches point into the text searched, so it has to be a named string that lives as long
    // as they are read. "Public-Key: (2048 bit)" gives 2048; no match fails the test and gives 0.
    std::smatch m;
    const std::string text = sh(command);
    static const std::regex bits(R"(Public-Key: \((\d+) bit\))");
    EXPECT_TRUE(std::regex_search(text, m, bits)) << text;
    return m.empty() ? 0 : uint32_t(std::stoul(m[1]));
}

class ItemsFromOutside : public ::testing::Test {
protected:
    // The tool is looked for before material() runs it, so that its absence is reported by one
    // clear message. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(zepkmtest::run("command -v openssl >/dev/null"), 0)
            << "required tool 'openssl' is missing: install the Debian package openssl (scripts/setup.sh does)";
        ASSERT_EQ(ZEPKM_Init(), 0);
        material();
        p12 = dir.file("items.p12");
        // A private copy for each test, because changes made through a handle are written back to
        // this file.
        zepkmtest::writeFile(p12, material().der("items.p12"));
    }
    // Closes whatever open() and newKeyDb() recorded. A test that closes a handle itself must take
    // it out of the vector, or it would be closed twice.
    void TearDown() override {
        for (ZEPKM_DB_HANDLE h : opened) ZEPKM_CloseKeyDb(h);
    }
    ZEPKM_DB_HANDLE open(const std::string& path, const char* password) {
        ZEPKM_DB_HANDLE h = 0;
        EXPECT_EQ(ZEPKM_OpenKeyDb2(path.c_str(), password, &h), 0);
        opened.push_back(h);
        return h;
    }
    // With defaultCAs at 1 the new database starts with trusted CA certificates, as the test with
    // a secondary database checks; with 0 it starts empty.
    ZEPKM_DB_HANDLE newKeyDb(const std::string& name, int defaultCAs) {
        ZEPKM_DB_HANDLE h = 0;
        EXPECT_EQ(ZEPKM_CreateNewKeyDbEx(dir.file(name).c_str(), "db pw", 0, 1, defaultCAs, 0, &h), 0);
        opened.push_back(h);
        return h;
    }

    zepkmtest::QuickKeyDbs quick;
    TempDir dir;
    std::string p12;
    std::vector<ZEPKM_DB_HANDLE> opened;
};

TEST_F(ItemsFromOutside, APKCS12FileOfOpenSSLsItemsThroughTheInterface) {
    const Material& m = material();
    const ZEPKM_DB_HANDLE h = open(p12, kPassword);
    // The friendlyNames, certificates first, then keys with certificates,
    // keys alone and revocation lists.
    EXPECT_EQ(labels(h), (Labels{"Items CA", "leaf one", "leaf two", "lone key", "ca crl"}));

    // A null certificate skips the size checks too, so pem may be null there; a null key skips the
    // decryption.
    struct Item {
        const char* label;
        const char* certificate;  // DER file, or null
        const char* key;          // PKCS #8 DER file, or null
        const char* pem;          // what openssl reads the size from
    };
    const Item items[] = {
        {"Items CA", "ca.der", nullptr, "ca.pem"},
        {"leaf one", "leaf1.der", "leaf1.pkcs8", "leaf1.pem"},
        {"leaf two", "leaf2.der", "leaf2.pkcs8", "leaf2.pem"},
        {"lone key", nullptr, "lone.pkcs8", nullptr},
    };
    for (const Item& i : items) {
        SCOPED_TRACE(i.label);
        ZEPKM_KeyItem* item = nullptr;
        ASSERT_EQ(ZEPKM_GetKeyItemByLabel(h, i.label, &item), 0);
        if (i.certificate) {
            ASSERT_NE(item->certList, nullptr);
            EXPECT_EQ(bytesOf(item->certList->item->derCert, item->certList->item->derCertLen), m.der(i.certificate));
            // The size is asked for in two ways, by label and from the item, and both must agree
            // with openssl: 2048 for the CA and the first leaf, 256 for the P-256 leaf.
            uint32_t size = 0;
            EXPECT_EQ(ZEPKM_GetKeySize(h, i.label, &size), 0);
            EXPECT_EQ(size, opensslBits("openssl x509 -noout -text -in " + q(m.file(i.pem))));
            EXPECT_EQ(item->keySize, size);
        }
        // The item carries its key encrypted under the password of the store. Decrypted, it must
        // equal openssl's PKCS #8 form to the byte, not merely be an equivalent key.
        if (i.key) {
            ASSERT_NE(item->epki, nullptr);
            ZEPKM_PrivKeyInfoItem* info = nullptr;
            ASSERT_EQ(ZEPKM_GetPrivKeyInfoItemFromEPKIItem(item->epki, kPassword, &info), 0);
            EXPECT_EQ(bytesOf(info->derPrivKeyInfo, info->derPrivKeyInfoLen), m.der(i.key));
            ZEPKM_FreePrivKeyInfoItem(info);
        }
        ZEPKM_FreeKeyItem(item);
    }
    ZEPKM_KeyItem* crl = nullptr;
    ASSERT_EQ(ZEPKM_GetKeyItemByLabel(h, "ca crl", &crl), 0);
    EXPECT_EQ(bytesOf(crl->crl, crl->crlLen), m.der("ca.crl.der"));
    ZEPKM_FreeKeyItem(crl);

    // openssl's public key of the second leaf finds it.
    const std::string spki = m.der("leaf2.spki");
    ZEPKM_KeyItemList* found = nullptr;
    ASSERT_EQ(ZEPKM_GetKeyItemsByPublicKey(h, uint32_t(spki.size()), u(spki), &found), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->item->label, "leaf two");
    EXPECT_EQ(found->next, nullptr);
    ZEPKM_FreeKeyItemList(found);

    // The unsigned part is what openssl cuts out of the certificate.
    const std::string cert = m.der("leaf1.der");
    // The library allocates this buffer, so it goes back through ZEPKM_Free once the bytes are
    // compared.
    unsigned char* tbs = nullptr;
    uint32_t tbsLen = 0;
    ASSERT_EQ(ZEPKM_GetUnsignedCertFromCert(u(cert), uint32_t(cert.size()), &tbs, &tbsLen), 0);
    EXPECT_EQ(bytesOf(tbs, tbsLen), m.der("leaf1.tbs"));
    ZEPKM_Free(tbs);

    // openssl reads the exports.
    const std::string der = dir.file("leaf2.der"), pem = dir.file("ca.pem");
    // The last argument picks the form: 0 writes DER, 1 writes PEM, as the openssl commands below
    // read them.
    ASSERT_EQ(ZEPKM_ExportCert(h, "leaf two", der.c_str(), 0), 0);
    ASSERT_EQ(ZEPKM_ExportCert(h, "Items CA", pem.c_str(), 1), 0);
    EXPECT_EQ(sh("openssl x509 -inform DER -in " + q(der) + " -noout -subject"), "subject=CN = leaf two\n");
    // od turns both sides into text that a failed comparison can print. Repeated lines may fold
    // into "*" here, since they do so alike on both sides.
    EXPECT_EQ(sh("openssl x509 -in " + q(pem) + " -outform DER | od -An -tx1"),
              sh("od -An -tx1 " + q(m.file("ca.der"))));
}

TEST_F(ItemsFromOutside, ChangesReachTheFileOpenSSLReads) {
    ZEPKM_DB_HANDLE h = open(p12, kPassword);
    // Renamed first and deleted under the new name below, so the deletion works only if the rename
    // already holds within the same handle.
    EXPECT_EQ(ZEPKM_SetKeyLabel(h, "leaf one", "first leaf"), 0);
    EXPECT_EQ(ZEPKM_SetKeyLabel(h, "Items CA", "root"), 0);
    EXPECT_EQ(ZEPKM_SetTrustStatus(h, "leaf two", 0), 0);
    EXPECT_EQ(ZEPKM_SetDefaultKeyByLabel(h, "leaf two"), 0);
    EXPECT_EQ(ZEPKM_DeleteKey(h, "first leaf"), 0);
    ASSERT_EQ(ZEPKM_CloseKeyDb(h), 0);
    // The handle is closed already; TearDown must not close it again.
    opened.clear();

    // -noenc prints the keys unencrypted, so openssl does not ask for an output passphrase. The
    // quotes are needed for the space in the password.
    const std::string info =
        sh("openssl pkcs12 -info -noenc -in " + q(p12) + " -passin " + q(std::string("pass:") + kPassword));
    // Counts bags by name: "leaf two" appears twice, once for its certificate and once for its
    // key, while "root" has no key and "lone key" no certificate. The deleted leaf must be gone
    // from both bags.
    std::map<std::string, int> names;
    static const std::regex friendly(R"(friendlyName: ([^\n]*))");
    for (auto it = std::sregex_iterator(info.begin(), info.end(), friendly); it != std::sregex_iterator(); ++it)
        ++names[(*it)[1]];
    // openssl shows no attributes of a revocation-list bag, only that it is there.
    EXPECT_EQ(names, (std::map<std::string, int>{{"root", 1}, {"leaf two", 2}, {"lone key", 1}})) << info;
    EXPECT_NE(info.find("crlBag"), std::string::npos) << info;

    // The library must find in the file what it wrote: the order of the labels, the withdrawn
    // trust and the default key.
    h = open(p12, kPassword);
    EXPECT_EQ(labels(h), (Labels{"root", "leaf two", "lone key", "ca crl"}));
    ZEPKM_KeyItem* item = nullptr;
    ASSERT_EQ(ZEPKM_GetDefaultKeyItem(h, &item), 0);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->label, "leaf two");
    EXPECT_EQ(item->isTrusted, 0u);
    ZEPKM_FreeKeyItem(item);
}

TEST_F(ItemsFromOutside, RequestsOfOpenSSLInAKeyDatabase) {
    const Material& m = material();
    const ZEPKM_DB_HANDLE h = newKeyDb("requests.kdb", 0);
    // Encrypted under the password newKeyDb() gives the database. Here od needs -v, since a
    // repeated line shortened to "*" could not be turned back into bytes.
    const std::string epki = sh("openssl pkcs8 -topk8 -v2 aes-256-cbc -in " + q(m.file("leaf1.key")) +
                                " -passout 'pass:db pw' -outform DER | od -An -tx1 -v");
    // Back from the hex od wrote.
    std::string epkiDer;
    // Separators are skipped one at a time, anything else is read as two hex digits: " 30 82"
    // gives the bytes 0x30 and 0x82. The bound i + 1 < size ensures that both digits are there.
    for (size_t i = 0; i + 1 < epki.size();) {
        if (epki[i] == ' ' || epki[i] == '\n') {
            ++i;
            continue;
        }
        epkiDer.push_back(char(std::stoi(epki.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    {
        auto store = DBList_get(h)->getDataStore();
        ZEPASNEncryptedPrivateKeyInfo encrypted(0);
        ZEPASNUtility::setDEREncoding(ZEPBuffer(std::string_view(epkiDer)), encrypted);
        ZEPASNCertificationRequest request;
        ZEPASNUtility::setDEREncoding(ZEPBuffer(std::string_view(m.der("leaf1.csr.der"))), request);
        ASSERT_EQ(store->insertItem(ZEPEncKeyCertReqItem(ZEPEncKeyItem(encrypted, TestLabel("request one")), request)),
                  1);
    }
    // Requests are listed apart: the same record is absent from the first list and present in the
    // second.
    EXPECT_EQ(labels(h), Labels{});
    EXPECT_EQ(labels(h, true), (Labels{"request one"}));
    uint32_t size = 0;
    EXPECT_EQ(ZEPKM_GetKeySize(h, "request one", &size), 0);
    EXPECT_EQ(size, opensslBits("openssl req -noout -text -in " + q(m.file("leaf1.csr"))));
    // The ordinary deletion does not find a request by its label, and must leave it in place for
    // the call that is meant for requests.
    EXPECT_EQ(ZEPKM_DeleteKey(h, "request one"), ZEPKM_ERR_KEY_GET_BY_LABEL);
    EXPECT_EQ(ZEPKM_DeleteRequestKeyPair(h, "request one"), 0);
    EXPECT_EQ(labels(h, true), Labels{});
}

TEST_F(ItemsFromOutside, ANewKeyDatabaseWithThePKCS12FileAsSecondary) {
    const ZEPKM_DB_HANDLE primary = newKeyDb("primary.kdb", 1);
    // What a fresh database should hold: the manifest's certificates that are valid today, in its
    // order. The list therefore depends on the clock, and expired rows are left out.
    Labels cas;
    for (const auto& row : zepkmtest::trustCAManifest(1))
        if (row.validAt(std::time(nullptr))) cas.push_back(row.label);
    ASSERT_FALSE(cas.empty());
    EXPECT_EQ(labels(primary), cas);

    const ZEPKM_DB_HANDLE secondary = open(p12, kPassword);
    ASSERT_EQ(ZEPKM_SetDefaultKeyByLabel(secondary, "leaf one"), 0);
    // A marker that is not null, so the check below proves that the call itself wrote null; having
    // no default key is reported as success.
    ZEPKM_KeyItem* item = reinterpret_cast<ZEPKM_KeyItem*>(1);
    ASSERT_EQ(ZEPKM_GetDefaultKeyItem(primary, &item), 0);
    EXPECT_EQ(item, nullptr) << "the primary has no default key";
    ASSERT_EQ(ZEPKM_SetSecondaryKeyDb(primary, secondary), 0);

    // Within each kind the primary's items come first.
    Labels expected = cas;
    // Plain appending is right only because the primary adds nothing beyond the first kind,
    // certificates. A key in the primary would have to come before "lone key" but after "leaf
    // two".
    for (const char* l : {"Items CA", "leaf one", "leaf two", "lone key", "ca crl"}) expected.push_back(l);
    EXPECT_EQ(labels(primary), expected);
    ASSERT_EQ(ZEPKM_GetKeyItemByLabel(primary, "leaf two", &item), 0);
    EXPECT_EQ(item->hasPrivateKey, 1u);
    ZEPKM_FreeKeyItem(item);
    // The same question gave null before the secondary was attached; now the secondary's default
    // key answers it.
    ASSERT_EQ(ZEPKM_GetDefaultKeyItem(primary, &item), 0);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->label, "leaf one");
    ZEPKM_FreeKeyItem(item);
    // A change goes to the store that holds the item.
    EXPECT_EQ(ZEPKM_SetKeyLabel(primary, "lone key", "still alone"), ZEPKM_ERR_KEY_GET_BY_LABEL);
    // The rename reaches the secondary through the primary's handle. The key without a certificate
    // was refused just before, although the listing shows it.
    EXPECT_EQ(ZEPKM_SetKeyLabel(primary, "leaf two", "second leaf"), 0);
    EXPECT_EQ(labels(secondary), (Labels{"Items CA", "leaf one", "second leaf", "lone key", "ca crl"}));
}

TEST_F(ItemsFromOutside, AnOpenSSLCertificateAndRequestRebuiltFromTheirParts) {
    const Material& m = material();
    ZEPASNx509Certificate given;
    ZEPASNUtility::setDEREncoding(ZEPBuffer(std::string_view(m.der("leaf2.der"))), given);
    auto rebuilt = std::make_unique<ZEPASNx509Certificate>();
    {
        // The pieces go right after: the target shares nothing with them.
        auto tbs = std::make_unique<ZEPASNTBSCertificate>();
        ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(given.tbsCertificate), *tbs);
        KMQAX_BuildCertificate(*tbs, given.signatureAlgorithm, given.signature, *rebuilt);
    }
    // A signature covers exact bytes, so the copy has to match to the byte; an equal meaning in
    // another encoding would not do.
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(*rebuilt).toString(), m.der("leaf2.der"));

    for (const char* name : {"leaf1.csr.der", "leaf2.csr.der"}) {
        SCOPED_TRACE(name);
        ZEPASNCertificationRequest request;
        ZEPASNUtility::setDEREncoding(ZEPBuffer(std::string_view(m.der(name))), request);
        const ZEPASNCertificationRequestInfo& parts = request.certificationRequestInfo;
        ZEPASNCertificationRequestInfo info;
        // A deliberately wrong version: a PKCS #10 request carries 0, so the comparison below
        // passes only if the builder overwrites the 5.
        ASSERT_EQ(info.version.set_value(5L), 0);
        // Subject and public key go in as objects, the attributes as their DER encoding.
        KMQAX_BuildCertificationRequestInfo(parts.subject, parts.subjectPKInfo,
                                            ZEPASNUtility::getDEREncoding(parts.attributes), info);
        ZEPASNCertificationRequest out;
        KMQAX_BuildCertificationRequest(info, request.signatureAlgorithm, request.signature, out);
        const std::string der = ZEPASNUtility::getDEREncoding(out).toString();
        EXPECT_EQ(der, m.der(name));
        const std::string file = dir.file(std::string("rebuilt-") + name);
        zepkmtest::writeFile(file, der);
        // openssl checks the signature with the public key inside the request, so it judges the
        // rebuilt bytes independently of the comparison above.
        EXPECT_NE(sh("openssl req -inform DER -in " + q(file) + " -noout -verify").find("verify OK"),
                  std::string::npos);
    }
}

TEST_F(ItemsFromOutside, AnECKeyWithExplicitCurveParametersIsRefused) {
    const std::string der = material().der("explicit.der");
    unsigned char answer = 9;
    // The certificate is well formed, yet each of these three entry points must answer with the
    // ASN error instead of a result.
    EXPECT_EQ(ZEPKM_IsSelfSignedCert(u(der), uint32_t(der.size()), &answer), ZEPKM_ERR_ASN);
    ZEPKM_CertItem* certItem = nullptr;
    EXPECT_EQ(ZEPKM_ExtractCertItem(u(der), uint32_t(der.size()), &certItem), ZEPKM_ERR_ASN);
    unsigned char* tbs = nullptr;
    uint32_t tbsLen = 0;
    EXPECT_EQ(ZEPKM_GetUnsignedCertFromCert(u(der), uint32_t(der.size()), &tbs, &tbsLen), ZEPKM_ERR_ASN);

    // Stored, it makes every query that builds its record fail.
    std::unique_ptr<ZEPDataStore> store = std::make_unique<zepkmtest::MemoryDataStore>();
    store->insertItem(ZEPCertItem(ZEPBuffer(std::string_view(der)), TestLabel("explicit")));
    ZEPKM_DB_HANDLE h = 0;
    ASSERT_EQ(DBList_add(KMDB_KIND_OTHER, store, &h, ZEPSharedPtr<ZEPString>()), 0);
    opened.push_back(h);
    // Not null on purpose: a failing query must reset the pointer, so that a caller never takes an
    // old value for an item.
    ZEPKM_KeyItem* item = reinterpret_cast<ZEPKM_KeyItem*>(1);
    EXPECT_EQ(ZEPKM_GetKeyItemByLabel(h, "explicit", &item), ZEPKM_ERR_ASN);
    EXPECT_EQ(item, nullptr);
}

}  // namespace
