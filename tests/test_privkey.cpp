// Private-key information: round trips under both schemes, keys encrypted
// by OpenSSL and ours decrypted by OpenSSL, wrong passwords and arguments,
// the scheme of each key-store type, the key of a store item, and no
// plaintext key left in freed memory.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kmframe.h"
#include "itemsupport.h"
#include "kmitems.h"
#include "krysupport.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepkryutility_asn.h"

// ---------------------------------------------------------------------------
// Free scan: while armed, every block handed to free (or delete) is searched
// for a needle before it goes, and a block that holds it is counted by who
// frees it: OpenSSL's own code, or anything else (the platform, the library).
// Under a sanitizer it hooks the sanitizer's allocator; otherwise it
// interposes free.

namespace {

// Switches the scan on. The needle and its length are plain variables read by whichever thread
// frees memory, so they are set before this becomes true and changed only after it is false again.
std::atomic<bool> g_scanning{false};
const unsigned char* g_needle = nullptr;
size_t g_needleLength = 0;
std::atomic<int> g_foundOurs{0};
std::atomic<int> g_foundOpenSSL{0};

// Defined further down, once for sanitizer builds and once for plain ones; holdsNeedle() needs it
// before either definition.
size_t blockSize(const void* pointer);

// Tells whether the address lies in a loaded object whose path contains the given part. A null
// address, or one the dynamic loader can't place, gives false.
bool inObject(const void* address, const char* part) {
    Dl_info info;
    return address && ::dladdr(address, &info) && info.dli_fname && std::strstr(info.dli_fname, part);
}

// True when the block holds the needle.
bool holdsNeedle(const volatile void* pointer) {
    // The flag is tested first, so a free outside the armed stretch costs one load and never looks
    // at the block.
    if (!g_scanning.load(std::memory_order_relaxed) || !pointer) return false;
    const void* p = const_cast<const void*>(pointer);
    const size_t n = blockSize(p);
    // The allocator may have given more room than was asked for, and that slack is searched too. A
    // block shorter than the needle is passed over without a search.
    return n >= g_needleLength && ::memmem(p, n, g_needle, g_needleLength);
}

// A caller that can't be placed counts as ours, so an unknown origin makes the test fail rather
// than pass unnoticed.
void count(const void* caller) { (inObject(caller, "libcrypto") ? g_foundOpenSSL : g_foundOurs).fetch_add(1); }

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces a sanitizer through predefined macros, while Clang is asked through __has_feature
// in the branch below. Both lead to the same switch.
#define PRIVKEY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PRIVKEY_SANITIZED 1
#endif
#endif

#ifdef PRIVKEY_SANITIZED
// Entry points of the sanitizer runtime, declared by hand. They exist only in a sanitized program,
// hence the guard around them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer);
extern "C" int __sanitizer_get_ownership(const volatile void* pointer);
namespace {
size_t blockSize(const void* pointer) {
    // Ownership is asked first, so a pointer the sanitizer did not hand out gets size 0, which
    // holdsNeedle() treats as too small to match.
    return __sanitizer_get_ownership(pointer) ? __sanitizer_get_allocated_size(pointer) : 0;
}
bool inSanitizer(const void* address) {
    return inObject(address, "asan") || inObject(address, "tsan") || inObject(address, "ubsan") ||
           inObject(address, "clang_rt");
}
// The installer takes a pair of hooks; allocations are of no interest here, so this one does
// nothing.
void onMalloc(const volatile void*, size_t) {}
// The caller of free is the first frame past the sanitizer's own.
void onFree(const volatile void* pointer) {
    // Walking the stack is slow, so it is done only for a block that really holds the needle.
    if (!holdsNeedle(pointer)) return;
    void* frames[32];
    const int n = ::backtrace(frames, 32);
    // Frame 0 is this hook. The first loop moves to the runtime's frames and the second moves past
    // them: with hook, asan, asan, libcrypto, i goes 1, then 3, and libcrypto is counted. If no
    // runtime frame is found, i reaches n and a null caller is counted.
    int i = 1;
    while (i < n && !inSanitizer(frames[i])) ++i;
    while (i < n && inSanitizer(frames[i])) ++i;
    count(i < n ? frames[i] : nullptr);
}
// Initialised before main, so the hooks are in place before any test runs. The constant exists
// only to give the installation a place to happen.
const int g_hooksInstalled = [] {
    void* warm[1];
    ::backtrace(warm, 1);  // loads the unwinder before any hook runs
    return __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}();
}  // namespace
#else
#include <malloc.h>
// glibc's own release function under its second name. Since free is replaced below, this is how a
// block is still really given back.
extern "C" void __libc_free(void* pointer);
// A free defined in the program takes the place of glibc's for the shared libraries as well, so
// frees made inside libcrypto arrive here too.
extern "C" void free(void* pointer) noexcept {
    // The search has to come before the release, because afterwards the contents may be
    // overwritten or reused. The return address tells whose code made the call.
    if (holdsNeedle(pointer)) count(__builtin_return_address(0));
    __libc_free(pointer);
}
namespace {
size_t blockSize(const void* pointer) { return ::malloc_usable_size(const_cast<void*>(pointer)); }
}  // namespace
#endif

namespace {

// Registered during static initialisation, so gtest sets it up before the first test and tears it
// down after the last. gtest owns the object.
testing::Environment* const g_library = testing::AddGlobalTestEnvironment(new zepkmtest::InitializedLibrary);

constexpr char kPassword[] = "Pass phrase 1";
// The encryption schemes by OID: PBES2, from PKCS #5, is what the current call writes; the SHA-1
// and triple-DES scheme, from PKCS #12, is what the deprecated call writes.
constexpr char kPBES2[] = "1.2.840.113549.1.5.13";
constexpr char kSHA1TripleDES[] = "1.2.840.113549.1.12.1.3";

using EPKIPtr = std::unique_ptr<ZEPKM_EPKIItem, decltype(&ZEPKM_FreeEPKIItem)>;
using PrivKeyPtr = std::unique_ptr<ZEPKM_PrivKeyInfoItem, decltype(&ZEPKM_FreePrivKeyInfoItem)>;

using zepkmtest::bytesOf;
// Joins the imported overloads, which take a pointer and a length, so records and buffers can be
// compared in the same form.
std::string bytesOf(const ZEPBuffer& b) { return b.toString(); }

const unsigned char* bytePointer(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
std::string hex(const std::string& s) { return krytest::hex(bytePointer(s), s.size()); }

struct Key {
    const char* name;
    // A function rather than a key, so building the table during start-up does not yet make or
    // load any key pair.
    const ZEPKRYKeyPair& (*pair)();
    const char* oid;
    bool openssl;  // OpenSSL 3.0 reads the key type
};
// The order matters: tests below pick RSA as kKeys[0], EC as kKeys[1] and ML-DSA as kKeys[3]. A
// new key belongs at the end.
const Key kKeys[] = {
    {"RSA-2048", krytest::rsa2048, "1.2.840.113549.1.1.1", true},
    {"EC P-256", krytest::ecP256, "1.2.840.10045.2.1", true},
    {"DSA-2048", krytest::dsa2048, "1.2.840.10040.4.1", true},
    {"ML-DSA-65", krytest::mldsa65, "2.16.840.1.101.3.4.3.18", false},
};

std::string pkcs8Of(const Key& key) { return bytesOf(key.pair().getPrivateKey().getPrivateKeyInfo()); }

// Encrypts with the fixed password. Without rc, success is expected here; with rc, the caller
// judges the code. The item starts as null, so a call that sets nothing yields an empty pointer.
EPKIPtr encrypt(const std::string& pkcs8, bool deprecated, int* rc = nullptr) {
    ZEPKM_EPKIItem* item = nullptr;
    const int r = deprecated ? ZEPKM_GetEPKIItemFromPrivateKeyDeprecated(bytePointer(pkcs8),
                                                                         static_cast<uint32_t>(pkcs8.size()),
                                                                         kPassword, &item)
                             : ZEPKM_GetEPKIItemFromPrivateKey(bytePointer(pkcs8), static_cast<uint32_t>(pkcs8.size()),
                                                               kPassword, &item);
    if (rc) *rc = r;
    else EXPECT_EQ(r, 0);
    return EPKIPtr(item, ZEPKM_FreeEPKIItem);
}

// Follows the same convention as encrypt(): a caller that expects failure passes rc, otherwise a
// nonzero code fails the test on the spot.
PrivKeyPtr decrypt(const ZEPKM_EPKIItem& item, const char* password = kPassword, int* rc = nullptr) {
    ZEPKM_PrivKeyInfoItem* out = nullptr;
    const int r = ZEPKM_GetPrivKeyInfoItemFromEPKIItem(&item, password, &out);
    if (rc) *rc = r;
    else EXPECT_EQ(r, 0);
    return PrivKeyPtr(out, ZEPKM_FreePrivKeyInfoItem);
}

// A caller's record of an encrypted key: derEpki only.
struct CallerEPKI {
    // The item points into this string, so the string must stay unchanged while the item is in
    // use. The item owns nothing and must not be passed to ZEPKM_FreeEPKIItem.
    std::string der;
    ZEPKM_EPKIItem item{};
    explicit CallerEPKI(std::string bytes) : der(std::move(bytes)) {
        item.derEpki = reinterpret_cast<unsigned char*>(der.data());
        item.derEpkiLen = static_cast<uint32_t>(der.size());
    }
};

// The privateKey OCTET STRING of a DER PrivateKeyInfo, as OpenSSL reads it.
std::string opensslPrivateKeyOctets(const std::string& pkcs8) {
    // d2i functions move the pointer they are given past what they read, so a local one is used.
    const unsigned char* p = bytePointer(pkcs8);
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size()));
    EXPECT_NE(info, nullptr);
    if (!info) return "";
    const unsigned char* key = nullptr;
    int length = 0;
    PKCS8_pkey_get0(nullptr, &key, &length, nullptr, info);
    // PKCS8_pkey_get0 lends a pointer into info, so the octets are copied out before info is
    // freed.
    std::string out(reinterpret_cast<const char*>(key), static_cast<size_t>(length));
    PKCS8_PRIV_KEY_INFO_free(info);
    return out;
}

// Checks a decrypted record against the DER it must hold.
void expectPrivateKeyRecord(const ZEPKM_PrivKeyInfoItem& item, const std::string& pkcs8, const Key& key) {
    // The fields are checked from the outside in: the whole DER first, then the parts that must be
    // found in it. A failed ASSERT leaves only this helper, and the calling test goes on.
    EXPECT_EQ(bytesOf(item.derPrivKeyInfo, item.derPrivKeyInfoLen), pkcs8);
    EXPECT_EQ(item.infoType, 1);
    // PKCS #8 counts versions from zero, so 0 is the first version, a key without a public key
    // attached.
    EXPECT_EQ(item.version, 0u);
    EXPECT_EQ(item.keySize, key.pair().getPrivateKey().getSizeInBits());
    ASSERT_NE(item.algOid, nullptr);
    ASSERT_NE(item.algName, nullptr);
    EXPECT_STREQ(item.algOid, key.oid);
    // 30 is the DER tag of a SEQUENCE, so algId must be the complete AlgorithmIdentifier and, by
    // the next check, appear unchanged in the key.
    EXPECT_EQ(hex(bytesOf(item.algId, item.algIdLen)).substr(0, 2), "30");
    EXPECT_NE(pkcs8.find(bytesOf(item.algId, item.algIdLen)), std::string::npos);
    // The OCTET STRING whole: tag 04, length, contents.
    const std::string octets = bytesOf(item.privateKey, item.privateKeyLen);
    const std::string contents = opensslPrivateKeyOctets(pkcs8);
    // The element is longer than its contents by a tag and a length of one or more bytes.
    // Comparing the tail avoids parsing that length: 34 octets around 32 of contents are compared
    // from offset 2.
    ASSERT_GT(octets.size(), contents.size());
    EXPECT_EQ(octets[0], '\x04');
    EXPECT_EQ(octets.substr(octets.size() - contents.size()), contents);
    EXPECT_EQ(item.extra, nullptr);
    EXPECT_EQ(item.reserved, 0u);
}

// Keys of the round trips written and encrypted by the openssl command line,
// made once per test program.
struct OpenSSLKeys {
    // Owns the generated files, so it has to live as long as encrypted() may be called.
    zepkmtest::TempDir dir;
    OpenSSLKeys() {
        for (const Key& key : kKeys) {
            // The command line can't be relied on for this key type, so no files are made for it;
            // callers of encrypted() must skip such keys too.
            if (!key.openssl) continue;
            const std::string base = dir.file(key.name);
            zepkmtest::writeFile(base + ".der", pkcs8Of(key));
            // Key names and the password contain spaces, so both are quoted for the shell. The
            // string ends inside an open quote, which each command below closes after adding its
            // own suffix.
            const std::string in = "openssl pkcs8 -topk8 -inform DER -in '" + base + ".der' -passout pass:'" +
                                   kPassword + "' -outform DER -out '" + base;
            if (zepkmtest::run(in + ".v2.der' -v2 aes-256-cbc") != 0 ||
                zepkmtest::run(in + ".v1.der' -v1 PBE-SHA1-3DES") != 0)
                throw std::runtime_error("openssl pkcs8 failed");
        }
    }
    std::string encrypted(const Key& key, const char* scheme) const {
        return zepkmtest::readFile(dir.file(std::string(key.name) + "." + scheme + ".der"));
    }
};
const OpenSSLKeys& opensslKeys() {
    // Built on first use, so a run that filters out these tests never starts the command line. If
    // the constructor throws, nothing is kept and the next call tries again.
    static const OpenSSLKeys keys;
    return keys;
}

// What "openssl pkcs8" decrypts from a DER EncryptedPrivateKeyInfo: the
// PrivateKeyInfo DER, or "" when it refuses.
std::string opensslDecrypt(const std::string& epki, const char* password) {
    zepkmtest::TempDir dir;
    zepkmtest::writeFile(dir.file("in.der"), epki);
    int status = -1;
    // Without -nocrypt or -topk8, the command reads an encrypted key and writes it decrypted as
    // PEM. Its complaints are dropped because a refusal is an expected outcome, seen through the
    // status.
    const std::string pem = zepkmtest::capture("openssl pkcs8 -inform DER -in '" + dir.file("in.der") +
                                                   "' -passin pass:'" + password + "' 2>/dev/null",
                                               &status);
    if (status != 0) return "";
    // The BIO reads pem in place rather than copying it, so pem must outlive it.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    PKCS8_PRIV_KEY_INFO* info = PEM_read_bio_PKCS8_PRIV_KEY_INFO(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!info) return "";
    unsigned char* p = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &p);
    std::string out(reinterpret_cast<const char*>(p), static_cast<size_t>(n > 0 ? n : 0));
    // The encoding is a plaintext key, so it is overwritten before it is freed. A failed encoding
    // gives a negative n, which is turned into length 0 here and in the copy above.
    OPENSSL_clear_free(p, static_cast<size_t>(n > 0 ? n : 0));
    PKCS8_PRIV_KEY_INFO_free(info);
    return out;
}

