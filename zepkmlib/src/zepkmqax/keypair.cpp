// New key pairs by signature-algorithm code, and key-pair checks.
#define KM_TRACE_UNIT "zepkmqax"
#include <string>

#include "asnrecords.h"
#include "kmframe.h"
#include "kmkeypair.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"

namespace {

enum class KeyKind { RSA, DSA, EC, DH, DILITHIUM, KYBER };

KeyKind kindOf(int code) {
    // Everything outside 10 to 56 (negative codes included) is RSA.
    if (static_cast<unsigned>(code - 10) > 46u) return KeyKind::RSA;
    switch (code) {
        case 10: case 11: case 12: return KeyKind::DSA;
        case 20: case 21: case 22: case 23: case 24: case 41: case 42: case 43: return KeyKind::EC;
        case 25: return KeyKind::DH;
        case 53: case 54: case 55: return KeyKind::DILITHIUM;
        case 56: return KeyKind::KYBER;
        default: return KeyKind::RSA;
    }
}

unsigned long defaultEcSize(int code) {
    switch (code) {
        case 23: case 42: return 384;
        case 24: case 43: return 512;
        default: return 256;
    }
}

// The parameter set of a Dilithium or Kyber parameter integer (Local, with
// the value 0, when none is given).
template <class Local>
int parameterSet(const ZEPASNObject* parameters) {
    Local local(0);
    local.set_value(0L);
    const ZEPASNInteger* value = &local;
    ZEPASNInteger given(0);
    if (parameters) {
        copyAsnObjectByDER(given, *parameters);
        value = &given;
    }
    long set = 0;
    ZEPASN_CHECK(value->get_value(set));
    return static_cast<int>(set);
}

// The subject of a certificate for the trace, RFC 2253 style: the last RDN
// first, "type=value" with the usual short names, UTF-8 values.
std::string subjectText(const ZEPASNx500Name& name) {
    static const struct {
        const uint32_t* arcs;
        size_t count;
        const char* key;
    } keys[] = {
        {ZEPASNOID::VALUE_CommonName, 4, "CN"},           {ZEPASNOID::VALUE_LocalityName, 4, "L"},
        {ZEPASNOID::VALUE_StateOrProvinceName, 4, "ST"}, {ZEPASNOID::VALUE_OrganizationName, 4, "O"},
        {ZEPASNOID::VALUE_OrganizationUnitName, 4, "OU"}, {ZEPASNOID::VALUE_CountryName, 4, "C"},
        {ZEPASNOID::VALUE_StreetAddress, 4, "STREET"},   {ZEPASNOID::VALUE_DomainComponent, 7, "DC"},
        {ZEPASNOID::VALUE_UserID, 7, "UID"},
    };
    std::string text;
    for (uint32_t i = name.size(); i-- > 0;) {
        const ZEPASNRDN* rdn = name.at(i);
        if (!text.empty()) text += ',';
        for (uint32_t j = 0; j < rdn->size(); ++j) {
            const ZEPASNAVA* ava = rdn->at(j);
            if (j) text += '+';
            const char* key = nullptr;
            for (const auto& k : keys)
                if (ava->type.is_equal(k.arcs, k.count)) key = k.key;
            ZEPBuffer part;
            if (key) text += key;
            else if (ava->type.display(part) == 0) text += part.toString();
            text += '=';
            part.clear();
            if (ava->get_value_UTF8(part) == 0) text += part.toString();
        }
    }
    return text;
}

}  // namespace

int KMQAX_MakeKeyPair(const ZEPKRYAlgorithmFactory& factory, int code, unsigned long keySize,
                      const ZEPASNObject* parameters, ZEPKRYKey& privateKey, ZEPKRYKey& publicKey) {
    KM_TRACE_SCOPE("KMQAX_MakeKeyPair()");
    ZEPKRYKeyPair working;
    switch (kindOf(code)) {
        case KeyKind::RSA:
            if (keySize == 0) keySize = 2048;
            if (keySize < 512 || keySize > 4096) return ZEPKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE;
            working = ZEPKRYUtility::generateKeyPair_RSA(static_cast<unsigned>(keySize), factory);
            break;
        case KeyKind::DSA:
            if (parameters) {
                working = ZEPKRYUtility::generateKeyPair_DSA(ZEPASNUtility::getDEREncoding(*parameters), factory);
            } else {
                if (keySize == 0) keySize = 2048;
                working = ZEPKRYUtility::generateKeyPair_DSA(static_cast<unsigned>(keySize), factory);
            }
            break;
        case KeyKind::DH:
            if (parameters) {
                working = ZEPKRYUtility::generateKeyPair_DH(ZEPASNUtility::getDEREncoding(*parameters), factory);
            } else {
                if (keySize == 0) keySize = 2048;
                working = ZEPKRYUtility::generateKeyPair_DH(static_cast<unsigned>(keySize), factory);
            }
            break;
        case KeyKind::EC:
            if (keySize == 0) keySize = defaultEcSize(code);
            if (keySize != 256 && keySize != 384 && keySize != 512) return ZEPKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE;
            if (parameters)
                working = ZEPKRYUtility::generateKeyPair_ECDSA(ZEPASNUtility::getDEREncoding(*parameters), factory);
            else working = ZEPKRYUtility::generateKeyPair_ECDSA(static_cast<unsigned>(keySize), factory);
            break;
        case KeyKind::DILITHIUM:
            working = ZEPKRYUtility::generateKeyPair_Dilithium(parameterSet<ZEPASNDilithiumParms>(parameters), factory);
            break;
        case KeyKind::KYBER:
            working = ZEPKRYUtility::generateKeyPair_Kyber(parameterSet<ZEPASNKyberParms>(parameters), factory);
            break;
    }
    publicKey = working.getPublicKey();
    privateKey = working.getPrivateKey();
    return ZEPKM_OK;
}

int KMQAX_ValidateKeyPair(const ZEPKRYAlgorithmFactory& factory, const ZEPASNx509Certificate& certificate,
                          const ZEPKRYKey& privateKey) {
    KM_TRACE_SCOPE("KMQAX_ValidateKeyPair");
    const ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    ZEPKRYKeyPair pair(ZEPKRYUtility::convertPublicKey(tbs.subjectPublicKeyInfo, factory), privateKey);
    if (ZEPKRYUtility::checkKeyPair(pair, factory)) return ZEPKM_OK;
    KM_TRACE_TEXT(("checkKeyPair failed:" + subjectText(tbs.subject)).c_str());
    return ZEPKM_ERR_VALIDATION_KEY_PAIR;
}

bool IsSupportedKeySize(int keySize) {
    KM_TRACE_SCOPE("IsSupportedKeySize()");
    return keySize > 0;
}
