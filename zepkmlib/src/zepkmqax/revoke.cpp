// Revocation lists signed with a CA key of an open key store.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>
#include <sstream>
#include <string>

#include "kmcoreutil.h"
#include "kmcrypto.h"
#include "kmextbuilder.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmregistry.h"
#include "kmrevoke.h"
#include "kmserial.h"
#include "kmsigalg.h"
#include "kmtexts.h"
#include "zepasnutility.h"
#include "zepkrycrl.h"
#include "zeputility_text.h"

namespace {

// 9999-12-31T23:59:59Z, the latest time a list can name (RFC 5280's
// no-expiry value).
constexpr int64_t kLatestTime = 253402300799;

// Time values: one instant serves for the revocation date, thisUpdate and
// the base of nextUpdate, so that 0 days gives nextUpdate equal to
// thisUpdate.
void setTime(ZEPASNCorviTime& time, int64_t seconds) {
    ZEPASN_CHECK(time.set_value(ZEPVariantTime(seconds < kLatestTime ? seconds : kLatestTime)));
}

void copyByDER(const ZEPASNObject& from, ZEPASNObject& to) {
    ZEPASNUtility::setDEREncoding(from.get_encoding(), to);
}

// The store's factory, or the process-wide one the store works on.
const ZEPKRYAlgorithmFactory& factoryOf(const ZEPDataStore& store,
                                        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory>& held) {
    if (const ZEPKRYAlgorithmFactory* own = store.getAlgorithmFactory()) return *own;
    held = KMQAX_GetAlgorithmFactory();
    if (!held) throw int(ZEPKM_ERR_NOT_INITIALIZED);
    return *held;
}

std::unique_ptr<ZEPKeyCertItem> keyCertItemOf(ZEPDataStore& store, const char* label) {
    ZEPASNUTF8String key(0);
    KMQAX_ConvertToasn_UTF8String(label, key);
    return store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key);
}

}  // namespace

