// ZEPP12DataStoreImpl: construction, look-ups, iteration, the items handed
// out, passwords and the algorithm factory. Writes: zepp12datastorewrite.cpp.
#include "zepp12datastoreimpl.h"

#include <cstring>

#include "zepasnutility.h"
#include "zepdberror.h"
#include "zepkrypbe.h"
#include "zepp12.h"
#include "zepp12storeinternal.h"

using namespace zepp12store;

namespace {

const char kStoreName[] = "ZEPP12DataStoreImpl";
const char kIteratorName[] = "ZEPP12DataStoreImpl::StoreIterator";

// The factory of stores that were given none: the process-wide one with the
// software provider.
std::shared_ptr<const ZEPKRYAlgorithmFactory> processFactory() { return ZEPKRYAlgorithmFactory::getDefault(); }

std::shared_ptr<const ZEPKRYAlgorithmFactory> orProcessFactory(std::shared_ptr<const ZEPKRYAlgorithmFactory> f) {
    return f ? std::move(f) : processFactory();
}

// A std::shared_ptr that keeps a ZEPSharedPtr's object alive; null for an
// empty one.
std::shared_ptr<const ZEPKRYAlgorithmFactory> fromShared(const ZEPSharedPtr<const ZEPKRYAlgorithmFactory>& p) {
    // The deleter frees nothing. It holds a copy of p, and that copy keeps the object alive until
    // the last std::shared_ptr and its control block are gone.
    if (!p.get()) return nullptr;
    return std::shared_ptr<const ZEPKRYAlgorithmFactory>(p.get(), [keep = p](const ZEPKRYAlgorithmFactory*) {});
}

// Carries over just the library context. The constructors also store the factory's shareLibCtx()
// in Shared, next to the storage that was opened with these options.
ZEPP12Options codecOptions(const ZEPKRYAlgorithmFactory& factory) {
    ZEPP12Options options;
    options.libCtx = factory.getLibCtx();
    return options;
}

// Serves the constructor that takes no format code: the kind of password then decides the format.
int legacyFormat(const ZEPPasswordEncryptor& password) {
    return password.isLegacy() ? ZEPP12_FORMAT_OLDER : ZEPP12_FORMAT_STRONG;
}

// The text of a label key; raises 571002 when the key is no UTF8String.
std::optional<std::string> labelKey(const ZEPASNObject& key) {
    if (!ZEPASNUTF8String::isSameClass(key)) badArgument("getItem by label expects ZEPASNUTF8String");
    return labelText(static_cast<const ZEPASNUTF8String&>(key));
}

// A missing label matches nothing, not even an entry without a label, so unlabelled entries cannot
// be found this way.
bool sameLabel(const ZEPP12DataStoreImpl::Entry& entry, const std::optional<std::string>& label) {
    return label && entry.label && *entry.label == *label;
}

}  // namespace

// ---------------------------------------------------------------------------
// Items

namespace {

// The entry's encrypted form when it was made under this protection and scheme.
std::shared_ptr<const ZEPBuffer> sharedForm(ZEPP12DataStoreImpl::EncryptedKey& shared,
                                            const std::shared_ptr<const ZEPP12DataStoreImpl::KeyProtection>& protection,
                                            int scheme) {
    // Protections are compared by object, not by password. Once the old KeyProtection is replaced,
    // the cached form misses, even if the new one holds an equal password. The weak pointer also
    // yields null when the old object is gone, which equals no live protection.
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.der && shared.scheme == scheme && shared.madeUnder.lock() == protection) return shared.der;
    return nullptr;
}

}  // namespace

template <class Base>
void ZEPP12DataStoreImpl::KeyedItem<Base>::getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const {
    // Looks in three places, cheapest first: the item's own form, the form shared by the entry's
    // items, then a fresh encryption. m_shared is null for items that belong to no entry, such as
    // those of createKeyCertItem, and these cache just for themselves.
    if (!m_encrypted && m_shared) m_encrypted = sharedForm(*m_shared, m_protection, m_scheme);
    if (!m_encrypted) {
        // One key derivation for the entry, not one per item.
        ZEPBuffer privateKeyInfo = this->getKey().getPrivateKeyInfo();
        // Encryption runs without the entry's mutex, as it is slow. Two items may therefore both
        // encrypt at the same time; each keeps its own valid form and the later one stays in the
        // entry.
        ZEPBuffer password = m_protection->password.getPassword();
        auto encrypted = std::make_shared<ZEPBuffer>(ZEPKRYUtility::getEncryptedPrivateKeyInfo(
            m_scheme, privateKeyInfo, password, *m_protection->factory));
        m_encrypted = std::move(encrypted);
        if (m_shared) {
            // The three fields change together under the mutex, so sharedForm cannot pair one
            // form's bytes with another's scheme or protection.
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->madeUnder = m_protection;
            m_shared->scheme = m_scheme;
            m_shared->der = m_encrypted;
        }
    }
    ZEPASNUtility::setDEREncoding(*m_encrypted, out);
}

