// Inner parts of ZEPP12DataStoreImpl shared by its source files (internal to
// qax/p12): the served entries, the state a store shares with its clones,
// and the helpers that read facts out of bags.
#ifndef ZEPP12STOREINTERNAL_H
#define ZEPP12STOREINTERNAL_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zepp12datastoreimpl.h"
#include "zepp12storage.h"

namespace zepp12store {

enum Kind : int { KIND_CERT, KIND_KEYCERT, KIND_REQUEST, KIND_KEY, KIND_CRL };

inline constexpr size_t NO_BAG = static_cast<size_t>(-1);
inline constexpr unsigned FLAG_TRUSTED = 1;
inline constexpr unsigned FLAG_DEFAULT = 2;

// The facts of a certificate, request or revocation list that look-ups and
// uniqueness checks compare, as DER.
struct Facts {
    ZEPBuffer tbs;           // tbsCertificate, tbsCertList
    ZEPBuffer issuerSerial;  // certificates
    ZEPBuffer spki;          // certificates and requests
    std::string nameText;    // RFC 2253 text of the subject (issuer of a list)
};
// Decode the DER; raise ZEPASNException when it is not one.
Facts certificateFacts(const ZEPBuffer& der);
Facts requestFacts(const ZEPBuffer& der);
Facts crlFacts(const ZEPBuffer& der);

// The flags attribute of a bag (trusted when it has none or an unreadable
// one), and a bag with it set to flags.
unsigned bagFlags(const ZEPP12Bag& bag);
void setBagFlags(ZEPP12Bag& bag, unsigned flags);
unsigned itemFlags(const ZEPStoreItem& item) noexcept;

// SHA-1 of bytes, the localKeyId written for a pair.
ZEPBuffer localKeyIdOf(const ZEPBuffer& der, const ZEPKRYAlgorithmFactory& factory);

// Sets the label to the text; without a value when text is none or not
// UTF-8.
void setLabelText(ZEPASNUTF8String& label, const std::optional<std::string>& text);
// The label's text; none when it has no value.
std::optional<std::string> labelText(const ZEPASNUTF8String& label);

[[noreturn]] void badArgument(const char* text);

}  // namespace zepp12store

// One served item: the bags it is made of and what look-ups compare.
struct ZEPP12DataStoreImpl::Entry {
    int kind = zepp12store::KIND_CERT;
    size_t bag = zepp12store::NO_BAG;     // the certificate, request, key or CRL bag
    size_t keyBag = zepp12store::NO_BAG;  // the key bag of a key-certificate or request
    std::optional<std::string> label;
    unsigned flags = zepp12store::FLAG_TRUSTED;
    zepp12store::Facts facts;
    ZEPBuffer keySpki;  // key items: the key's public key info, when it has one
    ZEPKRYKey key;      // key-certificates, requests, keys
    // The key's encrypted form, made for the first item asked for it.
    mutable std::shared_ptr<EncryptedKey> encryptedKey;
};

struct ZEPP12DataStoreImpl::EncryptedKey {
    std::mutex mutex;
    std::weak_ptr<const KeyProtection> madeUnder;  // the protection and scheme it was made with
    int scheme = 0;
    std::shared_ptr<const ZEPBuffer> der;
};

namespace zepp12store {
// The served entries built from contents (see the header's ITEMS FROM BAGS).
std::vector<ZEPP12DataStoreImpl::Entry> buildEntries(const ZEPP12Contents& contents,
                                                     const ZEPKRYAlgorithmFactory& factory);
}  // namespace zepp12store

struct ZEPP12DataStoreImpl::KeyProtection {
    ZEPPasswordEncryptor password;
    std::shared_ptr<const ZEPKRYAlgorithmFactory> factory;
};

// What a store shares with its clones.
struct ZEPP12DataStoreImpl::Shared {
    explicit Shared(const ZEPP12Storage& s) : storage(s) {}

    std::recursive_mutex mutex;
    ZEPP12Storage storage;
    std::vector<Entry> entries;
    unsigned passwordGeneration = 0;        // counts password changes
    std::shared_ptr<OSSL_LIB_CTX> libCtx;   // the codec's context, held
    std::optional<ZEPSharedPtr<ZEPString>> data;  // a shared target, kept alive
};

#endif