// The DER of an EncryptedPrivateKeyInfo's AlgorithmIdentifier and of its
// parameters, as OpenSSL reads them.
struct OpenSSLAlgorithm {
    std::string algorithm;
    std::string parameters;
};
OpenSSLAlgorithm opensslAlgorithm(const std::string& epki) {
    OpenSSLAlgorithm out;
    const unsigned char* p = bytePointer(epki);
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(epki.size()));
    EXPECT_NE(sig, nullptr);
    if (!sig) return out;
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(sig, &algorithm, nullptr);
    // Copies an encoding that OpenSSL allocated and frees it, treating a negative length as empty.
    auto take = [](unsigned char* der, int n) {
        std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(n > 0 ? n : 0));
        OPENSSL_free(der);
        return bytes;
    };
    unsigned char* der = nullptr;
    int n = i2d_X509_ALGOR(algorithm, &der);
    out.algorithm = take(der, n);
    const void* parameter = nullptr;
    int type = 0;
    X509_ALGOR_get0(nullptr, &type, &parameter, algorithm);
    // X509_ALGOR_get0 only lends the parameter. It is copied into a value of its own, which can be
    // encoded alone and freed without touching sig.
    ASN1_TYPE* any = ASN1_TYPE_new();
    ASN1_TYPE_set1(any, type, parameter);
    // Null makes i2d allocate a new block. Left as it was, der would point at the block take() has
    // just freed, and the encoding would be written there.
    der = nullptr;
    n = i2d_ASN1_TYPE(any, &der);
    out.parameters = take(der, n);
    ASN1_TYPE_free(any);
    X509_SIG_free(sig);
    return out;
}

}  // namespace

