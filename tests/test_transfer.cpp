// Import and export: the copy between stores and its duplicate policy, all
// or nothing on every kind of destination, the file kinds, and the files of
// openssl, NSS and GnuTLS in both directions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "createfixtures.h"
#include "keydbfixtures.h"
#include "kmhandle.h"
#include "kmregistry.h"
#include "kmtransfer.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepkm.h"
#include "zepkrykey.h"
#include "zeptrace.h"

using keydbtest::Credential;
using zepkmtest::capture;
using zepkmtest::MemoryDataStore;
using zepkmtest::readFile;
using zepkmtest::run;
using zepkmtest::TempDir;
using zepkmtest::TestLabel;
using zepkmtest::writeFile;

namespace {

struct Fixture {
    Credential ca = keydbtest::makeCredential("Transfer CA", nullptr, true);
    Credential leaf = keydbtest::makeCredential("leaf", &ca);
    Credential leaf2 = keydbtest::makeCredential("leaf2", &ca);
    Credential other = keydbtest::makeCredential("other", &ca);
    ZEPBuffer crl = keydbtest::makeCrl(ca, 1);
};

// Built once for the process, on first use, with ZEPKM_Init called before the first credential is
// made. The static holds a plain pointer, so the object is not destroyed at exit and a late user
// cannot find it gone.
const Fixture& fx() {
    static const Fixture* f = [] {
        EXPECT_EQ(ZEPKM_Init(), 0);
        return new Fixture();
    }();
    return *f;
}

ZEPKRYKey keyOf(const Credential& c) { return ZEPKRYKey::fromPrivateKeyInfo(c.privateKeyInfo, *keydbtest::factory()); }

ZEPCertItem cert(const ZEPBuffer& der, const std::string& label) { return ZEPCertItem(der, TestLabel(label)); }

// The key and the certificate take the same label. With keyFrom the key comes from another
// credential, which makes an item whose two halves do not belong together; the cases that expect
// 62 rely on it.
ZEPKeyCertItem keyCert(const Credential& c, const std::string& label, const Credential* keyFrom = nullptr) {
    return ZEPKeyCertItem(ZEPKeyItem(keyOf(keyFrom ? *keyFrom : c), TestLabel(label)), cert(c.certificate, label));
}

// tail points at the place where the next node's address goes, first head and then the last node's
// next, so labels stay in order with no special case for the first. calloc leaves next null, which
// ends the list. No labels give a null list.
ZEPKM_LabelList* listOf(const std::vector<std::string>& labels) {
    ZEPKM_LabelList* head = nullptr;
    ZEPKM_LabelList** tail = &head;
    for (const std::string& l : labels) {
        auto* node = static_cast<ZEPKM_LabelList*>(std::calloc(1, sizeof(ZEPKM_LabelList)));
        node->label = strdup(l.c_str());
        *tail = node;
        tail = &node->next;
    }
    return head;
}
// Owns the nodes and their strings, which come from calloc and strdup and so go back through free.
// The calls that get the list only borrow it. An object must not be copied, as both copies would
// free the same nodes.
struct ListOf {
    explicit ListOf(const std::vector<std::string>& labels) : list(listOf(labels)) {}
    ~ListOf() {
        for (ZEPKM_LabelList* n = list; n;) {
            ZEPKM_LabelList* next = n->next;
            std::free(n->label);
            std::free(n);
            n = next;
        }
    }
    ZEPKM_LabelList* list;
};

// The labels are copied into strings, because the list comes from the library and goes back to it
// through ZEPKM_FreeLabelList. An empty store yields an empty vector.
std::vector<std::string> labelsOf(ZEPKM_DB_HANDLE handle) {
    ZEPKM_LabelList* list = nullptr;
    EXPECT_EQ(ZEPKM_GetKeyDbLabelList(handle, &list), 0);
    std::vector<std::string> out;
    for (ZEPKM_LabelList* n = list; n; n = n->next) out.emplace_back(n->label);
    ZEPKM_FreeLabelList(list);
    return out;
}

std::shared_ptr<ZEPDataStore> storeOf(ZEPKM_DB_HANDLE handle) { return DBList_get(handle)->getDataStore(); }

// The kinds of destination every policy case runs on.
enum class Dest { MEMORY, KEYDB, PKCS12 };
const char* nameOf(Dest d) { return d == Dest::MEMORY ? "memory" : d == Dest::KEYDB ? "key database" : "PKCS #12"; }

// A destination of the kind, with its handle, and a snapshot of its bytes.
class Destination {
public:
    Destination(Dest kind, const TempDir& dir) : m_kind(kind), m_dir(dir) {
        if (kind == Dest::MEMORY) {
            // A memory store has no file to open, so it is entered in the handle list directly;
            // after that the label and close calls take it like the others.
            std::unique_ptr<ZEPDataStore> store = std::make_unique<MemoryDataStore>();
            EXPECT_EQ(DBList_add(KMDB_KIND_OTHER, store, &handle, ZEPSharedPtr<ZEPString>()), 0);
        } else {
            // The ending of the name picks the kind of store: the call is otherwise the same for
            // .kdb and .p12.
            const std::string name = dir.file(kind == Dest::KEYDB ? "dest.kdb" : "dest.p12");
            EXPECT_EQ(ZEPKM_CreateNewKeyDbEx(name.c_str(), "pw", 0, 0, 0, 0, &handle), 0);
        }
    }
    ~Destination() { ZEPKM_CloseKeyDb(handle); }
    // Takes the whole folder and not just the store's file, so a temporary file left behind would
    // show as a difference too. For a memory store there is nothing to see.
    std::map<std::string, std::string> files() const { return zepkmtest::snapshotFolder(m_dir.path()); }
    // The shared pointer is a temporary that ends with this statement, so the reference is good
    // only as long as the open handle keeps the store.
    ZEPDataStore& store() { return *storeOf(handle); }
    ZEPKM_DB_HANDLE handle = 0;

private:
    Dest m_kind;
    // Only a reference: the folder has to outlive this object, so the tests declare it first, and
    // the handle is closed before the TempDir is destroyed.
    const TempDir& m_dir;
};

// Null labels and an empty vector both reach KMQAX_ImportKeysDS as a null list, which stands for
// the whole source.
int copy(ZEPDataStore& dest, ZEPDataStore& source, const std::vector<std::string>* labels = nullptr,
         const char* newLabel = nullptr, int checkLabel = 0) {
    std::unique_ptr<ListOf> list;
    if (labels) list = std::make_unique<ListOf>(*labels);
    return KMQAX_ImportKeysDS(&dest, &source, list ? list->list : nullptr, newLabel, 0, 0, checkLabel,
                              keydbtest::factory().get());
}

class Transfer : public testing::TestWithParam<Dest> {
protected:
    void SetUp() override { fx(); }
    zepkmtest::QuickKeyDbs quick;
    TempDir dir;
};

struct PolicyCase {
    const char* name;
    std::function<void(ZEPDataStore&)> held;    // what the destination holds first
    std::function<void(MemoryDataStore&)> in;   // what the source offers
    int checkLabel;
    int expected;
    std::vector<std::string> after;             // the destination's labels afterwards
    bool unchanged;                             // and its bytes as before
};

TEST_P(Transfer, TheDuplicatePolicyDecidesEachLabel) {
    const Fixture& f = fx();
    // The table separates two questions. Is the label taken: the same certificate there is
    // skipped, another one gives 23. Is the certificate held under another label: "old" gives way
    // to "new", unless checkLabel is 1, which gives 25 and keeps "old". A certificate held with
    // its key is not replaced by the bare one, which would cost the destination its key. A key and
    // certificate that do not match give 62 even when the destination is empty.
    const std::vector<PolicyCase> cases = {
        {"an equal certificate under the label is passed over",
         [&](ZEPDataStore& d) { d.insertItem(cert(f.ca.certificate, "ca")); },
         [&](MemoryDataStore& s) { s.insertItem(cert(f.ca.certificate, "ca")); }, 0, 0, {"ca"}, true},
        {"another certificate under the label stops with 23",
         [&](ZEPDataStore& d) { d.insertItem(cert(f.other.certificate, "ca")); },
         [&](MemoryDataStore& s) { s.insertItem(cert(f.ca.certificate, "ca")); }, 0, 23, {"ca"}, true},
        {"a certificate held under another label is replaced by the imported item",
         [&](ZEPDataStore& d) { d.insertItem(cert(f.ca.certificate, "old")); },
         [&](MemoryDataStore& s) { s.insertItem(cert(f.ca.certificate, "new")); }, 0, 0, {"new"}, false},
        {"the same with the label check stops with 25",
         [&](ZEPDataStore& d) { d.insertItem(cert(f.ca.certificate, "old")); },
         [&](MemoryDataStore& s) { s.insertItem(cert(f.ca.certificate, "new")); }, 1, 25, {"old"}, true},
        {"a certificate held with its key counts as present",
         [&](ZEPDataStore& d) { d.insertItem(keyCert(f.leaf, "leaf")); },
         [&](MemoryDataStore& s) { s.insertItem(cert(f.leaf.certificate, "leaf-alone")); }, 0, 0, {"leaf"}, true},
        {"an equal key-certificate under the label is passed over",
         [&](ZEPDataStore& d) { d.insertItem(keyCert(f.leaf, "leaf")); },
         [&](MemoryDataStore& s) { s.insertItem(keyCert(f.leaf, "leaf")); }, 0, 0, {"leaf"}, true},
        {"another key-certificate under the label stops with 23",
         [&](ZEPDataStore& d) { d.insertItem(keyCert(f.leaf2, "leaf")); },
         [&](MemoryDataStore& s) { s.insertItem(keyCert(f.leaf, "leaf")); }, 0, 23, {"leaf"}, true},
        {"a key that is not the certificate's stops with 62",
         [&](ZEPDataStore&) {},
         [&](MemoryDataStore& s) { s.insertItem(keyCert(f.leaf, "leaf", &f.other)); }, 0, 62, {}, true},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(std::string(nameOf(GetParam())) + ": " + c.name);
        TempDir here;
        Destination dest(GetParam(), here);
        c.held(dest.store());
        const auto before = dest.files();
        MemoryDataStore source;
        c.in(source);
        EXPECT_EQ(copy(dest.store(), source, nullptr, nullptr, c.checkLabel), c.expected);
        EXPECT_EQ(labelsOf(dest.handle), c.after);
        if (c.unchanged && GetParam() != Dest::MEMORY) {
            EXPECT_EQ(dest.files(), before) << "bytes on disk";
        }
    }
}

TEST_P(Transfer, AStopAtAnyLabelLeavesTheDestinationByteForByte) {
    const Fixture& f = fx();
    const std::vector<std::string> labels = {"ca", "leaf", "leaf2"};
    // Moves the clash through the list. With stop = 2 the labels ahead of it, "ca" and "leaf",
    // raise no objection of their own, yet neither may be found in the destination once "leaf2"
    // has failed; with stop = 0 the very first label clashes.
    for (size_t stop = 0; stop < labels.size(); ++stop) {
        SCOPED_TRACE(std::string(nameOf(GetParam())) + ": stop at " + labels[stop]);
        TempDir here;
        Destination dest(GetParam(), here);
        // The label that stops is held with another certificate.
        if (stop == 0) dest.store().insertItem(cert(f.other.certificate, "ca"));
        else dest.store().insertItem(keyCert(f.other, labels[stop]));
        const auto before = dest.files();
        const auto held = labelsOf(dest.handle);
        MemoryDataStore source;
        source.insertItem(cert(f.ca.certificate, "ca"));
        source.insertItem(keyCert(f.leaf, "leaf"));
        source.insertItem(keyCert(f.leaf2, "leaf2"));
        EXPECT_EQ(copy(dest.store(), source, &labels), 23);
        EXPECT_EQ(labelsOf(dest.handle), held);
        if (GetParam() != Dest::MEMORY) {
            EXPECT_EQ(dest.files(), before);
        }
    }
    // A copy that goes through lands whole, with the new label on the first
    // item only; revocation lists of the source are passed over.
    TempDir here;
    Destination dest(GetParam(), here);
    MemoryDataStore source;
    // The leaf goes in first, yet the labels expected below give "renamed" to the CA certificate
    // and leave "leaf" as it is, so the first item of a copy is not the first one inserted.
    source.insertItem(keyCert(f.leaf, "leaf"));
    source.insertItem(cert(f.ca.certificate, "ca"));
    source.addCrl(ZEPCrlItem(f.crl, TestLabel("list")));
    EXPECT_EQ(copy(dest.store(), source, nullptr, "renamed"), 0);
    EXPECT_EQ(labelsOf(dest.handle), (std::vector<std::string>{"renamed", "leaf"}));
    // A label the caller names that holds only a list: 117, nothing copied.
    const auto before = dest.files();
    // In the copy above the same revocation list was skipped in silence. Asked for by name it is
    // an error, and the destination stays as that copy left it.
    const std::vector<std::string> named = {"list"};
    EXPECT_EQ(copy(dest.store(), source, &named), ZEPKM_ERR_KEY_GET_BY_LABEL);
    if (GetParam() != Dest::MEMORY) {
        EXPECT_EQ(dest.files(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Destinations, Transfer, testing::Values(Dest::MEMORY, Dest::KEYDB, Dest::PKCS12),
                         [](const testing::TestParamInfo<Dest>& i) {
                             // googletest takes only letters, digits and underscores in these
                             // names, so nameOf, with its blanks and number sign, cannot serve
                             // here.
                             return i.param == Dest::MEMORY ? "Memory" : i.param == Dest::KEYDB ? "KeyDb" : "Pkcs12";
                         });

TEST(TransferFiles, TheKindIsTheBaseNames) {
    // Only the part after the last slash counts: "x.pem/alice.p12" is PKCS #12 although its folder
    // ends in .pem. Within that part .pem wins even where it is not the ending, as in "a.pem.p12".
    const struct {
        const char* name;
        KMImportKind kind;
    } table[] = {
        {"chain.p7c", KMImportKind::PKCS7},   {"chain.p7b", KMImportKind::PKCS7},
        {"m.eml", KMImportKind::PKCS7},       {"m.smime", KMImportKind::PKCS7},
        {"keys.pem", KMImportKind::PEM},      {"keys.arm", KMImportKind::PEM},
        {"a.pem.p12", KMImportKind::PEM},     {"x.pem/alice.p12", KMImportKind::PKCS12},
        {"tmp.p7x/a.pfx", KMImportKind::PKCS12}, {"alice.p12", KMImportKind::PKCS12},
    };
    for (const auto& row : table) EXPECT_EQ(KMQAX_ImportKindOf(row.name), row.kind) << row.name;
}

// ---- from and to openssl, NSS and GnuTLS -----------------------------------------------

class Interop : public testing::Test {
protected:
    void SetUp() override {
        fx();
        // A CA and a leaf it issued, made by openssl.
        const std::string d = dir.path();
        // The leaf's key is kept in two more forms: leaf.p8.der, which expectLeafKey parses, and
        // leaf.key.der, which the export test compares byte for byte. leaf.csr stays in the folder
        // so that tests can issue a second certificate for the same subject and key. A failure
        // here ends SetUp, and the test body is skipped.
        ASSERT_EQ(run("cd " + d +
                      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key"
                      " -out ca.pem -subj /CN=Interop\\ CA -days 30 -addext basicConstraints=critical,CA:TRUE"
                      " -addext keyUsage=keyCertSign,cRLSign 2>/dev/null"
                      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key"
                      " -out leaf.csr -subj /CN=alice 2>/dev/null"
                      " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
                      " -out leaf.pem 2>/dev/null"
                      " && openssl pkey -in leaf.key -outform DER -out leaf.key.der"
                      " && openssl pkcs8 -topk8 -nocrypt -in leaf.key -outform DER -out leaf.p8.der"),
                  0);
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(dir.file("in.kdb").c_str(), "pw", 0, 0, 0, 0, &handle), 0);
    }
    void TearDown() override { ZEPKM_CloseKeyDb(handle); }

    // The key under the label, as our PKCS #8, and the one openssl wrote.
    void expectLeafKey(ZEPKM_DB_HANDLE h, const std::string& label) {
        auto item = storeOf(h)->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel(label));
        ASSERT_TRUE(item) << label;
        const std::string der = readFile(dir.file("leaf.p8.der"));
        // The file is read into a key object as well, so both sides of the comparison come from
        // getPrivateKeyInfo and not one of them from openssl's bytes directly.
        const ZEPKRYKey theirs = ZEPKRYKey::fromPrivateKeyInfo(der.data(), der.size(), *keydbtest::factory());
        EXPECT_EQ(item->getKey().getPrivateKeyInfo(), theirs.getPrivateKeyInfo());
    }

    zepkmtest::QuickKeyDbs quick;
    TempDir dir;
    ZEPKM_DB_HANDLE handle = 0;
};

TEST_F(Interop, PKCS12FromOpensslNSSAndGnuTLS) {
    const std::string d = dir.path();
    // Each command leaves a file with the leaf under the name alice and the password pw. The NSS
    // row goes through a database of its own: openssl makes seed.p12, pk12util reads it in and
    // writes nss.p12, and the CA then carries a name without "CN=". The certtool row hands the
    // tool no CA certificate, so its caLabel is null and the CA is not looked for.
    const struct {
        const char* name;
        const char* caLabel;  // the friendlyName the maker gives the CA, else its subject
        std::string make;
    } makers[] = {
        {"openssl.p12", "CN=Interop CA", "openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -name alice"
                        " -passout pass:pw -out openssl.p12"},
        {"legacy.p12", "CN=Interop CA", "openssl pkcs12 -export -legacy -in leaf.pem -inkey leaf.key -certfile ca.pem -name alice"
                       " -passout pass:pw -out legacy.p12"},
        {"nss.p12", "Interop CA", "mkdir nss && certutil -N -d sql:nss --empty-password"
                    " && openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -name alice"
                    " -passout pass:pw -out seed.p12"
                    " && pk12util -i seed.p12 -d sql:nss -W pw -K '' >/dev/null"
                    " && pk12util -o nss.p12 -n alice -d sql:nss -W pw -K '' >/dev/null"},
        {"gnu.p12", nullptr, "certtool --to-p12 --load-certificate leaf.pem --load-privkey leaf.key --p12-name alice"
                    " --password pw --outder --outfile gnu.p12 2>/dev/null"},
    };
    for (const auto& m : makers) {
        SCOPED_TRACE(m.name);
        ASSERT_EQ(run("cd " + d + " && " + m.make), 0);
        ZEPKM_DB_HANDLE h = 0;
        const std::string kdb = dir.file(std::string(m.name) + ".kdb");
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(kdb.c_str(), "pw", 0, 0, 0, 0, &h), 0);
        EXPECT_EQ(ZEPKM_ImportKeysFromPFXFile(h, dir.file(m.name).c_str(), "pw"), 0);
        const auto labels = labelsOf(h);
        EXPECT_NE(std::find(labels.begin(), labels.end(), "alice"), labels.end());
        if (m.caLabel) {
            EXPECT_NE(std::find(labels.begin(), labels.end(), m.caLabel), labels.end());
        }
        expectLeafKey(h, "alice");
        // Wrong password: 16, nothing imported.
        ZEPKM_DB_HANDLE empty = 0;
        // Gives for example openssl.p12.kdb2.kdb, a second, empty database. The failing import is
        // tried on it, because in h the labels of the good import would hide a partial one.
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx((kdb + "2.kdb").c_str(), "pw", 0, 0, 0, 0, &empty), 0);
        EXPECT_EQ(ZEPKM_ImportKeysFromPFXFile(empty, dir.file(m.name).c_str(), "wrong"), 16);
        EXPECT_TRUE(labelsOf(empty).empty());
        ZEPKM_CloseKeyDb(empty);
        ZEPKM_CloseKeyDb(h);
    }
}

