// Signatures on ASN.1 objects: the mapping from signature AlgorithmIdentifiers
// to signature schemes, signing into BIT STRINGs, and the checks of signed
// requests and self-signed certificates.
#include <iterator>
#include <string>

#include "zepasnoid.h"
#include "zepasnutility.h"
#include "zepkryinternal.h"
#include "zepkryutility_asn.h"

using Alg = ZEPKRYSignatureAlgorithm;
using D = ZEPKRYDigest;

namespace {

// One row of the table from object identifier to signature scheme. The arcs pointer refers to a
// constant array of ZEPASNOID and loses its length, which is why the count is kept beside it.
struct OidEntry {
    const uint32_t* arcs;
    size_t count;
    Alg::Scheme scheme;
    D digest;
    // A value of -1 leaves the parameter set open. A value of 0 or more fixes it and also tells
    // getSignatureAlgorithm to refuse an identifier that carries parameters.
    int parameterSet = -1;
};

// A macro, because std::size needs the array itself and the one name has to yield both the pointer
// and the count.
#define ZEPKRY_SIG(name, scheme, digest) \
    {ZEPASNOID::VALUE_##name, std::size(ZEPASNOID::VALUE_##name), Alg::scheme, D::digest}
// Pure ML-DSA of one parameter set (FIPS 204, empty context; the identifier
// carries no parameters).
#define ZEPKRY_MLDSA(name, set) \
    {ZEPASNOID::VALUE_##name, std::size(ZEPASNOID::VALUE_##name), Alg::MLDSA, D::NONE, set}

// getSignatureAlgorithm searches this table from the top. RSASSA-PSS has no row, since its digest
// stands in the parameters and not in the identifier. The ZEP_Dilithium rows name a digest and
// leave the parameter set at -1; the ML_DSA rows name no digest and fix the set. Set 0 is a real
// one (ML_DSA_65), so a test for a fixed set must be >= 0, not > 0.
const OidEntry SIGNATURES[] = {
    ZEPKRY_SIG(MD2WithRSASignature, RSA_PKCS1, MD2),
    ZEPKRY_SIG(MD5WithRSASignature, RSA_PKCS1, MD5),
    ZEPKRY_SIG(SHA1WithRSASignature, RSA_PKCS1, SHA1),
    ZEPKRY_SIG(SHA224WithRSASignature, RSA_PKCS1, SHA224),
    ZEPKRY_SIG(SHA256WithRSASignature, RSA_PKCS1, SHA256),
    ZEPKRY_SIG(SHA384WithRSASignature, RSA_PKCS1, SHA384),
    ZEPKRY_SIG(SHA512WithRSASignature, RSA_PKCS1, SHA512),
    ZEPKRY_SIG(SHA3_224WithRSASignature, RSA_PKCS1, SHA3_224),
    ZEPKRY_SIG(SHA3_256WithRSASignature, RSA_PKCS1, SHA3_256),
    ZEPKRY_SIG(SHA3_384WithRSASignature, RSA_PKCS1, SHA3_384),
    ZEPKRY_SIG(SHA3_512WithRSASignature, RSA_PKCS1, SHA3_512),
    ZEPKRY_SIG(SHA1WithDSASignature, DSA, SHA1),
    ZEPKRY_SIG(SHA224WithDSASignature, DSA, SHA224),
    ZEPKRY_SIG(SHA256WithDSASignature, DSA, SHA256),
    ZEPKRY_SIG(SHA384WithDSASignature, DSA, SHA384),
    ZEPKRY_SIG(SHA512WithDSASignature, DSA, SHA512),
    ZEPKRY_SIG(EC_ecdsa_with_SHA1, ECDSA, SHA1),
    ZEPKRY_SIG(EC_ecdsa_with_SHA224, ECDSA, SHA224),
    ZEPKRY_SIG(EC_ecdsa_with_SHA256, ECDSA, SHA256),
    ZEPKRY_SIG(EC_ecdsa_with_SHA384, ECDSA, SHA384),
    ZEPKRY_SIG(EC_ecdsa_with_SHA512, ECDSA, SHA512),
    ZEPKRY_SIG(EC_ecdsa_with_SHA3_224, ECDSA, SHA3_224),
    ZEPKRY_SIG(EC_ecdsa_with_SHA3_256, ECDSA, SHA3_256),
    ZEPKRY_SIG(EC_ecdsa_with_SHA3_384, ECDSA, SHA3_384),
    ZEPKRY_SIG(EC_ecdsa_with_SHA3_512, ECDSA, SHA3_512),
    ZEPKRY_SIG(ZEP_Dilithium_with_SHA256, MLDSA, SHA256),
    ZEPKRY_SIG(ZEP_Dilithium_with_SHA384, MLDSA, SHA384),
    ZEPKRY_SIG(ZEP_Dilithium_with_SHA512, MLDSA, SHA512),
    ZEPKRY_MLDSA(ML_DSA_44, 1),
    ZEPKRY_MLDSA(ML_DSA_65, 0),
    ZEPKRY_MLDSA(ML_DSA_87, 2),
};

#undef ZEPKRY_MLDSA
#undef ZEPKRY_SIG

// The hashes RSASSA-PSS may name (for the message and for MGF1).
struct DigestEntry {
    const uint32_t* arcs;
    size_t count;
    D digest;
};

#define ZEPKRY_HASH(name, digest) {ZEPASNOID::VALUE_##name, std::size(ZEPASNOID::VALUE_##name), D::digest}

// pssDigest accepts nothing outside this list: MD2 and MD5, which the signature table knows, are
// refused as PSS hashes.
const DigestEntry PSS_DIGESTS[] = {
    ZEPKRY_HASH(SHA1DigestAlgorithm, SHA1),         ZEPKRY_HASH(SHA224DigestAlgorithm, SHA224),
    ZEPKRY_HASH(SHA256DigestAlgorithm, SHA256),     ZEPKRY_HASH(SHA384DigestAlgorithm, SHA384),
    ZEPKRY_HASH(SHA512DigestAlgorithm, SHA512),     ZEPKRY_HASH(SHA3_224DigestAlgorithm, SHA3_224),
    ZEPKRY_HASH(SHA3_256DigestAlgorithm, SHA3_256), ZEPKRY_HASH(SHA3_384DigestAlgorithm, SHA3_384),
    ZEPKRY_HASH(SHA3_512DigestAlgorithm, SHA3_512),
};

#undef ZEPKRY_HASH

// RSASSA-PSS-params (RFC 4055); absent members take their defaults when read.
class PssParameters : public ZEPASNSequence {
public:
    // The last template argument of each member is its explicit context tag, 0 to 3 as in the RFC.
    ZEPASNExplicit<ZEPASNAlgorithmID, 2, 0u> hashAlgorithm;
    ZEPASNExplicit<ZEPASNAlgorithmID, 2, 1u> maskGenAlgorithm;
    ZEPASNExplicit<ZEPASNInteger, 2, 2u> saltLength;
    ZEPASNExplicit<ZEPASNInteger, 2, 3u> trailerField;

    // All four members are optional, so an empty SEQUENCE is well formed and leaves each of them
    // absent. They are registered in tag order, which is their order in the SEQUENCE.
    PssParameters() : ZEPASNSequence(0), hashAlgorithm(0), maskGenAlgorithm(0), saltLength(0), trailerField(0) {
        hashAlgorithm.set_optional();
        maskGenAlgorithm.set_optional();
        saltLength.set_optional();
        trailerField.set_optional();
        register_child(&hashAlgorithm);
        register_child(&maskGenAlgorithm);
        register_child(&saltLength);
        register_child(&trailerField);
    }
};

std::string dottedOf(const ZEPASNObjectID& oid) {
    ZEPBuffer text;
    // The text serves error messages only. A failing display gives "?" so that it does not hide
    // the error being reported.
    if (oid.display(text) != 0) return "?";
    return text.toString();
}

// The error number used here is not one of the two that verdict turns into false. Bad PSS
// parameters therefore raise even out of isSelfSigned and isCertReqSigned.
[[noreturn]] void badPss(const char* what) {
    ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, std::string("RSASSA-PSS parameters: ") + what);
}

// Absent parameters and an explicit NULL (05 00) count as the same thing, since both forms occur
// in hash identifiers. Parameters that cannot be read answer false and are then treated as real
// ones.
bool isNullOrAbsent(const ZEPASNAny& parameters) {
    if (!parameters.is_present()) return true;
    const unsigned char* der = nullptr;
    size_t n = 0;
    return parameters.get_value(der, n) == 0 && n == 2 && der[0] == 0x05 && der[1] == 0x00;
}

// A hash AlgorithmIdentifier inside the PSS parameters.
D pssDigest(const ZEPASNAlgorithmID& hash) {
    if (!isNullOrAbsent(hash.parameters)) badPss("hash identifier with parameters");
    for (const DigestEntry& e : PSS_DIGESTS)
        if (hash.algorithm.is_equal(e.arcs, e.count)) return e.digest;
    // badPss does not return, so no value is needed after it. The temporary string behind c_str()
    // lives until the call ends, and badPss copies the text into its own message.
    badPss(("unsupported hash " + dottedOf(hash.algorithm)).c_str());
}

long pssInteger(const ZEPASNInteger& value, const char* what) {
    long v = 0;
    // The upper bound of 65535 also makes the cast to int in decodePss lossless.
    if (value.get_value(v) != 0 || v < 0 || v > 0xFFFF) badPss(what);
    return v;
}

// Starts from the default algorithm and overwrites only what the parameters name. Parameters
// holding just a salt length of 32 thus change the salt and keep both default hashes.
Alg decodePss(const ZEPASNAny& parameters) {
    if (isNullOrAbsent(parameters)) return Alg::rsaPssDefaults();
    PssParameters p;
    if (parameters.get_value(p) != 0) badPss("not a well-formed RSASSA-PSS-params");
    Alg alg = Alg::rsaPssDefaults();
    if (p.hashAlgorithm.is_present()) alg.digest = pssDigest(p.hashAlgorithm.value);
    // The MGF1 hash is a member of its own and does not follow the message hash. If only
    // hashAlgorithm is present, mgf1Digest keeps its default; if both are present, they may
    // differ.
    if (p.maskGenAlgorithm.is_present()) {
        const ZEPASNAlgorithmID& mgf = p.maskGenAlgorithm.value;
        if (!mgf.algorithm.is_equal(ZEPASNOID::VALUE_MGF1)) badPss("mask generation is not MGF1");
        // MGF1 carries its hash as a complete AlgorithmIdentifier inside its own parameters, so a
        // second decoding step is needed. A missing hash is an error here, not a reason to use the
        // default.
        ZEPASNAlgorithmID mgfHash;
        if (!mgf.parameters.is_present() || mgf.parameters.get_value(mgfHash) != 0)
            badPss("MGF1 without a hash identifier");
        alg.mgf1Digest = pssDigest(mgfHash);
    }
    if (p.saltLength.is_present()) alg.saltLength = static_cast<int>(pssInteger(p.saltLength.value, "bad salt length"));
    // The trailer field is checked but not stored: 1 is the one value accepted, and the resulting
    // algorithm has no member for it.
    if (p.trailerField.is_present() && pssInteger(p.trailerField.value, "bad trailer field") != 1)
        badPss("trailer field other than 1");
    return alg;
}

// The identifiers of keys that name no signature: their requests and
// certificates carry placeholders.
bool namesNoSignature(const ZEPASNObjectID& oid) {
    return oid.is_equal(ZEPASNOID::VALUE_DiffieHellman) || oid.is_equal(ZEPASNOID::VALUE_ZEP_Kyber);
}

// The signature's octets; false when the BIT STRING is not whole octets.
bool signatureOctets(const ZEPASNBitString& signature, const unsigned char*& bytes, size_t& length) {
    size_t bits = 0;
    // A signature of 2048 bits gives 256 octets, one of 2049 bits gives false. The length is not
    // set on false, so callers test the answer first.
    if (signature.get_value(bytes, bits) != 0 || bits % 8 != 0) return false;
    length = bits / 8;
    return true;
}

// The verdict of a signature check that answers false for keys and
// identifiers this layer has no signature for, or that do not fit each other
// (see isSelfSigned).
template <typename F>
bool verdict(F&& check) {
    // Not every failure becomes false. Only the two error numbers below mean that no signature
    // could be checked with this key and identifier; other ones, such as ZEPKRY_ERR_ENCODING for a
    // damaged key, are raised again.
    try {
        return check();
    } catch (const ZEPKRYException& e) {
        if (e.getError() == ZEPKRY_ERR_UNSUPPORTED_ALGORITHM || e.getError() == ZEPKRY_ERR_ALGORITHM) return false;
        throw;
    }
}

// N is deduced from the array, so the count passed on cannot disagree with the arcs.
template <size_t N>
void setIdentifier(ZEPASNAlgorithmID& algorithm, const uint32_t (&arcs)[N], const ZEPASNObject* params) {
    ZEPASN_CHECK(algorithm.set_value(arcs, N, params));
}

// id-RSASSA-PSS with SHA-256, MGF1 over SHA-256 and salt 32 (trailer field
// by default).
void setPssIdentifier(ZEPASNAlgorithmID& algorithm) {
    namespace O = ZEPASNOID;
    // SHA-256 is named twice in the result: here as the parameter of MGF1 and below as the message
    // hash. Without this one, decodePss would refuse the identifier as MGF1 without a hash.
    ZEPASNAlgorithmID hash;
    setIdentifier(hash, O::VALUE_SHA256DigestAlgorithm, nullptr);
    PssParameters p;
    setIdentifier(p.hashAlgorithm.value, O::VALUE_SHA256DigestAlgorithm, nullptr);
    setIdentifier(p.maskGenAlgorithm.value, O::VALUE_MGF1, &hash);
    // The salt is as long as the SHA-256 digest, 32 octets.
    ZEPASN_CHECK(p.saltLength.value.set_value(32L));
    setIdentifier(algorithm, O::VALUE_RSASSAPSSSignature, &p);
}

}  // namespace

ZEPKRYSignatureAlgorithm ZEPKRYUtility::getSignatureAlgorithm(const ZEPASNAlgorithmID& algorithm) {
    const ZEPASNObjectID& oid = algorithm.algorithm;
    // This comes before the table search because the identifier alone does not tell the digest,
    // the mask hash or the salt.
    if (oid.is_equal(ZEPASNOID::VALUE_RSASSAPSSSignature)) return decodePss(algorithm.parameters);
    for (const OidEntry& e : SIGNATURES) {
        if (!oid.is_equal(e.arcs, e.count)) continue;
        // Only rows with a fixed parameter set refuse parameters, and they refuse even a NULL. For
        // the other rows the parameters are not looked at.
        if (e.parameterSet >= 0 && algorithm.parameters.is_present())
            ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, dottedOf(oid) + " with parameters");
        // The table chooses the scheme, digest and parameter set; the two values between them are
        // the same for each row. SHA256WithRSASignature, for example, gives RSA_PKCS1, SHA256,
        // SHA1, 20, -1.
        return Alg{e.scheme, e.digest, D::SHA1, 20, e.parameterSet};
    }
    // Both exits raise the same error number and differ only in their text, so verdict answers
    // false for either.
    if (namesNoSignature(oid))
        ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "identifier " + dottedOf(oid) + " names no signature");
    ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "unsupported signature algorithm " + dottedOf(oid));
}