// getEncKeyInfo is defined in this source file, so each base used with KeyedItem has to be
// instantiated here. A new keyed item type needs its own line, or linking fails.
template class ZEPP12DataStoreImpl::KeyedItem<ZEPKeyCertItem>;
template class ZEPP12DataStoreImpl::KeyedItem<ZEPKeyCertReqItem>;
template class ZEPP12DataStoreImpl::KeyedItem<ZEPKeyItem>;

// A cursor over the shared entries, not a snapshot: next() reads the list as it stands at each
// step. The store pointer serves to check that the iterator is used with the store that made it.
class ZEPP12DataStoreImpl::StoreIterator : public ZEPDataStore::Iterator {
public:
    StoreIterator(const ZEPP12DataStoreImpl* store, int kind) : m_store(store), m_kind(kind) {}
    int isKindOf(const char* className) const override {
        return className && std::strcmp(className, kIteratorName) == 0;
    }
    ZEPString getInstanceName() const override { return kIteratorName; }

    const ZEPP12DataStoreImpl* m_store;
    int m_kind;
    // Counts entries of all kinds, not just those of m_kind.
    size_t m_position = 0;  // index into the entries
};

// ---------------------------------------------------------------------------
// Construction

ZEPP12DataStoreImpl::ZEPP12DataStoreImpl(const ZEPString& fileName, const ZEPPasswordEncryptor& password,
                                         bool existing, bool readOnly, int formatCode,
                                         std::shared_ptr<const ZEPKRYAlgorithmFactory> factory)
    : m_factory(std::move(factory)) {
    // m_factory keeps what the caller gave, null included, while f is the factory to work with
    // now. A null member thus still means the process-wide default in later calls.
    std::shared_ptr<const ZEPKRYAlgorithmFactory> f = orProcessFactory(m_factory);
    ZEPP12Storage storage(fileName, password, existing, readOnly, formatCode, codecOptions(*f));
    m_shared = std::make_shared<Shared>(storage);
    m_shared->libCtx = f->shareLibCtx();
    // Entries refer to bags by index, so they must be built from the very contents kept in
    // m_shared and rebuilt or adjusted whenever the bags move.
    m_shared->entries = buildEntries(m_shared->storage.getContents(), *f);
    // The code is read back from the storage instead of taken from the argument, so the member
    // shows what the storage really uses. The parameter hides the member, hence this->.
    this->formatCode = m_shared->storage.getFormatCode();
}

ZEPP12DataStoreImpl::ZEPP12DataStoreImpl(const ZEPPasswordEncryptor& password, ZEPString& data, bool existing,
                                         const ZEPSharedPtr<const ZEPKRYAlgorithmFactory>& factory, bool readOnly)
    : m_factory(fromShared(factory)) {
    std::shared_ptr<const ZEPKRYAlgorithmFactory> f = orProcessFactory(m_factory);
    // Nothing in this constructor takes ownership of data, unlike the one below, which is given a
    // shared pointer.
    ZEPP12Storage storage(data, password, existing, readOnly, legacyFormat(password), codecOptions(*f));
    m_shared = std::make_shared<Shared>(storage);
    m_shared->libCtx = f->shareLibCtx();
    m_shared->entries = buildEntries(m_shared->storage.getContents(), *f);
    this->formatCode = m_shared->storage.getFormatCode();
}

