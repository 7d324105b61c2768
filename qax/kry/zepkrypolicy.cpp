/*
 * Decides which digests, keys and private-key encryption schemes may be used, depending on m_fips
 * and on whether data is newly made or already exists. The allows methods give the answer without
 * throwing; the check methods call them and turn a refusal into a ZEPKRYException. With m_fips
 * off, the only refusal left is an unknown private-key encryption type.
 */
#include "zepkrypolicy.h"

#include <string>

#include "zepexception.h"
#include "zepkryfactory.h"
#include "zepkrypbe.h"

namespace {

// Compares exact names, so another spelling such as prime256v1 is refused, as is the empty name
// that checkKey reports as explicit parameters.
bool approvedCurve(std::string_view curve) {
    return curve == "P-224" || curve == "P-256" || curve == "P-384" || curve == "P-521";
}

const char* useText(ZEPKRYPolicy::Use use) { return use == ZEPKRYPolicy::NEW_DATA ? "new" : "old"; }

}  // namespace

bool ZEPKRYPolicy::allowsSignatureDigest(ZEPKRYDigest digest, Use use) const noexcept {
    if (!m_fips) return true;
    switch (digest) {
        case ZEPKRYDigest::MD2:
        case ZEPKRYDigest::MD5: return false;
        case ZEPKRYDigest::SHA1: return use == OLD_DATA;
        // Digests not listed are allowed, so a weak one added to the enum needs its own case.
        default: return true;
    }
}

bool ZEPKRYPolicy::allowsKey(ZEPKRYKeyType type, unsigned bits, std::string_view curve, Use use) const noexcept {
    if (!m_fips) return true;
    switch (type) {
        case ZEPKRYKeyType::RSA:
        // A 1024-bit key passes for old data but not for new, where 2047 bits still fail.
        case ZEPKRYKeyType::DSA: return bits >= (use == NEW_DATA ? 2048u : 1024u);
        case ZEPKRYKeyType::DH: return bits >= 2048;
        case ZEPKRYKeyType::EC: return approvedCurve(curve);
        case ZEPKRYKeyType::MLDSA:
        case ZEPKRYKeyType::MLKEM: return true;
        case ZEPKRYKeyType::NONE: return false;
    }
    // Reached only by values outside the listed types, which are refused.
    return false;
}

bool ZEPKRYPolicy::allowsSignatureKeyType(ZEPKRYKeyType type, Use use) const noexcept {
    return !m_fips || type != ZEPKRYKeyType::DSA || use == OLD_DATA;
}

bool ZEPKRYPolicy::allowsRsaPkcs1Encryption() const noexcept { return !m_fips; }

bool ZEPKRYPolicy::allowsKeyEncryption(int algorithmType, Use use) const noexcept {
    // There is no early return for m_fips being off, because unknown types must fail in both
    // modes.
    switch (algorithmType) {
        case ZEPKRY_PBE_PBES2_AES256_CBC: return true;
        case ZEPKRY_PBE_SHA1_3DES_CBC: return !m_fips || use == OLD_DATA;
        case ZEPKRY_PBE_MD2_DES_CBC: return !m_fips;
        default: return false;
    }
}

int ZEPKRYPolicy::keyEncryptionFor(int algorithmType) const {
    // Triple DES is upgraded instead of refused. MD2 with DES has no such substitute and throws in
    // FIPS mode.
    if (m_fips && algorithmType == ZEPKRY_PBE_SHA1_3DES_CBC) return ZEPKRY_PBE_PBES2_AES256_CBC;
    checkKeyEncryption(algorithmType, NEW_DATA);
    return algorithmType;
}

void ZEPKRYPolicy::checkSignatureDigest(ZEPKRYDigest digest, Use use) const {
    if (!allowsSignatureDigest(digest, use))
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_POLICY,
                  std::string("FIPS-restricted mode: ") + ZEPKRYUtility::digestName(digest) + " refused for " +
                      useText(use) + " signatures");
}

void ZEPKRYPolicy::checkKey(ZEPKRYKeyType type, unsigned bits, std::string_view curve, Use use) const {
    if (!allowsKey(type, bits, curve, use)) {
        // EC keys are judged by curve and not by size, so the message names the curve.
        std::string what = type == ZEPKRYKeyType::EC
                               ? "curve " + (curve.empty() ? std::string("with explicit parameters") : std::string(curve))
                               : std::to_string(bits) + "-bit key";
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_POLICY,
                  "FIPS-restricted mode: " + what + " refused for " + useText(use) + " data");
    }
}

void ZEPKRYPolicy::checkSignatureKeyType(ZEPKRYKeyType type, Use use) const {
    if (!allowsSignatureKeyType(type, use))
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_POLICY,
                  std::string("FIPS-restricted mode: DSA refused for ") + useText(use) + " signatures");
}

void ZEPKRYPolicy::checkRsaPkcs1Encryption() const {
    if (!allowsRsaPkcs1Encryption())
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_POLICY, "FIPS-restricted mode: RSA PKCS #1 v1.5 encryption refused");
}

void ZEPKRYPolicy::checkKeyEncryption(int algorithmType, Use use) const {
    if (allowsKeyEncryption(algorithmType, use)) return;
    // An unknown type gets its own error code, so the policy error below appears only for known
    // schemes refused in FIPS mode.
    if (algorithmType != ZEPKRY_PBE_PBES2_AES256_CBC && algorithmType != ZEPKRY_PBE_SHA1_3DES_CBC &&
        algorithmType != ZEPKRY_PBE_MD2_DES_CBC)
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_UNSUPPORTED_ALGORITHM,
                  "unknown private-key encryption type " + std::to_string(algorithmType));
    ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_POLICY,
              "FIPS-restricted mode: private-key encryption type " + std::to_string(algorithmType) + " refused for " +
                  useText(use) + " data");
}
