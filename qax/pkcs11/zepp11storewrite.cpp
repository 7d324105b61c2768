// ZEPSlotDataStore: inserting, updating and deleting items. Every write is
// one Change: objects made, attributes changed and keys taken over are
// undone when a later step fails; objects to remove go last, once
// everything else is in place.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <optional>

#include "zepasnutility.h"
#include "zepdberror.h"
#include "zepkrysign.h"
#include "zepp11internal.h"
#include "zepp11inventory.h"
#include "zeppkcs11store.h"

using namespace zepp11;

namespace {

// The place recorded in the exception is the one in this helper, not the caller's, so the error
// number and the text have to tell the refusals apart.
[[noreturn]] void refuse(int number, const std::string& text) {
    throw ZEPPKCS11Exception(__FILE__, __LINE__, number, text);
}

// Callers finish their checks first, then make a Change, add steps to it and call commit() last.
// Leaving the scope in any other way, by an exception for instance, runs undo() from the
// destructor. All steps share one leased session, which is held for the life of the object.
class Change {
public:
    Change(Token& token) : m_token(token), m_lease(token.lease(ZEPP11_ERR_OBJECT)) {}
    ~Change() {
        if (!m_done) undo();
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    Token& token() noexcept { return m_token; }
    Token::Lease& lease() noexcept { return m_lease; }

    CK_OBJECT_HANDLE create(Template& t) {
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        CK_RV rv = m_token.call(m_lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
            return f.C_CreateObject(s, t.data(), t.size(), &h);
        });
        m_lease.check(rv, "C_CreateObject", ZEPP11_ERR_OBJECT);
        // Recorded only after the return code has passed the check, so a failed creation leaves no
        // handle behind for undo() to destroy.
        m_created.push_back(h);
        return h;
    }
    // For objects that were made by other means than create(), such as the key pair from writeKey;
    // without this call an undo would leave them on the token.
    void created(CK_OBJECT_HANDLE h) { m_created.push_back(h); }

    // Sets one attribute, keeping its old value for an undo.
    void set(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type, const ZEPBuffer& value) {
        // The old value has to be read before the write, as the token does not keep it.
        std::optional<ZEPBuffer> old = readAttribute(m_token, m_lease, h, type);
        Template t;
        t.add(type, value);
        CK_RV rv = m_token.call(m_lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
            return f.C_SetAttributeValue(s, h, t.data(), t.size());
        });
        m_lease.check(rv, "C_SetAttributeValue", ZEPP11_ERR_OBJECT);
        // Noted after the write succeeded, so undo() touches only attributes that were really
        // changed. An attribute that could not be read before is put back as an empty value.
        m_restore.push_back({h, type, old ? std::move(*old) : ZEPBuffer()});
    }

    // A token key taken over by the item (released again by an undo).
    void adopt(const TokenKey& key) {
        key.adopt();
        m_adopted.push_back(&key);
    }

    // Only queues the handle; nothing is destroyed before commit(). Invalid handles are dropped
    // here, so callers can pass the handle of an object the item may not have.
    void removeLast(CK_OBJECT_HANDLE h) {
        if (h != CK_INVALID_HANDLE) m_remove.push_back(h);
    }

