// Signature-algorithm codes and their AlgorithmIdentifiers.
#define KM_TRACE_UNIT "zepkmqax"
#include <iterator>
#include <string>

#include "asnrecords.h"
#include "kmframe.h"
#include "kmsigalg.h"
#include "zepkryutility_asn.h"

namespace {

namespace O = ZEPASNOID;

struct Arcs {
    const uint32_t* arcs = nullptr;
    size_t count = 0;
};

template <size_t N>
constexpr Arcs arcsOf(const uint32_t (&a)[N]) {
    return {a, N};
}

// One assigned code: its identifier and, for RSASSA-PSS, the hash and the
// salt length (none: the defaults of RFC 4055).
struct SigAlg {
    int code;
    Arcs algorithm;
    Arcs pssHash;
    long pssSalt;
    bool pss;
};

constexpr SigAlg plain(int code, Arcs algorithm) { return {code, algorithm, {}, 0, false}; }
constexpr SigAlg pss(int code, Arcs hash, long salt) {
    return {code, arcsOf(O::VALUE_RSASSAPSSSignature), hash, salt, true};
}
// id-RSASSA-PSS with every parameter at its default (SHA-1, MGF1 over SHA-1,
// salt 20): RFC 4055 wants the parameters present in a signature identifier,
// and an empty sequence is their DER. NULL is what a peer cannot read.
constexpr SigAlg pssDefaults(int code) { return {code, arcsOf(O::VALUE_RSASSAPSSSignature), {}, 0, true}; }

constexpr SigAlg TABLE[] = {
    plain(1, arcsOf(O::VALUE_MD5WithRSASignature)),
    plain(2, arcsOf(O::VALUE_SHA1WithRSASignature)),
    plain(3, arcsOf(O::VALUE_SHA224WithRSASignature)),
    plain(4, arcsOf(O::VALUE_SHA256WithRSASignature)),
    plain(5, arcsOf(O::VALUE_SHA384WithRSASignature)),
    plain(6, arcsOf(O::VALUE_SHA512WithRSASignature)),
    pssDefaults(7),
    pss(8, arcsOf(O::VALUE_SHA256DigestAlgorithm), 32),
    pss(9, arcsOf(O::VALUE_SHA384DigestAlgorithm), 48),
    plain(10, arcsOf(O::VALUE_SHA1WithDSASignature)),
    plain(11, arcsOf(O::VALUE_SHA224WithDSASignature)),
    plain(12, arcsOf(O::VALUE_SHA256WithDSASignature)),
    pss(19, arcsOf(O::VALUE_SHA512DigestAlgorithm), 64),
    plain(20, arcsOf(O::VALUE_EC_ecdsa_with_SHA1)),
    plain(21, arcsOf(O::VALUE_EC_ecdsa_with_SHA224)),
    plain(22, arcsOf(O::VALUE_EC_ecdsa_with_SHA256)),
    plain(23, arcsOf(O::VALUE_EC_ecdsa_with_SHA384)),
    plain(24, arcsOf(O::VALUE_EC_ecdsa_with_SHA512)),
    plain(25, arcsOf(O::VALUE_DiffieHellman)),
    pss(26, arcsOf(O::VALUE_SHA224DigestAlgorithm), 28),
    plain(31, arcsOf(O::VALUE_SHA3_256WithRSASignature)),
    plain(32, arcsOf(O::VALUE_SHA3_384WithRSASignature)),
    plain(33, arcsOf(O::VALUE_SHA3_512WithRSASignature)),
    pss(36, arcsOf(O::VALUE_SHA3_256DigestAlgorithm), 32),
    pss(37, arcsOf(O::VALUE_SHA3_384DigestAlgorithm), 48),
    pss(38, arcsOf(O::VALUE_SHA3_512DigestAlgorithm), 64),
    plain(41, arcsOf(O::VALUE_EC_ecdsa_with_SHA3_256)),
    plain(42, arcsOf(O::VALUE_EC_ecdsa_with_SHA3_384)),
    plain(43, arcsOf(O::VALUE_EC_ecdsa_with_SHA3_512)),
    pssDefaults(50),
    pss(51, arcsOf(O::VALUE_SHA256DigestAlgorithm), 32),
    pss(52, arcsOf(O::VALUE_SHA3_256DigestAlgorithm), 32),
    plain(53, arcsOf(O::VALUE_ZEP_Dilithium_with_SHA256)),
    plain(54, arcsOf(O::VALUE_ZEP_Dilithium_with_SHA384)),
    plain(55, arcsOf(O::VALUE_ZEP_Dilithium_with_SHA512)),
    plain(56, arcsOf(O::VALUE_ZEP_Kyber)),
};

const SigAlg* find(int code) {
    for (const SigAlg& s : TABLE)
        if (s.code == code) return &s;
    return nullptr;
}

// The code that stands for code 0 with a key of this type; 0 for a type
// the table does not name.
int codeForKeyType(ZEPKRYKeyType type) {
    switch (type) {
        case ZEPKRYKeyType::RSA: return 4;
        case ZEPKRYKeyType::DSA: return 10;
        case ZEPKRYKeyType::DH: return 25;
        case ZEPKRYKeyType::EC: return 22;
        case ZEPKRYKeyType::MLKEM: return 56;
        case ZEPKRYKeyType::MLDSA: return 53;
        case ZEPKRYKeyType::NONE: break;
    }
    return 0;
}

// RSASSA-PSS-params with the row's hash for the message and for MGF1 and
// its salt length (a row without a hash keeps every default); the trailer
// field stays at its default. Copies go through DER.
void setPssParameters(const SigAlg& row, ZEPASNAlgorithmID& algId) {
    ZEPASNRSASSAPssParms params(0);
    if (!row.pssHash.arcs) {
        copyAsnObjectByDER(algId.parameters, params);
        return;
    }
    params.saltLength.value.set_value(20L);
    ZEPASNAlgorithmID hash(0);
    hash.algorithm.set_value(row.pssHash.arcs, row.pssHash.count);
    params.saltLength.value.set_value(row.pssSalt);
    copyAsnObjectByDER(params.hashAlgorithm.value, hash);
    ZEPASNAlgorithmID mgf(0);
    mgf.algorithm.set_value(O::VALUE_MGF1, std::size(O::VALUE_MGF1));
    copyAsnObjectByDER(mgf.parameters, hash);
    copyAsnObjectByDER(params.maskGenAlgorithm.value, mgf);
    copyAsnObjectByDER(algId.parameters, params);
}

// An encoded NULL read into the parameters.
int setNullParameters(ZEPASNAlgorithmID& algId) {
    ZEPASNNull null(0);
    null.set_value();
    ZEPBuffer der;
    int rc = null.get_encoding(der);
    if (rc) return rc;
    return ZEPASNUtility::decode(der.data(), der.size(), algId.parameters);
}

}  // namespace