TEST_F(Interop, BadPKCS12InputAndRepeatedLabels) {
    const std::string d = dir.path();
    // renewed.pem is a second certificate for the same request, so three.pem holds leaf, renewed,
    // leaf. With no -name the certificates carry no friendlyName, and the labels come from the
    // subject. nomac.p12 lacks the integrity value, and short.p12 is three.p12 cut after 300
    // bytes.
    ASSERT_EQ(run("cd " + d +
                  " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 31"
                  " -out renewed.pem 2>/dev/null"
                  " && cat leaf.pem renewed.pem leaf.pem > three.pem"
                  " && openssl pkcs12 -export -nokeys -in three.pem -passout pass:pw -out three.p12"
                  " && openssl pkcs12 -export -nomac -in leaf.pem -inkey leaf.key -passout pass:pw -out nomac.p12"
                  " && head -c 300 three.p12 > short.p12"),
              0);
    // Two certificates of one subject both come in; the repeated one once.
    EXPECT_EQ(ZEPKM_ImportKeysFromPFXFile(handle, dir.file("three.p12").c_str(), "pw"), 0);
    // Three certificates give two labels: the first takes the subject, the second differs from it
    // and gets " (2)", the third equals the first and is passed over.
    EXPECT_EQ(labelsOf(handle), (std::vector<std::string>{"CN=alice", "CN=alice (2)"}));
    const auto before = zepkmtest::snapshotFolder(d);
    // A wrong password, a missing MAC and a truncated file have a code each, 16, 17 and 18, so a
    // caller can tell them apart. A null password is refused as a parameter.
    const struct {
        const char* file;
        const char* password;
        int expected;
    } table[] = {
        {"three.p12", "wrong", 16},
        {"nomac.p12", "pw", 17},
        {"short.p12", "pw", 18},
        {"three.p12", nullptr, ZEPKM_ERR_NULL_PARAMETER},
    };
    for (const auto& row : table)
        EXPECT_EQ(ZEPKM_ImportKeysFromPFXFile(handle, dir.file(row.file).c_str(), row.password), row.expected)
            << row.file;
    EXPECT_EQ(zepkmtest::snapshotFolder(d), before);
}

