// New key pairs by signature-algorithm code, and key-pair checks.
#define KM_TRACE_UNIT "zepkmqax"
#include <string>

#include "asnrecords.h"
#include "kmframe.h"
#include "kmcrypto.h"
#include "kmkeypair.h"
#include "zepdatastore.h"
#include "zepstoreitem.h"
#include "zepasnrfc2253.h"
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
            if (dynamic_cast<const ZEPASNX942DHParms*>(parameters)) {
                working = ZEPKRYUtility::generateKeyPair_DHX(ZEPASNUtility::getDEREncoding(*parameters), factory);
            } else if (parameters) {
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
    KM_TRACE_TEXT(("checkKeyPair failed:" + tbs.subject.getRFC2253String(false, ZEPASN_STRREP_UTF8)).c_str());
    return ZEPKM_ERR_VALIDATION_KEY_PAIR;
}

int KMQAX_ValidateKeyPair(const ZEPDataStore& store, const ZEPASNx509Certificate& certificate,
                          const ZEPKeyItem& keyItem) {
    std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> held;
    const ZEPKRYAlgorithmFactory* factory = store.getAlgorithmFactory();
    if (!factory) {
        held = KMQAX_GetAlgorithmFactory();
        if (!held) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "no algorithm factory");
        factory = held.get();
    }
    return KMQAX_ValidateKeyPair(*factory, certificate, keyItem.getKey());
}

bool IsSupportedKeySize(int keySize) {
    KM_TRACE_SCOPE("IsSupportedKeySize()");
    return keySize > 0;
}