// ---- round trips --------------------------------------------------------------------------

TEST(PrivateKeyInfo, RoundTripUnderBothSchemes) {
    const struct {
        bool deprecated;
        const char* oid;
        const char* name;
    } schemes[] = {{false, kPBES2, "pbes2"}, {true, kSHA1TripleDES, "pbeWithSHAAnd3-KeyTripleDES-CBC"}};
    for (const Key& key : kKeys) {
        const std::string pkcs8 = pkcs8Of(key);
        for (const auto& scheme : schemes) {
            SCOPED_TRACE(std::string(key.name) + (scheme.deprecated ? " older scheme" : " current scheme"));
            EPKIPtr epki = encrypt(pkcs8, scheme.deprecated);
            ASSERT_NE(epki, nullptr);
            EXPECT_STREQ(epki->algOid, scheme.oid);
            EXPECT_STREQ(epki->algName, scheme.name);
            const std::string der = bytesOf(epki->derEpki, epki->derEpkiLen);
            // OpenSSL parses the same DER independently, so the record's algorithm fields are
            // compared with a second reader's view and not with the library's own.
            const OpenSSLAlgorithm theirs = opensslAlgorithm(der);
            EXPECT_EQ(hex(bytesOf(epki->algId, epki->algIdLen)), hex(theirs.algorithm));
            EXPECT_EQ(hex(bytesOf(epki->algParams, epki->algParamsLen)), hex(theirs.parameters));

            // Each ciphertext is opened twice, by the library and, where OpenSSL knows the key
            // type, by the command line. If the latter refuses, its empty string can't equal the
            // key.
            PrivKeyPtr plain = decrypt(*epki);
            ASSERT_NE(plain, nullptr);
            expectPrivateKeyRecord(*plain, pkcs8, key);
            if (key.openssl) {
                EXPECT_EQ(hex(opensslDecrypt(der, kPassword)), hex(pkcs8));
            }
        }
    }
}

