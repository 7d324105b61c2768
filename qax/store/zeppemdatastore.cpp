// ZEPPemDataStore: PEM text read once into immutable items.
#include "zeppemdatastore.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "zepasnrfc2253.h"
#include "zepasnutility.h"
#include "zepexception.h"
#include "zepkrypbe.h"

// The parsed content, filled by the main constructor and unchanged afterwards. Copies of a store
// point to the same Items, so cloning costs no parsing and needs no password.
struct ZEPPemDataStore::Items {
    std::vector<ZEPCertItem> certs;
    std::vector<ZEPKeyCertItem> keyCerts;
    std::vector<ZEPKeyItem> keys;
    std::vector<ZEPCrlItem> crls;
    // Kept with the items so that the factory getAlgorithmFactory() falls back on lives as long as
    // they do.
    std::shared_ptr<const ZEPKRYAlgorithmFactory> factory;
};

namespace {

// Raised for both encrypted key formats, so callers need to handle one code for a password that
// does not fit.
constexpr int PEM_ERR_PASSWORD = 574016;
constexpr int PEM_ERR_READ_ONLY = 574009;

[[noreturn]] void unusable(const std::string& why) { ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, why); }

// One block: its type, the text from BEGIN to END, and the friendlyName of
// the "Bag Attributes" preamble before it.
struct Block {
    std::string type;
    // Points into the caller's input and copies nothing, so a Block must not outlive that input.
    std::string_view text;
    std::optional<std::string> friendlyName;
};

std::optional<std::string> friendlyNameIn(std::string_view preamble) {
    const std::string_view mark = "friendlyName: ";
    // Searches from the end: of several names in the preamble the one nearest the block counts.
    const size_t at = preamble.rfind(mark);
    if (at == std::string_view::npos) return std::nullopt;
    size_t end = preamble.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = preamble.size();
    // For "friendlyName: web" at position 0 the mark is 14 long and end is 17, so 3 characters
    // from 14 are taken: "web".
    std::string name(preamble.substr(at + mark.size(), end - at - mark.size()));
    // An empty name counts as none, which lets the constructor fall back to another source for the
    // label.
    if (name.empty()) return std::nullopt;
    return name;
}

