// Stored items through the C interface, side by side in one run with NSS
// on sql: databases of the same certificates through libnss3 (the calls
// certutil makes), at 1,000 and 10,000 certificates (half of them with a
// key in the key database):
//   label list            ZEPKM_GetKeyDbLabelList      certutil -L        (the token's certificates)
//   find by label         ZEPKM_GetKeyItemByLabel      certutil -L -n     (PK11_FindCertFromNickname)
//   trust change          ZEPKM_SetTrustStatus         certutil -M -t     (CERT_ChangeCertTrust)
//   rename and back       ZEPKM_SetKeyLabel, twice     certutil --rename  (__PK11_SetCertificateNickname)
//   delete plus insert    ZEPKM_DeleteKey, the store   certutil -D, -A    (SEC_DeletePermCertificate,
//                         inserts the item again                           PK11_ImportCert)
//   default switch        ZEPKM_SetDefaultKeyByLabel, with one old default and with 100
//                         (NSS keeps no default key: set against our own trust change)
// and a PKCS #12 file of 1,000 keys with certificates opened and listed
// through the interface against OpenSSL's read of it (MAC checked, every
// key decrypted, as the store does when it opens a file).
// NSS holds the certificates only; its keys would not take part in these
// operations. Every write of either side is committed to disk before it
// returns. Targets: list and find no slower than NSS; each write at 1,000
// items within 1.5x NSS; a default switch within 1.2x a trust change
// whatever the old defaults; from 1,000 to 10,000 items at most linear.
#include <benchmark/benchmark.h>
#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pk11pub.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kmregistry.h"
#include "zepasnutility.h"
#include "zepdbbatch.h"
#include "zepdbdatastore.h"
#include "zepkm.h"
#include "zepkrypbe.h"
#include "zepkryutility.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kPassword = "bench password";
// The sizes passed to the benchmarks must appear here, because they look up their databases with
// at(), which throws for an unknown size. makePkcs12 also needs the 1,000 entry.
const size_t kSizes[] = {1000, 10000};
// The PKCS #12 file takes its items from the 1,000 certificate set, so this cannot exceed 1,000.
constexpr size_t kP12Items = 1000;
// Key derivation rounds for each shrouded key. Decrypting the whole file repeats this work for
// each of the 1,000 keys, on either side of the comparison.
constexpr int kP12KeyIterations = 2048;

// Turns a failed setup step into an exception, which main prints before it exits with 1.
void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("bench setup: " + what);
}

// Five digits with leading zeros: 7 becomes item-00007. The index is also the position in
// Sized::certs, which lets a benchmark go from a number to its label and certificate.
std::string labelOf(size_t i) {
    char b[32];
    std::snprintf(b, sizeof b, "item-%05zu", i);
    return b;
}

// Wraps OpenSSL's i2d functions. Given a null output pointer they allocate the buffer themselves,
// so it is released with OPENSSL_free. The string is built with an explicit length because DER may
// contain zero bytes.
template <class T>
std::string derOf(const T* object, int (*encode)(const T*, unsigned char**)) {
    unsigned char* out = nullptr;
    const int n = encode(object, &out);
    require(n > 0, "encoding");
    std::string b(reinterpret_cast<const char*>(out), size_t(n));
    OPENSSL_free(out);
    return b;
}