TEST_F(Interop, ExportsReadByOpensslNSSAndGnuTLSAndBack) {
    const std::string d = dir.path();
    ASSERT_EQ(ZEPKM_ImportKeysFromPFXFile(handle, dir.file("x.pem").c_str(), "pw"), ZEPKM_ERR_FILE_OPEN_NOT_EXIST);
    ASSERT_EQ(run("cd " + d + " && cat leaf.pem leaf.key ca.pem > in.pem"), 0);
    ASSERT_EQ(ZEPKM_ImportKeysFromPFXFile(handle, dir.file("in.pem").c_str(), ""), 0);
    // Trust and the default mark are set by hand, as PEM input does not bring trust along. They
    // have to be in place before the two exports, because the end of the test looks for both after
    // the way back.
    ASSERT_EQ(ZEPKM_SetTrustStatus(handle, "CN=Interop CA", 1), 0);
    ASSERT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, "CN=alice"), 0);

    // The file export (older format) and the bytes export (strong format).
    ASSERT_EQ(ZEPKM_ExportKeys(handle, 1, dir.file("out.bin").c_str(), "pw", nullptr), 0);
    unsigned char* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(ZEPKM_ExportKeysToPFXData(handle, &data, &length, "pw", nullptr, 0), 0);
    writeFile(dir.file("bytes.p12"), std::string(reinterpret_cast<char*>(data), length));
    std::free(data);

    for (const char* out : {"out.bin", "bytes.p12"}) {
        SCOPED_TRACE(out);
        const std::string f = std::string(out);
        EXPECT_EQ(run("cd " + d + " && openssl pkcs12 -info -noout -in " + f + " -passin pass:pw 2>/dev/null"), 0);
        const std::string nss = "nss-" + f;
        EXPECT_EQ(run("cd " + d + " && mkdir " + nss + " && certutil -N -d sql:" + nss +
                      " --empty-password && pk12util -i " + f + " -d sql:" + nss + " -W pw -K '' >/dev/null"),
                  0);
        // certutil prints u for a certificate whose private key is in the database, so this shows
        // that the key came in too.
        EXPECT_NE(capture("certutil -L -d sql:" + d + "/" + nss).find("u,u,u"), std::string::npos);
        // Key, certificate and friendlyName as openssl reads them.
        EXPECT_EQ(run("cd " + d + " && openssl pkcs12 -in " + f +
                      " -passin pass:pw -nocerts -nodes 2>/dev/null | openssl pkey -outform DER -out k-" + f +
                      " && cmp -s k-" + f + " leaf.key.der"),
                  0);
        EXPECT_NE(capture("cd " + d + " && openssl pkcs12 -in " + f + " -passin pass:pw -nokeys -clcerts 2>/dev/null")
                      .find("friendlyName: CN=alice"),
                  std::string::npos);
        EXPECT_NE(capture("cd " + d + " && certtool --p12-info --inder --infile " + f + " --password=pw 2>&1")
                      .find("Friendly name: CN=alice"),
                  std::string::npos);
        // Back into a key database: trust and default survive.
        ZEPKM_DB_HANDLE back = 0;
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(dir.file("back-" + f + ".kdb").c_str(), "pw", 0, 0, 0, 0, &back), 0);
        EXPECT_EQ(ZEPKM_ImportKeysFromPFXFileEx(back, dir.file(f).c_str(), "pw", 0), 0);
        // Starts at the opposite of the expected value, so an output left unwritten would be
        // noticed.
        unsigned char trusted = 0;
        EXPECT_EQ(ZEPKM_IsTrusted(back, "CN=Interop CA", &trusted), 0);
        EXPECT_EQ(trusted, 1);
        auto item = storeOf(back)->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, TestLabel("CN=alice"));
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->isDefault());
        ZEPKM_CloseKeyDb(back);
    }
}