std::vector<Block> splitBlocks(std::string_view text) {
    std::vector<Block> blocks;
    size_t from = 0;
    for (;;) {
        const size_t begin = text.find("-----BEGIN ", from);
        if (begin == std::string_view::npos) break;
        // 11 is the length of "-----BEGIN ", so the type starts there and runs up to the next five
        // dashes.
        const size_t typeEnd = text.find("-----", begin + 11);
        if (typeEnd == std::string_view::npos) break;
        std::string type(text.substr(begin + 11, typeEnd - begin - 11));
        const std::string endMark = "-----END " + type + "-----";
        // The end mark must repeat the block's own type; one of another type is passed over as
        // content.
        const size_t end = text.find(endMark, typeEnd);
        // An unfinished block ends the scan. The complete blocks before it are kept.
        if (end == std::string_view::npos) break;
        Block block;
        block.type = std::move(type);
        block.text = text.substr(begin, end + endMark.size() - begin);
        // The preamble starts where the previous block ended, so a block without a name cannot
        // pick up the name of the one before.
        block.friendlyName = friendlyNameIn(text.substr(from, begin - from));
        blocks.push_back(std::move(block));
        // Continues behind the end mark, so each round moves forward and the loop ends.
        from = end + endMark.size();
    }
    return blocks;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio bioOf(std::string_view text) {
    // A memory BIO reads the given bytes in place, so the text must stay valid as long as the BIO
    // is used.
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    if (!bio) throw std::bad_alloc();
    return bio;
}

// The DER of one block through OpenSSL's PEM reader (headers included).
ZEPBuffer derOf(const Block& block, std::string* header = nullptr) {
    Bio bio = bioOf(block.text);
    char* name = nullptr;
    char* head = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // Undoes the Base64 layer and separates the header lines. An encrypted traditional key comes
    // out still encrypted; decrypting is left to traditionalKey().
    if (!PEM_read_bio(bio.get(), &name, &head, &data, &length)) unusable(block.type + " block does not decode");
    if (header) *header = head ? head : "";
    ZEPBuffer der(data, static_cast<size_t>(length));
    der.setSensitiveData();
    OPENSSL_free(name);
    OPENSSL_free(head);
    // The bytes may be a private key, so OpenSSL's copy is wiped before it is freed.
    OPENSSL_clear_free(data, static_cast<size_t>(length));
    return der;
}

// Gives OpenSSL the store's password where it would otherwise prompt on the terminal.
int passwordCallback(char* buffer, int size, int, void* user) {
    const ZEPBuffer& password = *static_cast<const ZEPBuffer*>(user);
    // A password longer than OpenSSL's buffer is refused, because a shortened one would be a
    // different password. The negative result makes the read fail.
    if (password.size() > static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, password.data(), password.size());
    return static_cast<int>(password.size());
}

// A traditional key block (with or without DEK-Info) to PrivateKeyInfo DER.
ZEPBuffer traditionalKey(const Block& block, const ZEPBuffer& password) {
    std::string header;
    derOf(block, &header);  // decodes at all
    // Traditional PEM names its cipher in a DEK-Info header line. This is what later tells a
    // password error from a damaged block.
    const bool encrypted = header.find("DEK-Info") != std::string::npos;
    Bio bio = bioOf(block.text);
    // The callback takes its argument as a plain void pointer, hence the const_cast; it just reads
    // the password.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback, const_cast<ZEPBuffer*>(&password));
    if (!key) {
        // The failure is reported by exception, so OpenSSL's error queue is emptied to keep later
        // calls from finding stale entries.
        ERR_clear_error();
        // A wrong password yields garbage that fails to parse, so for an encrypted block any
        // failure is reported as a password error. An unencrypted one can just be malformed.
        if (encrypted) ZEP_THROW(ZEPDBException, PEM_ERR_PASSWORD, "the key does not decrypt with the password");
        unusable(block.type + " block does not decode");
    }
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    // The PKCS#8 structure is a separate object, so the key can go before the null check, and no
    // exit below has to free it.
    EVP_PKEY_free(key);
    if (!p8) unusable("the key cannot be converted");
    unsigned char* der = nullptr;
    // With der null the encoder allocates the output itself; it is wiped and freed after copying.
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (n <= 0) unusable("the key cannot be converted");
    ZEPBuffer out(der, static_cast<size_t>(n));
    out.setSensitiveData();
    OPENSSL_clear_free(der, static_cast<size_t>(n));
    return out;
}

// A label of the text (none: a label without a value).
struct Label {
    // Keeps "no label" apart from a label with text: without text the value is left unset instead
    // of becoming an empty string.
    explicit Label(const std::optional<std::string>& text) : value(0) {
        if (text) value.set_value(reinterpret_cast<const unsigned char*>(text->data()), text->size());
    }
    ZEPASNUTF8String value;
};

// Labels unique within one set: " (2)", " (3)", ... for a repeat.
std::optional<std::string> freeLabel(std::optional<std::string> label, std::set<std::string>& used) {
    // Several items may go without a label, so none is not recorded as used.
    if (!label) return label;
    std::string candidate = *label;
    // Three items named "web" become "web", "web (2)" and "web (3)". The new name is recorded too,
    // so a later item really named "web (2)" becomes "web (2) (2)".
    for (unsigned n = 2; used.count(candidate); ++n) candidate = *label + " (" + std::to_string(n) + ")";
    used.insert(candidate);
    return candidate;
}

struct ReadKey {
    ZEPKRYKey key;
    std::optional<std::string> friendlyName;
    // Set once a certificate has claimed the key. It stops a second pairing and keeps the key out
    // of the list of lone keys.
    bool taken = false;
};

template <class Item>
bool sameLabel(const Item& item, const ZEPASNObject& key) {
    // The full encodings are compared, type tag included, so a search key of another string type
    // does not match even with the same text.
    return ZEPASNUtility::getDEREncoding(item.getLabel()) == ZEPASNUtility::getDEREncoding(key);
}

// Holds a position and a kind but no items; the vector is supplied at each step. It does not keep
// the store alive.
class VectorIterator : public ZEPDataStore::Iterator {
public:
    explicit VectorIterator(int kind) : kind(kind) {}
    int isKindOf(const char* className) const override {
        return std::strcmp(className, "ZEPPemDataStore::Iterator") == 0;
    }
    ZEPString getInstanceName() const override { return "ZEPPemDataStore::Iterator"; }
    int kind;
    size_t next = 0;
};

template <class Item>
std::unique_ptr<Item> nextOf(ZEPDataStore::Iterator& iterator, int kind, const std::vector<Item>& items) {
    auto* it = dynamic_cast<VectorIterator*>(&iterator);
    // The positions of one vector mean nothing in another, so an iterator made for a different
    // item type is refused.
    if (!it || it->kind != kind) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "iterator of another kind");
    if (it->next >= items.size()) return nullptr;
    // The caller gets a copy, which it can change without affecting the shared items. At the end
    // the position stays put and each further call gives null.
    return std::make_unique<Item>(items[it->next++]);
}