// With a null caCert and caKey the certificate is self-signed: its issuer is its own subject and
// its own key signs. That is how the bench CA is made. The caller owns the result.
X509* issue(EVP_PKEY* key, const std::string& cn, long serial, X509* caCert, EVP_PKEY* caKey) {
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_NAME* subject = X509_NAME_new();
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zep Bench"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                               -1, 0);
    // The certificate takes a copy of the name, so subject can be used again for the issuer and
    // then freed.
    X509_set_subject_name(cert, subject);
    X509_set_issuer_name(cert, caCert ? X509_get_subject_name(caCert) : subject);
    X509_NAME_free(subject);
    // Validity starts an hour in the past, so the certificate is valid as soon as it is made, and
    // runs for 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400);
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers the fields set above.
    require(X509_sign(cert, caKey ? caKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

// Both encodings are binary data held in strings. privateKeyInfo is the unencrypted PKCS #8 form,
// needed for the shared encrypted key and for the PKCS #12 file.
struct Cert {
    std::string label, der, privateKeyInfo;
};

// One size: the key database (a handle kept open), the NSS database (a
// slot kept open), and the certificates both hold.
struct Sized {
    size_t n = 0;
    std::string keyDb;
    ZEPKM_DB_HANDLE handle = 0;
    PK11SlotInfo* slot = nullptr;
    // Prefixes nicknames in NSS lookups, which keeps the two databases apart although they use the
    // same labels.
    std::string token;
    std::vector<Cert> certs;
};

// Owns everything the benchmarks share: the temporary folder, the CA, the databases of each size
// and the PKCS #12 file. The benchmarks work on the same open databases one after another, so each
// has to leave the items as the next one expects them.
struct Bench {
    std::string folder;
    EVP_PKEY* caKey = nullptr;
    X509* caCert = nullptr;
    std::string encryptedKey;  // one PBES2 key for the key records (never decrypted here)
    // Map entries do not move when another size is added, so references to a Sized stay valid.
    std::map<size_t, Sized> sized;
    std::string pkcs12;
    // Counts on across both sizes. NSS identifies a certificate by issuer and serial number, and
    // since all share one issuer, a repeated serial would make two different certificates collide.
    long serial = 1;

    Bench() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/zepkm-items-bench-XXXXXX";
        require(::mkdtemp(pattern) != nullptr, "temporary folder");
        folder = pattern;
        require(ZEPKM_Init() == 0, "ZEPKM_Init");
        // Starts NSS without a database of its own. The measured databases are added later as
        // separate tokens.
        require(NSS_NoDB_Init(nullptr) == SECSuccess, "NSS_NoDB_Init");
        caKey = EVP_EC_gen("P-256");
        caCert = issue(caKey, "Items Bench CA", serial++, nullptr, nullptr);
        // The CA must exist before this, as it signs all the items. The PKCS #12 file comes
        // afterwards because it reuses the certificates made here.
        for (size_t n : kSizes) makeSized(n);
        makePkcs12();
    }
    // Handles and slots are closed before the folder with their files is removed. The error code
    // overload keeps remove_all from throwing out of the destructor.
    ~Bench() {
        for (auto& [n, s] : sized) {
            ZEPKM_CloseKeyDb(s.handle);
            if (s.slot) {
                SECMOD_CloseUserDB(s.slot);
                PK11_FreeSlot(s.slot);
            }
        }
        X509_free(caCert);
        EVP_PKEY_free(caKey);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    Cert makeCert(const std::string& label) {
        // Each certificate gets its own P-256 key. The OpenSSL objects are freed here and just the
        // encodings are kept.
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* x = issue(key, label, serial++, caCert, caKey);
        PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
        Cert c{label, derOf<X509>(x, i2d_X509), derOf<PKCS8_PRIV_KEY_INFO>(p8, i2d_PKCS8_PRIV_KEY_INFO)};
        PKCS8_PRIV_KEY_INFO_free(p8);
        X509_free(x);
        EVP_PKEY_free(key);
        return c;
    }

    // A key record of the certificate, with the bench's key or alone.
    ZEPBuffer recordOf(const Cert& c, bool withKey) {
        ZEPASNKeyRecord r;
        r.version.set_value(0L);
        const ZEPBuffer cert(c.der.data(), c.der.size());
        // The two record forms differ in whether an encrypted key accompanies the certificate.
        // Each branch fills its part of the choice and then selects it for encoding.
        if (withKey) {
            ZEPASNUtility::setDEREncoding(cert, r.record.certificateWithKey.value.certificate);
            ZEPASNUtility::setDEREncoding(ZEPBuffer(encryptedKey.data(), encryptedKey.size()),
                                          r.record.certificateWithKey.value.encryptedPrivateKeyInfo);
            r.record.select(ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY);
        } else {
            ZEPASNUtility::setDEREncoding(cert, r.record.certificate.value);
            r.record.select(ZEPASNKeyRecordChoice::CERTIFICATE);
        }
        r.label.visibleString.set_value_C(c.label.c_str());
        r.label.select(1);
        // No flag is set, so no key starts out as the default; flagDefaults and the default switch
        // change that later.
        r.flags.set_value(0L);
        return ZEPASNUtility::getDEREncoding(r);
    }

    // Fills both databases of one size from the same certificates, so the two sides hold equal
    // content under equal labels.
    void makeSized(size_t n) {
        Sized& s = sized[n];
        s.n = n;
        for (size_t i = 0; i < n; ++i) s.certs.push_back(makeCert(labelOf(i)));
        // Done for the first size and then shared by all key records, which avoids one slow
        // password-based encryption per key.
        if (encryptedKey.empty()) {
            const Cert& first = s.certs.front();
            auto factory = std::make_shared<ZEPKRYAlgorithmFactory>();
            factory->attachImpl(ZEPKRYAttachInfo::SOFTWARE());
            encryptedKey = ZEPKRYUtility::getEncryptedPrivateKeyInfo(
                               ZEPKRY_PBE_PBES2_AES256_CBC, ZEPBuffer(first.privateKeyInfo.data(), first.privateKeyInfo.size()),
                               ZEPBuffer(kPassword, std::strlen(kPassword)), *factory)
                               .toString();
        }
        // The key database, written in one commit, then opened through
        // the interface.
        s.keyDb = folder + "/items" + std::to_string(n) + ".kdb";
        ZEPKM_DB_HANDLE created = 0;
        require(ZEPKM_CreateNewKeyDbEx(s.keyDb.c_str(), kPassword, 0, 1, 0, 0, &created) == 0, "creating");
        {
            std::vector<ZEPBuffer> records;
            // Even indexes get a key and odd ones hold the certificate alone, so 1,000 items
            // contain 500 keys. The benchmarks rely on this when they pick a label.
            for (size_t i = 0; i < n; ++i) records.push_back(recordOf(s.certs[i], i % 2 == 0));
            // Goes past the C interface to the connection, which takes all records in one call and
            // saves thousands of separate commits.
            DBList_get(created)->getKeyDb()->getConnection().addAll(ZEPDBTable::KEYS, records);
        }
        // The database is closed and opened again, so the measured handle comes from opening an
        // existing file.
        ZEPKM_CloseKeyDb(created);
        require(ZEPKM_OpenKeyDb2(s.keyDb.c_str(), kPassword, &s.handle) == 0, "opening");

        // NSS: a database of its own, as a token of its own.
        const std::string dir = folder + "/nss" + std::to_string(n);
        std::filesystem::create_directories(dir);
        // The token name depends on the size, for example zep1000, because both databases are open
        // in one process.
        s.token = "zep" + std::to_string(n);
        const std::string spec = "configdir='sql:" + dir + "' tokenDescription='" + s.token + "'";
        s.slot = SECMOD_OpenUserDB(spec.c_str());
        require(s.slot != nullptr, "SECMOD_OpenUserDB");
        // A newly created database has no user PIN yet, so it is initialised before the first
        // import.
        if (PK11_NeedUserInit(s.slot)) require(PK11_InitPin(s.slot, nullptr, "") == SECSuccess, "PK11_InitPin");
        for (const Cert& c : s.certs) nssImport(s, c);
    }

    static void nssImport(Sized& s, const Cert& c) {
        // The item points straight at the bytes in c.der; the const_cast is needed because SECItem
        // has no const pointer. The last PR_TRUE below asks NSS to copy the DER, so the
        // certificate does not depend on c.
        SECItem der{siBuffer, reinterpret_cast<unsigned char*>(const_cast<char*>(c.der.data())),
                    unsigned(c.der.size())};
        CERTCertificate* cert = CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &der, nullptr, PR_FALSE, PR_TRUE);
        require(cert != nullptr, "CERT_NewTempCertificate");
        // CK_INVALID_HANDLE says that no private key belongs to the certificate.
        require(PK11_ImportCert(s.slot, cert, CK_INVALID_HANDLE, c.label.c_str(), PR_FALSE) == SECSuccess,
                "PK11_ImportCert");
        // Drops this function's reference. The stored certificate stays in the token.
        CERT_DestroyCertificate(cert);
    }

    // 1,000 keys with their certificates in a PKCS #12 file: certificates
    // in a plain safe, keys shrouded (PBES2), a SHA-256 MAC.
    void makePkcs12() {
        STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
        STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
        const std::vector<Cert>& certs = sized.at(1000).certs;
        for (size_t i = 0; i < kP12Items; ++i) {
            // d2i moves p past what it has read, which is why p is set again before the key is
            // decoded.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(certs[i].der.data());
            X509* cert = d2i_X509(nullptr, &p, long(certs[i].der.size()));
            p = reinterpret_cast<const unsigned char*>(certs[i].privateKeyInfo.data());
            EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, long(certs[i].privateKeyInfo.size()));
            require(cert && key, "reading back");
            // The index as four bytes, highest first: 258 gives 0, 0, 1, 2. The same id goes on
            // the certificate bag and the key bag, which ties the two together.
            unsigned char id[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
            PKCS12_SAFEBAG* cb = PKCS12_add_cert(&certBags, cert);
            PKCS12_add_friendlyname_asc(cb, certs[i].label.c_str(), -1);
            PKCS12_add_localkeyid(cb, id, sizeof id);
            // Given a cipher NID instead of a PBE algorithm, OpenSSL shrouds the key with PBES2.
            PKCS12_SAFEBAG* kb = PKCS12_add_key(&keyBags, key, 0, kP12KeyIterations, NID_aes_256_cbc, kPassword);
            require(kb != nullptr, "key bag");
            PKCS12_add_friendlyname_asc(kb, certs[i].label.c_str(), -1);
            PKCS12_add_localkeyid(kb, id, sizeof id);
            X509_free(cert);
            EVP_PKEY_free(key);
        }
        STACK_OF(PKCS7)* safes = nullptr;
        // An encryption NID of -1 leaves a safe as plain data. That applies to the key safe too,
        // whose bags are already encrypted one by one.
        require(PKCS12_add_safe(&safes, certBags, -1, 0, nullptr) != 0, "certificate safe");
        require(PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr) != 0, "key safe");
        PKCS12* p12 = PKCS12_add_safes(safes, 0);
        // The MAC covers the encoded safes, so it is set once they are all in place. The null salt
        // makes OpenSSL generate one.
        require(PKCS12_set_mac(p12, kPassword, -1, nullptr, 0, 2048, EVP_sha256()) == 1, "mac");
        pkcs12 = folder + "/items.p12";
        FILE* f = std::fopen(pkcs12.c_str(), "wb");
        require(f && i2d_PKCS12_fp(f, p12) == 1, "writing the PKCS #12 file");
        std::fclose(f);
        PKCS12_free(p12);
        // The safes hold encoded copies of the bags, so the bag stacks are still owned here and
        // are freed separately.
        sk_PKCS7_pop_free(safes, PKCS7_free);
        sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
        sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    }
};

// A plain pointer instead of a static object, so main can delete it before NSS shuts down.
Bench* g_bench = nullptr;
Bench& bench() {
    if (!g_bench) g_bench = new Bench();
    return *g_bench;
}

// Searches one token by a name such as zep1000:item-00003; without the prefix the same label in
// the other database could match. Returns null if nothing is found, otherwise a reference the
// caller must destroy.
CERTCertificate* nssFind(const Sized& s, const std::string& label) {
    return PK11_FindCertFromNickname((s.token + ":" + label).c_str(), nullptr);
}

// ---- measuring ----------------------------------------------------------------

std::map<std::string, double> g_ms;  // milliseconds per operation, by row

// Times body with its own clock and stores the average under row for printSummary. body receives
// the round number, which starts at 0 again each time the library calls the benchmark.
template <class F>
void measure(benchmark::State& state, const std::string& row, F&& body) {
    Clock::duration spent{};
    size_t i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        body(i++);
        spent += Clock::now() - start;
    }
    // Repeated calls with a larger iteration count overwrite the value, so the last run is the one
    // reported.
    g_ms[row] = std::chrono::duration<double, std::milli>(spent).count() / double(state.iterations());
}