TEST_F(Interop, FailedExportsLeaveNothingBehind) {
    const Fixture& f = fx();
    // The store takes a mismatched pair and answers 1 for success; it is the export that finds the
    // mismatch and gives 62.
    ASSERT_EQ(storeOf(handle)->insertItem(keyCert(f.leaf, "leaf", &f.other)), 1);  // a key of another certificate
    const auto before = zepkmtest::snapshotFolder(dir.path());
    EXPECT_EQ(ZEPKM_ExportKeysEx(handle, 1, dir.file("new.p12").c_str(), "pw", nullptr, 0), 62);
    EXPECT_EQ(ZEPKM_ExportKeys(handle, 0, dir.file("new.kdb").c_str(), "pw", nullptr), 62);
    EXPECT_EQ(zepkmtest::snapshotFolder(dir.path()), before) << "created targets are removed again";
    // Values that differ from what is expected afterwards: the failed export has to reset both, so
    // that a caller does not free or read through a stale pointer.
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    uint32_t length = 7;
    EXPECT_EQ(ZEPKM_ExportKeysToPFXData(handle, &data, &length, "pw", nullptr, 0), 62);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    // Passwords: empty ones are refused for writing, accepted for reading.
    EXPECT_EQ(ZEPKM_ExportKeysToPFXData(handle, &data, &length, "", nullptr, 0), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_ExportKeys(handle, 1, dir.file("empty.p12").c_str(), "", nullptr), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_ImportKeysFromPFXData(handle, data, 0, nullptr, 0), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_ImportKeys2(handle, dir.file("in.kdb").c_str(), nullptr, nullptr), ZEPKM_ERR_NULL_PARAMETER);
}