void ZEPKRYUtility::signData(const ZEPKRYKey& privateKey, const ZEPASNAlgorithmID& algorithm, const void* data,
                             size_t length, ZEPASNBitString& signature, const ZEPKRYAlgorithmFactory& factory) {
    // The identifier is resolved before anything is signed, so an unsupported one raises without
    // the private key having been used.
    ZEPBuffer sig = signData(privateKey, getSignatureAlgorithm(algorithm), data, length, factory);
    // The BIT STRING is set by its count of bits: a signature of 256 octets is stored as 2048
    // bits.
    ZEPASN_CHECK(signature.set_value(sig.data(), sig.size() * 8));
}

void ZEPKRYUtility::signData(const ZEPKRYKey& privateKey, const ZEPASNAlgorithmID& algorithm, const ZEPBuffer& data,
                             ZEPASNBitString& signature, const ZEPKRYAlgorithmFactory& factory) {
    signData(privateKey, algorithm, data.data(), data.size(), signature, factory);
}

void ZEPKRYUtility::signData(const ZEPASNPrivateKeyInfo& privateKey, const ZEPASNAlgorithmID& algorithm,
                             const ZEPBuffer& data, ZEPASNBitString& signature, const ZEPKRYAlgorithmFactory& factory) {
    // The key is converted anew on each call. A caller with several things to sign converts once
    // and uses the ZEPKRYKey form.
    signData(convertPrivateKey(privateKey, factory), algorithm, data, signature, factory);
}