    // Removals cannot be undone: when the session goes part-way, the rest
    // go on a fresh one (a token that is gone refuses it), so that an item
    // is not left half removed.
    void commit() {
        // Set before the first removal, not after the last. Once an old object is gone, an undo
        // would destroy the new ones as well and leave neither, so from here on a failure is
        // reported but nothing is rolled back.
        m_done = true;
        std::optional<Token::Lease> fresh;
        Token::Lease* lease = &m_lease;
        CK_RV failed = CKR_OK;
        for (CK_OBJECT_HANDLE h : m_remove) {
            auto destroy = [&] {
                return m_token.call(*lease,
                                    [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) { return f.C_DestroyObject(s, h); });
            };
            CK_RV rv = destroy();
            // The lost session is replaced once for the whole loop, and the object that met the
            // loss is tried again. If the fresh session goes too, the remaining removals are still
            // attempted and the error is kept.
            if (isSessionGone(rv) && !fresh) {
                lease->drop();
                fresh.emplace(m_token.lease(ZEPP11_ERR_OBJECT));
                lease = &*fresh;
                rv = destroy();
            }
            // An object that no longer exists counts as removed. Only the first real error is kept
            // and the loop goes on: results of CKR_OK, CKR_OBJECT_HANDLE_INVALID and
            // CKR_DEVICE_ERROR for three objects raise CKR_DEVICE_ERROR after the third.
            if (rv != CKR_OK && rv != CKR_OBJECT_HANDLE_INVALID && failed == CKR_OK) failed = rv;
        }
        lease->check(failed, "C_DestroyObject", ZEPP11_ERR_OBJECT);
    }

private:
    struct Restore {
        CK_OBJECT_HANDLE object;
        CK_ATTRIBUTE_TYPE type;
        ZEPBuffer value;
    };

    // On a fresh session when the change's own went away: the token may
    // still be there, and a half-made change would split the item.
    void undo() noexcept {
        try {
            std::optional<Token::Lease> fresh;
            if (m_lease.dead()) fresh.emplace(m_token.lease(ZEPP11_ERR_OBJECT));
            Token::Lease& lease = fresh ? *fresh : m_lease;
            // Newest first, so that an attribute set twice ends at its first value: going from A
            // to B to C records A and then B, and the undo writes B and then A. Return codes are
            // not looked at, so one step that fails does not keep the others from being tried.
            for (auto it = m_restore.rbegin(); it != m_restore.rend(); ++it) {
                Template t;
                t.add(it->type, it->value);
                m_token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
                    return f.C_SetAttributeValue(s, it->object, t.data(), t.size());
                });
            }
            for (CK_OBJECT_HANDLE h : m_created)
                m_token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) { return f.C_DestroyObject(s, h); });
        } catch (...) {
            // What cannot be undone stays; the failure that led here is raised.
        }
        // Outside the try block, so that the keys are released even when no session could be had
        // or a token call threw.
        for (const TokenKey* key : m_adopted) key->adopt(false);
    }

    Token& m_token;
    Token::Lease m_lease;
    std::vector<CK_OBJECT_HANDLE> m_created;
    std::vector<Restore> m_restore;
    // Plain pointers, not owned. The key object an item was given has to outlive the Change,
    // because undo() calls into it from the destructor.
    std::vector<const TokenKey*> m_adopted;
    std::vector<CK_OBJECT_HANDLE> m_remove;
    bool m_done = false;
};

// SHA-1 of the public key bits of a certificate.
ZEPBuffer certificateId(const ZEPBuffer& der) {
    // d2i_X509 moves the pointer it is given past what it has read, hence a copy of the data
    // pointer.
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) refuse(ZEPP11_ERR_OBJECT, "the certificate does not decode");
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
    // A SHA-1 digest is 20 bytes long, and EVP_Digest writes straight into this buffer.
    ZEPBuffer id(20);
    unsigned int n = 0;
    // The bit string belongs to the certificate, so it has to be digested before X509_free. Its
    // data are the key bits alone, without the tag, length and unused-bits octet of the DER
    // encoding.
    bool ok = bits && EVP_Digest(bits->data, static_cast<size_t>(bits->length), id.data(), &n, EVP_sha1(), nullptr) == 1;
    X509_free(cert);
    if (!ok) refuse(ZEPP11_ERR_OBJECT, "the certificate's public key cannot be digested");
    return id;
}