TEST(PrivateKeyInfo, KeysEncryptedByOpenSSLDecryptHere) {
    for (const Key& key : kKeys) {
        if (!key.openssl) continue;
        for (const char* scheme : {"v2", "v1"}) {
            SCOPED_TRACE(std::string(key.name) + " " + scheme);
            const std::string der = opensslKeys().encrypted(key, scheme);
            // The record of the encrypted key keeps its DER exactly.
            ZEPASNEncryptedPrivateKeyInfo decoded(0);
            // Decodes into the library's own model first, so the record is built from a parsed
            // structure and must still give back the bytes OpenSSL wrote.
            ZEPASNUtility::setDEREncoding(der.data(), der.size(), decoded);
            EPKIPtr record(KMQAX_GetEPKIItemFromAsnEPKI(decoded), ZEPKM_FreeEPKIItem);
            EXPECT_EQ(bytesOf(record->derEpki, record->derEpkiLen), der);
            EXPECT_STREQ(record->algOid, std::string(scheme) == "v2" ? kPBES2 : kSHA1TripleDES);
            EXPECT_EQ(hex(bytesOf(record->algParams, record->algParamsLen)), hex(opensslAlgorithm(der).parameters));

            // Only the DER is filled in, so this shows that decryption needs none of the record's
            // other fields.
            CallerEPKI caller(der);
            PrivKeyPtr plain = decrypt(caller.item);
            ASSERT_NE(plain, nullptr);
            expectPrivateKeyRecord(*plain, pkcs8Of(key), key);
        }
    }
}

