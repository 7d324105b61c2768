// Exports: certificate and chain validation, certificate-chain validators
// and the attribute functions.
#define KM_TRACE_UNIT "zepkmapi2"
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmglobals.h"
#include "kmregistry.h"
#include "kmvalidation.h"
#include "ldapdatasrc.h"
#include "zepkm.h"

extern "C" const char zepkm2_SCCSInfo[];

namespace {

// Success shows the flag as '1' or '0', with any nonzero value shown as '1'; a failure, or a null
// flag pointer, shows the result code instead. The trace macros stand as unbraced branches of an
// if/else here, so each must remain a single statement.
void traceValidity(int rc, const unsigned char* valid) {
    if (rc == 0 && valid) KM_TRACE_INFO("validity", static_cast<char>(*valid ? '1' : '0'));
    else KM_TRACE_RESULT(rc);
}

// The version text: what follows "FileVersion:" and its blanks in the
// version information, up to the next white space, when it starts with a
// digit; else "0.0.0.0". Worked out once.
const ZEPString& versionText() {
    static std::once_flag once;
    // Concurrent first callers wait until one of them has finished the search. An early return
    // counts as finished and leaves the stored text as it was, whereas an exception lets the next
    // caller try again.
    std::call_once(once, [] {
        const std::string info(zepkm2_SCCSInfo);
        const size_t at = info.find("FileVersion:");
        if (at == std::string::npos) return;
        // The cast to unsigned char in the loop below is needed because isspace is undefined for
        // negative values, which a plain char can hold.
        size_t p = at + std::strlen("FileVersion:");
        while (p < info.size() && std::isspace(static_cast<unsigned char>(info[p]))) ++p;
        if (p >= info.size() || info[p] < '0' || info[p] > '9') return;
        // For "FileVersion: 8.0.1 x" the label ends at 12, the blank moves p to 13 and the next
        // blank is found at 18, so 5 characters, "8.0.1", are kept. If no white space follows, the
        // text runs to the end of the string.
        const size_t end = info.find_first_of(" \t\n\v\f\r", p);
        zepkm_versionText() = info.substr(p, end == std::string::npos ? std::string::npos : end - p);
    });
    return zepkm_versionText();
}

}  // namespace

extern "C" {

ZEPKM_API int ZEPKM_ValidateCert(ZEPKM_DB_HANDLE keyDbHandle, const char* label, unsigned char* valid) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_ValidateCert");
        KM_TRACE_INFO("keyDbHandle", keyDbHandle);
        // The arguments go on unchecked, and the flag is read afterwards only when the result is 0
        // and the pointer is not null.
        const int rc = KMQAX_ValidateCert(keyDbHandle, label, valid);
        traceValidity(rc, valid);
        return rc;
    });
}

ZEPKM_API int ZEPKM_ValidateCertChain(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* certChain,
                                      uint64_t certChainLength, unsigned char* valid) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_ValidateCertChain");
        KM_TRACE_INFO("keyDbHandle", keyDbHandle);
        // A length beyond what a long holds is refused as a negative one.
        const long length = certChainLength > static_cast<uint64_t>(LONG_MAX) ? -1 : static_cast<long>(certChainLength);
        // With a 64-bit long, a length of 2^63 - 1 passes unchanged and 2^63 arrives as -1. A bare
        // cast would also turn huge values negative, but to differing ones; here they all become
        // the same -1.
        const int rc = KMQAX_ValidateCertChain(keyDbHandle, certChain, length, valid);
        traceValidity(rc, valid);
        return rc;
    });
}