ZEPBuffer derOf(const X509_NAME* name) {
    // A null pointer makes i2d_X509_NAME allocate the output, which is then ours to release with
    // OPENSSL_free. A negative result gives an empty buffer.
    unsigned char* der = nullptr;
    int n = i2d_X509_NAME(name, &der);
    ZEPBuffer out(der, n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(der);
    return out;
}

CK_OBJECT_HANDLE writeCertificate(Change& change, const ZEPBuffer& der, const ZEPBuffer& label, const ZEPBuffer& id) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) refuse(ZEPP11_ERR_OBJECT, "the certificate does not decode");
    // Subject, issuer and serial number are borrowed from the decoded certificate, so all three
    // are encoded before it is freed.
    ZEPBuffer subject = derOf(X509_get_subject_name(cert)), issuer = derOf(X509_get_issuer_name(cert));
    unsigned char* serialDer = nullptr;
    int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &serialDer);
    ZEPBuffer serial(serialDer, n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(serialDer);
    X509_free(cert);
    Template t;
    // A token object that is not private, so it can be found without a login. The id is what ties
    // it to a key: callers that also store a key pass the same id to both.
    t.addULong(CKA_CLASS, CKO_CERTIFICATE)
        .addULong(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .addBool(CKA_TOKEN, true)
        .addBool(CKA_PRIVATE, false)
        .add(CKA_LABEL, label)
        .add(CKA_ID, id)
        .add(CKA_SUBJECT, subject)
        .add(CKA_ISSUER, issuer)
        .add(CKA_SERIAL_NUMBER, serial)
        .add(CKA_VALUE, der);
    return change.create(t);
}

// Requests and flags are both kept as data objects; the application name is what tells them apart,
// while the label ties them to their item.
CK_OBJECT_HANDLE writeData(Change& change, const char* application, const ZEPBuffer& label, const ZEPBuffer& value) {
    Template t;
    t.addULong(CKA_CLASS, CKO_DATA)
        .addBool(CKA_TOKEN, true)
        .addBool(CKA_PRIVATE, false)
        .add(CKA_APPLICATION, std::string(application))
        .add(CKA_LABEL, label)
        .add(CKA_VALUE, value);
    return change.create(t);
}

uint8_t flagsOf(const ZEPStoreItem& item) {
    return static_cast<uint8_t>((item.isTrusted() ? kFlagTrusted : 0) | (item.isDefault() ? kFlagDefault : 0));
}

// The flags of an item under label, whose flags object (if any) was held
// under oldLabel.
void writeFlags(Change& change, CK_OBJECT_HANDLE existing, const ZEPBuffer& oldLabel, const ZEPBuffer& label,
                uint8_t oldFlags, uint8_t flags) {
    const bool sameLabel = oldLabel == label;
    // The flags object can be reused only if the label stays and some flag remains. It is then
    // written only when the value differs, which spares the token a write.
    if (existing != CK_INVALID_HANDLE && sameLabel && flags != 0) {
        if (flags != oldFlags) change.set(existing, CKA_VALUE, ZEPBuffer(&flags, 1));
        return;
    }
    // Reached when the label changes or no flag is left. Renaming an item with flags queues the
    // old object for removal and writes a new one; clearing the flags only queues the removal; an
    // item that had none and gets none does nothing. Having no object thus means flags of 0.
    if (existing != CK_INVALID_HANDLE) change.removeLast(existing);
    if (flags != 0) writeData(change, kFlagsApplication, label, ZEPBuffer(&flags, 1));
}

void relabel(Change& change, const StoredItem& item, const ZEPBuffer& label) {
    if (item.label == label) return;
    // One item is spread over several token objects, and all of those present must get the new
    // label. The flags object is left out, since writeFlags deals with it.
    for (CK_OBJECT_HANDLE h : {item.certificate, item.privateKey, item.publicKey, item.data})
        if (h != CK_INVALID_HANDLE) change.set(h, CKA_LABEL, label);
}

// Labels are unique across certificates, requests and keys together; CRLs are left out of the
// comparison. The exception is recognised by address, so it must point into this same inventory: a
// copy of the entry would be reported as a duplicate of itself.
void checkLabel(const Inventory& inventory, const ZEPBuffer& label, const StoredItem* except) {
    for (const StoredItem& item : inventory.items())
        if (&item != except && item.kind != KIND_CRL && item.label == label)
            refuse(ZEPP11_ERR_DUP_LABEL, "label in use: " + label.toString());
}

// A certificate whose unsigned part, or issuer and serial number, another
// certificate of the token has.
void checkCertificate(const Inventory& inventory, const ZEPBuffer& der, const StoredItem* except) {
    // Wrapped in an item with an empty label only to have the DER decoded; nothing is written from
    // it.
    ZEPCertItem candidate(der, ZEPASNUTF8String(0));
    const ZEPASNx509Certificate& cert = candidate.getCertificate();
    ZEPASNIssuerAndSerialNumber id(0);
    ZEPASNUtility::getIssuerAndSerialNumber(cert.tbsCertificate.issuer, cert.tbsCertificate.serialNumber, id);
    for (const StoredItem& item : inventory.items()) {
        // Certificates with and without a key are checked alike, so a certificate cannot be stored
        // once as each. An entry being replaced is skipped, which lets its successor carry the
        // same issuer and serial number.
        if (&item == except || (item.kind != KIND_CERT && item.kind != KIND_KEYCERT)) continue;
        ZEPCertItem held(item.der, ZEPASNUTF8String(0));
        const ZEPASNx509Certificate& other = held.getCertificate();
        if (other.tbsCertificate.compare(cert.tbsCertificate) == 0)
            refuse(ZEPP11_ERR_DUP_UNSIGNED_CERTIFICATE, "the certificate is held already");
        ZEPASNIssuerAndSerialNumber otherId(0);
        ZEPASNUtility::getIssuerAndSerialNumber(other.tbsCertificate.issuer, other.tbsCertificate.serialNumber, otherId);
        if (otherId.compare(id) == 0)
            refuse(ZEPP11_ERR_DUP_ISSUER_SERIAL, "a certificate of that issuer and serial number is held already");
    }
}

}  // namespace

