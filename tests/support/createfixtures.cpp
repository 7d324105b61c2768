/*
 * Provides folder snapshots, a temporary file-size limit, certificates with a chosen validity, the
 * default CA rows and a low iteration count for new key databases. withFileSizeLimit and
 * QuickKeyDbs change state of the whole process for a limited time, while the other functions
 * return plain values. trustCAManifest joins each manifest row it keeps with the PEM file named
 * after its set and row. OpenSSL objects sit in unique_ptr, so an exception releases them.
 */
#include "createfixtures.h"

#include <dirent.h>
#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "kmcreate.h"
#include "testsupport.h"

namespace zepkmtest {

// The map sorts by name, so two snapshots compare equal whatever order readdir returns the entries
// in.
std::map<std::string, std::string> snapshotFolder(const std::string& folder) {
    std::map<std::string, std::string> out;
    struct CloseDir {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(opendir(folder.c_str()));
    if (!dir) throw std::runtime_error("cannot list " + folder);
    while (dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const std::string path = folder + "/" + name;
        // lstat looks at a link itself, not its target. An entry that vanishes after readdir
        // listed it is left out.
        if (lstat(path.c_str(), &st) != 0) continue;
        out[name] = S_ISDIR(st.st_mode) ? std::string("<folder>") : readFile(path);
    }
    return out;
}

void withFileSizeLimit(unsigned long bytes, const std::function<void()>& body) {
    // By default SIGXFSZ ends the process; when it is ignored, the write fails with EFBIG instead.
    // The signal stays ignored after the function returns.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    if (getrlimit(RLIMIT_FSIZE, &old) != 0) throw std::runtime_error("getrlimit failed");
    struct rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // may raise the soft one again.
    limited.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) throw std::runtime_error("setrlimit failed");
    try {
        body();
    } catch (...) {
        // Restored before the exception travels on, so that whoever handles it can write files
        // normally.
        setrlimit(RLIMIT_FSIZE, &old);
        throw;
    }
    setrlimit(RLIMIT_FSIZE, &old);
}

// Both offsets count from now and may be negative: -7200 and -3600 give a certificate that expired
// an hour ago.
ZEPBuffer certificateValidFor(const std::string& commonName, long notBefore, long notAfter) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("key or certificate not made");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // The issuer is a copy of the subject name, so the common name has to be added first. Signing
    // comes last because it covers all the fields set here.
    X509_set_issuer_name(cert.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    X509_set_pubkey(cert.get(), key.get());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("signing failed");
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    if (length <= 0) throw std::runtime_error("encoding failed");
    ZEPBuffer out(der, size_t(length));
    OPENSSL_free(der);
    return out;
}

namespace {

// Certificate times are in UTC, so timegm converts them; mktime would apply the local time zone.
time_t timeOf(const ASN1_TIME* t) {
    struct tm parts;
    std::memset(&parts, 0, sizeof parts);
    if (!ASN1_TIME_to_tm(t, &parts)) throw std::runtime_error("bad certificate time");
    return timegm(&parts);
}

}  // namespace

std::vector<TrustCARow> trustCAManifest(int set) {
    const std::string folder = std::string(ZEPKM_TEST_SOURCE_DIR) + "/zepkmlib/data/trust-cas";
    std::istringstream lines(readFile(folder + "/MANIFEST.tsv"));
    std::vector<TrustCARow> rows;
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        // Lines with fewer than eight fields or of another set are skipped. getline yields no
        // field after a final tab, so a line that ends right after the seventh field's tab counts
        // as seven.
        if (f.size() < 8 || std::stoi(f[0]) != set) continue;
        // The bar keeps the end of one column and the start of the next from forming "not found"
        // together. Lower case makes the match independent of spelling such as "Not Found".
        std::string marks = f[3] + "|" + f[7];
        for (char& c : marks) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (marks.find("not found") != std::string::npos) continue;

        TrustCARow row;
        row.set = set;
        row.row = std::stoi(f[1]);
        row.label = f[2];
        char pem[64];
        // Set 1, row 5 gives "/set1-row05.pem"; the leading slash joins it to folder.
        std::snprintf(pem, sizeof pem, "/set%d-row%02d.pem", set, row.row);
        const std::string text = readFile(folder + pem);
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                        X509_free);
        if (!cert) throw std::runtime_error(std::string("cannot read ") + pem);
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert.get(), &der);
        row.der.assign(reinterpret_cast<const char*>(der), size_t(length));
        OPENSSL_free(der);
        row.notBefore = timeOf(X509_get0_notBefore(cert.get()));
        row.notAfter = timeOf(X509_get0_notAfter(cert.get()));
        rows.push_back(row);
    }
    return rows;
}

QuickKeyDbs::QuickKeyDbs() { KMQAX_SetCreateIterationCountForTest(2); }
// Sets 0 whatever was in force before, so the lifetimes of two such objects should not overlap.
QuickKeyDbs::~QuickKeyDbs() { KMQAX_SetCreateIterationCountForTest(0); }

std::string passwordOf(size_t length, char seed) {
    std::string out(length, seed);
    // The results run from '!' (33) to 'z' (122), so there are no blanks or zero bytes. For seed
    // 'p' (112), i = 0 gives 784 % 90 = 64, so 33 + 64 = 97, 'a'; i = 1 gives 797 % 90 = 77, so
    // 'n'. The pattern repeats after 90 characters.
    for (size_t i = 0; i < length; ++i) out[i] = char('!' + (size_t(seed) * 7 + i * 13) % 90);
    return out;
}

}  // namespace zepkmtest