ZEPKM_API int ZEPKM_CreateCertChainValidator(ZEPKM_DB_HANDLE keyDbHandle, int methodFlags,
                                             ZEPKM_CERTVAL_HANDLE* certValHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_CreateCertChainValidator");
        KM_TRACE_INFO("kdbHandle", keyDbHandle);
        // This lambda has a deduced return type, so all its returns must have the same type; the
        // cast to int makes this one agree with the return of rc below. Lambdas that declare ->
        // int need no such cast.
        if (!certValHandle) return static_cast<int>(ZEPKM_ERR_NULL_PARAMETER);
        *certValHandle = nullptr;
        // The caller's handle has been cleared by now, so every failure from here on leaves it
        // null and not at some earlier value.
        const int rc = KMQAX_CatchFrame([&]() -> int {
            // The entry is held by this local until the manager has been stored, and the store
            // used below is reached through it.
            DB_List::Item entry = DBList_get(keyDbHandle);
            if (!entry.get() || !entry->getDataStore()) return ZEPKM_ERR_INVALID_DB_HANDLE;
            auto store = entry->getDataStore();
            const ZEPKRYAlgorithmFactory* factory = store->getAlgorithmFactory();
            if (!factory) return ZEPKM_ERR_NOT_INITIALIZED;
            // The manager is built from the entry's own store and factory, which is why both are
            // tested first. It is kept in the registry entry and not given to the caller, who gets
            // only a handle; that handle is read after the manager is in place.
            entry->setValManager(std::make_shared<UVOVALManager>(*store, methodFlags, false, factory));
            *certValHandle = entry->valHandle();
            return ZEPKM_OK;
        });
        if (rc == 0) KM_TRACE_INFO("certVALHandle", *certValHandle);
        else KM_TRACE_RESULT(rc);
        return rc;
    });
}

ZEPKM_API void ZEPKM_FreeCertChainValidator(ZEPKM_CERTVAL_HANDLE* certValHandle) {
    KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_FreeCertChainValidator");
        // A null pointer and an already cleared handle are both accepted, so a second call with
        // the same variable does nothing.
        if (!certValHandle || !*certValHandle) return;
        KM_TRACE_INFO("certValHandle", *certValHandle);
        // The database is found through the validator handle, so the caller need not pass the
        // database handle again. If no entry matches, the caller's variable keeps its value; it is
        // cleared only after the manager has been dropped.
        DB_List::Item entry = DBList_getByValHandle(*certValHandle);
        if (!entry.get()) return;
        entry->dropValManager();
        *certValHandle = nullptr;
    });
}

ZEPKM_API int ZEPKM_ValidateCertChainList(ZEPKM_CERTVAL_HANDLE certValHandle, ZEPKM_CertItemList* certList,
                                          unsigned char* valid) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_ValidateCertChainList");
        KM_TRACE_INFO("certValHandle", certValHandle);
        // These early returns do not touch the flag. A caller must therefore look at the result
        // code before reading it.
        if (!certList || !certValHandle || !valid) return static_cast<int>(ZEPKM_ERR_NULL_PARAMETER);
        DB_List::Item entry = DBList_getByValHandle(certValHandle);
        // The references are held for the whole validation: a drop or an
        // insert meanwhile leaves this manager and its validators alive
        // until the validation ends.
        std::shared_ptr<UVOVALManager> held = entry.get() ? entry->getValManager() : nullptr;
        const std::shared_ptr<ZEPVALManager> validators = held ? held->getVALManager() : nullptr;
        // One test covers three cases: no entry for the handle, an entry without a manager, and a
        // manager without validators. All report a null parameter, though the caller's arguments
        // were not null.
        if (!validators) return static_cast<int>(ZEPKM_ERR_NULL_PARAMETER);
        *valid = 0;
        const int rc = KMQAX_CatchFrame([&]() -> int {
            // The container is created as owner of its elements, so the certificates released into
            // it below are its to free, on the error paths as well. The target is a plain local
            // and is never put into the container.
            ZEPASNCertificateContainer further(ZEP_OWNED);
            ZEPASNx509Certificate target(0);
            for (const ZEPKM_CertItemList* node = certList; node; node = node->next) {
                const ZEPKM_CertItem* item = node->item;
                // A bad node ends the walk at once, wherever it stands in the list. The flag was
                // set to 0 before, so it reads as not valid in that case.
                if (!item || !item->derCert || item->derCertLen == 0) return ZEPKM_ERR_NULL_PARAMETER;
                const ZEPASNCBuffer der(item->derCert, item->derCertLen);
                // The last node is the certificate to be validated and all earlier ones are
                // supporting certificates. For a list A, B, C the target is C, and since each
                // earlier one is pushed to the front, the container ends up as B, A. A list of one
                // node leaves the container empty.
                if (!node->next) {
                    setAsnObjectFromDER(der, target);
                } else {
                    // The unique_ptr owns the new object while its DER is read, so an exception
                    // there does not leak it; ownership moves to the container only once the
                    // object is filled.
                    auto c = std::make_unique<ZEPASNx509Certificate>(0);
                    setAsnObjectFromDER(der, *c);
                    further.push_front(c.release());
                }
            }
            // Validation runs on a clone, so whatever state it builds up stays with this call and
            // the shared validators are not changed by it.
            std::unique_ptr<ZEPVALManager> copy = validators->clone();
            const int status = copy->validateCertificate(target, &further);
            // Throwing skips the statement that sets the flag to 1, so the flag remains 0 for
            // every nonzero status. The result code then comes from the surrounding frame.
            if (status != 0) throw ZEPVALException("zepkmapi2", __LINE__, status);
            *valid = 1;
            return ZEPKM_OK;
        });
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