// ---- keys ----------------------------------------------------------------------------------

namespace {

// The key's objects under label and id: a key this token made for the item
// is taken over; another key is written to the token.
KeyObjects placeKey(Change& change, const std::shared_ptr<Token>& token, const Inventory& inventory,
                    const ZEPKRYKey& key, const ZEPBuffer& label, const ZEPBuffer& id,
                    const ZEPKRYAlgorithmFactory& factory) {
    if (key.isEmpty() || !key.isPrivate()) refuse(ZEPP11_ERR_OBJECT, "the item has no private key");
    // The public key identifies the pair. It is compared with every item that holds a key, so one
    // key cannot end up under two labels.
    const ZEPBuffer spki = key.getPublicKeyInfo();
    for (const StoredItem& item : inventory.items())
        if ((item.kind == KIND_KEYCERT || item.kind == KIND_REQUEST || item.kind == KIND_KEY) && item.spki == spki)
            refuse(ZEPP11_ERR_DUP_PUBLIC_KEY, "the key is stored already, as " + item.label.toString());
    (void)factory;
    if (key.isTokenKey()) {
        const auto* own = dynamic_cast<const TokenKey*>(key.getTokenKey().get());
        if (!own || own->token() != token)
            refuse(ZEPP11_ERR_OBJECT, "a key of another token cannot be copied: " + key.getTokenKey()->describe());
        // A provisional key is one no stored item has claimed yet. Without this test a key in use
        // would be relabelled and given a new id, away from the item it belongs to.
        if (!own->isProvisional()) refuse(ZEPP11_ERR_DUP_PUBLIC_KEY, "the key belongs to a stored item already");
        for (CK_OBJECT_HANDLE h : {own->privateHandle(), own->publicHandle()}) {
            if (h == CK_INVALID_HANDLE) continue;
            // Both halves get the label and the id through the Change, so a later failure puts the
            // old values back.
            change.set(h, CKA_LABEL, label);
            change.set(h, CKA_ID, id);
        }
        // Taken over only after the attributes are set. From then on an undo also turns the key
        // back into a provisional one.
        change.adopt(*own);
        return {own->privateHandle(), own->publicHandle()};
    }
    KeyObjects made = writeKey(change.token(), change.lease(), key, label, id);
    // The objects exist on the token by now but are unknown to the Change until these calls, so
    // they follow directly on writeKey.
    change.created(made.privateKey);
    change.created(made.publicKey);
    return made;
}

}  // namespace