bool ZEPKRYUtility::verifySignature(const ZEPKRYKey& key, const ZEPASNAlgorithmID& algorithm, const void* data,
                                    size_t length, const ZEPASNBitString& signature,
                                    const ZEPKRYAlgorithmFactory& factory) {
    // An identifier that cannot be mapped raises, whereas a signature that is not whole octets
    // merely answers false below. Callers who want false in both cases go through verdict.
    const Alg alg = getSignatureAlgorithm(algorithm);
    const unsigned char* sig = nullptr;
    size_t sigLength = 0;
    if (!signatureOctets(signature, sig, sigLength)) return false;
    return verifySignature(key, alg, data, length, sig, sigLength, factory);
}

bool ZEPKRYUtility::verifySignature(const ZEPKRYKey& key, const ZEPASNAlgorithmID& algorithm, const ZEPBuffer& data,
                                    const ZEPASNBitString& signature, const ZEPKRYAlgorithmFactory& factory) {
    return verifySignature(key, algorithm, data.data(), data.size(), signature, factory);
}

bool ZEPKRYUtility::verifySignedBytes(const ZEPKRYKey& key, const unsigned char* signedBytes, size_t length,
                                      const ZEPASNAlgorithmID& algorithm, const ZEPASNBitString& signature,
                                      const ZEPKRYAlgorithmFactory& factory) {
    // The bytes signed are DER by definition; a signature over another form
    // of the same values is not one this layer accepts.
    if (!ZEPASNCodec::isDERForm(signedBytes, length)) return false;
    // The signature is checked over the very bytes whose form was just tested; nothing is encoded
    // again in between.
    return verifySignature(key, algorithm, signedBytes, length, signature, factory);
}