// The int methods that call this need no return statement, because it is marked noreturn.
[[noreturn]] void readOnly() { ZEP_THROW(ZEPDBException, PEM_ERR_READ_ONLY, "PEM input is read-only"); }

}  // namespace

ZEPPemDataStore::ZEPPemDataStore(const ZEPPasswordEncryptor& password, const unsigned char* data, uint32_t length,
                                 const char* name, bool, const ZEPSharedPtr<const ZEPKRYAlgorithmFactory>& factory) {
    // Must come before f is bound below, since getAlgorithmFactory() prefers the factory set here.
    if (factory.get()) setAlgorithmFactory(factory);
    auto items = std::make_shared<Items>();
    items->factory = ZEPKRYAlgorithmFactory::getDefault();
    // m_items is still empty at this point, so this gives either the factory just set or the
    // process default. All keys below are read with it.
    const ZEPKRYAlgorithmFactory& f = *getAlgorithmFactory();
    const std::string source = name && *name ? name : "PEM input";
    if (!data) unusable(source + ": no data");
    const std::string_view text(reinterpret_cast<const char*>(data), length);
    ZEPBuffer pw = password.getPassword();
    pw.setSensitiveData();

    // Serves certificates and revocation lists alike: both are raw DER with an optional name until
    // labels are assigned.
    struct ReadCert {
        ZEPBuffer der;
        std::optional<std::string> friendlyName;
    };
    std::vector<ReadCert> certs;
    std::vector<ReadKey> keys;
    std::vector<ReadCert> crls;
    // All blocks are collected before any pairing, so a key may stand before or after its
    // certificate. Types not named here, such as "CERTIFICATE REQUEST", are skipped without an
    // error.
    for (const Block& block : splitBlocks(text)) {
        if (block.type == "CERTIFICATE") {
            certs.push_back({derOf(block), block.friendlyName});
        } else if (block.type == "X509 CRL") {
            crls.push_back({derOf(block), block.friendlyName});
        } else if (block.type == "PRIVATE KEY") {
            keys.push_back({ZEPKRYKey::fromPrivateKeyInfo(derOf(block), f), block.friendlyName});
        } else if (block.type == "ENCRYPTED PRIVATE KEY") {
            ZEPBuffer info;
            try {
                info = ZEPKRYUtility::getPrivateKeyInfo(derOf(block), pw, f);
            } catch (ZEPException& e) {
                // The password failure is given the same store error as for a traditional key;
                // other errors pass through unchanged.
                if (e.getError() == ZEPKRY_ERR_PASSWORD)
                    ZEP_THROW(ZEPDBException, PEM_ERR_PASSWORD, "the key does not decrypt with the password");
                throw;
            }
            keys.push_back({ZEPKRYKey::fromPrivateKeyInfo(info, f), block.friendlyName});
        } else if (block.type == "RSA PRIVATE KEY" || block.type == "DSA PRIVATE KEY" ||
                   block.type == "EC PRIVATE KEY") {
            keys.push_back({ZEPKRYKey::fromPrivateKeyInfo(traditionalKey(block, pw), f), block.friendlyName});
        }
    }
    // Text without PEM, or with nothing but skipped block types, is refused instead of giving an
    // empty store.
    if (certs.empty() && keys.empty() && crls.empty()) unusable(source + ": no certificate, key or list");

    // Certificates, key-certificates and keys draw on one set of labels, as they share one
    // namespace. Revocation lists have their own, so a list may carry the same label as a
    // certificate.
    std::set<std::string> labels, crlLabels, seen;
    for (const ReadCert& c : certs) {
        // A certificate that occurs twice, byte for byte, is kept once, with the name of its first
        // occurrence.
        if (!seen.insert(std::string(c.der.view())).second) continue;
        // Starts without a label because the fallback label is the subject, known once the
        // certificate has been parsed.
        ZEPCertItem cert(c.der, Label(std::nullopt).value);
        const ZEPASNx509Certificate& x = cert.getCertificate();
        const ZEPBuffer spki = ZEPASNUtility::getDEREncoding(x.tbsCertificate.subjectPublicKeyInfo);
        ReadKey* pair = nullptr;
        for (ReadKey& k : keys) {
            // A key pairs with one certificate. If two certificates hold the same public key, the
            // first takes it and the second is stored as a plain certificate. A key without its
            // public part cannot be matched and stays alone.
            if (k.taken || !k.key.hasPublic()) continue;
            // Comparing bytes settles the usual case; the second test finds the same public key in
            // a different encoding.
            if (k.key.getPublicKeyInfo() == spki || k.key.equalsPublic(ZEPKRYKey::fromPublicKeyInfo(spki, f))) {
                pair = &k;
                break;
            }
        }
        std::optional<std::string> label = c.friendlyName;
        // Order of choice: the certificate's own friendlyName, that of its key, then the subject
        // name.
        if (!label && pair) label = pair->friendlyName;
        if (!label) label = std::string(ZEPASNUtility::getRFC2253String(x.tbsCertificate.subject));
        cert.setLabel(Label(freeLabel(label, labels)).value);
        if (pair) {
            pair->taken = true;
            // The key is given the certificate's final label, suffix included, so both halves of
            // the pair carry the same one.
            ZEPKeyItem key(pair->key, cert.getLabel());
            items->keyCerts.emplace_back(key, cert);
        } else {
            items->certs.push_back(std::move(cert));
        }
    }
    // Handled after all certificates, so in a clash the certificate keeps the plain name and the
    // key gets the suffix. A key without a name stays without a label.
    for (ReadKey& k : keys)
        if (!k.taken) items->keys.emplace_back(k.key, Label(freeLabel(k.friendlyName, labels)).value);
    for (const ReadCert& c : crls) {
        ZEPCrlItem crl(c.der, Label(std::nullopt).value);
        std::optional<std::string> label = c.friendlyName;
        // A list has no subject, so its issuer serves as the fallback name.
        if (!label) label = std::string(ZEPASNUtility::getRFC2253String(crl.getCrl().tbsCertList.issuer));
        crl.setLabel(Label(freeLabel(label, crlLabels)).value);
        items->crls.push_back(std::move(crl));
    }
    // Set last, when all items are complete. After this the shared content is read but not
    // changed.
    m_items = std::move(items);
}