// ---- inserts -------------------------------------------------------------------------------

int ZEPSlotDataStore::insertItem(const ZEPEncKeyCertItem&) {
    ZEP_THROW(ZEPException, ZEP_ERR_UNSUPPORTED, "a token store cannot decrypt keys: give it the key");
}

int ZEPSlotDataStore::insertItem(const ZEPEncKeyCertReqItem&) {
    ZEP_THROW(ZEPException, ZEP_ERR_UNSUPPORTED, "a token store cannot decrypt keys: give it the key");
}

int ZEPSlotDataStore::insertItem(const ZEPCertItem& item) {
    checkWritable();
    // Held from before the inventory is read until after the commit, so that another writer using
    // this lock cannot take the label in between. It is declared before the Change and therefore
    // released after it, which keeps an undo under the lock too.
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    const Inventory inventory = readInventory();
    const ZEPBuffer label = labelBytes(item);
    checkLabel(inventory, label, nullptr);
    checkCertificate(inventory, item.getCertificateDER(), nullptr);
    Change change(*m_token);
    // There is no private key here to derive an id from, so it comes from the certificate's own
    // public key.
    writeCertificate(change, item.getCertificateDER(), label, certificateId(item.getCertificateDER()));
    // The label is new, yet a flags object may still lie under it with no item. Passing 0 as the
    // old flags has such an object overwritten when the item has flags, and removed when it has
    // none.
    writeFlags(change, inventory.flagsObject(label), label, label, 0, flagsOf(item));
    change.commit();
    return 1;
}

int ZEPSlotDataStore::insertItem(const ZEPKeyCertItem& item) {
    checkWritable();
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    const Inventory inventory = readInventory();
    const ZEPBuffer label = labelBytes(item);
    checkLabel(inventory, label, nullptr);
    checkCertificate(inventory, item.getCertificateDER(), nullptr);
    // Declared before the Change and so destroyed after it. The Change may keep a pointer to the
    // token key inside, which its undo still needs.
    const ZEPKRYKey key = item.getKey();
    const ZEPKRYAlgorithmFactory* factory = getAlgorithmFactory();
    ZEPKRYAlgorithmFactory software;
    if (!factory) software.attachImpl(ZEPKRYAttachInfo::SOFTWARE()), factory = &software;
    // One id is made for the key and used for the certificate as well, which is how the two are
    // found to be one item later.
    const ZEPBuffer id = ZEPKRYUtility::generateObjectId(key, *factory);
    Change change(*m_token);
    placeKey(change, m_token, inventory, key, label, id, *factory);
    writeCertificate(change, item.getCertificateDER(), label, id);
    writeFlags(change, inventory.flagsObject(label), label, label, 0, flagsOf(item));
    change.commit();
    return 1;
}

int ZEPSlotDataStore::insertItem(const ZEPKeyCertReqItem& item) {
    checkWritable();
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    const Inventory inventory = readInventory();
    const ZEPBuffer label = labelBytes(item);
    checkLabel(inventory, label, nullptr);
    const ZEPKRYKey key = item.getKey();
    const ZEPKRYAlgorithmFactory* factory = getAlgorithmFactory();
    ZEPKRYAlgorithmFactory software;
    if (!factory) software.attachImpl(ZEPKRYAttachInfo::SOFTWARE()), factory = &software;
    const ZEPBuffer id = ZEPKRYUtility::generateObjectId(key, *factory);
    Change change(*m_token);
    placeKey(change, m_token, inventory, key, label, id, *factory);
    // The request is written after its key, under the same label; a data object is given no id
    // here, so the label is the link.
    writeData(change, kRequestApplication, label, item.getCertificationRequestDER());
    writeFlags(change, inventory.flagsObject(label), label, label, 0, flagsOf(item));
    change.commit();
    return 1;
}

