// ZEPP12DataStoreImpl: the items served from the bags of the contents, and
// the facts, flags and labels read from bags.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "zepasnutility.h"
#include "zepp12.h"
#include "zepp12der.h"
#include "zepp12internal.h"
#include "zepp12storeinternal.h"

namespace zepp12store {

namespace {

using zepp12::DerChildren;
using zepp12::DerItem;

// RFC 2253 text of a DER Name, UTF-8; empty when it cannot be printed.
std::string nameText(const ZEPBuffer& nameDer) {
    const unsigned char* p = nameDer.data();
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(
        d2i_X509_NAME(nullptr, &p, static_cast<long>(nameDer.size())), X509_NAME_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    std::string out;
    // Without ESC_MSB, non-ASCII characters stay as UTF-8 bytes: a u with umlaut comes out as C3
    // BC and not as the escaped text \C3\BC.
    if (name && bio && X509_NAME_print_ex(bio.get(), name.get(), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char* data = nullptr;
        long length = BIO_get_mem_data(bio.get(), &data);
        if (data && length > 0) out.assign(data, static_cast<size_t>(length));
    }
    ERR_clear_error();
    return out;
}

const ZEPBuffer& flagsOid() {
    // Built on first use and not destroyed at exit, so the returned reference stays valid for the
    // whole run.
    static const ZEPBuffer* oid = new ZEPBuffer(zepp12::derOid(ZEPP12_OID_ITEM_FLAGS));
    return *oid;
}

// The identifier earlier files carry the flags under.
const ZEPBuffer& uuidFlagsOid() {
    static const ZEPBuffer* oid = new ZEPBuffer(zepp12::derOid(ZEPP12_OID_ITEM_FLAGS_UUID));
    return *oid;
}

// Compares the complete element, tag and length included, so bytes must be a full DER encoding and
// not just the content.
bool sameBytes(const DerItem& item, const ZEPBuffer& bytes) {
    return item.total() == bytes.size() && std::memcmp(item.start, bytes.data(), bytes.size()) == 0;
}

// True when the attribute is our flags attribute; value receives its INTEGER.
bool readFlagsAttribute(const ZEPBuffer& attribute, bool& isFlags, unsigned& value) {
    // The two results are separate: isFlags tells whether the attribute carries one of the two
    // flag identifiers, the return value whether it could be read. A foreign attribute gives true
    // with isFlags false.
    isFlags = false;
    DerItem sequence, type, set, integer;
    if (!zepp12::derReadOne(attribute.data(), attribute.size(), sequence) || sequence.tag != zepp12::TAG_SEQUENCE)
        return false;
    DerChildren parts(sequence);
    if (!parts.next(type) || type.tag != zepp12::TAG_OID) return false;
    if (!sameBytes(type, flagsOid()) && !sameBytes(type, uuidFlagsOid())) return true;
    // Set before the value is examined, so that a flags attribute with a bad value is still
    // recognised as one; bagFlags and setBagFlags depend on that.
    isFlags = true;
    if (!parts.next(set) || set.tag != zepp12::TAG_SET || !parts.atEnd()) return false;
    DerChildren values(set);
    if (!values.next(integer) || integer.tag != zepp12::TAG_INTEGER || !values.atEnd()) return false;
    // One or two content octets are accepted, and a set top bit is refused because it would make
    // the INTEGER negative.
    if (integer.length == 0 || integer.length > 2 || (integer.content[0] & 0x80)) return false;
    value = 0;
    // Big-endian: the octets 01 02 give (1 << 8) | 2 = 258.
    for (size_t i = 0; i < integer.length; ++i) value = (value << 8) | integer.content[i];
    return true;
}

}  // namespace

[[noreturn]] void badArgument(const char* text) { ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, text); }

// Decodes the certificate and takes out the encodings that the entries are served and paired by.
// Data that does not decode ends in an exception, which buildEntries answers by leaving the bag
// out.
Facts certificateFacts(const ZEPBuffer& der) {
    ZEPASNx509Certificate certificate(0);
    ZEPASNUtility::setDEREncoding(der, certificate);
    Facts facts;
    const ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    facts.tbs = ZEPASNUtility::getDEREncoding(tbs);
    ZEPASNIssuerAndSerialNumber id(0);
    ZEPASNUtility::getIssuerAndSerialNumber(tbs.issuer, tbs.serialNumber, id);
    facts.issuerSerial = ZEPASNUtility::getDEREncoding(id);
    facts.spki = ZEPASNUtility::getDEREncoding(tbs.subjectPublicKeyInfo);
    facts.nameText = nameText(ZEPASNUtility::getDEREncoding(tbs.subject));
    return facts;
}

Facts requestFacts(const ZEPBuffer& der) {
    ZEPASNCertificationRequest request(0);
    ZEPASNUtility::setDEREncoding(der, request);
    Facts facts;
    const ZEPASNCertificationRequestInfo& info = request.certificationRequestInfo;
    // A request has no issuer or serial number, so issuerSerial and tbs stay unset; spki is what
    // pairs it with its key.
    facts.spki = ZEPASNUtility::getDEREncoding(info.subjectPKInfo);
    facts.nameText = nameText(ZEPASNUtility::getDEREncoding(info.subject));
    return facts;
}

Facts crlFacts(const ZEPBuffer& der) {
    ZEPASNCertificateList crl(0);
    ZEPASNUtility::setDEREncoding(der, crl);
    Facts facts;
    facts.tbs = ZEPASNUtility::getDEREncoding(crl.tbsCertList);
    // A revocation list has no subject, so the issuer's name is the text to fall back on for a
    // label.
    facts.nameText = nameText(ZEPASNUtility::getDEREncoding(crl.tbsCertList.issuer));
    return facts;
}

unsigned bagFlags(const ZEPP12Bag& bag) {
    for (const ZEPBuffer& attribute : bag.attributes) {
        bool isFlags = false;
        unsigned value = 0;
        bool ok = readFlagsAttribute(attribute, isFlags, value);
        // The first flags attribute decides. A readable value is masked to the two known flags, so
        // a stored 0 means neither trusted nor default. An unreadable one counts as trusted, like
        // a bag without the attribute.
        if (isFlags) return ok ? (value & (FLAG_TRUSTED | FLAG_DEFAULT)) : FLAG_TRUSTED;
    }
    return FLAG_TRUSTED;
}

// Replaces every flags attribute, under either identifier, by a single one under the current
// identifier. It is written even for 0, because a missing attribute would be read back as trusted.
void setBagFlags(ZEPP12Bag& bag, unsigned flags) {
    std::vector<ZEPBuffer> kept;
    for (ZEPBuffer& attribute : bag.attributes) {
        bool isFlags = false;
        unsigned value = 0;
        readFlagsAttribute(attribute, isFlags, value);
        // The other attributes keep their order. They are moved out, which is fine because the old
        // vector is replaced at the end.
        if (!isFlags) kept.push_back(std::move(attribute));
    }
    unsigned char byte = static_cast<unsigned char>(flags & (FLAG_TRUSTED | FLAG_DEFAULT));
    ZEPBuffer integer, set, body, attribute;
    // Builds from the inside out: for a byte of 1, the INTEGER is 02 01 01 and the SET around it
    // 31 03 02 01 01; the identifier goes before the SET within the SEQUENCE.
    zepp12::derAppend(integer, zepp12::TAG_INTEGER, &byte, 1);
    zepp12::derAppend(set, zepp12::TAG_SET, integer);
    body.append(flagsOid());
    body.append(set);
    zepp12::derAppend(attribute, zepp12::TAG_SEQUENCE, body);
    kept.push_back(std::move(attribute));
    bag.attributes = std::move(kept);
}

unsigned itemFlags(const ZEPStoreItem& item) noexcept {
    return (item.isTrusted() ? FLAG_TRUSTED : 0) | (item.isDefault() ? FLAG_DEFAULT : 0);
}

// The identifier is the SHA-1 digest of the given DER, 20 octets, so the same input gives the same
// localKeyId.
ZEPBuffer localKeyIdOf(const ZEPBuffer& der, const ZEPKRYAlgorithmFactory& factory) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (EVP_Q_digest(factory.getLibCtx(), "SHA1", nullptr, der.data(), der.size(), digest, &length) != 1) {
        ERR_clear_error();
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_DIGEST, "SHA-1 is not available for the localKeyId");
    }
    return ZEPBuffer(digest, length);
}