TEST_F(Interop, PKCS7AndSMIMECertificatesComeInAsCACertificates) {
    const std::string d = dir.path();
    // The same two certificates in several wrappings: PKCS #7 as PEM and as DER, a signed message
    // with the text beside the signature, one with the text inside it (-nodetach), and one made by
    // openssl smime. e.eml is encrypted instead of signed and offers no certificates to import.
    ASSERT_EQ(run("cd " + d +
                  " && cat ca.pem leaf.pem > chain.pem && echo hello > m.txt"
                  " && openssl crl2pkcs7 -nocrl -certfile chain.pem -out chain.p7b"
                  " && openssl crl2pkcs7 -nocrl -certfile chain.pem -outform DER -out chain.p7c"
                  " && openssl cms -sign -in m.txt -signer leaf.pem -inkey leaf.key -certfile ca.pem -out m.eml"
                  " && openssl cms -sign -nodetach -in m.txt -signer leaf.pem -inkey leaf.key -certfile ca.pem"
                  " -out n.eml"
                  " && openssl smime -sign -in m.txt -signer leaf.pem -inkey leaf.key -certfile ca.pem -out m.smime"
                  " && openssl cms -encrypt -in m.txt -aes256 -out e.eml leaf.pem"),
              0);
    for (const char* name : {"chain.p7b", "chain.p7c", "m.eml", "n.eml", "m.smime"}) {
        SCOPED_TRACE(name);
        ZEPKM_DB_HANDLE h = 0;
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(dir.file(std::string(name) + ".kdb").c_str(), "pw", 0, 0, 0, 0, &h), 0);
        // A null password is accepted for these kinds, which are not encrypted, whereas a PKCS #12
        // file is refused with it.
        EXPECT_EQ(ZEPKM_ImportKeysFromPFXFile(h, dir.file(name).c_str(), nullptr), 0);
        const auto labels = labelsOf(h);
        EXPECT_EQ(labels.size(), 2u);
        unsigned char trusted = 0;
        EXPECT_EQ(ZEPKM_IsTrusted(h, "CN=Interop CA", &trusted), 0);
        EXPECT_EQ(trusted, 1) << "a self-signed CA certificate is the anchor";
        // Again: the same certificates are passed over.
        EXPECT_EQ(ZEPKM_ImportKeysFromPFXFile(h, dir.file(name).c_str(), nullptr), 0);
        EXPECT_EQ(labelsOf(h), labels);
        ZEPKM_CloseKeyDb(h);
    }
    // A readable message without certificates gives the chain error, while bytes that are no
    // message give the data error below; neither leaves an item in the database.
    EXPECT_EQ(ZEPKM_ImportKeysFromPFXFile(handle, dir.file("e.eml").c_str(), nullptr), ZEPKM_ERR_INVALID_CERT_CHAIN);
    writeFile(dir.file("junk.p7b"), "not a message");
    EXPECT_EQ(ZEPKM_ImportKeysFromPFXFile(handle, dir.file("junk.p7b").c_str(), nullptr),
              ZEPKM_ERR_INVALID_PKCS12_DATA);
    EXPECT_TRUE(labelsOf(handle).empty());
}