int ZEPSlotDataStore::insertItem(const ZEPKeyItem& item) {
    checkWritable();
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    const Inventory inventory = readInventory();
    const ZEPBuffer label = labelBytes(item);
    checkLabel(inventory, label, nullptr);
    const ZEPKRYKey key = item.getKey();
    const ZEPKRYAlgorithmFactory* factory = getAlgorithmFactory();
    ZEPKRYAlgorithmFactory software;
    if (!factory) software.attachImpl(ZEPKRYAttachInfo::SOFTWARE()), factory = &software;
    const ZEPBuffer id = ZEPKRYUtility::generateObjectId(key, *factory);
    Change change(*m_token);
    // For a bare key the key objects are the whole item, so only the flags remain to be written.
    placeKey(change, m_token, inventory, key, label, id, *factory);
    writeFlags(change, inventory.flagsObject(label), label, label, 0, flagsOf(item));
    change.commit();
    return 1;
}

// ---- updates -------------------------------------------------------------------------------

int ZEPSlotDataStore::updateItem(const ZEPCertItem& stored, const ZEPCertItem& replacement) {
    checkWritable();
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    const Inventory inventory = readInventory();
    // Points into the inventory, which must stay alive and unchanged while it is used. The stored
    // item is found by label and kind alone, and if none is there the method returns 0 before any
    // Change is made.
    const StoredItem* held = inventory.withLabel(labelBytes(stored), KIND_CERT);
    if (!held) return 0;
    const ZEPBuffer label = labelBytes(replacement);
    checkLabel(inventory, label, held);
    Change change(*m_token);
    // A different certificate is written as a new object, and the old one goes only at commit, so
    // the token never lacks both. If the bytes are the same, changing the label in place is
    // enough.
    if (replacement.getCertificateDER() != held->der) {
        checkCertificate(inventory, replacement.getCertificateDER(), held);
        writeCertificate(change, replacement.getCertificateDER(), label,
                         certificateId(replacement.getCertificateDER()));
        change.removeLast(held->certificate);
    } else {
        relabel(change, *held, label);
    }
    writeFlags(change, held->flagsObject, held->label, label, held->flags, flagsOf(replacement));
    change.commit();
    return 1;
}

int ZEPSlotDataStore::updateItem(const ZEPKeyCertItem& stored, const ZEPKeyCertItem& replacement) {
    checkWritable();
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    const Inventory inventory = readInventory();
    const StoredItem* held = inventory.withLabel(labelBytes(stored), KIND_KEYCERT);
    if (!held) return 0;
    const ZEPBuffer label = labelBytes(replacement);
    checkLabel(inventory, label, held);
    Change change(*m_token);
    if (replacement.getCertificateDER() != held->der) {
        checkCertificate(inventory, replacement.getCertificateDER(), held);
        // A working copy without the certificate handle, so that relabel touches the key objects
        // only. The old certificate keeps its label, as it is about to be removed. The copy must
        // not be passed to the check functions, which know the entry by its address.
        StoredItem keyOnly = *held;
        keyOnly.certificate = CK_INVALID_HANDLE;
        relabel(change, keyOnly, label);
        // Keeps the id the key objects already carry; a newly derived one could differ and part
        // the certificate from its key.
        writeCertificate(change, replacement.getCertificateDER(), label, held->id);
        change.removeLast(held->certificate);
    } else {
        relabel(change, *held, label);
    }
    writeFlags(change, held->flagsObject, held->label, label, held->flags, flagsOf(replacement));
    change.commit();
    return 1;
}