// ---- LDAP connection info ----------------------------------------------------------------------

ZEPKM_API int ZEPKM_CreateLDAPConnInfoEx(const char* host, int port, const char* bindName, const char* password,
                                         const char* additionalText, int version,
                                         ZEPKM_LDAPConnInfoHandle* ldapConnInfoHandle, int* connectionStatus) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_CreateLDAPConnectionInfoEx");
        // Only the host and the two outputs are required here; bindName, password and
        // additionalText go to the record as they are, null included.
        if (!host || !ldapConnInfoHandle || !connectionStatus) return static_cast<int>(ZEPKM_ERR_NULL_PARAMETER);
        *ldapConnInfoHandle = nullptr;
        *connectionStatus = 0;
        const int rc = KMQAX_CatchFrame([&]() -> int {
            // The unique_ptr keeps the record until the registry takes it over. If the status
            // check throws, the record is destroyed and the caller's handle stays null.
            auto record = std::make_unique<LDAPConnInfo>(host, bindName, password, additionalText, port, version);
            // Three outcomes are possible. Status 0 gives a handle and connectionStatus 0; a
            // server that is down gives ZEPKM_OK with a handle, but connectionStatus 1; any other
            // status sets connectionStatus to 1 and fails without a handle. Callers who need a
            // live connection have to check both values.
            const int status = record->getStatus();
            if (status != 0) {
                *connectionStatus = 1;
                // An unreachable server still gives a usable record: its
                // queries connect first.
                if (status != ZEPDIR_ERR_SERVER_DOWN) throw ZEPException("zepkmapi2", __LINE__, status);
            }
            *ldapConnInfoHandle = LDAPConnInfo_add(std::move(record));
            return ZEPKM_OK;
        });
        if (rc == 0) KM_TRACE_INFO("ldapConnInfoHandle", *ldapConnInfoHandle);
        else KM_TRACE_RESULT(rc);
        return rc;
    });
}

ZEPKM_API int ZEPKM_CreateLDAPConnInfo(const char* host, int port, const char* bindName, const char* password,
                                       int version, ZEPKM_LDAPConnInfoHandle* ldapConnInfoHandle,
                                       int* connectionStatus) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_CreateLDAPConnectionInfo");
        // The short form passes null as additionalText and leaves all checks to the longer one.
        // Its call runs inside a second guard and trace scope, so one request shows up as two
        // nested scopes in the trace.
        return ZEPKM_CreateLDAPConnInfoEx(host, port, bindName, password, nullptr, version, ldapConnInfoHandle,
                                          connectionStatus);
    });
}