// Builds keys such as "label list zep 1000". printSummary builds the same strings to read the
// results, so a name changed in one place must change in the other.
std::string rowOf(const char* op, const char* side, size_t n) {
    return std::string(op) + " " + side + " " + std::to_string(n);
}

// A label from across the database, different on every round.
std::string someLabel(const Sized& s, size_t i) { return labelOf((i * 7919) % s.n); }

void BM_ZepList(benchmark::State& state) {
    const Sized& s = bench().sized.at(size_t(state.range(0)));
    size_t count = 0;
    measure(state, rowOf("label list", "zep", s.n), [&](size_t) {
        ZEPKM_LabelList* list = nullptr;
        if (ZEPKM_GetKeyDbLabelList(s.handle, &list) != 0) throw std::runtime_error("list");
        count = 0;
        for (ZEPKM_LabelList* node = list; node; node = node->next) ++count;
        // Freeing the list is part of the timed round, as it is on the NSS side.
        ZEPKM_FreeLabelList(list);
    });
    // Checks the last round's count, so a listing that misses items is reported as an error and
    // not as a fast result.
    if (count != s.n) state.SkipWithError(("listed " + std::to_string(count)).c_str());
}

void BM_NssList(benchmark::State& state) {
    const Sized& s = bench().sized.at(size_t(state.range(0)));
    size_t count = 0;
    measure(state, rowOf("label list", "nss", s.n), [&](size_t) {
        CERTCertList* list = PK11_ListCertsInSlot(s.slot);
        count = 0;
        // Counts certificates that have a nickname, since a label list is what is being compared.
        for (CERTCertListNode* node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list); node = CERT_LIST_NEXT(node))
            if (node->cert->nickname) ++count;
        CERT_DestroyCertList(list);
    });
    if (count != s.n) state.SkipWithError(("listed " + std::to_string(count)).c_str());
}