bool ZEPKRYUtility::verifySignedPart(const ZEPKRYKey& key, const ZEPASNSignedPart& part,
                                     const ZEPASNAlgorithmID& algorithm, const ZEPASNBitString& signature,
                                     const ZEPKRYAlgorithmFactory& factory) {
    const unsigned char* bytes = nullptr;
    size_t length = 0;
    // The bytes may lie in this buffer when the part has to be encoded, so it must outlive the
    // verification below.
    ZEPBuffer scratch;
    ZEPASN_CHECK(part.signed_bytes(bytes, length, scratch));
    return verifySignedBytes(key, bytes, length, algorithm, signature, factory);
}

bool ZEPKRYUtility::verifySigned(const ZEPASNx509Certificate& certificate, const ZEPKRYKey& issuerKey,
                                 const ZEPKRYAlgorithmFactory& factory) {
    // The outer signatureAlgorithm selects the scheme. This answers for the signature alone: names
    // are not compared, and the match with the identifier inside the signed part is tested in
    // isSelfSigned.
    return verifySignedPart(issuerKey, certificate.tbsCertificate, certificate.signatureAlgorithm,
                            certificate.signature, factory);
}

bool ZEPKRYUtility::verifySigned(const ZEPASNCertificateList& crl, const ZEPKRYKey& issuerKey,
                                 const ZEPKRYAlgorithmFactory& factory) {
    return verifySignedPart(issuerKey, crl.tbsCertList, crl.signatureAlgorithm, crl.signature, factory);
}