int KMQAX_RevokeCert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* crlDer, uint32_t crlDerLen,
                     const char* caLabel, uint32_t caLabelLen, const char* certLabel, uint32_t certLabelLen,
                     const char* serialText, uint32_t serialTextLen, int nextUpdateDays, int sigAlgCode,
                     const ZEPKM_CertExtReqItem* entryExtensions, const ZEPKM_CertExtReqItem* crlExtensions,
                     unsigned char /*reservedFlag*/, const char* crlFileName, uint32_t crlFileNameLen,
                     unsigned char pemFormat, unsigned char** crlOut, uint32_t* crlOutLen) {
    KM_TRACE_SCOPE("KMQAX_RevokeCert()");
    KM_TRACE_INFO("keyDbHandle", keyDbHandle);
    if (keyDbHandle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if ((!crlFileName && !crlOut) || (crlOut && !crlOutLen)) return ZEPKM_ERR_NULL_PARAMETER;
    if (!serialText && !certLabel) return ZEPKM_ERR_NULL_PARAMETER;
    if (crlOut) {
        *crlOut = nullptr;
        *crlOutLen = 0;
    }
    // A null CA label has nothing to find, whatever its length says.
    if (!caLabel || (!certLabel && certLabelLen) || (!serialText && serialTextLen) ||
        (!crlFileName && crlFileNameLen))
        return ZEPKM_ERR_NULL_PARAMETER;
    (void)caLabelLen;
    KM_TRACE_INFO("caLabel", caLabel);
    if (certLabel) KM_TRACE_INFO("certLabel", certLabel);

    return KMQAX_CatchFrame([&]() -> int {
        DB_List::Item entry = DBList_get(keyDbHandle);
        if (!entry.get()) return ZEPKM_ERR_INVALID_DB_HANDLE;
        const std::shared_ptr<ZEPDataStore> store = entry->getDataStore();
        if (!store) return ZEPKM_ERR_INVALID_DB_HANDLE;
        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> held;
        const ZEPKRYAlgorithmFactory& factory = factoryOf(*store, held);

        // The records' option texts are checked before anything is looked up.
        ZEPASNx509Extensions listExtensions(0);
        ZEPASNx509Extensions newEntryExtensions(0);
        if (crlExtensions) KMQAX_BuildExtensionsFromRequest(listExtensions, crlExtensions);
        if (entryExtensions) KMQAX_BuildExtensionsFromRequest(newEntryExtensions, entryExtensions);

        const std::unique_ptr<ZEPKeyCertItem> ca = keyCertItemOf(*store, caLabel);
        if (!ca) return ZEPKM_ERR_KEYREC_PRIVATE_KEY_NULL;
        const ZEPASNx500Name& issuer = ca->getCertificate().tbsCertificate.subject;
        const ZEPKRYKey caKey = ca->getKey();

        ZEPASNAlgorithmID algorithm(0);
        if (int rc = setAlgId(sigAlgCode, &caKey, algorithm)) ZEP_THROW(ZEPASNException, rc, "setAlgId");

        // Only the earlier list's entries are carried, in their order; an
        // entry for the same serial is appended all the same.
        ZEPASNRevokedCertificates entries(0);
        if (crlDer && crlDerLen) {
            ZEPASNCertificateList earlier(0);
            ZEPASNUtility::setDEREncoding(crlDer, crlDerLen, earlier);
            if (earlier.tbsCertList.revokedCertificates.is_present())
                ZEPASN_CHECK(earlier.tbsCertList.revokedCertificates.get_value(entries));
        }

        const int64_t now = ZEPVariantTime::now().get_value();
        ZEPASNCorviTime revocationDate(0), thisUpdate(0), nextUpdate(0);
        setTime(revocationDate, now);
        setTime(thisUpdate, now);
        setTime(nextUpdate, now + int64_t{nextUpdateDays} * 86400);

        // The serial text decides; the label is looked up only without one.
        ZEPASNInteger serial(0);
        if (serialText && serialTextLen) {
            KMQAX_MakeSerialFromString(serial, ZEPString(serialText, serialTextLen));
        } else if (certLabel && certLabelLen) {
            const std::unique_ptr<ZEPKeyCertItem> revoked = keyCertItemOf(*store, certLabel);
            if (!revoked) ZEP_THROW(ZEPException, ZEP_ERR_INVALID_POINTER, "Attempting to use invalid object pointer");
            copyByDER(revoked->getCertificate().tbsCertificate.serialNumber, serial);
        } else {
            return ZEPKM_ERR_NULL_PARAMETER;
        }

        ZEPASNRevokedCertificate* added = entries.add_child();
        if (!added) ZEP_THROW(ZEPException, 571015, "");
        copyByDER(serial, added->userCertificate);
        copyByDER(revocationDate, added->revocationDate);
        if (newEntryExtensions.size() > 0) copyByDER(newEntryExtensions, added->crlEntryExtensions);

        ZEPASNCertificateList crl(0);
        ZEPASNUtility::buildCRL(crl, caKey, issuer, thisUpdate, factory, 1, &nextUpdate, algorithm, algorithm, entries,
                                listExtensions);
        const ZEPASNCBuffer der = crl.get_encoding();
        const ZEPBuffer bytes(der.get_data(), der.get_remaining());

        int result = ZEPKM_OK;
        if (crlFileName && crlFileNameLen) {
            if (!pemFormat) {
                const std::string path(crlFileName, ::strnlen(crlFileName, crlFileNameLen));
                result = KMQAX_WriteBufferToFile(path.c_str(), bytes);
            } else {
                std::ostringstream text;
                ZEPUtility::pemdump(text, bytes, "CRL");
                const std::string pem = text.str();
                result = KMQAX_WriteBufferToFile(crlFileName, ZEPBuffer(pem.data(), pem.size()));
            }
        }
        // The copy is made also when the file failed; the caller frees it.
        if (crlOut) {
            const uint32_t length = KMQAX_NarrowLength<uint32_t>(bytes.size());
            auto* copy = static_cast<unsigned char*>(kmitem::tryAllocate(length));
            if (!copy) return ZEPKM_ERR_MEMORY_ALLOCATE;
            std::memcpy(copy, bytes.data(), length);
            *crlOut = copy;
            *crlOutLen = length;
        }
        KM_TRACE_RESULT(result);
        return result;
    });
}
