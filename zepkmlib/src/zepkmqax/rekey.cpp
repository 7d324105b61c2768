// Private keys of key and key-pair records re-encrypted under a new
// password, in copies of the records.
#define KM_TRACE_UNIT "zepkmqax"
#include <memory>

#include "asntemplates.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmkeyring.h"
#include "kmkeydbitems.h"
#include "zepkryutility.h"

namespace {

// The current scheme (PBES2), whatever protected the key before: the
// records go into a key database of the strong format.
constexpr int32_t kStrongKeystore = 8;

// Replaces the key in place. The record is overwritten only by the last step, so a failed
// decryption or encryption leaves it as it was.
void reencrypt(ZEPASNEncryptedPrivateKeyInfo& key, const ZEPBuffer& oldPassword, const ZEPBuffer& newPassword) {
    ZEPASNPrivateKeyInfo info(ZEPASN_SECURITY_SENSITIVE);
    KMQAX_GetPrivateKeyInfo(key, oldPassword, info);
    ZEPASNEncryptedPrivateKeyInfo fresh(ZEPASN_SECURITY_SENSITIVE);
    KMQAX_GetEncryptedPrivateKeyInfo(info, newPassword, fresh, kStrongKeystore);
    copyAsnObjectByDER(key, fresh);
}

// Both public functions run through this loop; Record names the type to create and hasKey tells
// whether a copy has a key to re-encrypt. The input is only read. Copies are appended to out
// without clearing it, and when a record fails, those appended before it remain there.
template <class Record, class Container, class HasKey>
int update(Container& out, const char* newPassword, const Container& in, const char* oldPassword, HasKey hasKey) {
    return KMQAX_CatchFrame([&]() -> int {
        if (!newPassword || !oldPassword) return ZEPKM_ERR_NULL_PARAMETER;
        const ZEPBuffer oldBuffer = ZEPKRYUtility::getPasswordAsBuffer(oldPassword);
        const ZEPBuffer newBuffer = ZEPKRYUtility::getPasswordAsBuffer(newPassword);
        for (size_t i = 0; i < in.size(); ++i) {
            // Empty slots are not carried over, so positions may shift: three entries with one
            // null append two.
            if (!in[i]) continue;
            auto copy = std::make_unique<Record>(ZEPASN_SECURITY_SENSITIVE);
            KMQAX_CopyObject(*in[i], *copy);
            // Records without a private key are copied unchanged, so they are not lost from the
            // result.
            if (hasKey(*copy)) reencrypt(*copy->getEncryptedPrivateKeyInfo(), oldBuffer, newBuffer);
            // The container takes raw pointers, so the copy is released from its owner here.
            out.push_back(copy.release());
        }
        return ZEPKM_OK;
    });
}

}  // namespace

int KMQAX_UpdateKeysWithPasswd(ZEPASNKeyRecordContainer& out, const char* newPassword,
                               const ZEPASNKeyRecordContainer& in, const char* oldPassword) {
    KM_TRACE_SCOPE("KMQAX_UpdateKeysWithPasswd()");
    return update<ZEPASNKeyRecord>(out, newPassword, in, oldPassword, [](const ZEPASNKeyRecord& r) {
        return KMQAX_IsEncryptedPrivateKeyInfoPresent(r);
    });
}

int KMQAX_UpdateKeypairsWithPasswd(ZEPASNKeyPairRecordContainer& out, const char* newPassword,
                                   const ZEPASNKeyPairRecordContainer& in, const char* oldPassword) {
    KM_TRACE_SCOPE("KMQAX_UpdateKeypairsWithPasswd()");
    // For key pairs the pointer alone decides, whereas key records go through the separate
    // presence test.
    return update<ZEPASNKeyPairRecord>(out, newPassword, in, oldPassword, [](const ZEPASNKeyPairRecord& r) {
        return r.getEncryptedPrivateKeyInfo() != nullptr;
    });
}