void BM_ZepFind(benchmark::State& state) {
    const Sized& s = bench().sized.at(size_t(state.range(0)));
    // The label step of 7919 shares no factor with either size, so all labels come up before one
    // repeats. With 1,000 items the first rounds ask for 0, 919 and 838.
    measure(state, rowOf("find by label", "zep", s.n), [&](size_t i) {
        ZEPKM_KeyItem* item = nullptr;
        if (ZEPKM_GetKeyItemByLabel(s.handle, someLabel(s, i).c_str(), &item) != 0) throw std::runtime_error("find");
        ZEPKM_FreeKeyItem(item);
    });
}

void BM_NssFind(benchmark::State& state) {
    const Sized& s = bench().sized.at(size_t(state.range(0)));
    measure(state, rowOf("find by label", "nss", s.n), [&](size_t i) {
        CERTCertificate* cert = nssFind(s, someLabel(s, i));
        if (!cert) throw std::runtime_error("find");
        CERT_DestroyCertificate(cert);
    });
}

void BM_ZepTrust(benchmark::State& state) {
    const Sized& s = bench().sized.at(size_t(state.range(0)));
    // Every round changes the flag.
    measure(state, rowOf("trust change", "zep", s.n), [&](size_t i) {
        if (ZEPKM_SetTrustStatus(s.handle, labelOf(1).c_str(), int32_t(i % 2)) != 0) throw std::runtime_error("trust");
    });
}

