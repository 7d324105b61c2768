// Chain validation, ours against OpenSSL in the same run.
//
// A key database in memory holds a trusted root, an intermediate and the
// revocation lists of both; the leaf arrives as DER.
//   ours:    KMQAX_ValidateCertChain through the entry's validation manager
//            (built once, by the first round)
//   OpenSSL: X509_verify_cert with an X509_STORE holding the root and both
//            lists (CRL_CHECK | CRL_CHECK_ALL), the intermediate untrusted,
//            d2i_X509 of the leaf in every round
// Target: ours <= 1.0x OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "benchsupport.h"
#include "kmregistry.h"
#include "kmvalidation.h"
#include "zepasn.h"
#include "zepdbdatastore.h"
#include "zepkm.h"

namespace {

using Clock = std::chrono::steady_clock;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// The caller owns the result; cert() frees it once the certificate has taken copies.
X509_NAME* name(const char* cn) {
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    return n;
}

void ext(X509* x, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells the extension code where to look: "hash" is computed from the key of x,
    // and "keyid:always" copies the key identifier of the issuer. A value that cannot be built
    // throws with the value as its message.
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(e != nullptr, value);
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
}

// A null issuer makes a self-signed certificate: the subject doubles as issuer name and x as its
// own issuer for the extensions. The signer must then be the certificate's own key.
X509* cert(const char* subject, X509* issuer, EVP_PKEY* key, EVP_PKEY* signer, bool ca, long serial) {
    X509* x = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions need.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_NAME* s = name(subject);
    X509_set_subject_name(x, s);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : s);
    X509_NAME_free(s);
    // Valid from one day ago, so small clock differences do not matter.
    X509_gmtime_adj(X509_getm_notBefore(x), -86400);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
    X509_set_pubkey(x, key);
    ext(x, issuer ? issuer : x, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    ext(x, issuer ? issuer : x, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    // Has to come before the authority identifier: for the self-signed root that one is copied
    // from x itself, where it is found only after this line.
    ext(x, issuer ? issuer : x, NID_subject_key_identifier, "hash");
    ext(x, issuer ? issuer : x, NID_authority_key_identifier, "keyid:always");
    // Signing comes last, as the signature covers every field set above.
    require(X509_sign(x, signer, EVP_sha256()) > 0, "sign");
    return x;
}

X509_CRL* crl(X509* issuer, EVP_PKEY* signer, long revokedSerial) {
    X509_CRL* c = X509_CRL_new();
    // Again counted from zero: 1 is a version 2 list.
    X509_CRL_set_version(c, 1);
    X509_CRL_set_issuer_name(c, X509_get_subject_name(issuer));
    ASN1_TIME* t = ASN1_TIME_adj(nullptr, time(nullptr), -1, 0);
    // The set1 calls copy the time, so t can be reused for the next update in 30 days and for the
    // revocation date.
    X509_CRL_set1_lastUpdate(c, t);
    ASN1_TIME_adj(t, time(nullptr), 30, 0);
    X509_CRL_set1_nextUpdate(c, t);
    X509_REVOKED* r = X509_REVOKED_new();
    ASN1_INTEGER* s = ASN1_INTEGER_new();
    ASN1_INTEGER_set(s, revokedSerial);
    X509_REVOKED_set_serialNumber(r, s);
    ASN1_TIME_adj(t, time(nullptr), -1, 0);
    X509_REVOKED_set_revocationDate(r, t);
    // The list takes over r, so only s and t are freed here.
    X509_CRL_add0_revoked(c, r);
    ASN1_INTEGER_free(s);
    ASN1_TIME_free(t);
    require(X509_CRL_sign(c, signer, EVP_sha256()) > 0, "crl");
    return c;
}

template <class T, class F>
std::string der(T* object, F i2d) {
    unsigned char* p = nullptr;
    // A failed encoding returns a length of zero or less and gives an empty string.
    const int n = i2d(object, &p);
    std::string out(reinterpret_cast<char*>(p), n > 0 ? n : 0);
    OPENSSL_free(p);
    return out;
}

struct Bench {
    // The members are initialised from top to bottom and build on each other: keys, then the
    // certificates they sign, then the lists, then the leaf's DER. Changing their order would use
    // members before they are set.
    EVP_PKEY* rootKey = EVP_EC_gen("P-256");
    EVP_PKEY* interKey = EVP_EC_gen("P-256");
    EVP_PKEY* leafKey = EVP_EC_gen("P-256");
    X509* root = cert("Bench Root", nullptr, rootKey, rootKey, true, 1);
    X509* inter = cert("Bench Intermediate", root, interKey, rootKey, true, 2);
    X509* leaf = cert("Bench Leaf", inter, leafKey, interKey, false, 3);
    // The serials 99 and 98 belong to no certificate of the chain, which uses 1, 2 and 3. Both
    // lists thus have an entry to search while the chain stays valid.
    X509_CRL* rootCrl = crl(root, rootKey, 99);
    X509_CRL* interCrl = crl(inter, interKey, 98);
    std::string leafDer = der(leaf, i2d_X509);
    std::string chain;  // the leaf alone, as a chain buffer
    ZEPKM_DB_HANDLE handle = 0;
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();

    Bench() {
        require(ZEPKM_Init() == 0, "init");
        require(ZEPKM_CreateNewKeyDbData("bench-password", 0, &handle) == 0, "key store");
        DB_List::Item entry = DBList_get(handle);
        // Keeps the store alive while db, a plain pointer into it, is in use.
        auto heldStore = entry->getDataStore();
        auto* db = dynamic_cast<ZEPDBDataStore*>(heldStore.get());
        require(db != nullptr, "key database");
        addCert(*db, root, "root", true);
        addCert(*db, inter, "intermediate", false);
        addCrl(*db, rootCrl, "root crl");
        addCrl(*db, interCrl, "intermediate crl");
        // A chain buffer puts a length of three bytes, highest first, before each certificate: a
        // leaf of 450 bytes starts with 00 01 C2.
        chain.push_back(static_cast<char>(leafDer.size() >> 16));
        chain.push_back(static_cast<char>(leafDer.size() >> 8));
        chain.push_back(static_cast<char>(leafDer.size()));
        chain += leafDer;

        X509_STORE_add_cert(store, root);
        X509_STORE_add_crl(store, rootCrl);
        X509_STORE_add_crl(store, interCrl);
        // CRL_CHECK alone looks only at the leaf. With CRL_CHECK_ALL the intermediate is checked
        // against the root's list too, so both lists are used.
        X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        // The stack takes no reference of its own; inter stays valid because this object holds it.
        sk_X509_push(untrusted, inter);
    }

    static void addCert(ZEPDBDataStore& db, X509* x, const char* label, bool trusted) {
        const std::string d = der(x, i2d_X509);
        ZEPASNUTF8String l(0);
        ZEPASNUtility::setUTF8String(l, label);
        ZEPCertItem item(ZEPBuffer(d.data(), d.size()), l);
        item.setTrusted(trusted);
        // Here a result of zero means failure, the reverse of the ZEPKM calls above.
        require(db.insertItem(item) != 0, "insert");
    }
    static void addCrl(ZEPDBDataStore& db, X509_CRL* c, const char* label) {
        const std::string d = der(c, i2d_X509_CRL);
        ZEPASNCRLRecord record(0);
        record.version.set_value(0L);
        record.label.visibleString.set_value_C(label);
        record.label.select(1);
        ZEPASNUtility::setDEREncoding(d.data(), d.size(), record.crl);
        db.getDBManager()->addCRLRecord(record);
    }

    int ours() const {
        unsigned char valid = 0;
        return KMQAX_ValidateCertChain(handle, reinterpret_cast<const unsigned char*>(chain.data()),
                                       static_cast<long>(chain.size()), &valid);
    }
    int openssl() const {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(leafDer.data());
        // Decoded anew in each round because ours also receives the leaf as DER. The call advances
        // p, which is why p is local.
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(leafDer.size()));
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, x, untrusted);
        const int ok = X509_verify_cert(ctx);
        // The context only borrows the leaf, so it is freed before it.
        X509_STORE_CTX_free(ctx);
        X509_free(x);
        // X509_verify_cert returns 1 for a valid chain; turned into 0 here so that measure() can
        // test both sides alike.
        return ok == 1 ? 0 : 1;
    }
};

