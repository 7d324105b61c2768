// Item records: initialisers zero everything, releasers free everything a
// filled record owns exactly once, wipe byte strings before freeing them,
// accept null, and write their trace records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"
#include "zepkm.h"
#include "zepkmdat.h"
#include "zeptrace.h"

// ---------------------------------------------------------------------------
// Free watch: sees every block handed to free (or delete) while watching and
// records, for the blocks registered with it, how often they were freed, in
// which order, and whether their bytes were all zero at that moment. Under a
// sanitizer it hooks the sanitizer's allocator; otherwise it interposes free.

namespace {

enum class Expect { Wiped, Freed, Kept };

struct Watched {
    const void* pointer;
    size_t length;
    Expect expect;
    int freeCount;
    int freedAt;
    bool zeroAtFree;
};

constexpr int kMaxWatched = 512;
Watched g_watched[kMaxWatched];
int g_watchedCount = 0;
int g_freeSequence = 0;
bool g_watching = false;

void noteFree(const volatile void* pointer) {
    if (!g_watching || !pointer) return;
    for (int i = 0; i < g_watchedCount; ++i) {
        Watched& w = g_watched[i];
        if (w.pointer != pointer) continue;
        ++w.freeCount;
        w.freedAt = ++g_freeSequence;
        const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(pointer);
        w.zeroAtFree = true;
        for (size_t k = 0; k < w.length; ++k) {
            if (bytes[k]) {
                w.zeroAtFree = false;
                break;
            }
        }
        return;
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RECORDS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RECORDS_SANITIZED 1
#endif
#endif

#ifdef RECORDS_SANITIZED
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
namespace {
void onMalloc(const volatile void*, size_t) {}
void onFree(const volatile void* pointer) { noteFree(pointer); }
const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace
#else
extern "C" void __libc_free(void* pointer);
extern "C" void free(void* pointer) noexcept {
    noteFree(pointer);
    __libc_free(pointer);
}
#endif

namespace {

// Allocates the parts of a record the way the library does (the C heap),
// fills byte strings with non-zero bytes and registers every block with the
// free watch.
class Filler {
public:
    Filler() {
        g_watchedCount = 0;
        g_freeSequence = 0;
    }
    ~Filler() {
        g_watching = false;
        for (int i = 0; i < g_watchedCount; ++i) {
            if (g_watched[i].expect == Expect::Kept && g_watched[i].freeCount == 0)
                std::free(const_cast<void*>(g_watched[i].pointer));
        }
        g_watchedCount = 0;
    }
    Filler(const Filler&) = delete;
    Filler& operator=(const Filler&) = delete;

    char* text(const char* value) {
        char* p = ::strdup(value);
        watch(p, 0, Expect::Freed);
        return p;
    }
    unsigned char* bytes(uint32_t length, Expect expect = Expect::Wiped) {
        unsigned char* p = static_cast<unsigned char*>(std::malloc(length ? length : 1));
        std::memset(p, 0xA5, length);
        watch(p, length, expect);
        return p;
    }
    // A record that its releaser zeroes before freeing it is made with Expect::Wiped.
    template <class Record>
    Record* record(Expect expect = Expect::Freed) {
        Record* p = static_cast<Record*>(std::calloc(1, sizeof(Record)));
        watch(p, expect == Expect::Wiped ? sizeof(Record) : 0, expect);
        return p;
    }
    ZEPKM_DNItem* dnRecord() { return record<ZEPKM_DNItem>(); }
    // Registers a block made elsewhere (through the exported allocator).
    template <class T>
    T* adopt(T* p, size_t length, Expect expect) {
        watch(p, length, expect);
        return p;
    }

    // Runs the release with the watch on.
    void release(const std::function<void()>& releaser) {
        g_watching = true;
        releaser();
        g_watching = false;
    }

    // Every block freed once (wiped ones all zero by then), kept ones never.
    void verify() const {
        ASSERT_LT(g_watchedCount, kMaxWatched);
        for (int i = 0; i < g_watchedCount; ++i) {
            const Watched& w = g_watched[i];
            SCOPED_TRACE("block " + std::to_string(i) + " of " + std::to_string(w.length) + " bytes");
            if (w.expect == Expect::Kept) {
                EXPECT_EQ(w.freeCount, 0);
                continue;
            }
            EXPECT_EQ(w.freeCount, 1);
            if (w.expect == Expect::Wiped) {
                EXPECT_TRUE(w.zeroAtFree);
            }
        }
    }
    int freedAt(const void* pointer) const {
        for (int i = 0; i < g_watchedCount; ++i)
            if (g_watched[i].pointer == pointer) return g_watched[i].freedAt;
        return 0;
    }

private:
    void watch(const void* p, size_t length, Expect expect) {
        if (g_watchedCount < kMaxWatched) g_watched[g_watchedCount++] = {p, length, expect, 0, 0, false};
    }
};

// ---------------------------------------------------------------------------
// Fully filled records.

// Sets a byte string (pointer and length) to size fresh non-zero bytes.
#define FILL_BYTES(f, record, field, size) \
    do {                                    \
        (record)->field = (f).bytes(size);  \
        (record)->field##Len = (size);      \
    } while (0)

ZEPKM_DNItem* makeDN(Filler& f) {
    ZEPKM_DNItem* dn = f.dnRecord();
    dn->commonName = f.text("Alice");
    dn->organizationUnit = f.text("Unit A,Unit B");
    dn->organization = f.text("Example");
    dn->locality = f.text("Town");
    dn->stateOrProvince = f.text("State");
    dn->postalCode = f.text("12345");
    dn->country = f.text("US");
    dn->emailAddress = f.text("alice@example.com");
    dn->domainComponent = f.text("example,com");
    dn->reservedText = f.text("reserved");
    dn->dnString = f.text("CN=Alice,O=Example,C=US");
    FILL_BYTES(f, dn, derName, 40);
    return dn;
}

// A list of count nodes, each with a fresh item.
template <class Node, class Item>
Node* makeList(Filler& f, int count, Item* (*make)(Filler&)) {
    Node* head = nullptr;
    Node** tail = &head;
    for (int i = 0; i < count; ++i) {
        *tail = f.record<Node>();
        (*tail)->item = make(f);
        tail = &(*tail)->next;
    }
    return head;
}

ZEPKM_CertExtItem* makeExtItem(Filler& f) {
    ZEPKM_CertExtItem* ext = f.record<ZEPKM_CertExtItem>();
    FILL_BYTES(f, ext, derExtension, 15);
    FILL_BYTES(f, ext, value, 5);
    ext->oid = f.text("2.5.29.19");
    ext->oidName = f.text("basicConstraints");
    ext->critical = 1;
    return ext;
}

ZEPKM_CertExtensions* makeExtensions(Filler& f, int count) {
    ZEPKM_CertExtensions* exts = f.record<ZEPKM_CertExtensions>();
    FILL_BYTES(f, exts, derExtensions, 50);
    exts->count = static_cast<uint32_t>(count);
    exts->present[1] = exts->critical[1] = 1;
    exts->extList = makeList<ZEPKM_CertExtItemList>(f, count, makeExtItem);
    return exts;
}

ZEPKM_CertItem* makeCert(Filler& f) {
    ZEPKM_CertItem* cert = f.record<ZEPKM_CertItem>(Expect::Wiped);
    FILL_BYTES(f, cert, derCert, 300);
    cert->version = 3;
    cert->keySize = 2048;
    cert->serialNumber = f.text("0A1B");
    cert->issuer = makeDN(f);
    cert->subject = makeDN(f);
    cert->notBefore = 1;
    cert->notAfter = 2;
    FILL_BYTES(f, cert, signature, 256);
    FILL_BYTES(f, cert, sigAlgId, 15);
    cert->sigAlgOid = f.text("1.2.840.113549.1.1.11");
    cert->sigAlgName = f.text("sha256WithRSAEncryption");
    cert->extensionsPresent = 1;
    FILL_BYTES(f, cert, publicKeyInfo, 294);
    cert->extensions = makeExtensions(f, 3);
    return cert;
}

ZEPKM_CertItemList* makeCertList(Filler& f, int count) {
    return makeList<ZEPKM_CertItemList>(f, count, makeCert);
}

ZEPKM_EPKIItem* makeEPKI(Filler& f) {
    ZEPKM_EPKIItem* epki = f.record<ZEPKM_EPKIItem>(Expect::Wiped);
    FILL_BYTES(f, epki, derEpki, 1200);
    FILL_BYTES(f, epki, algId, 60);
    FILL_BYTES(f, epki, algParams, 48);
    epki->algOid = f.text("1.2.840.113549.1.5.13");
    epki->algName = f.text("PBES2");
    return epki;
}

ZEPKM_PrivKeyInfoItem* makePrivKeyInfo(Filler& f) {
    ZEPKM_PrivKeyInfoItem* pki = f.record<ZEPKM_PrivKeyInfoItem>(Expect::Wiped);
    FILL_BYTES(f, pki, derPrivKeyInfo, 1190);
    pki->infoType = 1;
    pki->keySize = 2048;
    FILL_BYTES(f, pki, algId, 15);
    pki->algOid = f.text("1.2.840.113549.1.1.1");
    pki->algName = f.text("rsaEncryption");
    FILL_BYTES(f, pki, privateKey, 1170);
    FILL_BYTES(f, pki, extra, 7);
    return pki;
}

ZEPKM_CertReqInfoItem* makeCertReqInfo(Filler& f) {
    ZEPKM_CertReqInfoItem* info = f.record<ZEPKM_CertReqInfoItem>(Expect::Wiped);
    FILL_BYTES(f, info, derCertReqInfo, 400);
    info->keySize = 2048;
    info->subject = makeDN(f);
    FILL_BYTES(f, info, publicKeyInfo, 294);
    FILL_BYTES(f, info, attributes, 30);
    return info;
}

ZEPKM_CertReqItem* makeCertReq(Filler& f) {
    ZEPKM_CertReqItem* req = f.record<ZEPKM_CertReqItem>(Expect::Wiped);
    FILL_BYTES(f, req, derCertReq, 700);
    FILL_BYTES(f, req, signature, 256);
    FILL_BYTES(f, req, sigAlgId, 15);
    req->sigAlgOid = f.text("1.2.840.113549.1.1.11");
    req->sigAlgName = f.text("sha256WithRSAEncryption");
    req->certReqInfo = makeCertReqInfo(f);
    return req;
}

ZEPKM_KeyItem* makeKeyItem(Filler& f) {
    ZEPKM_KeyItem* key = f.record<ZEPKM_KeyItem>();
    key->label = f.text("my key");
    key->keySize = 2048;
    key->hasPrivateKey = key->hasCertificate = 1;
    key->epki = makeEPKI(f);
    FILL_BYTES(f, key, crl, 90);  // not set by the library for a key, but owned all the same
    key->certList = makeCertList(f, 1);
    return key;
}

ZEPKM_ReqKeyItem* makeReqKeyItem(Filler& f) {
    ZEPKM_ReqKeyItem* req = f.record<ZEPKM_ReqKeyItem>();
    req->recordVersion = 1;
    req->label = f.text("my request");
    req->keySize = 2048;
    req->certReq = makeCertReq(f);
    req->epki = makeEPKI(f);
    FILL_BYTES(f, req, extra, 3);
    return req;
}

ZEPKM_LabelList* makeLabels(Filler& f, std::vector<const char*> labels) {
    ZEPKM_LabelList* head = nullptr;
    ZEPKM_LabelList** tail = &head;
    for (const char* label : labels) {
        *tail = f.record<ZEPKM_LabelList>();
        (*tail)->label = label ? f.text(label) : nullptr;
        tail = &(*tail)->next;
    }
    return head;
}

// ---------------------------------------------------------------------------

struct ReleaseCase {
    const char* name;
    std::function<std::function<void()>(Filler&)> build;  // builds, returns the release
};

const std::vector<ReleaseCase>& releaseCases() {
    static const std::vector<ReleaseCase> cases = {
        {"DNItem", [](Filler& f) { auto* r = makeDN(f); return std::function<void()>([r] { ZEPKM_FreeDNItem(r); }); }},
        {"CertExtItem", [](Filler& f) { auto* r = makeExtItem(f); return std::function<void()>([r] { ZEPKM_FreeCertExtItem(r); }); }},
        {"CertExtensions", [](Filler& f) { auto* r = makeExtensions(f, 4); return std::function<void()>([r] { ZEPKM_FreeCertExtensions(r); }); }},
        {"CertExtItemList", [](Filler& f) { auto* r = makeList<ZEPKM_CertExtItemList>(f, 3, makeExtItem); return std::function<void()>([r] { ZEPKM_FreeCertExtItemList(r); }); }},
        {"CertItem", [](Filler& f) { auto* r = makeCert(f); return std::function<void()>([r] { ZEPKM_FreeCertItem(r); }); }},
        {"CertItemList", [](Filler& f) { auto* r = makeCertList(f, 3); return std::function<void()>([r] { ZEPKM_FreeCertItemList(r); }); }},
        {"CertReqInfoItem", [](Filler& f) { auto* r = makeCertReqInfo(f); return std::function<void()>([r] { ZEPKM_FreeCertReqInfoItem(r); }); }},
        {"CertReqItem", [](Filler& f) { auto* r = makeCertReq(f); return std::function<void()>([r] { ZEPKM_FreeCertReqItem(r); }); }},
        {"EPKIItem", [](Filler& f) { auto* r = makeEPKI(f); return std::function<void()>([r] { ZEPKM_FreeEPKIItem(r); }); }},
        {"PrivKeyInfoItem", [](Filler& f) { auto* r = makePrivKeyInfo(f); return std::function<void()>([r] { ZEPKM_FreePrivKeyInfoItem(r); }); }},
        {"KeyItem", [](Filler& f) { auto* r = makeKeyItem(f); return std::function<void()>([r] { ZEPKM_FreeKeyItem(r); }); }},
        {"KeyItemList", [](Filler& f) { auto* r = makeList<ZEPKM_KeyItemList>(f, 3, makeKeyItem); return std::function<void()>([r] { ZEPKM_FreeKeyItemList(r); }); }},
        {"ReqKeyItem", [](Filler& f) { auto* r = makeReqKeyItem(f); return std::function<void()>([r] { ZEPKM_FreeReqKeyItem(r); }); }},
        {"ReqKeyItemList", [](Filler& f) { auto* r = makeList<ZEPKM_ReqKeyItemList>(f, 3, makeReqKeyItem); return std::function<void()>([r] { ZEPKM_FreeReqKeyItemList(r); }); }},
        {"LabelList", [](Filler& f) { auto* r = makeLabels(f, {"a", nullptr, "c"}); return std::function<void()>([r] { ZEPKM_FreeLabelList(r); }); }},
    };
    return cases;
}

TEST(RecordRelease, FilledRecordsAreFreedOnceWithByteStringsWiped) {
    for (const ReleaseCase& c : releaseCases()) {
        SCOPED_TRACE(c.name);
        Filler f;
        std::function<void()> release = c.build(f);
        f.release(release);
        f.verify();
    }
}

TEST(RecordRelease, ACallersRecordsFromTheExportedAllocator) {
    // A name record built as the header tells callers to, released by the
    // library's releaser, alone and inside a certificate record.
    for (bool inCertificate : {false, true}) {
        SCOPED_TRACE(inCertificate ? "in a certificate" : "alone");
        Filler f;
        auto* dn = f.adopt(static_cast<ZEPKM_DNItem*>(ZEPKM_Calloc(1, sizeof(ZEPKM_DNItem))), 0, Expect::Freed);
        ASSERT_NE(dn, nullptr);
        dn->commonName = f.adopt(ZEPKM_Strdup("Carol"), 0, Expect::Freed);
        dn->country = f.adopt(ZEPKM_Strdup("DE"), 0, Expect::Freed);
        dn->derName = f.adopt(static_cast<unsigned char*>(ZEPKM_Malloc(12)), 12, Expect::Wiped);
        std::memset(dn->derName, 0x5A, 12);
        dn->derNameLen = 12;
        if (!inCertificate) {
            f.release([dn] { ZEPKM_FreeDNItem(dn); });
        } else {
            auto* cert = f.adopt(static_cast<ZEPKM_CertItem*>(ZEPKM_Calloc(1, sizeof(ZEPKM_CertItem))), 0,
                                 Expect::Freed);
            cert->subject = dn;
            f.release([cert] { ZEPKM_FreeCertItem(cert); });
        }
        f.verify();
    }
}

TEST(RecordRelease, FreeZeroesTheWholeBlock) {
    // A password as ZEPKM_GetPassword hands it out, and a block of the
    // caller's: both zeroed as they go back, up to the block's end.
    const char secret[] = "correct horse battery staple";
    Filler f;
    char* password = f.adopt(ZEPKM_Strdup(secret), sizeof secret, Expect::Wiped);
    auto* block = f.adopt(static_cast<unsigned char*>(ZEPKM_Malloc(100)), 100, Expect::Wiped);
    std::memset(block, 0xC3, 100);
    f.release([&] {
        ZEPKM_Free(password);
        ZEPKM_Free(block);
    });
    f.verify();
}

TEST(RecordRelease, CertificateReleasesSubjectBeforeIssuer) {
    Filler f;
    ZEPKM_CertItem* cert = makeCert(f);
    const void* subject = cert->subject;
    const void* issuer = cert->issuer;
    f.release([cert] { ZEPKM_FreeCertItem(cert); });
    f.verify();
    EXPECT_LT(f.freedAt(subject), f.freedAt(issuer));
}

TEST(RecordRelease, ByteStringNeedsPointerAndLength) {
    Filler f;
    ZEPKM_EPKIItem* epki = f.record<ZEPKM_EPKIItem>(Expect::Wiped);
    epki->derEpki = f.bytes(16, Expect::Kept);  // length 0: left alone
    epki->derEpkiLen = 0;
    epki->algId = nullptr;  // no pointer: nothing to free, whatever the length
    epki->algIdLen = 9;
    FILL_BYTES(f, epki, algParams, 12);
    f.release([epki] { ZEPKM_FreeEPKIItem(epki); });
    f.verify();
}

TEST(RecordRelease, NullRecordsAndListsAreIgnored) {
    const std::vector<std::function<void()>> calls = {
        [] { ZEPKM_FreeDNItem(nullptr); },          [] { ZEPKM_FreeCertItem(nullptr); },
        [] { ZEPKM_FreeCertExtensions(nullptr); },  [] { ZEPKM_FreeCertExtItem(nullptr); },
        [] { ZEPKM_FreeCertReqInfoItem(nullptr); }, [] { ZEPKM_FreeCertReqItem(nullptr); },
        [] { ZEPKM_FreeEPKIItem(nullptr); },        [] { ZEPKM_FreePrivKeyInfoItem(nullptr); },
        [] { ZEPKM_FreeKeyItem(nullptr); },         [] { ZEPKM_FreeReqKeyItem(nullptr); },
        [] { ZEPKM_FreeCertItemList(nullptr); },    [] { ZEPKM_FreeCertExtItemList(nullptr); },
        [] { ZEPKM_FreeKeyItemList(nullptr); },     [] { ZEPKM_FreeReqKeyItemList(nullptr); },
        [] { ZEPKM_FreeLabelList(nullptr); },
    };
    for (const auto& call : calls) call();

    // Nested records and lists that are absent are skipped too.
    Filler f;
    ZEPKM_KeyItem* key = f.record<ZEPKM_KeyItem>();
    ZEPKM_ReqKeyItem* req = f.record<ZEPKM_ReqKeyItem>();
    req->certReq = f.record<ZEPKM_CertReqItem>(Expect::Wiped);
    ZEPKM_CertItem* cert = f.record<ZEPKM_CertItem>(Expect::Wiped);
    f.release([&] {
        ZEPKM_FreeKeyItem(key);
        ZEPKM_FreeReqKeyItem(req);
        ZEPKM_FreeCertItem(cert);
    });
    f.verify();
}

// ---------------------------------------------------------------------------

template <class Record>
void expectInitZeroes(void (*init)(Record**), const char* name) {
    SCOPED_TRACE(name);
    Record* record = static_cast<Record*>(std::malloc(sizeof(Record)));
    std::memset(record, 0xFF, sizeof(Record));
    init(&record);
    const std::string zeros(sizeof(Record), '\0');
    EXPECT_EQ(std::memcmp(record, zeros.data(), sizeof(Record)), 0);
    Record* none = nullptr;
    init(&none);  // a null record pointer: nothing happens
    EXPECT_EQ(none, nullptr);
    init(nullptr);
    std::free(record);
}

TEST(RecordInit, EveryFieldIsZeroed) {
    expectInitZeroes(ZEPKM_InitDNItem, "DNItem");
    expectInitZeroes(ZEPKM_InitCertItem, "CertItem");
    expectInitZeroes(ZEPKM_InitPrivKeyInfoItem, "PrivKeyInfoItem");
    expectInitZeroes(ZEPKM_InitKeyItem, "KeyItem");
    expectInitZeroes(ZEPKM_InitEPKIItem, "EPKIItem");
    expectInitZeroes(ZEPKM_InitReqKeyItem, "ReqKeyItem");
    expectInitZeroes(ZEPKM_InitCertReqInfoItem, "CertReqInfoItem");
    expectInitZeroes(ZEPKM_InitCertReqItem, "CertReqItem");
    expectInitZeroes(ZEPKM_InitCertExtensions, "CertExtensions");  // both flag arrays included
    expectInitZeroes(ZEPKM_InitCertExtItem, "CertExtItem");
}

// ---------------------------------------------------------------------------
// Trace records: "<time> <thread> <component> <level> <source>:<line> <name>".

class TraceCapture {
public:
    TraceCapture() : m_file(m_dir.file("trace.log")) {
        ZEPTrace::s_defaultTracePtr->turnOn(1, 0xFFFFFFFFu, 0xFFFFFFFFu, m_file.c_str(), 0, 1);
    }
    ~TraceCapture() { ZEPTrace::s_defaultTracePtr->turnOff(); }

    // "E name" for entry records, "X name" for exit records, in order;
    // checks the component and the source of each.
    std::vector<std::string> records() {
        ZEPTrace::s_defaultTracePtr->turnOff();
        std::vector<std::string> out;
        std::istringstream lines(zepkmtest::readFile(m_file));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string time, thread, component, level, source, name;
            fields >> time >> thread >> component >> level >> source >> name;
            EXPECT_EQ(component, "00000080") << line;
            if (level == "80000000") {
                EXPECT_EQ(source.rfind("zepkmdat:", 0), 0u) << line;
                out.push_back("E " + name);
            } else if (level == "40000000") {
                EXPECT_EQ(source, "-:0") << line;
                out.push_back("X " + name);
            } else {
                ADD_FAILURE() << "unexpected record: " << line;
            }
        }
        return out;
    }

private:
    zepkmtest::TempDir m_dir;
    std::string m_file;
};

TEST(RecordTrace, NestedReleasersWriteEntryAndExitRecords) {
    Filler f;
    ZEPKM_KeyItem* key = f.record<ZEPKM_KeyItem>();
    key->epki = f.record<ZEPKM_EPKIItem>();
    key->certList = f.record<ZEPKM_CertItemList>();
    ZEPKM_CertItem* cert = key->certList->item = f.record<ZEPKM_CertItem>();
    cert->subject = f.dnRecord();
    cert->extensions = f.record<ZEPKM_CertExtensions>();
    cert->extensions->extList = f.record<ZEPKM_CertExtItemList>();
    cert->extensions->extList->item = f.record<ZEPKM_CertExtItem>();

    TraceCapture trace;
    ZEPKM_FreeKeyItem(key);
    const std::vector<std::string> expected = {
        "E ZEPKM_FreeKeyItem",
        "E ZEPKM_FreeEPKIItem",
        "E ZEPKM_InitEPKIItem",
        "X ZEPKM_InitEPKIItem",
        "X ZEPKM_FreeEPKIItem",
        "E ZEPKM_FreeCertItemList",
        "E ZEPKM_FreeCertItem",
        "E ZEPKM_FreeDNItem",  // subject
        "X ZEPKM_FreeDNItem",
        "E ZEPKM_FreeDNItem",  // issuer, absent
        "X ZEPKM_FreeDNItem",
        "E ZEPKM_FreeCertExtensions",
        "E ZEPKM_FreeCertExtItemList",
        "E ZEPKM_FreeCertExtItem",
        "X ZEPKM_FreeCertExtItem",
        "X ZEPKM_FreeCertExtItemList",
        "X ZEPKM_FreeCertExtensions",
        "X ZEPKM_FreeCertItem",
        "X ZEPKM_FreeCertItemList",
        "X ZEPKM_FreeKeyItem",
    };
    EXPECT_EQ(trace.records(), expected);
}

TEST(RecordTrace, OnlyTheKeyInitialisersTrace) {
    struct InitCase {
        const char* name;
        std::function<void()> call;
        bool traces;
    };
    const std::vector<InitCase> cases = {
        {"ZEPKM_InitDNItem", [] { ZEPKM_InitDNItem(nullptr); }, false},
        {"ZEPKM_InitCertItem", [] { ZEPKM_InitCertItem(nullptr); }, false},
        {"ZEPKM_InitCertReqInfoItem", [] { ZEPKM_InitCertReqInfoItem(nullptr); }, false},
        {"ZEPKM_InitCertReqItem", [] { ZEPKM_InitCertReqItem(nullptr); }, false},
        {"ZEPKM_InitCertExtensions", [] { ZEPKM_InitCertExtensions(nullptr); }, false},
        {"ZEPKM_InitCertExtItem", [] { ZEPKM_InitCertExtItem(nullptr); }, false},
        {"ZEPKM_InitPrivKeyInfoItem", [] { ZEPKM_InitPrivKeyInfoItem(nullptr); }, true},
        {"ZEPKM_InitKeyItem", [] { ZEPKM_InitKeyItem(nullptr); }, true},
        {"ZEPKM_InitEPKIItem", [] { ZEPKM_InitEPKIItem(nullptr); }, true},
        {"ZEPKM_InitReqKeyItem", [] { ZEPKM_InitReqKeyItem(nullptr); }, true},
        {"ZEPKM_FreeLabelList", [] { ZEPKM_FreeLabelList(nullptr); }, true},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        c.call();
        std::vector<std::string> expected;
        if (c.traces) expected = {std::string("E ") + c.name, std::string("X ") + c.name};
        EXPECT_EQ(trace.records(), expected);
    }
}

TEST(RecordTrace, NothingIsWrittenWithoutTheEntryAndExitLevels) {
    zepkmtest::TempDir dir;
    const std::string file = dir.file("trace.log");
    ZEPTrace::s_defaultTracePtr->turnOn(1, 0xFFFFFFFFu, ZEPTrace::LEVEL_INFO, file.c_str(), 0, 1);
    ZEPKM_FreeKeyItem(nullptr);
    ZEPTrace::s_defaultTracePtr->turnOff();
    EXPECT_EQ(zepkmtest::readFile(file), "");
}

}  // namespace
