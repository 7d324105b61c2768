// Keys on ASN.1 objects: conversions to and from SubjectPublicKeyInfo and
// PrivateKeyInfo, key sizes, private-key encryption and key identifiers.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "zepasnoid.h"
#include "zepasnutility.h"
#include "zepkrydigest.h"
#include "zepkryinternal.h"
#include "zepkrykeysize.h"
#include "zepkrypbe.h"
#include "zepkryutility_asn.h"

namespace {

// The DER of an object in a sensitive buffer.
ZEPBuffer sensitiveDER(const ZEPASNObject& object) {
    ZEPBuffer der;
    // The mark is set before the encoding is written, so the buffer already counts as sensitive
    // when the key's bytes arrive in it.
    der.setSensitiveData();
    ZEPASNUtility::getDEREncoding(object, der);
    return der;
}

// True only for parameters that are present and are exactly the octets 05 00, the DER of NULL.
// Absent parameters answer false, because there is nothing to strip.
bool hasNullParameters(const ZEPASNAlgorithmID& algorithm) {
    const unsigned char* der = nullptr;
    size_t n = 0;
    return algorithm.parameters.is_present() && algorithm.parameters.get_value(der, n) == 0 && n == 2 &&
           der[0] == 0x05 && der[1] == 0x00;
}

// The DER of a public-key information as the byte layer reads it: an
// id-RSASSA-PSS key written with NULL parameters is taken without them.
ZEPBuffer publicKeyDER(const ZEPASNSubjectPublicKeyInfo& info) {
    // Any other key is encoded as it stands, and so is an RSASSA-PSS key with real parameters or
    // with none.
    if (!info.algorithm.algorithm.is_equal(ZEPASNOID::VALUE_RSASSAPSSSignature) || !hasNullParameters(info.algorithm))
        return ZEPASNUtility::getDEREncoding(info);
    // The caller's object is const, so the NULL is dropped from a copy made through DER.
    ZEPASNSubjectPublicKeyInfo copy;
    ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(info), copy);
    copy.algorithm.parameters.empty();
    return ZEPASNUtility::getDEREncoding(copy);
}

// The subjectPublicKey bits, which must be whole octets.
ZEPBuffer publicKeyBits(const ZEPASNSubjectPublicKeyInfo& info) {
    const unsigned char* bits = nullptr;
    size_t count = 0;
    ZEPASN_CHECK(info.subjectPublicKey.get_value(bits, count));
    // The count is in bits: 2160 gives 270 octets, while 2163 leaves a remainder of 3 and raises
    // ZEPKRY_ERR_ENCODING.
    if (count % 8 != 0) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "public key BIT STRING has unused bits");
    return ZEPBuffer(bits, count / 8);
}

}  // namespace

void ZEPKRYUtility::convertPublicKey(const ZEPKRYKey& key, ZEPASNSubjectPublicKeyInfo& publicKeyInfo) {
    ZEPASNUtility::setDEREncoding(key.getPublicKeyInfo(), publicKeyInfo);
}

ZEPKRYKey ZEPKRYUtility::convertPublicKey(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
                                          const ZEPKRYAlgorithmFactory& factory) {
    // Going through publicKeyDER rather than the plain encoding is what lets an RSASSA-PSS key
    // with NULL parameters be read.
    return ZEPKRYKey::fromPublicKeyInfo(publicKeyDER(publicKeyInfo), factory);
}

void ZEPKRYUtility::convertPrivateKey(const ZEPKRYKey& privateKey, ZEPASNPrivateKeyInfo& privateKeyInfo) {
    ZEPASNUtility::setDEREncoding(privateKey.getPrivateKeyInfo(), privateKeyInfo);
}

ZEPKRYKey ZEPKRYUtility::convertPrivateKey(const ZEPASNPrivateKeyInfo& privateKeyInfo,
                                           const ZEPKRYAlgorithmFactory& factory) {
    return ZEPKRYKey::fromPrivateKeyInfo(sensitiveDER(privateKeyInfo), factory);
}