// ---- failures ---------------------------------------------------------------------------------

TEST(PrivateKeyInfo, AWrongPasswordGivesACodeAndNoRecord) {
    const std::string pkcs8 = pkcs8Of(kKeys[0]);
    EPKIPtr current = encrypt(pkcs8, false);
    EPKIPtr older = encrypt(pkcs8, true);
    CallerEPKI v2(opensslKeys().encrypted(kKeys[0], "v2"));
    CallerEPKI v1(opensslKeys().encrypted(kKeys[0], "v1"));
    // A well-formed SEQUENCE holding just the integer 0, so decoding fails on the structure and
    // not on a broken length. The explicit 5 keeps the final zero byte.
    CallerEPKI damaged(std::string("\x30\x03\x02\x01\x00", 5));
    const struct {
        const char* name;
        const ZEPKM_EPKIItem* item;
        const char* password;
    } cases[] = {
        {"current scheme", current.get(), "wrong"},   {"older scheme", older.get(), "wrong"},
        {"OpenSSL -v2", &v2.item, "wrong"},            {"OpenSSL -v1", &v1.item, ""},
        {"not an encrypted key", &damaged.item, kPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The out pointer starts at a real object, so finding null afterwards proves that the
        // failing call cleared it.
        ZEPKM_PrivKeyInfoItem sentinel{};
        ZEPKM_PrivKeyInfoItem* out = &sentinel;
        EXPECT_NE(ZEPKM_GetPrivKeyInfoItemFromEPKIItem(c.item, c.password, &out), 0);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(PrivateKeyInfo, MissingArgumentsGive66AndLeaveTheOutPointer) {
    const std::string pkcs8 = pkcs8Of(kKeys[1]);
    const unsigned char* data = bytePointer(pkcs8);
    const auto length = static_cast<uint32_t>(pkcs8.size());
    ZEPKM_EPKIItem epkiSentinel{};
    for (auto encryptFn : {ZEPKM_GetEPKIItemFromPrivateKey, ZEPKM_GetEPKIItemFromPrivateKeyDeprecated}) {
        // Set again for each function, because the last check of a round leaves it null.
        ZEPKM_EPKIItem* out = &epkiSentinel;
        EXPECT_EQ(encryptFn(nullptr, length, kPassword, &out), ZEPKM_ERR_NULL_PARAMETER);
        EXPECT_EQ(encryptFn(data, 0, kPassword, &out), ZEPKM_ERR_NULL_PARAMETER);
        EXPECT_EQ(encryptFn(data, length, nullptr, &out), ZEPKM_ERR_NULL_PARAMETER);
        // Three refused calls have come before, and the pointer still holds its first value: a
        // missing argument is noticed before the out pointer is touched.
        EXPECT_EQ(out, &epkiSentinel);
        EXPECT_EQ(encryptFn(data, length, kPassword, nullptr), ZEPKM_ERR_NULL_PARAMETER);
        // Bytes that are no PrivateKeyInfo: a code, and the out pointer cleared.
        EXPECT_NE(encryptFn(data, length - 1, kPassword, &out), 0);
        EXPECT_EQ(out, nullptr);
    }
    EPKIPtr epki = encrypt(pkcs8, false);
    ZEPKM_PrivKeyInfoItem sentinel{};
    // Decryption keeps the same rule: a null item or password leaves this pointer alone, and a
    // null out pointer is refused as well.
    ZEPKM_PrivKeyInfoItem* out = &sentinel;
    EXPECT_EQ(ZEPKM_GetPrivKeyInfoItemFromEPKIItem(nullptr, kPassword, &out), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_GetPrivKeyInfoItemFromEPKIItem(epki.get(), nullptr, &out), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(ZEPKM_GetPrivKeyInfoItemFromEPKIItem(epki.get(), kPassword, nullptr), ZEPKM_ERR_NULL_PARAMETER);
}

// ---- schemes by key-store type -------------------------------------------------------------------

TEST(PrivateKeyInfo, SchemeOfEachKeyStoreType) {
    const std::string pkcs8 = pkcs8Of(kKeys[1]);
    ZEPASNPrivateKeyInfo info(ZEPASN_SECURITY_SENSITIVE);
    ZEPASNUtility::setDEREncoding(pkcs8.data(), pkcs8.size(), info);
    const ZEPBuffer password = ZEPKRYUtility::getPasswordAsBuffer(kPassword, 0);
    // Types 7, 8 and 9 get PBES2 and all the others listed get the older scheme. The rows 6 and 10
    // pin both edges of that range; negative and extreme values must fall back and not fail.
    const struct {
        int32_t type;
        const char* oid;
    } cases[] = {
        {INT32_MIN, kSHA1TripleDES}, {-1, kSHA1TripleDES}, {0, kSHA1TripleDES}, {1, kSHA1TripleDES},
        {5, kSHA1TripleDES},         {6, kSHA1TripleDES},  {7, kPBES2},         {8, kPBES2},
        {9, kPBES2},                 {10, kSHA1TripleDES}, {INT32_MAX, kSHA1TripleDES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ZEPASNEncryptedPrivateKeyInfo encrypted(0);
        KMQAX_GetEncryptedPrivateKeyInfo(info, password, encrypted, c.type);
        EPKIPtr record(KMQAX_GetEPKIItemFromAsnEPKI(encrypted), ZEPKM_FreeEPKIItem);
        EXPECT_STREQ(record->algOid, c.oid);
        ZEPASNPrivateKeyInfo back(ZEPASN_SECURITY_SENSITIVE);
        // No type is passed for decryption: the scheme is read from the encrypted structure
        // itself, so a key opens whatever store type it was written for.
        KMQAX_GetPrivateKeyInfo(encrypted, password, back);
        EXPECT_EQ(ZEPASNUtility::getDEREncoding(back).toString(), pkcs8);
    }
}

// ---- the key of a store item -----------------------------------------------------------------------

TEST(PrivateKeyInfo, PrivateKeyOfAStoreItem) {
    const zepkmtest::TestIdentity identity = zepkmtest::makeIdentity("Key Owner");
    const ZEPCertItem certificate = zepkmtest::certItem(identity, "cert");
    const ZEPKeyItem keyAlone(identity.privateKey, zepkmtest::TestLabel("key"));
    const struct {
        const char* name;
        // A reference, so each row keeps its own derived item type in one table.
        const ZEPStoreItem& item;
        bool gives;
    } cases[] = {
        {"key and certificate", zepkmtest::keyCertItem(identity, "keycert"), true},
        {"request with its key", zepkmtest::requestItem(identity, "request"), true},
        {"certificate alone", certificate, false},
        {"key alone", keyAlone, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZEPKRYKey key;
        // The code is 0 for every item here. An item that yields no key is recognised by the key
        // staying empty, and that includes a key stored without certificate or request.
        EXPECT_EQ(KMQAX_getPrivateKRYKeyFromStoreItem(key, c.item), 0);
        if (!c.gives) {
            EXPECT_TRUE(key.isEmpty());
            continue;
        }
        ASSERT_TRUE(key.isPrivate());
        EXPECT_EQ(bytesOf(key.getPrivateKeyInfo()), bytesOf(identity.privateKey.getPrivateKeyInfo()));
    }
}

// ---- no plaintext key in freed memory ---------------------------------------------------------------

// Encrypting, decrypting and releasing the records: neither the library nor
// the platform frees a block that still holds a piece of the private key.
TEST(PrivateKeyWiping, NoFreedBlockHoldsTheKey) {
    // One key type that OpenSSL reads and one that it doesn't, so both ways through the library
    // are scanned.
    for (const Key& key : {kKeys[0], kKeys[3]}) {
        SCOPED_TRACE(key.name);
        // Fetched before the scan is armed and released after it is disarmed, so neither making
        // the key pair nor freeing this copy is counted.
        const ZEPBuffer pkcs8 = key.pair().getPrivateKey().getPrivateKeyInfo();
        // 32 bytes from the middle of the secret part.
        const size_t at = pkcs8.size() / 2;
        // g_needle points into this buffer, which therefore has to outlive the armed stretch. The
        // encoding must be at least 64 bytes long for 32 bytes to fit after its middle.
        ZEPBuffer needle(pkcs8.data() + at, 32);
        g_needle = needle.data();
        g_needleLength = needle.size();
        g_foundOurs = 0;
        g_foundOpenSSL = 0;

        // From here until the flag is cleared there are no gtest checks; the outcomes are kept in
        // rc and same and judged later, so the scan covers the library calls and little else.
        g_scanning = true;
        ZEPKM_EPKIItem* epki = nullptr;
        ZEPKM_PrivKeyInfoItem* plain = nullptr;
        int rc = ZEPKM_GetEPKIItemFromPrivateKey(pkcs8.data(), static_cast<uint32_t>(pkcs8.size()), kPassword, &epki);
        if (rc == 0) rc = ZEPKM_GetPrivKeyInfoItemFromEPKIItem(epki, kPassword, &plain);
        // Worked out before the records are released, since plain is gone afterwards.
        const bool same = plain && plain->derPrivKeyInfoLen == pkcs8.size() &&
                          std::memcmp(plain->derPrivKeyInfo, pkcs8.data(), pkcs8.size()) == 0;
        // Released while the scan is still on, because the block holding the decrypted key is the
        // very one whose wiping matters most.
        ZEPKM_FreePrivKeyInfoItem(plain);
        ZEPKM_FreeEPKIItem(epki);
        g_scanning = false;

        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(same);
        EXPECT_EQ(g_foundOurs.load(), 0);
        // OpenSSL 3.0's key decoder (EVP_PKCS82PKEY_ex, reached when the key
        // size is read) frees its own copies of an RSA key unwiped; that is
        // OpenSSL's, beyond what the library hands to free.
        if (g_foundOpenSSL.load() != 0)
            std::printf("note: %d blocks freed unwiped by OpenSSL itself\n", g_foundOpenSSL.load());
    }
    // The buffer it pointed into ended with the last round of the loop, so the pointer is not left
    // dangling.
    g_needle = nullptr;
    g_needleLength = 0;
}

// ---- version 2 keys (OneAsymmetricKey, RFC 5958) ----------------------------------------------

namespace {

// A DER element of a tag and contents, with the minimal length.
std::string element(unsigned char tag, const std::string& contents) {
    // Lengths below 128 take one byte, and longer ones a count byte first: 5 gives 05, 200 gives
    // 81 C8 and 300 gives 82 01 2C. Contents must stay below 65536 bytes, as two length bytes are
    // the most written here.
    std::string out(1, static_cast<char>(tag));
    const size_t n = contents.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += '\x81';
        out += static_cast<char>(n);
    } else {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    }
    return out + contents;
}

// A P-256 key made by the openssl command line: its PKCS #8 (version 0) and
// its public point, uncompressed.
struct OpenSSLEcKey {
    std::string pkcs8;
    std::string point;
};
OpenSSLEcKey opensslEcKey() {
    zepkmtest::TempDir dir;
    const std::string pem = dir.file("key.pem"), key = dir.file("key.der"), pub = dir.file("pub.der");
    // The commands are chained with &&, so one status covers all three and a failure stops the
    // rest.
    EXPECT_EQ(zepkmtest::run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + pem +
                             "' && openssl pkcs8 -topk8 -nocrypt -in '" + pem + "' -outform DER -out '" + key +
                             "' && openssl pkey -in '" + pem + "' -pubout -outform DER -out '" + pub + "'"),
              0);
    const std::string spki = zepkmtest::readFile(pub);
    // A P-256 public key file ends with its point: 04, then 32 bytes of X and 32 of Y, 65 in all.
    // A file too short to hold one gives an empty point, which the round-trip test checks for.
    return {zepkmtest::readFile(key), spki.size() > 65 ? spki.substr(spki.size() - 65) : ""};
}

// The key as version 2 with publicKey [1] holding the given point: version
// 1, the algorithm and private key as openssl wrote them, then the point.
std::string version2(const std::string& pkcs8, const std::string& point) {
    // Length of the outer tag and length field. With 30 81 87 the high bit of the second byte is
    // set and its low bits say one more byte follows, so 3; in the short form it is 2.
    const size_t header = (static_cast<unsigned char>(pkcs8[1]) & 0x80) ? 2 + (pkcs8[1] & 0x7F) : 2;
    const std::string contents = pkcs8.substr(header);
    // The version must be the integer 0, encoded in exactly three bytes, because the next
    // statement cuts off three bytes and puts the integer 1 in their place.
    EXPECT_EQ(hex(contents.substr(0, 3)), "020100");
    // 0x81 is the context tag [1] in place of the BIT STRING tag. The zero byte before the point
    // is the BIT STRING's count of unused bits.
    return element(0x30, std::string("\x02\x01\x01", 3) + contents.substr(3) + element(0x81, '\0' + point));
}

std::string compressed(const std::string& point) {
    // The compressed form is 02 for an even Y or 03 for an odd one, followed by X. The last byte
    // of the 65 decides, and the result is 33 bytes long.
    return static_cast<char>(0x02 | (point[64] & 1)) + point.substr(1, 32);
}

}  // namespace

// The public key added to an openssl-made key is read, kept and written
// back: the record of the decrypted key holds the version 2 DER byte for
// byte, under both schemes, with the point in either form.
TEST(PrivateKeyInfoVersion2, AnOpenSSLKeyWithItsPublicKeyRoundTripsByteForByte) {
    const OpenSSLEcKey key = opensslEcKey();
    // compressed() reads byte 64 of the point, so a key that could not be made must stop the test
    // here.
    ASSERT_EQ(key.point.size(), 65u);
    for (const std::string& point : {key.point, compressed(key.point)}) {
        const std::string v2 = version2(key.pkcs8, point);
        SCOPED_TRACE(hex(v2));
        ZEPASNPrivateKeyInfo model(0);
        ZEPASNUtility::setDEREncoding(v2.data(), v2.size(), model);
        ASSERT_TRUE(model.publicKey.is_present());
        const unsigned char* bits = nullptr;
        size_t count = 0;
        ASSERT_EQ(model.publicKey.value.get_value(bits, count), 0);
        // The length comes back in bits: 520 for the 65-byte point and 264 for the compressed one.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bits), count / 8), point);
        model.normalize();
        EXPECT_EQ(hex(bytesOf(ZEPASNUtility::getDEREncoding(model))), hex(v2));

        for (bool deprecated : {false, true}) {
            EPKIPtr epki = encrypt(v2, deprecated);
            ASSERT_NE(epki, nullptr);
            PrivKeyPtr plain = decrypt(*epki);
            ASSERT_NE(plain, nullptr);
            EXPECT_EQ(hex(bytesOf(plain->derPrivKeyInfo, plain->derPrivKeyInfoLen)), hex(v2));
            // Version 2 is stored as the integer 1. The key size stays that of the curve, whatever
            // form the added point has.
            EXPECT_EQ(plain->version, 1u);
            EXPECT_EQ(plain->keySize, 256u);
            EXPECT_STREQ(plain->algOid, "1.2.840.10045.2.1");
        }
    }
}

// A version 2 key whose public key is another key's is refused with 62, on
// encryption and when a stored one is decrypted; no record is left.
TEST(PrivateKeyInfoVersion2, AnotherKeysPublicKeyIsRefusedWith62) {
    const OpenSSLEcKey key = opensslEcKey(), other = opensslEcKey();
    // Both points lie on the same curve and are properly encoded, so nothing but a comparison with
    // the private key can tell that this one is foreign.
    const std::string foreign = version2(key.pkcs8, other.point);
    int rc = 0;
    EPKIPtr refused = encrypt(foreign, false, &rc);
    EXPECT_EQ(rc, ZEPKM_ERR_VALIDATION_KEY_PAIR);
    EXPECT_EQ(refused, nullptr);

    // encrypt() refuses such a key, so the stored form is made one level lower. The password is
    // the right one, which leaves the pair check as the reason for the code expected below.
    const ZEPBuffer encrypted = ZEPKRYUtility::getEncryptedPrivateKeyInfo(
        ZEPKRY_PBE_PBES2_AES256_CBC, foreign.data(), foreign.size(), ZEPKRYUtility::getPasswordAsBuffer(kPassword, 0),
        krytest::factory());
    CallerEPKI stored(bytesOf(encrypted));
    PrivKeyPtr plain = decrypt(stored.item, kPassword, &rc);
    EXPECT_EQ(rc, ZEPKM_ERR_VALIDATION_KEY_PAIR);
    EXPECT_EQ(plain, nullptr);
}

// ---- exports -------------------------------------------------------------------------------------

TEST(PrivateKeyInfo, TraceNamesOfTheExports) {
    zepkmtest::TraceCapture trace;
    ZEPKM_EPKIItem* epki = nullptr;
    ZEPKM_PrivKeyInfoItem* plain = nullptr;
    // Null arguments make each call fail early, so no records need freeing, yet the entry traces
    // are still written.
    ZEPKM_GetEPKIItemFromPrivateKeyDeprecated(nullptr, 0, nullptr, &epki);
    ZEPKM_GetEPKIItemFromPrivateKey(nullptr, 0, nullptr, &epki);
    ZEPKM_GetPrivKeyInfoItemFromEPKIItem(nullptr, kPassword, &plain);
    // Each export is followed by the inner function it calls. The texts are compared exactly,
    // including the uneven parentheses and the trailing space, so tidying a trace name breaks this
    // test.
    EXPECT_EQ(trace.texts(ZEPTrace::LEVEL_ENTRY),
              (std::vector<std::string>{"ZEPKM_GetEPKIItemFromPrivateKeyDeprecated() ",
                                        "KMQAX_GetEPKIItemFromPrivateKeyDeprecated()",
                                        "ZEPKM_GetEPKIItemFromPrivateKey", "KMQAX_GetEPKIItemFromPrivateKey()",
                                        "ZEPKM_GetPrivKeyInfoItemFromEPKIItem",
                                        "KMQAX_GetPrivKeyInfoItemFromEPKIItem()"}));
}