bool ZEPKRYUtility::verifySigned(const ZEPASNCertificationRequest& request, const ZEPKRYAlgorithmFactory& factory) {
    const ZEPASNCertificationRequestInfo& info = request.certificationRequestInfo;
    // The key comes out of the request itself, so a true answer shows that the requester held the
    // matching private key. It says nothing about the subject name.
    return verifySignedPart(convertPublicKey(info.subjectPKInfo, factory), info, request.signatureAlgorithm,
                            request.signature, factory);
}

bool ZEPKRYUtility::isCertReqSigned(const ZEPASNCertificationRequest& request, const ZEPKRYAlgorithmFactory& factory) {
    // A request for a key that cannot sign, such as Diffie-Hellman, answers false here, where
    // verifySigned would raise.
    return verdict([&] { return verifySigned(request, factory); });
}

bool ZEPKRYUtility::isSelfSigned(const ZEPASNx509Certificate& certificate, const ZEPKRYAlgorithmFactory& factory) {
    const ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    // The two comparisons need no key operation and settle most certificates issued by another
    // authority before a key is built.
    if (tbs.issuer.compare(tbs.subject) != 0) return false;
    if (tbs.signature.compare(certificate.signatureAlgorithm) != 0) return false;
    // The key is converted inside the lambda on purpose: a key of an unsupported algorithm then
    // answers false too, instead of raising past verdict.
    return verdict([&] {
        return verifySigned(certificate, convertPublicKey(tbs.subjectPublicKeyInfo, factory), factory);
    });
}