unsigned ZEPKRYUtility::getKeySizeInBits(const ZEPKRYKey& key) noexcept { return key.getSizeInBits(); }

unsigned ZEPKRYUtility::getKeySizeInBits(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
                                         const ZEPKRYAlgorithmFactory& factory) {
    // The common keys are sized from their DER; building the key is left
    // for the rest, and for keys that reading would refuse.
    const ZEPASNCBuffer der = publicKeyInfo.get_encoding();
    unsigned bits = 0;
    if (zepkry::publicKeySizeOf(der.get_data(), der.get_remaining(), bits)) return bits;
    try {
        return convertPublicKey(publicKeyInfo, factory).getSizeInBits();
    } catch (const ZEPKRYException& e) {
        // Only an unsupported algorithm falls through to the estimate below. Any other error, such
        // as a malformed key, goes to the caller.
        if (e.getError() != ZEPKRY_ERR_UNSUPPORTED_ALGORITHM) throw;
    }
    // For an algorithm nobody here can build, the size is the length of the encoded public key:
    // 800 octets answer 6400. This still raises when the bits are not whole octets.
    return static_cast<unsigned>(publicKeyBits(publicKeyInfo).size() * 8);
}

unsigned ZEPKRYUtility::getKeySizeInBits(const ZEPASNPrivateKeyInfo& privateKeyInfo,
                                         const ZEPKRYAlgorithmFactory& factory) {
    // The encoding needs a named buffer, since the overload called next takes a bare pointer and
    // length that must stay valid during the call.
    ZEPBuffer der = sensitiveDER(privateKeyInfo);
    return getKeySizeInBits(der.data(), der.size(), factory);
}

void ZEPKRYUtility::getEncryptedPrivateKeyInfo(int algorithmType, const ZEPASNPrivateKeyInfo& privateKeyInfo,
                                               const ZEPBuffer& password, ZEPASNEncryptedPrivateKeyInfo& encrypted,
                                               const ZEPKRYAlgorithmFactory& factory) {
    // The cleartext key exists here only as a sensitive temporary, which lives until the
    // encrypting call has returned.
    ZEPBuffer epki = getEncryptedPrivateKeyInfo(algorithmType, sensitiveDER(privateKeyInfo), password, factory);
    ZEPASNUtility::setDEREncoding(epki, encrypted);
}

void ZEPKRYUtility::getPrivateKeyInfo(const ZEPASNEncryptedPrivateKeyInfo& encrypted, const ZEPBuffer& password,
                                      ZEPASNPrivateKeyInfo& privateKeyInfo, const ZEPKRYAlgorithmFactory& factory) {
    ZEPBuffer der = ZEPASNUtility::getDEREncoding(encrypted);
    ZEPBuffer pkcs8 = getPrivateKeyInfo(der, password, factory);
    ZEPASNUtility::setDEREncoding(pkcs8, privateKeyInfo);
}

ZEPBuffer ZEPKRYUtility::generateObjectId(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
                                          const ZEPKRYAlgorithmFactory& factory) {
    // The digest covers the key bits alone, without the algorithm identifier or the BIT STRING's
    // tag, length and unused-bits octet. Equal bits under two different identifiers therefore give
    // the same 20-octet id.
    return digestData(ZEPKRYDigest::SHA1, publicKeyBits(publicKeyInfo), factory);
}

// Hashes the same bits with SHA-1 as the ZEPKRYUtility form does, but needs no factory because it
// fetches the digest from OpenSSL itself.
ZEPBuffer ZEPUtility::generateObjectId(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo) {
    ZEPBuffer bits = publicKeyBits(publicKeyInfo);
    // EVP_Digest writes straight into this buffer, so it must have its full 20 octets beforehand.
    ZEPBuffer id(SHA_DIGEST_LENGTH);
    unsigned int n = 0;
    // The fetch gives null when no provider offers SHA-1. The test below therefore looks at the
    // pointer before the digest is run.
    zepkry::Md sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    if (!sha1 || EVP_Digest(bits.data(), bits.size(), id.data(), &n, sha1.get(), nullptr) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_DIGEST, "SHA-1 failed");
    return id;
}