ZEPP12DataStoreImpl::ZEPP12DataStoreImpl(const ZEPPasswordEncryptor& password, const ZEPSharedPtr<ZEPString>& data,
                                         bool existing, bool readOnly, int formatCode,
                                         std::shared_ptr<const ZEPKRYAlgorithmFactory> factory)
    : m_factory(std::move(factory)) {
    std::shared_ptr<const ZEPKRYAlgorithmFactory> f = orProcessFactory(m_factory);
    ZEPP12Storage storage(*data, password, existing, readOnly, formatCode, codecOptions(*f));
    m_shared = std::make_shared<Shared>(storage);
    // The storage was opened on *data. Keeping the pointer in Shared holds the string for as long
    // as any clone of this store lives.
    m_shared->data = data;
    m_shared->libCtx = f->shareLibCtx();
    m_shared->entries = buildEntries(m_shared->storage.getContents(), *f);
    this->formatCode = m_shared->storage.getFormatCode();
}

ZEPP12DataStoreImpl::ZEPP12DataStoreImpl(const ZEPString& fileName, const ZEPP12DataStoreImpl& content)
    : m_factory(content.m_factory) {
    std::shared_ptr<const ZEPKRYAlgorithmFactory> f = orProcessFactory(m_factory);
    // Optional, because the storage is built inside the locked block but needed after it.
    std::optional<ZEPP12Storage> storage;
    {
        std::lock_guard<std::recursive_mutex> lock(content.m_shared->mutex);
        // The format code of content may have been changed since its last commit, and its storage
        // learns of that at commit or password change. It is therefore set on the local copy from
        // which the new file is made. The new store gets its own Shared, so it does not share
        // entries or lock with content.
        ZEPP12Storage source = content.m_shared->storage;
        source.setFormatCode(content.formatCode);
        storage.emplace(fileName, source);
    }
    m_shared = std::make_shared<Shared>(*storage);
    m_shared->libCtx = f->shareLibCtx();
    m_shared->entries = buildEntries(m_shared->storage.getContents(), *f);
    this->formatCode = m_shared->storage.getFormatCode();
}

// Copies are handles on one store: entries, storage and lock are shared, so a change through one
// shows in the others. Auto-commit, format code, factory and cached protection belong to each
// handle.
ZEPP12DataStoreImpl::ZEPP12DataStoreImpl(const ZEPP12DataStoreImpl& other)
    : ZEPDataStore(other),
      autoCommit(other.autoCommit),
      formatCode(other.formatCode),
      m_shared(other.m_shared),
      m_factory(other.m_factory),
      m_protection(other.m_protection),
      m_protectionGeneration(other.m_protectionGeneration) {}

ZEPP12DataStoreImpl::~ZEPP12DataStoreImpl() = default;

// The clone shares m_shared with this store; it is no independent copy of the contents.
std::unique_ptr<ZEPDataStore> ZEPP12DataStoreImpl::clone() const {
    return std::unique_ptr<ZEPDataStore>(new ZEPP12DataStoreImpl(*this));
}

int ZEPP12DataStoreImpl::isReadOnly() const { return m_shared->storage.isReadOnly() ? 1 : 0; }

void ZEPP12DataStoreImpl::commitCurrentVersion() {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    ZEPP12Storage& storage = m_shared->storage;
    // The storage is shared by all clones, so this handle's settings are written into it just
    // before the commit. Without this, a commit would use whatever another clone set last, for
    // example its older format instead of the strong one chosen here.
    storage.setAutoCommit(autoCommit);
    storage.setFormatCode(formatCode);
    storage.commitCurrentVersion();
}

// Hands out a reference into the shared storage, so it shows the current state and not the state
// at the time of the call.
const ZEPP12Contents& ZEPP12DataStoreImpl::getContents() const noexcept { return m_shared->storage.getContents(); }

const ZEPPasswordEncryptor& ZEPP12DataStoreImpl::getPasswordEncryptor() const noexcept {
    return m_shared->storage.getPasswordEncryptor();
}

// ---------------------------------------------------------------------------
// Factory and key protection

const ZEPKRYAlgorithmFactory& ZEPP12DataStoreImpl::factory() const {
    // The reference belongs to m_factory or to the process-wide default. Do not keep it across
    // setAlgorithmFactory, which may release the factory behind it.
    return m_factory ? *m_factory : *processFactory();
}

const ZEPKRYAlgorithmFactory* ZEPP12DataStoreImpl::getAlgorithmFactory() const { return &factory(); }

// A null pointer brings back the process-wide default. The protection must be dropped because it
// holds the old factory; items already handed out keep that old protection and go on working with
// it. Other clones are not affected, and m_shared->libCtx stays as it was.
void ZEPP12DataStoreImpl::setAlgorithmFactory(std::unique_ptr<ZEPKRYAlgorithmFactory> factory) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    m_factory = std::shared_ptr<const ZEPKRYAlgorithmFactory>(std::move(factory));
    m_protection.reset();
}