// Shares the parsed items with the original; the base class clones a factory that was set on it.
ZEPPemDataStore::ZEPPemDataStore(const ZEPPemDataStore& other) : ZEPDataStore(other), m_items(other.m_items) {}
ZEPPemDataStore::~ZEPPemDataStore() = default;

std::unique_ptr<ZEPDataStore> ZEPPemDataStore::clone() const {
    return std::unique_ptr<ZEPDataStore>(new ZEPPemDataStore(*this));
}

// A factory set on this store wins over the one kept with the items. The process default at the
// end serves the constructor, which calls this before m_items exists.
const ZEPKRYAlgorithmFactory* ZEPPemDataStore::getAlgorithmFactory() const {
    if (const ZEPKRYAlgorithmFactory* own = ZEPDataStore::getAlgorithmFactory()) return own;
    if (m_items) return m_items->factory.get();
    static const std::shared_ptr<const ZEPKRYAlgorithmFactory> process = ZEPKRYAlgorithmFactory::getDefault();
    return process.get();
}

// The request kind has no list behind it, but it keeps its own tag so that such an iterator is
// told apart from the rest.
enum : int { KIND_CRL, KIND_CERT, KIND_KEYCERT, KIND_REQUEST, KIND_KEY };

// This and the other create methods return an iterator even for an empty list; the end shows as
// null from the first getNext call.
std::unique_ptr<ZEPDataStore::Iterator> ZEPPemDataStore::createCrlIterator() {
    return std::make_unique<VectorIterator>(KIND_CRL);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPPemDataStore::createCertIterator() {
    return std::make_unique<VectorIterator>(KIND_CERT);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPPemDataStore::createKeyCertIterator() {
    return std::make_unique<VectorIterator>(KIND_KEYCERT);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPPemDataStore::createKeyCertReqIterator() {
    return std::make_unique<VectorIterator>(KIND_REQUEST);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPPemDataStore::createKeyIterator() {
    return std::make_unique<VectorIterator>(KIND_KEY);
}
std::unique_ptr<ZEPCrlItem> ZEPPemDataStore::getNextCrlItem(Iterator& it) { return nextOf(it, KIND_CRL, m_items->crls); }
std::unique_ptr<ZEPCertItem> ZEPPemDataStore::getNextCertItem(Iterator& it) {
    return nextOf(it, KIND_CERT, m_items->certs);
}
std::unique_ptr<ZEPKeyCertItem> ZEPPemDataStore::getNextKeyCertItem(Iterator& it) {
    return nextOf(it, KIND_KEYCERT, m_items->keyCerts);
}
std::unique_ptr<ZEPKeyCertReqItem> ZEPPemDataStore::getNextKeyCertReqItem(Iterator& it) {
    // The store reads no requests. An empty list still sends the iterator through the kind check
    // and then ends at once.
    static const std::vector<ZEPKeyCertReqItem> none;
    return nextOf(it, KIND_REQUEST, none);
}
std::unique_ptr<ZEPKeyItem> ZEPPemDataStore::getNextKeyItem(Iterator& it) { return nextOf(it, KIND_KEY, m_items->keys); }

namespace {

template <class Item>
std::unique_ptr<Item> firstWhere(const std::vector<Item>& items, const std::function<bool(const Item&)>& match) {
    // A linear search in the order of the input, so the first match wins. The result is a copy
    // owned by the caller.
    for (const Item& item : items)
        if (match(item)) return std::make_unique<Item>(item);
    return nullptr;
}

// Serves plain and key-certificate items. The index comes in as int because the two have different
// enum types, so the case numbers must fit both enums.
template <class Item>
bool certMatches(const Item& item, int index, const ZEPASNObject& key) {
    const ZEPASNx509Certificate& c = item.getCertificate();
    const ZEPBuffer want = ZEPASNUtility::getDEREncoding(key);
    switch (index) {
    case 0: return sameLabel(item, key);
    // Comparing encodings lets the caller pass any ASN.1 object that encodes to the same bytes.
    case 2: return ZEPASNUtility::getDEREncoding(c.tbsCertificate) == want;
    case 3: {
        // A certificate holds issuer and serial number apart, so the pair is assembled through
        // their encodings and then encoded as one value to compare.
        ZEPASNIssuerAndSerialNumber ias(0);
        ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(ZEPASNUtility::getDEREncoding(c.tbsCertificate.issuer)), ias.issuer);
        ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(ZEPASNUtility::getDEREncoding(c.tbsCertificate.serialNumber)),
                                      ias.serialNumber);
        return ZEPASNUtility::getDEREncoding(ias) == want;
    }
    // Reached when an item is tested, so with an empty list an unknown index gives null instead of
    // an exception.
    default: ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "unknown index");
    }
}

}  // namespace

std::unique_ptr<ZEPCrlItem> ZEPPemDataStore::getItem(CrlUniqueIndex index, const ZEPASNObject& key) {
    // The search value is encoded once, ahead of the loop over the items.
    const ZEPBuffer want = ZEPASNUtility::getDEREncoding(key);
    return firstWhere<ZEPCrlItem>(m_items->crls, [&](const ZEPCrlItem& c) {
        if (index == CRL_INDEX_LABEL) return sameLabel(c, key);
        if (index == CRL_INDEX_TBS) return ZEPASNUtility::getDEREncoding(c.getCrl().tbsCertList) == want;
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "unknown index");
    });
}
std::unique_ptr<ZEPCertItem> ZEPPemDataStore::getItem(CertUniqueIndex index, const ZEPASNObject& key) {
    // Searches just the certificates without a key. One that was paired is found through the
    // key-certificate overload, not here.
    return firstWhere<ZEPCertItem>(m_items->certs, [&](const ZEPCertItem& c) { return certMatches(c, index, key); });
}
std::unique_ptr<ZEPKeyCertItem> ZEPPemDataStore::getItem(KeyCertUniqueIndex index, const ZEPASNObject& key) {
    return firstWhere<ZEPKeyCertItem>(m_items->keyCerts,
                                      [&](const ZEPKeyCertItem& c) { return certMatches(c, index, key); });
}
std::unique_ptr<ZEPKeyCertReqItem> ZEPPemDataStore::getItem(KeyCertReqUniqueIndex, const ZEPASNObject&) {
    // Gives null for any index, since the store holds no requests.
    return nullptr;
}
std::unique_ptr<ZEPKeyItem> ZEPPemDataStore::getItem(KeyUniqueIndex index, const ZEPASNObject& key) {
    const ZEPBuffer want = ZEPASNUtility::getDEREncoding(key);
    return firstWhere<ZEPKeyItem>(m_items->keys, [&](const ZEPKeyItem& k) {
        if (index == KEY_INDEX_LABEL) return sameLabel(k, key);
        // The public part is checked first: a key without one cannot be found by this index.
        if (index == KEY_INDEX_SPKI) return k.getKey().hasPublic() && k.getKey().getPublicKeyInfo() == want;
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "unknown index");
    });
}