void BM_NssTrust(benchmark::State& state) {
    const Sized& s = bench().sized.at(size_t(state.range(0)));
    // Looked up once outside the timing, so the rounds measure the trust change alone.
    CERTCertificate* cert = nssFind(s, labelOf(1));
    measure(state, rowOf("trust change", "nss", s.n), [&](size_t i) {
        CERTCertTrust trust{};
        // The three fields are trust for TLS, e-mail and object signing. C marks a trusted CA for
        // TLS servers, and empty fields give no trust. Odd rounds set it and even rounds clear it,
        // in step with the other side.
        if (CERT_DecodeTrustString(&trust, i % 2 ? "C,," : ",,") != SECSuccess ||
            CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert, &trust) != SECSuccess)
            throw std::runtime_error("trust");
    });
    CERT_DestroyCertificate(cert);
}

void BM_ZepRename(benchmark::State& state) {
    const Sized& s = bench().sized.at(size_t(state.range(0)));
    const std::string label = labelOf(3);
    measure(state, rowOf("rename and back", "zep", s.n), [&](size_t) {
        // Two writes make up one round, and the figure covers both. Renaming back restores the
        // label, so the next round and the later benchmarks find the item again.
        if (ZEPKM_SetKeyLabel(s.handle, label.c_str(), "renamed") != 0 ||
            ZEPKM_SetKeyLabel(s.handle, "renamed", label.c_str()) != 0)
            throw std::runtime_error("rename");
    });
}

void BM_NssRename(benchmark::State& state) {
    const Sized& s = bench().sized.at(size_t(state.range(0)));
    const std::string label = labelOf(3);
    // The handle stays valid through the renames, so the NSS rounds need no further lookup.
    CERTCertificate* cert = nssFind(s, label);
    measure(state, rowOf("rename and back", "nss", s.n), [&](size_t) {
        if (__PK11_SetCertificateNickname(cert, "renamed") != SECSuccess ||
            __PK11_SetCertificateNickname(cert, label.c_str()) != SECSuccess)
            throw std::runtime_error("rename");
    });
    CERT_DestroyCertificate(cert);
}

