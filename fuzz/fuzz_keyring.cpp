// Fuzz target: legacy keyring files read under the password "fuzz". The
// first byte picks how the rest is taken: even, as a whole file; odd, as the
// records of a keyring whose header, terminator and trailer are made here
// to fit, so that the records are reached. What reads has every certificate
// field split and every revocation-list field decoded; no key is decrypted.
#include <openssl/evp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "kmkeyring.h"
#include "zepasnutility.h"
#include "zepexception.h"
#include "zepkm.h"
#include "zepkmwebdb.h"

namespace {

const char kPassword[] = "fuzz";

std::string md5(const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}

// A header, the records, a terminator and the trailer under the password.
std::string framed(const uint8_t* records, size_t size) {
    std::string header("\x37\x48\x01\x01\x00\x00\x00\x00", 8);
    header += md5(kPassword + header).substr(0, 8);
    std::string file = header + std::string(reinterpret_cast<const char*>(records), size) + std::string(16, '\0');
    return file + md5(kPassword + file);
}

const std::string& scratchFile() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_keyring.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

void examine(const WebDb& db) {
    for (const WebDbRecordList* n = db.records; n; n = n->next) {
        const WebDbRecord& r = *n->record;
        try {
            if (isWebDbFieldPresent(r, WEBDB_CERTIFICATE)) {
                ZEPASNCertificateContainer certificates;
                splitCertificates(certificates, r.length[WEBDB_CERTIFICATE], r.field[WEBDB_CERTIFICATE]);
            }
        } catch (const ZEPException&) {
        }
        try {
            if (isWebDbCRLRecord(r)) {
                ZEPASNCertificateList crl;
                ZEPASNUtility::setDEREncoding(r.field[WEBDB_CRL], r.length[WEBDB_CRL], crl);
            }
        } catch (const ZEPException&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool initialised = ZEPKM_Init() == 0;
    if (!initialised || size == 0) return 0;
    const std::string bytes = (data[0] & 1) ? framed(data + 1, size - 1)
                                            : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    try {
        WebDb db;
        if (readWebDb(scratchFile().c_str(), kPassword, &db) == 0) examine(db);
        else if (db.records) __builtin_trap();  // a failed read keeps nothing
    } catch (const ZEPException&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