bool ZEPKRYUtility::checkKeyPair(const ZEPASNSubjectPublicKeyInfo& publicKey, const ZEPASNPrivateKeyInfo& privateKey,
                                 const ZEPKRYAlgorithmFactory& factory) {
    // Both halves must convert before they can be compared, so a key that cannot be read raises
    // here and is not reported as a mismatch.
    ZEPKRYKeyPair pair(convertPublicKey(publicKey, factory), convertPrivateKey(privateKey, factory));
    return checkKeyPair(pair, factory);
}

void ZEPKRYUtility::selectDefaultSigAlg(const ZEPKRYKey& key, ZEPASNAlgorithmID& algorithm) {
    namespace O = ZEPASNOID;
    ZEPASNNull null;
    // The NULL is given its value first, since the RSA and ML-DSA cases below pass it on as the
    // parameters.
    ZEPASN_CHECK(null.set_value());
    switch (key.getKeyType()) {
        case ZEPKRYKeyType::RSA:
            // A key marked id-RSASSA-PSS is restricted to that scheme, so it must not be given the
            // PKCS #1 v1.5 identifier used for plain RSA keys.
            if (key.isRsaPss()) setPssIdentifier(algorithm);
            else setIdentifier(algorithm, O::VALUE_SHA256WithRSASignature, &null);
            return;
        case ZEPKRYKeyType::DSA:
            setIdentifier(algorithm, O::VALUE_SHA256WithDSASignature, nullptr);
            return;
        case ZEPKRYKeyType::EC: {
            // The digest grows with the curve: a 256-bit key gets SHA-256, a 384-bit key SHA-384,
            // and a 521-bit key SHA-512. Sizes in between take the next larger digest.
            const unsigned bits = key.getSizeInBits();
            if (bits <= 256) setIdentifier(algorithm, O::VALUE_EC_ecdsa_with_SHA256, nullptr);
            else if (bits <= 384) setIdentifier(algorithm, O::VALUE_EC_ecdsa_with_SHA384, nullptr);
            else setIdentifier(algorithm, O::VALUE_EC_ecdsa_with_SHA512, nullptr);
            return;
        }
        case ZEPKRYKeyType::MLDSA:
            // This identifier leaves the parameter set open when read back, so one choice serves
            // ML-DSA keys of each set. The NULL is accepted on the way back because the row's set
            // is -1.
            setIdentifier(algorithm, O::VALUE_ZEP_Dilithium_with_SHA256, &null);
            return;
        case ZEPKRYKeyType::DH:
        case ZEPKRYKeyType::MLKEM:
            ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, key.getAlgorithmName() + " keys cannot sign");
        // An empty key leaves the switch and reaches the error below, as would a type value
        // outside the enumeration.
        case ZEPKRYKeyType::NONE: break;
    }
    ZEPKRY_THROW(ZEPKRY_ERR_KEY, "empty key");
}