void BM_ZepDeleteInsert(benchmark::State& state) {
    Sized& s = bench().sized.at(size_t(state.range(0)));
    // Index 4 is even, so the stored record has a key. Both halves of the item below carry the
    // same label and are built once, outside the timing.
    const Cert& c = s.certs[4];  // a key with its certificate
    ZEPASNUTF8String label(0);
    ZEPASNUtility::setUTF8String(label, c.label.c_str());
    ZEPASNEncryptedPrivateKeyInfo epki(0);
    ZEPASNUtility::setDEREncoding(ZEPBuffer(bench().encryptedKey.data(), bench().encryptedKey.size()), epki);
    const ZEPEncKeyCertItem item(ZEPEncKeyItem(epki, label), ZEPCertItem(ZEPBuffer(c.der.data(), c.der.size()), label));
    auto store = DBList_get(s.handle)->getDataStore();
    measure(state, rowOf("delete plus insert", "zep", s.n), [&](size_t) {
        // The store is expected to return 1 for one inserted item. Each completed round puts back
        // what it deleted, so the database keeps its size.
        if (ZEPKM_DeleteKey(s.handle, c.label.c_str()) != 0 || store->insertItem(item) != 1)
            throw std::runtime_error("delete and insert");
    });
}

void BM_NssDeleteInsert(benchmark::State& state) {
    Sized& s = bench().sized.at(size_t(state.range(0)));
    const Cert& c = s.certs[4];
    measure(state, rowOf("delete plus insert", "nss", s.n), [&](size_t) {
        // The lookup belongs inside the round, because the previous round deleted the certificate
        // and imported it anew.
        CERTCertificate* cert = nssFind(s, c.label);
        if (!cert || SEC_DeletePermCertificate(cert) != SECSuccess) throw std::runtime_error("delete");
        CERT_DestroyCertificate(cert);
        Bench::nssImport(s, c);
    });
}

// Sets the first `count` keys default at once (not measured).
void flagDefaults(const Sized& s, size_t count) {
    ZEPDBBatch batch;
    // Counted down inside the callback, which holds it by reference. It lives until the end of
    // this function and so outlasts the commit.
    size_t left = count;
    batch.modifyEach(ZEPDBTable::KEYS, [&](uint64_t, std::string_view current, ZEPBuffer& out) {
        ZEPASNKeyRecord r;
        ZEPASNUtility::setDEREncoding(current.data(), current.size(), r);
        // Returning false leaves a record as it is. This passes over records without a key and,
        // once enough keys are flagged, all the remaining ones.
        if (left == 0 || !r.getEncryptedPrivateKeyInfo()) return false;
        --left;
        // Replaces the whole flags value, so other flags of the record are cleared.
        r.flags.set_value(long(ZEPASNKeyRecordFlags::DEFAULT));
        out = ZEPASNUtility::getDEREncoding(r);
        return true;
    });
    // Commits all changed records as one batch, directly on the key database. Setting defaults one
    // by one through the interface would not give many defaults at once.
    DBList_get(s.handle)->getKeyDb()->commitBatch(batch);
}

void BM_ZepDefaultSwitch(benchmark::State& state) {
    const Sized& s = bench().sized.at(size_t(state.range(0)));
    const size_t old = size_t(state.range(1));
    // Must match the names printSummary puts together, for example "default switch (100 old) zep
    // 1000".
    const std::string row = "default switch (" + std::to_string(old) + " old) zep " + std::to_string(s.n);
    Clock::duration spent{};
    size_t i = 0;
    for (auto _ : state) {
        // With one old default nothing is prepared, because the key set in the previous round
        // serves as the old one. With 100, each round needs them flagged again, since the switch
        // before it replaced them.
        if (old > 1) {
            state.PauseTiming();
            // Runs while the library's timer is paused and before the local clock starts, so
            // neither figure includes it. This per-round preparation is why the loop does not use
            // measure.
            flagDefaults(s, old);
            state.ResumeTiming();
        }
        const auto start = Clock::now();
        // Keys with certificates are the even ones.
        if (ZEPKM_SetDefaultKeyByLabel(s.handle, labelOf(2 * ((i++ % 2) + 100)).c_str()) != 0)
            throw std::runtime_error("default switch");
        spent += Clock::now() - start;
    }
    g_ms[row] = std::chrono::duration<double, std::milli>(spent).count() / double(state.iterations());
}