std::unique_ptr<ZEPCertItemContainer> ZEPPemDataStore::getItems(CertMultiIndex index, const ZEPASNObject& key) {
    auto out = std::make_unique<ZEPCertItemContainer>();
    // The key is encoded for the public-key search alone; for "all" it is not looked at, so any
    // object will do.
    const ZEPBuffer want = index == CERT_MULTI_INDEX_SPKI ? ZEPASNUtility::getDEREncoding(key) : ZEPBuffer();
    for (const ZEPCertItem& c : m_items->certs)
        if (index == CERT_MULTI_INDEX_ALL ||
            ZEPASNUtility::getDEREncoding(c.getCertificate().tbsCertificate.subjectPublicKeyInfo) == want)
            out->add(std::make_unique<ZEPCertItem>(c));
    // With no match the result is an empty container, not null.
    return out;
}
std::unique_ptr<ZEPKeyCertItemContainer> ZEPPemDataStore::getItems(KeyCertMultiIndex index, const ZEPASNObject& key) {
    auto out = std::make_unique<ZEPKeyCertItemContainer>();
    // Same scheme as for certificates, over the paired items.
    const ZEPBuffer want = index == KEYCERT_MULTI_INDEX_SPKI ? ZEPASNUtility::getDEREncoding(key) : ZEPBuffer();
    for (const ZEPKeyCertItem& c : m_items->keyCerts)
        if (index == KEYCERT_MULTI_INDEX_ALL ||
            ZEPASNUtility::getDEREncoding(c.getCertificate().tbsCertificate.subjectPublicKeyInfo) == want)
            out->add(std::make_unique<ZEPKeyCertItem>(c));
    return out;
}
std::unique_ptr<ZEPKeyCertReqItemContainer> ZEPPemDataStore::getItems(KeyCertReqMultiIndex, const ZEPASNObject&) {
    return std::make_unique<ZEPKeyCertReqItemContainer>();
}