int setAlgId(int code, const ZEPKRYKey* key, ZEPASNAlgorithmID& algId) {
    // Negative codes are above the table as unsigned numbers.
    const SigAlg* row = static_cast<unsigned>(code) > static_cast<unsigned>(KM_SIGALG_MAX_CODE) ? nullptr : find(code);
    if (code != 0 && !row) {
        KM_TRACE_TEXT(("setAlgId(" + std::to_string(code) + ") - unknown").c_str());
        return ZEPKM_ERR_SIGNATURE_ALGORITHM;
    }
    if (code == 0) {
        if (!key) {
            KM_TRACE_TEXT("setAlgId(0, NULL, ...)");
            return ZEPKM_ERR_SIGNATURE_ALGORITHM;
        }
        row = find(codeForKeyType(key->getKeyType()));
        if (!row) {
            try {
                ZEPKRYUtility::selectDefaultSigAlg(*key, algId);
            } catch (...) {
                KM_TRACE_TEXT(("setAlgId keytype " + key->dumpAlgorithm() + " - bad").c_str());
                return ZEPKM_ERR_SIGNATURE_ALGORITHM;
            }
            return setNullParameters(algId);
        }
    }
    int rc = algId.algorithm.set_value(row->algorithm.arcs, row->algorithm.count);
    if (rc) return rc;
    if (row->pss) {
        setPssParameters(*row, algId);
        return 0;
    }
    return setNullParameters(algId);
}