TEST_F(Interop, PEMInputOfOpenssl) {
    const std::string d = dir.path();
    // enc.pem has the key encrypted under pw and no names, so the label is the subject. dump.pem
    // is openssl's own listing of a PKCS #12 file: its attribute lines carry the friendlyName
    // alice, which becomes the label.
    ASSERT_EQ(run("cd " + d +
                  " && openssl pkcs8 -topk8 -v2 aes-256-cbc -in leaf.key -passout pass:pw -out enc.key"
                  " && cat leaf.pem enc.key ca.pem > enc.pem"
                  " && openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -name alice"
                  " -passout pass:pw -out a.p12"
                  " && openssl pkcs12 -in a.p12 -passin pass:pw -nodes -out dump.pem 2>/dev/null"),
              0);
    const struct {
        const char* file;
        const char* password;
        const char* label;
        int expected;
    } table[] = {
        {"enc.pem", "pw", "CN=alice", 0},
        {"enc.pem", "wrong", nullptr, 16},
        {"dump.pem", "", "alice", 0},
        {"broken.pem", "", nullptr, ZEPKM_ERR_INVALID_PKCS12_DATA},
        {"nothing.pem", "", nullptr, ZEPKM_ERR_INVALID_PKCS12_DATA},
    };
    // The first 100 characters are the BEGIN line with its line end (28), one full base64 line
    // (65) and 7 characters more. The END line thus closes a body of 64 + 7 = 71 characters, which
    // is no whole number of base64 groups of four.
    writeFile(dir.file("broken.pem"), readFile(dir.file("leaf.pem")).substr(0, 100) + "\n-----END CERTIFICATE-----\n");
    // A correct envelope of a kind that is neither key nor certificate: with nothing to import,
    // the answer is the same as for broken data.
    writeFile(dir.file("nothing.pem"), "-----BEGIN NEW THING-----\nAAAA\n-----END NEW THING-----\n");
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.file) + " " + row.password);
        ZEPKM_DB_HANDLE h = 0;
        // File and password together make the name, enc.pempw.kdb and enc.pemwrong.kdb, as two
        // rows use the same input.
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(dir.file(std::string(row.file) + row.password + ".kdb").c_str(), "pw", 0, 0, 0, 0, &h),
                  0);
        EXPECT_EQ(ZEPKM_ImportKeysFromPFXFile(h, dir.file(row.file).c_str(), row.password), row.expected);
        if (row.label) {
            expectLeafKey(h, row.label);
            // Starts at 1, so the 0 must have been written by the call. The same CA certificate
            // does become trusted when it comes in through PKCS #7.
            unsigned char trusted = 1;
            EXPECT_EQ(ZEPKM_IsTrusted(h, "CN=Interop CA", &trusted), 0);
            EXPECT_EQ(trusted, 0) << "PEM carries no integrity";
        } else {
            EXPECT_TRUE(labelsOf(h).empty());
        }
        ZEPKM_CloseKeyDb(h);
    }
}

