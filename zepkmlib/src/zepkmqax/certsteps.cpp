// Steps shared by the certificate and request producers: the factory of a
// store, domain parameters, placeholder signatures, RSASSA-PSS keys,
// signing a request, and the outputs (a copy for the caller, a file).
#define KM_TRACE_UNIT "zepkmqax"
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "asnrecords.h"
#include "kmarmor.h"
#include "kmblobs.h"
#include "kmcerts.h"
#include "kmcoreutil.h"
#include "kmcrypto.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmkeydbitems.h"
#include "kmsigalg.h"
#include "zepasnoid.h"
#include "zepasnutility.h"
#include "zepkryutility_asn.h"
#include "zepmem.h"

namespace O = ZEPASNOID;

const ZEPKRYAlgorithmFactory& KMQAX_StoreFactory(const ZEPDataStore& store,
                                                 std::shared_ptr<ZEPKRYCompositeAlgorithmFactory>& holder) {
    if (const ZEPKRYAlgorithmFactory* own = store.getAlgorithmFactory()) return *own;
    holder = KMQAX_GetAlgorithmFactory();
    if (!holder) throw int(ZEPKM_ERR_NOT_INITIALIZED);
    return *holder;
}

const ZEPASNObject* KMQAX_DefaultDomainParameters(ZEPDataStore& store, int algorithmCode,
                                                  std::unique_ptr<ZEPASNObject>& holder) {
    holder.reset();
    int rc = ZEPKM_ERR_KEY_GET_BY_LABEL;
    if (algorithmCode >= 10 && algorithmCode <= 12) {
        holder = std::make_unique<ZEPASNDssParms>();
        rc = getDSAParmsFromBlob(store, ZEPString("defaultDsaParams"), *holder);
    } else if (algorithmCode == 25) {
        holder = std::make_unique<ZEPASNDHParms>();
        rc = getDHParmsFromBlob(store, ZEPString("defaultDhParams"), *holder);
    }
    // Without stored parameters key generation makes its own for the size.
    if (rc != 0) {
        holder.reset();
        return nullptr;
    }
    return holder.get();
}

bool KMQAX_NamesNoSignature(const ZEPASNAlgorithmID& algorithm) {
    return algorithm.algorithm.is_equal(O::VALUE_DiffieHellman, ZEPASNOID_ARCS(VALUE_DiffieHellman)) ||
           algorithm.algorithm.is_equal(O::VALUE_ZEP_Kyber, ZEPASNOID_ARCS(VALUE_ZEP_Kyber));
}

void KMQAX_SetPlaceholderSignature(ZEPASNBitString& signature) {
    static const unsigned char zero = 0;
    ZEPASN_CHECK(signature.set_value(&zero, 1));
}

void KMQAX_MarkRsaPssKey(int algorithmCode, ZEPASNSubjectPublicKeyInfo& publicKeyInfo) {
    if (algorithmCode < 50 || algorithmCode > 52) return;
    ZEPASN_CHECK(publicKeyInfo.algorithm.parameters.empty());
    ZEPASN_CHECK(publicKeyInfo.algorithm.set_value(O::VALUE_RSASSAPSSSignature, ZEPASNOID_ARCS(VALUE_RSASSAPSSSignature)));
}

void KMQAX_SetSignatureAlgorithm(int algorithmCode, const ZEPKRYKey* key, ZEPASNAlgorithmID& algorithm) {
    if (int rc = setAlgId(algorithmCode, key, algorithm)) ZEP_THROW(ZEPASNException, rc, "no signature algorithm");
}

void KMQAX_SignCertificationRequest(const ZEPASNCertificationRequestInfo& info, const ZEPKRYKey& key,
                                    const ZEPASNAlgorithmID& algorithm, const ZEPKRYAlgorithmFactory& factory,
                                    ZEPASNCertificationRequest& request) {
    ZEPASNBitString signature(0);
    if (KMQAX_NamesNoSignature(algorithm))
        KMQAX_SetPlaceholderSignature(signature);
    else
        ZEPKRYUtility::signData(key, algorithm, ZEPASNUtility::getDEREncoding(info), signature, factory);
    KMQAX_BuildCertificationRequest(info, algorithm, signature, request);
}

ZEPBuffer KMQAX_RequestAttributes(const unsigned char* set, uint32_t length) {
    if (!set || length == 0) return ZEPBuffer();
    constexpr unsigned char kSet = 0x31, kContextZero = 0xA0;
    if (set[0] != kSet) ZEP_THROW(ZEPASNException, ZEPASN_ERR_TAG_MISMATCH, "attributes are no SET");
    ZEPBuffer tagged(set, length);
    tagged[0] = kContextZero;
    return tagged;
}

int KMQAX_CopyOut(const ZEPBuffer& der, unsigned char** out, uint32_t* outLen) {
    if (!out) return ZEPKM_OK;
    *out = nullptr;
    if (outLen) *outLen = 0;
    auto* copy = static_cast<unsigned char*>(kmitem::tryAllocate(der.size() ? der.size() : 1));
    if (!copy) return ZEPKM_ERR_MEMORY_ALLOCATE;
    if (der.size()) std::memcpy(copy, der.data(), der.size());
    *out = copy;
    if (outLen) *outLen = KMQAX_NarrowLength<uint32_t>(der.size());
    return ZEPKM_OK;
}

int KMQAX_WriteOutputFile(const char* path, const ZEPBuffer& der, int armorType, bool& made) {
    struct stat st;
    made = ::lstat(path, &st) != 0;
    if (armorType == 0) return KMQAX_WriteBufferToFile(path, der);
    unsigned char* text = nullptr;
    uint32_t textLen = 0;
    int rc = base64EncodeBufToBuf(&text, &textLen, der.data(), KMQAX_NarrowLength<uint32_t>(der.size()));
    if (rc == 0) {
        rc = base64WriteArmoredFile(path, text, KMQAX_NarrowLength<int32_t>(textLen), armorType);
        zep_free(text, nullptr);
    }
    return rc;
}

void KMQAX_RemoveMadeFile(const char* path, bool made) noexcept {
    if (path && made) ::unlink(path);
}