void ZEPP12DataStoreImpl::setAlgorithmFactory(const ZEPSharedPtr<const ZEPKRYAlgorithmFactory>& factory) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    m_factory = fromShared(factory);
    m_protection.reset();
}

// Follows this handle's format code, even if it is not committed yet. Changing the code changes
// the scheme of later items, and sharedForm then refuses a form made under the former scheme.
int ZEPP12DataStoreImpl::keyScheme() const noexcept {
    return zepp12IsStrongFormat(formatCode) ? ZEPKRY_PBE_PBES2_AES256_CBC : ZEPKRY_PBE_SHA1_3DES_CBC;
}

// Returns the same object until the password or the factory changes, which is what lets sharedForm
// recognise its own forms. The generation covers a password changed through another clone: if this
// handle cached at generation 4 and the clone raised it to 5, the next call builds a new
// protection. The lock is recursive, since makeItem gets here with it already held.
std::shared_ptr<const ZEPP12DataStoreImpl::KeyProtection> ZEPP12DataStoreImpl::protection() const {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    if (!m_protection || m_protectionGeneration != m_shared->passwordGeneration) {
        auto p = std::make_shared<KeyProtection>();
        p->password = m_shared->storage.getPasswordEncryptor();
        p->factory = orProcessFactory(m_factory);
        m_protection = std::move(p);
        m_protectionGeneration = m_shared->passwordGeneration;
    }
    return m_protection;
}

// ---------------------------------------------------------------------------
// Items handed out

bool ZEPP12DataStoreImpl::isLabelEmpty(const std::optional<std::string>& friendlyName) noexcept {
    return !friendlyName || friendlyName->empty();
}

std::unique_ptr<ZEPStoreItem> ZEPP12DataStoreImpl::makeItem(const Entry& entry) const {
    // The bag holds the certificate, request or CRL bytes, depending on the kind; for entries with
    // a key, the key itself comes from entry.key.
    const ZEPP12Bag& bag = m_shared->storage.getContents().bags[entry.bag];
    ZEPASNUTF8String label(0);
    setLabelText(label, entry.label);
    // Called under the shared lock, which guards the entries.
    if (entry.kind != KIND_CERT && entry.kind != KIND_CRL && !entry.encryptedKey)
        entry.encryptedKey = std::make_shared<EncryptedKey>();
    // The callers cast the result down to the item class by kind, without a check at run time.
    // Each kind must therefore keep producing the class that next, firstItem and allItems expect
    // for it.
    std::unique_ptr<ZEPStoreItem> item;
    switch (entry.kind) {
        case KIND_CERT: item = std::make_unique<ZEPCertItem>(bag.value, label); break;
        case KIND_KEYCERT:
            item = std::make_unique<KeyCertItem>(protection(), keyScheme(), entry.encryptedKey,
                                                 ZEPKeyItem(entry.key, label), ZEPCertItem(bag.value, label));
            break;
        case KIND_REQUEST:
            item = std::make_unique<KeyCertReqItem>(protection(), keyScheme(), entry.encryptedKey,
                                                    ZEPKeyItem(entry.key, label), bag.value);
            break;
        case KIND_KEY:
            item = std::make_unique<KeyItem>(protection(), keyScheme(), entry.encryptedKey, entry.key, label);
            break;
        // Takes in KIND_CRL and any kind not listed above, so a new kind needs its own case.
        default: item = std::make_unique<ZEPCrlItem>(bag.value, label); break;
    }
    // Both flags are set explicitly, so the item follows the entry whatever its constructor chose.
    item->setTrusted((entry.flags & FLAG_TRUSTED) != 0);
    item->setDefault((entry.flags & FLAG_DEFAULT) != 0);
    return item;
}

// Builds an item from the certificate alone and does not touch the store. An absent or empty label
// is replaced by the name text of the certificate. A ZEPException on the way gives null, so
// callers must test the result; other exceptions, such as a failed allocation, pass through.
std::unique_ptr<ZEPCertItem> ZEPP12DataStoreImpl::createCertItem(const ZEPASNx509Certificate& certificate,
                                                                 const std::optional<std::string>& friendlyName) const {
    try {
        ZEPBuffer der = ZEPASNUtility::getDEREncoding(certificate);
        std::optional<std::string> label = friendlyName;
        if (isLabelEmpty(label)) label = certificateFacts(der).nameText;
        ZEPASNUTF8String utf8(0);
        setLabelText(utf8, label);
        return std::make_unique<ZEPCertItem>(der, utf8);
    } catch (const ZEPException&) {
        return nullptr;
    }
}