void setLabelText(ZEPASNUTF8String& label, const std::optional<std::string>& text) {
    // Emptied first, so that no text means an empty label and not the previous one. A failed
    // conversion is emptied again for the same reason.
    label.empty();
    if (text && label.set_value_UTF8(reinterpret_cast<const unsigned char*>(text->data()), text->size()) != 0)
        label.empty();
}

std::optional<std::string> labelText(const ZEPASNUTF8String& label) {
    if (!label.is_valid()) return std::nullopt;
    ZEPBuffer text;
    if (label.get_value_UTF8(text) != 0) return std::nullopt;
    return text.toString();
}

namespace {

// A label free among the labels served so far: the label itself, else with
// " (2)", " (3)", ... appended.
std::string freeLabel(const std::string& label, const std::set<std::string>& used) {
    // With "A" and "A (2)" in use, "A" becomes "A (3)". The loop ends because the set of used
    // labels is finite.
    if (!used.count(label)) return label;
    for (unsigned n = 2;; ++n) {
        std::string candidate = label + " (" + std::to_string(n) + ")";
        if (!used.count(candidate)) return candidate;
    }
}

// Every certificate served once and every label unique (revocation lists
// among themselves), in bag order: a walk by label meets every item.
std::vector<ZEPP12DataStoreImpl::Entry> servedOnce(std::vector<ZEPP12DataStoreImpl::Entry> entries,
                                                   const std::vector<ZEPP12Bag>& bags) {
    // Collected before the main loop, so that a plain certificate is dropped even when the copy
    // that has a key comes later in the bags.
    std::set<std::string> keyCertDers;
    for (const auto& e : entries)
        if (e.kind == KIND_KEYCERT) keyCertDers.insert(std::string(bags[e.bag].value.view()));
    std::set<std::string> certDers, labels, crlLabels;
    std::vector<ZEPP12DataStoreImpl::Entry> out;
    out.reserve(entries.size());
    for (auto& e : entries) {
        if (e.kind == KIND_CERT) {
            std::string der(bags[e.bag].value.view());
            // The first plain copy of a certificate is kept. Entries with a key skip this test, so
            // they are not dropped as duplicates.
            if (keyCertDers.count(der) || !certDers.insert(std::move(der)).second) continue;
        }
        std::set<std::string>& used = e.kind == KIND_CRL ? crlLabels : labels;
        if (e.label) {
            // Labels are settled in order against those already given out: "A", "A", "A (2)"
            // become "A", "A (2)", "A (2) (2)". An entry without a label stays without one.
            e.label = freeLabel(*e.label, used);
            used.insert(*e.label);
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// Turns bags into served entries: read the keys, decode certificates and requests, pair them, then
// walk the bags once more to fix kind, label and flags. An entry refers to its bags by index, so
// the entries fit the contents only as long as the order of the bags is unchanged.
std::vector<ZEPP12DataStoreImpl::Entry> buildEntries(const ZEPP12Contents& contents,
                                                     const ZEPKRYAlgorithmFactory& factory) {
    using Entry = ZEPP12DataStoreImpl::Entry;
    const std::vector<ZEPP12Bag>& bags = contents.bags;
    const size_t n = bags.size();

    // Keys the cryptography layer reads, with their public keys.
    std::vector<std::optional<ZEPKRYKey>> keys(n);
    // Marks a key already paired, so that it belongs to one entry at most and is not served again
    // as a bare key.
    std::vector<bool> taken(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (bags[i].kind != ZEPP12BagKind::KEY) continue;
        try {
            // On failure keys[i] stays empty, so keys and bags keep the same indexes.
            keys[i] = ZEPKRYKey::fromPrivateKeyInfo(bags[i].value, factory);
        } catch (const ZEPException&) {
            // Served by nothing; the bag is kept.
        }
    }

    // Certificates and requests that decode, in bag order.
    std::vector<Entry> primaries;
    for (size_t i = 0; i < n; ++i) {
        const ZEPP12Bag& bag = bags[i];
        if (bag.kind != ZEPP12BagKind::CERTIFICATE && bag.kind != ZEPP12BagKind::REQUEST) continue;
        Entry entry;
        try {
            entry.facts = bag.kind == ZEPP12BagKind::CERTIFICATE ? certificateFacts(bag.value) : requestFacts(bag.value);
        } catch (const ZEPException&) {
            continue;
        }
        // Provisional: a certificate becomes KIND_KEYCERT in the last pass if a key was found for
        // it.
        entry.kind = bag.kind == ZEPP12BagKind::CERTIFICATE ? KIND_CERT : KIND_REQUEST;
        entry.bag = i;
        primaries.push_back(std::move(entry));
    }

    // Pairing, first by localKeyId, then by public key where not both carry one.
    for (Entry& entry : primaries) {
        const ZEPP12Bag& bag = bags[entry.bag];
        if (!bag.localKeyId) continue;
        for (size_t k = 0; k < n; ++k) {
            // The first certificate or request in bag order gets the key. If a second certificate
            // carries the same identifier, the key is already taken and it stays a plain
            // certificate.
            if (!keys[k] || taken[k] || !bags[k].localKeyId || *bags[k].localKeyId != *bag.localKeyId) continue;
            entry.keyBag = k;
            taken[k] = true;
            break;
        }
    }
    for (Entry& entry : primaries) {
        if (entry.keyBag != NO_BAG) continue;
        const ZEPP12Bag& bag = bags[entry.bag];
        std::optional<ZEPKRYKey> publicKey;
        bool publicTried = false;
        for (size_t k = 0; k < n; ++k) {
            // Where both sides carry a localKeyId the first pass has already decided, so differing
            // identifiers keep the two apart even if the public keys agree.
            if (!keys[k] || taken[k] || (bag.localKeyId && bags[k].localKeyId) || !keys[k]->hasPublic()) continue;
            // Equal encodings settle the match cheaply. If they differ, the keys themselves are
            // compared, since one public key can be encoded in more than one way.
            bool same = keys[k]->getPublicKeyInfo() == entry.facts.spki;
            if (!same) {
                // The certificate's key is parsed once at most, even when parsing fails; publicKey
                // then stays empty and the encodings alone decide.
                if (!publicTried) {
                    publicTried = true;
                    try {
                        publicKey = ZEPKRYKey::fromPublicKeyInfo(entry.facts.spki, factory);
                    } catch (const ZEPException&) {
                    }
                }
                same = publicKey && keys[k]->equalsPublic(*publicKey);
            }
            if (!same) continue;
            entry.keyBag = k;
            taken[k] = true;
            break;
        }
    }

    // The served entries, in the order of their bags.
    std::vector<Entry> entries;
    // Position in primaries, which is in ascending bag order, so one index moving forward is
    // enough to meet each primary at its own bag.
    size_t next = 0;
    auto friendly = [](const ZEPP12Bag& b) -> std::optional<std::string> {
        // An empty friendlyName counts as none, so that the next source of a label gets its turn.
        if (ZEPP12DataStoreImpl::isLabelEmpty(b.friendlyName)) return std::nullopt;
        return b.friendlyName;
    };
    for (size_t i = 0; i < n; ++i) {
        const ZEPP12Bag& bag = bags[i];
        Entry entry;
        if (next < primaries.size() && primaries[next].bag == i) {
            entry = std::move(primaries[next++]);
            if (entry.keyBag != NO_BAG) {
                entry.key = *keys[entry.keyBag];
                if (entry.kind == KIND_CERT) entry.kind = KIND_KEYCERT;
            } else if (entry.kind == KIND_REQUEST) {
                continue;  // a request without its key is no request item
            }
            // The label comes from the bag's own friendlyName, then from that of the paired key,
            // and last from the subject name.
            entry.label = friendly(bag);
            if (!entry.label && entry.keyBag != NO_BAG) entry.label = friendly(bags[entry.keyBag]);
            if (!entry.label && !entry.facts.nameText.empty()) entry.label = entry.facts.nameText;
        } else if (bag.kind == ZEPP12BagKind::KEY && keys[i] && !taken[i]) {
            entry.kind = KIND_KEY;
            entry.bag = i;
            entry.key = *keys[i];
            // Left unset when the key does not come with its public part.
            if (entry.key.hasPublic()) entry.keySpki = entry.key.getPublicKeyInfo();
            // A bare key has no name to fall back on, so without a friendlyName it is served
            // unlabelled.
            entry.label = friendly(bag);
        } else if (bag.kind == ZEPP12BagKind::CRL) {
            try {
                entry.facts = crlFacts(bag.value);
            } catch (const ZEPException&) {
                // The list is not served, but its bag stays in the contents.
                continue;
            }
            entry.kind = KIND_CRL;
            entry.bag = i;
            entry.label = friendly(bag);
            if (!entry.label && !entry.facts.nameText.empty()) entry.label = entry.facts.nameText;
        } else {
            continue;
        }
        // Flags come from the bag of the item itself; for a certificate with a key, those on the
        // key's bag are not consulted.
        entry.flags = bagFlags(bag);
        entries.push_back(std::move(entry));
    }
    // Duplicates are removed last, because that step needs to know which certificates have
    // received a key.
    return servedOnce(std::move(entries), bags);
}

}  // namespace zepp12store