void BM_ZepPkcs12OpenAndList(benchmark::State& state) {
    const std::string& path = bench().pkcs12;
    size_t count = 0;
    measure(state, "pkcs12 open and list zep", [&](size_t) {
        ZEPKM_DB_HANDLE h = 0;
        // Opened again in each round and read-only, so the figure includes reading the file as
        // well as listing it.
        if (ZEPKM_OpenKeyDbMode2(path.c_str(), kPassword, "ro", &h) != 0) throw std::runtime_error("open");
        ZEPKM_LabelList* list = nullptr;
        ZEPKM_GetKeyDbLabelList(h, &list);
        count = 0;
        for (ZEPKM_LabelList* node = list; node; node = node->next) ++count;
        ZEPKM_FreeLabelList(list);
        ZEPKM_CloseKeyDb(h);
    });
    // A key and its certificate share one label and count as one item, so 1,000 are expected and
    // not 2,000.
    if (count != kP12Items) state.SkipWithError(("listed " + std::to_string(count)).c_str());
}

void BM_OpenSSLPkcs12Read(benchmark::State& state) {
    const std::string& path = bench().pkcs12;
    size_t count = 0;
    measure(state, "pkcs12 open and list openssl", [&](size_t) {
        FILE* f = std::fopen(path.c_str(), "rb");
        PKCS12* p12 = f ? d2i_PKCS12_fp(f, nullptr) : nullptr;
        if (f) std::fclose(f);
        // The MAC is checked before anything is unpacked, as an import would do.
        if (!p12 || PKCS12_verify_mac(p12, kPassword, -1) != 1) throw std::runtime_error("read");
        STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
        count = 0;
        for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
            STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(sk_PKCS7_value(safes, i));
            for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
                PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
                char* name = PKCS12_get_friendlyname(bag);
                // Key bags are decrypted and turned into usable keys. Counting these alone gives
                // one per item, and a key that fails to decrypt or has no name leaves the count
                // short.
                if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
                    PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(bag, kPassword, -1);
                    EVP_PKEY* key = p8 ? EVP_PKCS82PKEY(p8) : nullptr;
                    if (key && name) ++count;
                    EVP_PKEY_free(key);
                    PKCS8_PRIV_KEY_INFO_free(p8);
                } else if (PKCS12_SAFEBAG_get_nid(bag) == NID_certBag) {
                    // The certificate is decoded and dropped at once, so that the comparison
                    // includes parsing it.
                    X509_free(PKCS12_SAFEBAG_get1_cert(bag));
                }
                OPENSSL_free(name);
            }
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        }
        sk_PKCS7_pop_free(safes, PKCS7_free);
        PKCS12_free(p12);
    });
    if (count != kP12Items) state.SkipWithError(("read " + std::to_string(count)).c_str());
}