std::unique_ptr<ZEPP12DataStoreImpl::KeyCertItem> ZEPP12DataStoreImpl::createKeyCertItem(
    const ZEPASNx509Certificate& certificate, const std::optional<std::string>& label, const ZEPP12Bag& keyBag) const {
    try {
        ZEPBuffer der = ZEPASNUtility::getDEREncoding(certificate);
        std::optional<std::string> text = label;
        if (isLabelEmpty(text)) text = certificateFacts(der).nameText;
        ZEPASNUTF8String utf8(0);
        setLabelText(utf8, text);
        // Parses the private key with this handle's factory. A key that cannot be read raises a
        // ZEPException and so ends in null as well.
        ZEPKRYKey key = ZEPKRYKey::fromPrivateKeyInfo(keyBag.value, factory());
        // Taken late, after encoding and key parsing, which need no shared state. It covers
        // protection(), which locks again, and the reading of the format code.
        std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
        // The null pointer stands for the entry's shared form: this item belongs to no entry, so
        // it encrypts its key itself when first asked.
        return std::make_unique<KeyCertItem>(protection(), keyScheme(), nullptr, ZEPKeyItem(key, utf8),
                                             ZEPCertItem(der, utf8));
    } catch (const ZEPException&) {
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Iteration

std::unique_ptr<ZEPDataStore::Iterator> ZEPP12DataStoreImpl::createCrlIterator() {
    // The kind chosen here must match the getNext method used later: an iterator made for CRLs is
    // refused by getNextCertItem.
    return std::make_unique<StoreIterator>(this, KIND_CRL);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPP12DataStoreImpl::createCertIterator() {
    return std::make_unique<StoreIterator>(this, KIND_CERT);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPP12DataStoreImpl::createKeyCertIterator() {
    return std::make_unique<StoreIterator>(this, KIND_KEYCERT);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPP12DataStoreImpl::createKeyCertReqIterator() {
    return std::make_unique<StoreIterator>(this, KIND_REQUEST);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPP12DataStoreImpl::createKeyIterator() {
    return std::make_unique<StoreIterator>(this, KIND_KEY);
}

template <class Item>
std::unique_ptr<Item> ZEPP12DataStoreImpl::next(Iterator& iterator, int kind) {
    // The cast turns away iterators of other stores' classes. The store must be this very object,
    // so an iterator made by a clone is refused although both share the same entries.
    auto* it = dynamic_cast<StoreIterator*>(&iterator);
    if (!it || it->m_store != this || it->m_kind != kind)
        badArgument("Invalid argument: ZEPP12DataStoreImpl::StoreIterator expected.");
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    const std::vector<Entry>& entries = m_shared->entries;
    for (size_t i = it->m_position; i < entries.size(); ++i) {
        if (entries[i].kind != kind) continue;
        // Moved on before the item is made, so an entry whose item cannot be built is not tried
        // again by the next call. With kinds CERT, KEY, CERT, a certificate iterator returns entry
        // 0 and stands at 1, then skips 1, returns entry 2 and stands at 3, and then gives null.
        it->m_position = i + 1;
        return std::unique_ptr<Item>(static_cast<Item*>(makeItem(entries[i]).release()));
    }
    // The end is not final: an entry appended later lies at or after this position and is found by
    // a further call.
    it->m_position = entries.size();
    return nullptr;
}

std::unique_ptr<ZEPCrlItem> ZEPP12DataStoreImpl::getNextCrlItem(Iterator& iterator) {
    return next<ZEPCrlItem>(iterator, KIND_CRL);
}
std::unique_ptr<ZEPCertItem> ZEPP12DataStoreImpl::getNextCertItem(Iterator& iterator) {
    return next<ZEPCertItem>(iterator, KIND_CERT);
}
std::unique_ptr<ZEPKeyCertItem> ZEPP12DataStoreImpl::getNextKeyCertItem(Iterator& iterator) {
    return next<ZEPKeyCertItem>(iterator, KIND_KEYCERT);
}
std::unique_ptr<ZEPKeyCertReqItem> ZEPP12DataStoreImpl::getNextKeyCertReqItem(Iterator& iterator) {
    return next<ZEPKeyCertReqItem>(iterator, KIND_REQUEST);
}
std::unique_ptr<ZEPKeyItem> ZEPP12DataStoreImpl::getNextKeyItem(Iterator& iterator) {
    return next<ZEPKeyItem>(iterator, KIND_KEY);
}

// ---------------------------------------------------------------------------
// Look-ups

template <class Item, class Match>
std::unique_ptr<Item> ZEPP12DataStoreImpl::firstItem(int kind, Match match) {
    // Searches in store order, so among several matching entries the first one wins. The matcher
    // was built before this lock was taken, and a bad key or index therefore throws without
    // touching the entries.
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    for (const Entry& entry : m_shared->entries)
        if (entry.kind == kind && match(entry))
            return std::unique_ptr<Item>(static_cast<Item*>(makeItem(entry).release()));
    return nullptr;
}

namespace {

// Entries by their label when byLabel, else by the key's DER as sameDer
// compares it with what an entry holds.
template <class SameDer>
auto labelOrDerMatcher(bool byLabel, const ZEPASNObject& key, SameDer sameDer) {
    // One of the two is filled and the other stays empty; byLabel tells the matcher which to use.
    std::optional<std::string> label;
    ZEPBuffer der;
    if (byLabel) label = labelKey(key);
    else der = ZEPASNUtility::getDEREncoding(key);
    // Everything is captured by value because the matcher outlives this function's locals and
    // parameters.
    return [byLabel, label, der, sameDer](const ZEPP12DataStoreImpl::Entry& e) {
        return byLabel ? sameLabel(e, label) : sameDer(e, der);
    };
}

}  // namespace

std::unique_ptr<ZEPCrlItem> ZEPP12DataStoreImpl::getItem(CrlUniqueIndex index, const ZEPASNObject& key) {
    if (index != CRL_INDEX_LABEL && index != CRL_INDEX_TBS) badArgument("unsupported index");
    return firstItem<ZEPCrlItem>(KIND_CRL, labelOrDerMatcher(index == CRL_INDEX_LABEL, key,
                                                             [](const Entry& e, const ZEPBuffer& der) {
                                                                 // The caller passes the to-be-signed part as the
                                                                 // key, not the whole CRL; its DER must equal the
                                                                 // stored bytes exactly.
                                                                 return e.facts.tbs == der;
                                                             }));
}

namespace {

// Certificate and key-certificate entries by unique index.
template <class Index>
auto certMatcher(Index index, const ZEPASNObject& key) {
    // Plain numbers let both certificate index enums share this function: 0 is the label, 2 the
    // to-be-signed part, 3 issuer and serial number. The enumerators must keep these values; 1 is
    // refused.
    if (index != 0 && index != 2 && index != 3) badArgument("unsupported index");
    return labelOrDerMatcher(index == 0, key, [index](const ZEPP12DataStoreImpl::Entry& e, const ZEPBuffer& der) {
        return (index == 2 ? e.facts.tbs : e.facts.issuerSerial) == der;
    });
}

}  // namespace

std::unique_ptr<ZEPCertItem> ZEPP12DataStoreImpl::getItem(CertUniqueIndex index, const ZEPASNObject& key) {
    return firstItem<ZEPCertItem>(KIND_CERT, certMatcher(index, key));
}

std::unique_ptr<ZEPKeyCertItem> ZEPP12DataStoreImpl::getItem(KeyCertUniqueIndex index, const ZEPASNObject& key) {
    return firstItem<ZEPKeyCertItem>(KIND_KEYCERT, certMatcher(index, key));
}

std::unique_ptr<ZEPKeyCertReqItem> ZEPP12DataStoreImpl::getItem(KeyCertReqUniqueIndex index,
                                                                const ZEPASNObject& key) {
    // Requests are found by label or by the public key in the request, with the same first-match
    // rule as certificates.
    if (index != KEYCERTREQ_INDEX_LABEL && index != KEYCERTREQ_INDEX_SPKI) badArgument("unsupported index");
    return firstItem<ZEPKeyCertReqItem>(KIND_REQUEST, labelOrDerMatcher(index == KEYCERTREQ_INDEX_LABEL, key,
                                                                        [](const Entry& e, const ZEPBuffer& der) {
                                                                            return e.facts.spki == der;
                                                                        }));
}

std::unique_ptr<ZEPKeyItem> ZEPP12DataStoreImpl::getItem(KeyUniqueIndex index, const ZEPASNObject& key) {
    if (index != KEY_INDEX_LABEL && index != KEY_INDEX_SPKI) badArgument("unsupported index");
    return firstItem<ZEPKeyItem>(KIND_KEY, labelOrDerMatcher(index == KEY_INDEX_LABEL, key,
                                                             [](const Entry& e, const ZEPBuffer& der) {
                                                                 // Bare keys have no certificate facts to compare, so
                                                                 // keySpki is used. The empty test keeps an entry
                                                                 // without a known public key from matching.
                                                                 return !e.keySpki.empty() && e.keySpki == der;
                                                             }));
}

template <class Container, class Item>
std::unique_ptr<Container> ZEPP12DataStoreImpl::allItems(int kind, int index, const ZEPASNObject& key) {
    // Index 0 selects every entry of the kind and ignores key; index 2 selects those whose public
    // key equals it. The key is encoded just for index 2, so other calls may pass any object.
    if (index != 0 && index != 2) badArgument("unsupported index");
    ZEPBuffer der;
    if (index == 2) der = ZEPASNUtility::getDEREncoding(key);
    // No match gives an empty container, not null, unlike the single look-ups.
    auto out = std::make_unique<Container>();
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    for (const Entry& entry : m_shared->entries)
        if (entry.kind == kind && (index == 0 || entry.facts.spki == der))
            out->add(std::unique_ptr<Item>(static_cast<Item*>(makeItem(entry).release())));
    return out;
}

std::unique_ptr<ZEPCertItemContainer> ZEPP12DataStoreImpl::getItems(CertMultiIndex index, const ZEPASNObject& key) {
    return allItems<ZEPCertItemContainer, ZEPCertItem>(KIND_CERT, index, key);
}

std::unique_ptr<ZEPKeyCertItemContainer> ZEPP12DataStoreImpl::getItems(KeyCertMultiIndex index,
                                                                       const ZEPASNObject& key) {
    return allItems<ZEPKeyCertItemContainer, ZEPKeyCertItem>(KIND_KEYCERT, index, key);
}

std::unique_ptr<ZEPKeyCertReqItemContainer> ZEPP12DataStoreImpl::getItems(KeyCertReqMultiIndex index,
                                                                          const ZEPASNObject& key) {
    return allItems<ZEPKeyCertReqItemContainer, ZEPKeyCertReqItem>(KIND_REQUEST, index, key);
}

// ---------------------------------------------------------------------------
// Passwords and names

void ZEPP12DataStoreImpl::login(const ZEPPasswordEncryptor& password) {
    // Compares the password with the one the storage already holds and changes nothing. The store
    // is usable without this call, since its constructor took the password.
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    if (password != m_shared->storage.getPasswordEncryptor())
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_PASSWORD, "wrong password for the PKCS #12 store");
}

void ZEPP12DataStoreImpl::changePassword(const ZEPPasswordEncryptor& oldPassword,
                                         const ZEPPasswordEncryptor& newPassword) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    ZEPP12Storage& storage = m_shared->storage;
    // Tested before the old password, so a read-only store gives this error even when the password
    // is wrong too.
    if (storage.isReadOnly()) ZEP_THROW(ZEPDBException, ZEPP12_ERR_READ_ONLY, "PKCS #12 store opened read-only");
    if (oldPassword != storage.getPasswordEncryptor())
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_PASSWORD, "wrong password for the PKCS #12 store");
    // As in commitCurrentVersion, this handle's settings must reach the shared storage first,
    // because changing the password may write the store.
    storage.setAutoCommit(autoCommit);
    storage.setFormatCode(formatCode);
    storage.changePassword(newPassword);
    // Raised after the storage has taken the new password: if that throws, protections and cached
    // forms under the old one stay in use. The new number makes every clone rebuild its
    // protection. Items handed out earlier keep their own pointers, so they still deliver keys
    // encrypted under the old password.
    ++m_shared->passwordGeneration;
    // The keys' encrypted forms were made under the old password.
    for (const Entry& entry : m_shared->entries) entry.encryptedKey.reset();
}

// Matches the exact class name and gives 0 for null or for the name of a base class.
int ZEPP12DataStoreImpl::isKindOf(const char* className) const {
    return className && std::strcmp(className, kStoreName) == 0;
}

ZEPString ZEPP12DataStoreImpl::getInstanceName() const { return kStoreName; }