int ZEPSlotDataStore::updateItem(const ZEPKeyCertReqItem& stored, const ZEPKeyCertReqItem& replacement) {
    checkWritable();
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    const Inventory inventory = readInventory();
    const StoredItem* held = inventory.withLabel(labelBytes(stored), KIND_REQUEST);
    if (!held) return 0;
    const ZEPBuffer label = labelBytes(replacement);
    checkLabel(inventory, label, held);
    Change change(*m_token);
    if (replacement.getCertificationRequestDER() != held->der) {
        StoredItem keyOnly = *held;
        // The old request is replaced and not relabelled, so its handle is taken out of the copy
        // first.
        keyOnly.data = CK_INVALID_HANDLE;
        relabel(change, keyOnly, label);
        writeData(change, kRequestApplication, label, replacement.getCertificationRequestDER());
        change.removeLast(held->data);
    } else {
        relabel(change, *held, label);
    }
    writeFlags(change, held->flagsObject, held->label, label, held->flags, flagsOf(replacement));
    change.commit();
    return 1;
}

// Turns a pending request into a certificate with a key: the key objects stay where they are, the
// certificate is added under their id, and the request object is removed at commit.
int ZEPSlotDataStore::updateItem(const ZEPKeyCertReqItem& stored, const ZEPCertItem& certificate) {
    checkWritable();
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    const Inventory inventory = readInventory();
    const StoredItem* held = inventory.withLabel(labelBytes(stored), KIND_REQUEST);
    if (!held) return 0;
    const ZEPBuffer label = labelBytes(certificate);
    checkLabel(inventory, label, held);
    // No entry is excepted, as the item being updated is a request and holds no certificate that
    // could clash with the new one.
    checkCertificate(inventory, certificate.getCertificateDER(), nullptr);
    Change change(*m_token);
    StoredItem keyOnly = *held;
    keyOnly.data = CK_INVALID_HANDLE;
    relabel(change, keyOnly, label);
    writeCertificate(change, certificate.getCertificateDER(), label, held->id);
    change.removeLast(held->data);
    // The flags are those of the incoming certificate; the ones set on the request do not carry
    // over.
    writeFlags(change, held->flagsObject, held->label, label, held->flags, flagsOf(certificate));
    change.commit();
    return 1;
}

int ZEPSlotDataStore::updateItem(const ZEPKeyItem& stored, const ZEPKeyItem& replacement) {
    checkWritable();
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    const Inventory inventory = readInventory();
    const StoredItem* held = inventory.withLabel(labelBytes(stored), KIND_KEY);
    if (!held) return 0;
    const ZEPBuffer label = labelBytes(replacement);
    checkLabel(inventory, label, held);
    Change change(*m_token);
    // Only label and flags are updated. The key in the replacement is not looked at, so this
    // method cannot exchange the key itself.
    relabel(change, *held, label);
    writeFlags(change, held->flagsObject, held->label, label, held->flags, flagsOf(replacement));
    change.commit();
    return 1;
}

// ---- deletions -----------------------------------------------------------------------------

namespace {

// Nothing is created or changed, so the Change serves only for its queue and for commit's way of
// carrying on after a lost session. An item that is not found gives 0 and is not an error.
int removeItem(Token& token, const Inventory& inventory, const ZEPBuffer& label, ItemKind kind) {
    const StoredItem* held = inventory.withLabel(label, kind);
    if (!held) return 0;
    Change change(token);
    for (CK_OBJECT_HANDLE h : held->objects()) change.removeLast(h);
    change.commit();
    return 1;
}

}  // namespace

int ZEPSlotDataStore::deleteItem(const ZEPCertItem& item) {
    checkWritable();
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    // The inventory is read after the lock is taken, so the handles to be destroyed are current.
    // Kind counts as well as label: a certificate stored with a key is not found here and is left
    // alone.
    return removeItem(*m_token, readInventory(), labelBytes(item), KIND_CERT);
}

int ZEPSlotDataStore::deleteItem(const ZEPKeyCertItem& item) {
    checkWritable();
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    return removeItem(*m_token, readInventory(), labelBytes(item), KIND_KEYCERT);
}

int ZEPSlotDataStore::deleteItem(const ZEPKeyCertReqItem& item) {
    checkWritable();
    std::lock_guard<std::mutex> hold(m_token->writeLock());
    return removeItem(*m_token, readInventory(), labelBytes(item), KIND_REQUEST);
}