Bench& bench() {
    static Bench* b = new Bench();
    return *b;
}

std::map<std::string, double>& g_us = benchsupport::rows();

template <class F>
void measure(benchmark::State& state, const char* row, F&& once) {
    // This untimed call also does the one-time work, such as building the validation manager, so
    // it does not weigh on the measured rounds.
    require(once() == 0, row);  // both accept the chain before anything is timed
    benchsupport::measure(state, row, once);
}

void BM_Ours(benchmark::State& state) { measure(state, "ours", [] { return bench().ours(); }); }
void BM_OpenSSL(benchmark::State& state) { measure(state, "openssl", [] { return bench().openssl(); }); }
BENCHMARK(BM_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSSL)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (benchsupport::run(argc, argv, [] { bench(); }) != 0) return 1;
    // A filter on the command line can leave out a row. Looking it up with [] would then add a
    // zero and spoil the ratio, so both are checked first.
    if (g_us.count("ours") && g_us.count("openssl")) {
        // For example, 45 us against 50 us is 0.90x and meets the target.
        const double ratio = g_us["ours"] / g_us["openssl"];
        std::printf("\nchain validation (root, intermediate, leaf; EC P-256; both lists checked):\n");
        std::printf("  ours %.1f us, OpenSSL X509_verify_cert %.1f us: ratio %.2fx (target <= 1.0x: %s)\n",
                    g_us["ours"], g_us["openssl"], ratio, ratio <= 1.0 ? "met" : "NOT met");
    }
    return 0;
}