// Key-store files and open handles as sources, through the exports.
TEST_F(Interop, KeyStoreFilesAndHandlesAsSources) {
    const Fixture& f = fx();
    ZEPKM_DB_HANDLE source = 0;
    ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(dir.file("src.kdb").c_str(), "pw", 0, 0, 0, 0, &source), 0);
    ASSERT_EQ(storeOf(source)->insertItem(keyCert(f.leaf, "leaf")), 1);
    ASSERT_EQ(storeOf(source)->insertItem(cert(f.ca.certificate, "ca")), 1);
    ASSERT_EQ(storeOf(handle)->insertItem(cert(f.ca.certificate, "held ca")), 1);

    // The label check turns the replace of a certificate held under another
    // label into 25, and any non-zero flag counts.
    const std::vector<std::string> caOnly = {"ca"};
    ListOf only(caOnly);
    EXPECT_EQ(ZEPKM_ImportKeysChkLabel(handle, dir.file("src.kdb").c_str(), "pw", only.list, nullptr, 2), 25);
    EXPECT_EQ(ZEPKM_ImportKeysEx2(handle, dir.file("src.kdb").c_str(), nullptr, only.list, nullptr),
              ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_ImportKeysChkLabel(handle, dir.file("src.kdb").c_str(), "pw", only.list, nullptr, 0), 0);
    EXPECT_EQ(labelsOf(handle), (std::vector<std::string>{"ca"}));

    std::vector<std::string> lines;
    {
        zepkmtest::TraceCapture trace;
        // The first item takes the new label: the certificate held already
        // is replaced by it.
        EXPECT_EQ(ZEPKM_ImportKeyDb(handle, source, nullptr, "mine"), 0);
        EXPECT_EQ(labelsOf(handle), (std::vector<std::string>{"mine", "leaf"}));
        // Handle 0 is no open database. Its error is 100, the one return line expected among the
        // calls traced here.
        EXPECT_EQ(ZEPKM_ImportKeyDb(handle, 0, nullptr, nullptr), ZEPKM_ERR_INVALID_DB_HANDLE);
        // Without a new label the CA certificate goes back from "mine" to "ca" by the same
        // replacement, and the equal "leaf" is passed over. src.kdb is read by name here while the
        // handle source still has it open.
        EXPECT_EQ(ZEPKM_ImportKeys2(handle, dir.file("src.kdb").c_str(), "pw", nullptr), 0);
        lines = trace.texts(ZEPTrace::LEVEL_INFO);
    }
    EXPECT_EQ(labelsOf(handle), (std::vector<std::string>{"ca", "leaf"}));
    const std::string h = std::to_string(handle);
    for (const std::string& expected : {"keyDbHandle: " + h, "srcDbHandle: " + std::to_string(source),
                                        std::string("srcDbHandle: 0"), std::string("return: 100")})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "return: 100"), 1) << "a success writes no return line";
    ZEPKM_CloseKeyDb(source);

    // A PKCS #12 file opened read-only as the source (its view serves
    // repeated labels apart too).
    ASSERT_EQ(run("cd " + dir.path() +
                  " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 31"
                  " -out renewed.pem 2>/dev/null && cat leaf.pem renewed.pem > two.pem"
                  " && openssl pkcs12 -export -nokeys -in two.pem -passout pass:pw -out two.p12"),
              0);
    ZEPKM_DB_HANDLE fresh = 0;
    ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(dir.file("fresh.kdb").c_str(), "pw", 0, 0, 0, 0, &fresh), 0);
    EXPECT_EQ(ZEPKM_ImportKeys2(fresh, dir.file("two.p12").c_str(), "pw", nullptr), 0);
    // Both certificates have the subject CN=alice, so two labels mean that neither displaced the
    // other and the shared name did not stop the import with 23.
    EXPECT_EQ(labelsOf(fresh).size(), 2u);
    ZEPKM_CloseKeyDb(fresh);
}

}  // namespace