ZEPKM_API void ZEPKM_FreeLDAPConnInfo(ZEPKM_LDAPConnInfoHandle* ldapConnInfoHandle) {
    KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_FreeLDAPConnInfo");
        // The handle is cleared only if the registry really removed a record. An unknown handle
        // stays in the caller's variable, and no error is reported as there is no return value.
        if (!ldapConnInfoHandle || !*ldapConnInfoHandle) return;
        KM_TRACE_INFO("handle", *ldapConnInfoHandle);
        // A handle freed before (or never handed out) frees nothing.
        if (LDAPConnInfo_remove(*ldapConnInfoHandle)) *ldapConnInfoHandle = nullptr;
    });
}

ZEPKM_API int ZEPKM_InsertLDAPConnInfo(ZEPKM_CERTVAL_HANDLE certValHandle,
                                       ZEPKM_LDAPConnInfoHandle ldapConnInfoHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_InsertLDAPConnectionInfo");
        KM_TRACE_INFO("certValHandle", certValHandle);
        KM_TRACE_INFO("ldapConnInfoHandle", ldapConnInfoHandle);
        DB_List::Item entry = DBList_getByValHandle(certValHandle);
        std::shared_ptr<UVOVALManager> held = entry.get() ? entry->getValManager() : nullptr;
        // A validator handle that matches no entry, an entry without a manager and a null
        // connection handle share one code, as does a connection handle that is not registered,
        // tested below.
        if (!held || !ldapConnInfoHandle) return static_cast<int>(ZEPKM_ERR_NULL_PARAMETER);
        // The shared pointer keeps the record alive during the insert, even if another thread
        // frees its handle in the meantime.
        const std::shared_ptr<LDAPConnInfo> record = LDAPConnInfo_get(ldapConnInfoHandle);
        if (!record) return static_cast<int>(ZEPKM_ERR_NULL_PARAMETER);
        // The validators take duplicates of the source: the record may be
        // freed afterwards.
        const int rc = KMQAX_CatchFrame([&]() -> int {
            // Inserting changes the manager stored in the entry, so the source serves later
            // validations made with this handle and not just one call.
            held->insertLDAPInfo(record->getSource());
            return ZEPKM_OK;
        });
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

// ---- attributes -------------------------------------------------------------------------------

ZEPKM_API int ZEPKM_attribute_get_buffer(ZEPKM_DB_HANDLE keyDbHandle, int attributeId, unsigned char** value,
                                         uint32_t* length) {
    return KMExportGuard([&]() -> int {
        KM_TRACE_SCOPE("ZEPKM_attribute_get_buffer");
        KM_TRACE_INFO("keyDbHandle", keyDbHandle);
        // These checks come before the outputs are cleared, so a null argument or a bad database
        // handle leaves the caller's variables as they were. From the clearing on, an attribute
        // without a text gives ZEPKM_OK with a null value and length 0.
        if (!value || !length) return ZEPKM_ERR_NULL_PARAMETER;
        DB_List::Item entry = DBList_get(keyDbHandle);
        if (!entry.get() || !entry->getDataStore()) return ZEPKM_ERR_INVALID_DB_HANDLE;
        std::shared_ptr<UVOVALManager> manager = entry->getValManager();
        const std::shared_ptr<ZEPVALManager> validators = manager ? manager->getVALManager() : nullptr;
        // A database without a manager may pass, since attributes 272 and 273 do not need one. A
        // manager without validators is refused for every attribute, those two included.
        if (manager && !validators) return ZEPKM_ERR_INVALID_DB_HANDLE;
        *value = nullptr;
        *length = 0;
        // Only the address and the size are handed out, no copy is made. The caller must neither
        // free nor change the bytes, although the pointer type would allow it, and has to go by
        // the length.
        auto answer = [&](const ZEPString& text) {
            *value = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
            *length = static_cast<uint32_t>(text.size());
        };
        switch (attributeId) {
            case 248: {
                if (!manager) return ZEPKM_ERR_INVALID_DB_HANDLE;
                // The first validator with a non-empty text wins and later ones are not asked. If
                // none has a text, the outputs stay cleared and the result is still ZEPKM_OK.
                for (const ZEPValidator* v : validators->getValidators()) {
                    const ZEPString text = v->getMethod().getText();
                    if (!text.empty()) {
                        // The loop's text is a local that dies with the iteration, so the manager
                        // keeps a text under the attribute number and the answer points to that
                        // one. Answering with the local would leave the caller a dangling pointer.
                        answer(manager->keepText(248, text));
                        break;
                    }
                }
                return ZEPKM_OK;
            }
            case 235: {
                if (!manager) return ZEPKM_ERR_INVALID_DB_HANDLE;
                const ZEPValidatorContainer& set = validators->getValidators();
                // Unlike 248, this looks at the first validator only and answers even if its
                // detail text is empty. The test for an empty set is needed before begin() may be
                // dereferenced.
                if (!set.empty()) answer(manager->keepText(235, (*set.begin())->getMethod().getDetailText()));
                return ZEPKM_OK;
            }
            case 272: {
                const ZEPSharedPtr<ZEPString>& shared = entry->getSharedString();
                // An entry that has no string stored answers with a null value and length 0, not
                // with an error.
                if (const ZEPString* bytes = shared.get()) answer(*bytes);
                return ZEPKM_OK;
            }
            case 273:
                // The version does not depend on the database, yet a valid handle is still
                // required by the checks at the top.
                answer(versionText());
                return ZEPKM_OK;
            default:
                return ZEPKM_ERR_PARAMETER;
        }
    });
}

ZEPKM_API int ZEPKM_attribute_get_numeric_value(ZEPKM_DB_HANDLE keyDbHandle, int attributeId, int32_t* value) {
    return KMExportGuard([&]() -> int {
        if (!value) return ZEPKM_ERR_NULL_PARAMETER;
        DB_List::Item entry = DBList_get(keyDbHandle);
        if (!entry.get() || !entry->getDataStore()) return ZEPKM_ERR_INVALID_DB_HANDLE;
        *value = 0;
        // Only attribute 311 is known here. For any other number the value has already been set to
        // 0 when the error is returned, while a bad handle leaves it unchanged.
        if (attributeId != 311) return ZEPKM_ERR_PARAMETER;
        *value = entry->getValidationStatus();
        return ZEPKM_OK;
    });
}

ZEPKM_API int ZEPKM_attribute_set_buffer(ZEPKM_DB_HANDLE keyDbHandle, int attributeId, const char* value,
                                         uint32_t length) {
    return KMExportGuard([&]() -> int {
        DB_List::Item entry = DBList_get(keyDbHandle);
        if (!entry.get() || !entry->getDataStore()) return ZEPKM_ERR_INVALID_DB_HANDLE;
        // The entry stays held by the local above while the setter works on it by reference. The
        // value and its length are passed on without a check at this level.
        return KMQAX_CatchFrame([&] { return KMQAX_attribute_set_buffer(*entry, attributeId, value, length); });
    });
}

ZEPKM_API int ZEPKM_attribute_set_enum(ZEPKM_DB_HANDLE keyDbHandle, int attributeId, int value) {
    return KMExportGuard([&]() -> int {
        DB_List::Item entry = DBList_get(keyDbHandle);
        if (!entry.get() || !entry->getDataStore()) return ZEPKM_ERR_INVALID_DB_HANDLE;
        // Same path as the buffer setter: the handle is resolved here, and whether the attribute
        // number and value are acceptable is decided by the function called.
        return KMQAX_CatchFrame([&] { return KMQAX_attribute_set_enum(*entry, attributeId, value); });
    });
}

ZEPKM_API int ZEPKM_attribute_get_enum(ZEPKM_DB_HANDLE, int, int32_t* value) {
    if (!value) return ZEPKM_ERR_NULL_PARAMETER;
    *value = 2;
    return ZEPKM_OK;
}

ZEPKM_API int ZEPKM_attribute_set_numeric_value(ZEPKM_DB_HANDLE, int, int32_t) { return ZEPKM_OK; }

}  // extern "C"