// All insert, update and delete overloads throw, because copies of the store share the same items
// and a change would show in each of them.
int ZEPPemDataStore::insertItem(const ZEPEncKeyCertItem&) { readOnly(); }
int ZEPPemDataStore::insertItem(const ZEPEncKeyCertReqItem&) { readOnly(); }
int ZEPPemDataStore::insertItem(const ZEPCertItem&) { readOnly(); }
int ZEPPemDataStore::insertItem(const ZEPKeyCertItem&) { readOnly(); }
int ZEPPemDataStore::insertItem(const ZEPKeyCertReqItem&) { readOnly(); }
int ZEPPemDataStore::insertItem(const ZEPKeyItem&) { readOnly(); }
int ZEPPemDataStore::updateItem(const ZEPCertItem&, const ZEPCertItem&) { readOnly(); }
int ZEPPemDataStore::updateItem(const ZEPKeyCertItem&, const ZEPKeyCertItem&) { readOnly(); }
int ZEPPemDataStore::updateItem(const ZEPKeyCertReqItem&, const ZEPKeyCertReqItem&) { readOnly(); }
int ZEPPemDataStore::updateItem(const ZEPKeyCertReqItem&, const ZEPCertItem&) { readOnly(); }
int ZEPPemDataStore::updateItem(const ZEPKeyItem&, const ZEPKeyItem&) { readOnly(); }
int ZEPPemDataStore::deleteItem(const ZEPCertItem&) { readOnly(); }
int ZEPPemDataStore::deleteItem(const ZEPKeyCertItem&) { readOnly(); }
int ZEPPemDataStore::deleteItem(const ZEPKeyCertReqItem&) { readOnly(); }
// Refuses at once, also for null, where the base version would first look the item up and then try
// an update.
int ZEPPemDataStore::setDefaultItem(const ZEPStoreItem*) { readOnly(); }

// Accepts any password without checking it: the keys were decrypted in the constructor, so nothing
// is left to unlock.
void ZEPPemDataStore::login(const ZEPPasswordEncryptor&) {}
void ZEPPemDataStore::changePassword(const ZEPPasswordEncryptor&, const ZEPPasswordEncryptor&) { readOnly(); }

int ZEPPemDataStore::isKindOf(const char* className) const {
    // Matches this class's own name alone; a null name gives 0.
    return className && std::strcmp(className, "ZEPPemDataStore") == 0;
}
ZEPString ZEPPemDataStore::getInstanceName() const { return "ZEPPemDataStore"; }