// Real time is used because the writes wait for the disk, which CPU time would not show.
#define ZEP_SIZES ->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_ZepList) ZEP_SIZES;
BENCHMARK(BM_NssList) ZEP_SIZES;
BENCHMARK(BM_ZepFind) ZEP_SIZES;
BENCHMARK(BM_NssFind) ZEP_SIZES;
BENCHMARK(BM_ZepTrust) ZEP_SIZES;
BENCHMARK(BM_NssTrust) ZEP_SIZES;
BENCHMARK(BM_ZepRename) ZEP_SIZES;
BENCHMARK(BM_NssRename) ZEP_SIZES;
BENCHMARK(BM_ZepDeleteInsert) ZEP_SIZES;
BENCHMARK(BM_NssDeleteInsert) ZEP_SIZES;
BENCHMARK(BM_ZepDefaultSwitch)
    ->Args({1000, 1})
    ->Args({1000, 100})
    ->Args({10000, 1})
    ->Args({10000, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// A fixed three rounds, because each one decrypts 1,000 password-protected keys.
BENCHMARK(BM_ZepPkcs12OpenAndList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenSSLPkcs12Read)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#undef ZEP_SIZES

void printSummary() {
    // Gives 0 for a row that was not measured. The count test comes first so that the lookup does
    // not add an empty entry to the map.
    auto ms = [](const std::string& k) { return g_ms.count(k) ? g_ms[k] : 0.0; };
    // A row not measured (a filter left it out) gives no ratio: NaN, which
    // meets no target.
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : std::nan(""); };
    bool allMet = true;
    // Returns the word to print and also records the result in allMet. A comparison with NaN is
    // false, so a missing row comes out as not met.
    auto verdict = [&](bool met) {
        allMet = allMet && met;
        return met ? "met" : "NOT met";
    };
    std::printf("\n%-22s %10s %10s %7s %10s %10s %7s %9s\n", "", "zep 1k", "nss 1k", "ratio", "zep 10k", "nss 10k",
                "ratio", "10k/1k");
    struct Op {
        const char* name;
        double limit;  // against NSS at 1,000 items
    };
    // The names must match those the benchmarks pass to rowOf. Reading operations have to keep up
    // with NSS, while writes are allowed one and a half times its figure.
    const Op ops[] = {{"label list", 1.0},   {"find by label", 1.0},      {"trust change", 1.5},
                      {"rename and back", 1.5}, {"delete plus insert", 1.5}};
    std::vector<std::string> targets;
    for (const Op& op : ops) {
        const double z1 = ms(rowOf(op.name, "zep", 1000)), n1 = ms(rowOf(op.name, "nss", 1000));
        const double z10 = ms(rowOf(op.name, "zep", 10000)), n10 = ms(rowOf(op.name, "nss", 10000));
        std::printf("%-22s %10.3f %10.3f %7.2f %10.3f %10.3f %7.2f %9.1f\n", op.name, z1, n1, ratio(z1, n1), z10, n10,
                    ratio(z10, n10), ratio(z10, z1));
        char line[160];
        // For 0.30 ms against 0.25 ms this prints x1.20. Ten times the items may take at most ten
        // times as long, hence the limit of 10.0. verdict runs twice among the arguments, in no
        // fixed order, which does no harm because it just combines results.
        std::snprintf(line, sizeof line, "%s at 1,000 items within %.1fx NSS: x%.2f %s; 10,000 at most linear: x%.1f %s",
                      op.name, op.limit, ratio(z1, n1), verdict(ratio(z1, n1) <= op.limit), ratio(z10, z1),
                      verdict(ratio(z10, z1) <= 10.0));
        targets.push_back(line);
    }
    for (size_t old : {1, 100}) {
        const std::string name = "default switch (" + std::to_string(old) + " old)";
        const double z1 = ms(name + " zep 1000"), z10 = ms(name + " zep 10000");
        // The yardstick is our own trust change at the same size, so these rows depend on
        // BM_ZepTrust having run.
        const double t1 = ms(rowOf("trust change", "zep", 1000)), t10 = ms(rowOf("trust change", "zep", 10000));
        std::printf("%-22s %10.3f %10s %7s %10.3f %10s %7s %9.1f\n", name.c_str(), z1, "-", "", z10, "-", "",
                    ratio(z10, z1));
        char line[200];
        std::snprintf(line, sizeof line,
                      "%s within 1.2x a trust change: x%.2f at 1,000, x%.2f at 10,000 %s; 10,000 at most linear: "
                      "x%.1f %s",
                      name.c_str(), ratio(z1, t1), ratio(z10, t10), verdict(ratio(z1, t1) <= 1.2 && ratio(z10, t10) <= 1.2),
                      ratio(z10, z1), verdict(ratio(z10, z1) <= 10.0));
        targets.push_back(line);
    }
    // Printed for information: no target applies, so this pair does not affect allMet.
    const double pz = ms("pkcs12 open and list zep"), po = ms("pkcs12 open and list openssl");
    std::printf("PKCS #12 of %zu keys with certificates, open and list: zep %.1f ms, OpenSSL read %.1f ms, x%.2f\n",
                kP12Items, pz, po, ratio(pz, po));
    std::printf("\ntargets:\n");
    for (const std::string& t : targets) std::printf("  %s\n", t.c_str());
    std::printf("all targets %s\n", allMet ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        // Builds all databases before the first benchmark, so none is charged for it. Setup errors
        // and exceptions thrown by a benchmark body both end in the handler below.
        bench();
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    benchmark::Shutdown();
    printSummary();
    // Closes the slots and drops the certificates' databases first, because NSS cannot shut down
    // fully while references to its objects are still held.
    delete g_bench;
    NSS_Shutdown();
    return 0;
}
