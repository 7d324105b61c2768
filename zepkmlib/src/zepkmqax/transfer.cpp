// Import and export front ends: each turns its input into a destination and
// a source store and hands them to the copy (import.cpp).
#define KM_TRACE_UNIT "zepkmqax"
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kmcertinsert.h"
#include "kmcoreutil.h"
#include "kmcreate.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmkeydb.h"
#include "kmp12store.h"
#include "kmtexts.h"
#include "kmtransfer.h"
#include "zepasnrfc2253.h"
#include "zepasnutility.h"
#include "zeppemdatastore.h"
#include "zepsys.h"
#include "zeputility.h"

namespace {

// Input files larger than this are refused unread.
constexpr size_t kMaxInputFile = size_t(64) << 20;

// A password holder for an in-memory store.
ZEPPasswordEncryptor holderOf(const char* password) {
    // The password must not be null because of strlen; the callers test it first.
    ZEPBuffer bytes(password, std::strlen(password));
    bytes.setSensitiveData();
    return ZEPPasswordEncryptor(bytes);
}

// A temporary handle, closed on every way out.
struct TemporaryHandle {
    ZEPKM_DB_HANDLE handle = 0;
    ~TemporaryHandle() {
        if (handle) KMQAX_CloseKeyDb(handle);
    }
    // For a close that must happen before the end of the scope; zeroing the handle keeps the
    // destructor from closing it a second time.
    void close() {
        if (handle) KMQAX_CloseKeyDb(handle);
        handle = 0;
    }
};

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a missing target counts as present and
    // is not put on the list of files to remove.
    return ::lstat(path.c_str(), &st) == 0;
}

// The files a create of name may make: the name itself and a key
// database's companions.
std::vector<std::string> filesOf(const char* name) {
    std::vector<std::string> files{name};
    // Room for the whole name, a four-character extension and the terminator: "a.kdb" has 5
    // characters and gets 10 bytes, enough for "a.kdb.rdb".
    std::vector<char> buffer(std::strlen(name) + 5);
    for (const char* ext : {".rdb", ".crl"})
        if (KMQAX_GetCompanionFileName(name, ext, buffer.data()) == 0) files.emplace_back(buffer.data());
    return files;
}

// A ContentInfo of another type than signed data (enveloped, digested,
// ...), which the extraction does not model.
bool isOtherContent(const unsigned char* data, uint32_t length) {
    if (!data) return false;
    // d2i moves the pointer it is given, so it works on a copy.
    const unsigned char* p = data;
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(length));
    // Data that is no ContentInfo at all gives false, and the caller keeps its own error code. The
    // OpenSSL error queue is emptied so that a later check does not find this failure there.
    if (!cms) {
        ERR_clear_error();
        return false;
    }
    const bool other = OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed;
    CMS_ContentInfo_free(cms);
    return other;
}

}  // namespace

KMImportKind KMQAX_ImportKindOf(const char* fileName) {
    // Only the base name is searched, not the contents, and a mark counts anywhere in it with its
    // case as written. The PKCS7 marks go first: "a.p7b.pem" is PKCS7, "a.pem" is PEM, and "a.PEM"
    // matches nothing and falls to PKCS12.
    const std::string base = zep_basename(fileName);
    for (const char* mark : {".p7", ".eml", ".smime"})
        if (base.find(mark) != std::string::npos) return KMImportKind::PKCS7;
    for (const char* mark : {".arm", ".pem"})
        if (base.find(mark) != std::string::npos) return KMImportKind::PEM;
    return KMImportKind::PKCS12;
}

// Copies the labelled keys from an open database into a file, which is opened when it exists and
// created when it does not. The export type and the FIPS mode matter only for a create.
int KMQAX_ExportKeys(ZEPKM_DB_HANDLE handle, int32_t exportType, const char* fileName, const char* password,
                     const ZEPKM_LabelList* labels, int fipsMode) {
    KM_TRACE_SCOPE("KMQAX_ExportKeys()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        // A target is written: an empty password is refused as a null one.
        if (!fileName || !password || !*password) return ZEPKM_ERR_NULL_PARAMETER;
        // The source is held before the target is touched, so a bad handle leaves no new file
        // behind.
        KMHeldStore source;
        if (int rc = KMQAX_HoldStore(handle, source)) return rc;

        // What a create would make that is not there now: removed again
        // after a failure, and nothing else.
        std::vector<std::string> made;
        TemporaryHandle target;
        int rc = 0;
        if (::access(fileName, F_OK) == 0) {
            rc = KMQAX_OpenKeyDb(fileName, password, 1, "rw", &target.handle);
        } else {
            // Has to be noted before the create, since afterwards every file it made would look as
            // if it had been there.
            for (std::string& f : filesOf(fileName))
                if (!exists(f)) made.push_back(std::move(f));
            rc = KMQAX_CreateNewKeyDb(fileName, password, 0, exportType == 1 ? 5 : 0, 0, fipsMode, &target.handle);
        }
        if (rc) return rc;
        KMHeldStore held;
        rc = KMQAX_HoldStore(target.handle, held);
        if (rc == 0)
            rc = KMQAX_ImportKeysDS(held.store.get(), source.store.get(), labels, nullptr, 0, 0, 0,
                                    source.store->getAlgorithmFactory());
        // The target's store is let go before its handle is closed, and both before the unlink
        // below, so the files are not removed under an open database.
        held = KMHeldStore{};
        target.close();
        // The list is empty when the target already existed, so a failed export never deletes a
        // file it found. ENOENT is expected, as a create need not make every name on the list.
        if (rc)
            for (const std::string& f : made)
                if (::unlink(f.c_str()) != 0 && errno != ENOENT) KM_TRACE_INFO("remove() error", f.c_str());
        return rc;
    });
}

int KMQAX_ExportKeysToPFXData(ZEPKM_DB_HANDLE handle, unsigned char** data, uint32_t* length, const char* password,
                              const ZEPKM_LabelList* labels, int /*reserved*/) {
    KM_TRACE_SCOPE("KMQAX_ExportKeysToPFXData()");
    // Cleared ahead of the checks, so that each failure leaves a null block and a zero length in
    // whatever the caller did pass.
    if (data) *data = nullptr;
    if (length) *length = 0;
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!data || !length || !password || !*password) return ZEPKM_ERR_NULL_PARAMETER;
        KMHeldStore source;
        if (int rc = KMQAX_HoldStore(handle, source)) return rc;
        ZEPString text;
        int rc = 0;
        {
            // The store writes into text, and its own block ends its life before text is read, so
            // anything it still writes on destruction is included.
            ZEPP12DataStore store(holderOf(password), text, false, {}, false);
            rc = KMQAX_ImportKeysDS(&store, source.store.get(), labels, nullptr, 0, 0, 0,
                                    source.store->getAlgorithmFactory());
        }
        if (rc) return rc;
        const std::string_view bytes = text;
        const uint32_t n = KMQAX_NarrowLength<uint32_t>(bytes.size());
        // malloc(0) may return null, which would be taken for a lack of memory, so at least one
        // byte is requested. The block comes from malloc and belongs to the caller.
        auto* block = static_cast<unsigned char*>(std::malloc(n ? n : 1));
        if (!block) return ZEPKM_ERR_MEMORY_ALLOCATE;
        std::memcpy(block, bytes.data(), n);
        *data = block;
        *length = n;
        return ZEPKM_OK;
    });
}

int KMQAX_ImportKeysFromPemData(ZEPKM_DB_HANDLE handle, const unsigned char* data, uint32_t length,
                                const char* password, const char* name) {
    KM_TRACE_SCOPE("KMQAX_ImportKeysFromPemData()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!data || !password) return ZEPKM_ERR_NULL_PARAMETER;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        KMValManagerDrop drop(*held.entry);
        std::unique_ptr<ZEPPemDataStore> source;
        // Only failures in reading the PEM text are translated here. What the copy further down
        // throws is outside the try and goes to the frame.
        try {
            source = std::make_unique<ZEPPemDataStore>(holderOf(password), data, length, name ? name : "", true,
                                                       ZEPSharedPtr<const ZEPKRYAlgorithmFactory>());
        } catch (ZEPException& e) {
            // A key the password does not open, else text that holds nothing usable.
            const int code = KMQAX_GetErrorCode(e);
            return code == ZEPKM_ERR_DATABASE_INVALID_PASSWORD ? code : ZEPKM_ERR_INVALID_PKCS12_DATA;
        }
        return KMQAX_ImportKeysDS(held.store.get(), source.get(), nullptr, nullptr, 0, 0, 0,
                                  source->getAlgorithmFactory());
    });
}

int KMQAX_ImportKeysFromPFXData(ZEPKM_DB_HANDLE handle, const unsigned char* data, uint32_t length,
                                const char* password, int /*reserved*/) {
    KM_TRACE_SCOPE("KMQAX_ImportKeysFromPFXData()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!data || !password) return ZEPKM_ERR_NULL_PARAMETER;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        KMValManagerDrop drop(*held.entry);
        ZEPString text;
        // The length is given because the data is binary and may hold zero bytes. The text is
        // declared before the store that uses it, so it also outlives it.
        text.assign(reinterpret_cast<const char*>(data), length);
        ZEPP12DataStore source(holderOf(password), text, true, {}, true);
        return KMQAX_ImportKeysDS(held.store.get(), &source, nullptr, nullptr, 0, 0, 0, source.getAlgorithmFactory());
    });
}

// Reads the file and hands its bytes to the import for the kind its name suggests. The reads and
// the S/MIME parsing have their own try blocks, as the catching frame is set up only inside the
// import called.
int KMQAX_ImportKeysFromPFXFile(ZEPKM_DB_HANDLE handle, const char* fileName, const char* password, int reserved) {
    KM_TRACE_SCOPE("KMQAX_ImportKeysFromPFXFile()");
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!fileName) return ZEPKM_ERR_NULL_PARAMETER;
    KM_TRACE_TEXT(fileName);
    const KMImportKind kind = KMQAX_ImportKindOf(fileName);
    // Only PKCS12 insists on a password: a PEM import turns a null one into an empty text below,
    // and a PKCS7 import takes none.
    if (kind == KMImportKind::PKCS12 && !password) return ZEPKM_ERR_NULL_PARAMETER;
    // Tested apart from the read, so that a missing file and one that cannot be read get different
    // codes.
    if (::access(fileName, F_OK) != 0) return ZEPKM_ERR_FILE_OPEN_NOT_EXIST;
    ZEPBuffer bytes;
    try {
        if (ZEPUtility::readBinaryFile(fileName, bytes, kMaxInputFile) != 0) return ZEPKM_ERR_FILE_OPEN;
    } catch (...) {
        return ZEPKM_ERR_INVALID_PKCS12_DATA;
    }
    bytes.setSensitiveData();
    // The cast loses nothing, as the read limit of 64 MiB is far below what 32 bits hold.
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    switch (kind) {
    case KMImportKind::PKCS7: {
        ZEPBuffer der;
        size_t n = 0;
        try {
            n = ZEPUtility::parseSMIME(bytes, der);
        } catch (...) {
            n = 0;
        }
        // Zero stands both for a parse that threw and for one that found nothing.
        if (n == 0) return ZEPKM_ERR_INVALID_PKCS12_DATA;
        return KMQAX_ImportKeysFromP7Data(handle, der.data(), static_cast<uint32_t>(n));
    }
    case KMImportKind::PEM:
        return KMQAX_ImportKeysFromPemData(handle, bytes.data(), length, password ? password : "", fileName);
    case KMImportKind::PKCS12: break;
    }
    return KMQAX_ImportKeysFromPFXData(handle, bytes.data(), length, password, reserved);
}

// Stores the certificates of a PKCS7 chain as CA certificates, each under its subject name. Those
// already held are skipped, so importing the same chain twice is no error.
int KMQAX_ImportKeysFromP7Data(ZEPKM_DB_HANDLE handle, const unsigned char* data, uint32_t length) {
    KM_TRACE_SCOPE("KMQAX_ImportKeysFromP7Data()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        ZEPKM_CertItemList* list = nullptr;
        // The second parse is made only after an ASN error, to tell well-formed content of another
        // type from data that cannot be read.
        if (int rc = KMQAX_ExtractCertListFromPKCS7Data(data, length, &list))
            return rc == ZEPKM_ERR_ASN && isOtherContent(data, length) ? ZEPKM_ERR_INVALID_CERT_CHAIN : rc;
        // Frees the list on every way out from here on, the rethrow included.
        struct ListRelease {
            ZEPKM_CertItemList* list;
            ~ListRelease() { ZEPKM_FreeCertItemList(list); }
        } release{list};
        KMValManagerDrop drop(*held.entry);
        // One batch: every certificate or none.
        ZEPDataStore& store = *held.store;
        // A store may decline the batch by returning 0. The labels in stored then serve to undo
        // the work by hand.
        const bool batched = store.beginBatch() != 0;
        std::vector<std::string> stored;
        int rc = 0;
        try {
            // The first failing store ends the loop, with its code left in rc for the steps after
            // it.
            for (ZEPKM_CertItemList* node = list; node && rc == 0; node = node->next) {
                const ZEPKM_CertItem* item = node->item;
                if (!item) continue;
                ZEPASNx509Certificate certificate(0);
                // Throws on a certificate that does not parse, which the catch below turns into an
                // abandoned batch.
                setAsnObjectFromDER(ZEPASNCBuffer(item->derCert, item->derCertLen), certificate);
                // The same certificate held already: nothing to store.
                if (auto held = store.getItem(ZEPDataStore::CERT_INDEX_TBS, certificate.tbsCertificate);
                    held && held->getCertificateDER() == ZEPBuffer(item->derCert, item->derCertLen))
                    continue;
                // Certificates that come with a key are under an index of their own, so both are
                // searched. The whole DER is compared as well, because an equal signed part can
                // still carry a different signature.
                if (auto held = store.getItem(ZEPDataStore::KEYCERT_INDEX_TBS, certificate.tbsCertificate);
                    held && held->getCertificateDER() == ZEPBuffer(item->derCert, item->derCertLen))
                    continue;
                const std::string subject =
                    ZEPASNUtility::getRFC2253String(certificate.tbsCertificate.subject, false, ZEPASN_STRREP_UTF8);
                rc = KMQAX_StoreCACertX(handle, item->derCert, item->derCertLen, subject.c_str(), 0);
                // Noted only after a success, so the undo does not look for a certificate that was
                // skipped or refused.
                if (rc == 0) stored.push_back(subject);
            }
        } catch (...) {
            // The rethrow passes over the commit or abandon further down, so the batch has to be
            // closed here.
            if (batched) store.abandonBatch();
            throw;
        }
        if (batched) {
            if (rc) store.abandonBatch();
            else store.commitBatch();
        } else if (rc) {
            for (const std::string& label : stored) {
                ZEPASNUTF8String key(0);
                KMQAX_ConvertToasn_UTF8String(label.c_str(), key);
                // Looked up again by label, as only the subject texts were kept; an entry that is
                // no longer found is passed over.
                if (auto held = store.getItem(ZEPDataStore::CERT_INDEX_LABEL, key)) store.deleteItem(*held);
            }
        }
        return rc;
    });
}

int KMQAX_ImportKeyDb(ZEPKM_DB_HANDLE destination, ZEPKM_DB_HANDLE source, const ZEPKM_LabelList* labels,
                      const char* newLabel) {
    KM_TRACE_SCOPE("KMQAX_ImportKeyDb()");
    return KMQAX_CatchFrame([&]() -> int {
        if (destination == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        // Both stores stay held until the copy returns. The destination is checked and held first,
        // so with two bad handles its error is the one reported.
        KMHeldStore to;
        if (int rc = KMQAX_HoldStore(destination, to)) return rc;
        if (source == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        KMHeldStore from;
        if (int rc = KMQAX_HoldStore(source, from)) return rc;
        KMValManagerDrop drop(*to.entry);
        return KMQAX_ImportKeysDS(to.store.get(), from.store.get(), labels, newLabel, 0, 0, 0,
                                  from.store->getAlgorithmFactory());
    });
}

int KMQAX_ImportKeys(ZEPKM_DB_HANDLE handle, const char* fileName, const char* password,
                     const ZEPKM_LabelList* labels, const char* newLabel, int checkLabel) {
    KM_TRACE_SCOPE("KMQAX_ImportKeys()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!fileName) return ZEPKM_ERR_NULL_PARAMETER;
        KMHeldStore to;
        if (int rc = KMQAX_HoldStore(handle, to)) return rc;
        TemporaryHandle source;
        int rc = KMQAX_OpenKeyDb(fileName, password, 1, "ro", &source.handle);
        // A null password gets a second try with an empty one, but only when the open refused it
        // as a null parameter; every other code is returned as it came.
        if (rc == ZEPKM_ERR_NULL_PARAMETER && !password) rc = KMQAX_OpenKeyDb(fileName, "", 1, "ro", &source.handle);
        if (rc) return rc;
        // Declared after the temporary handle and so destroyed before it: the source's store is
        // let go before its database is closed.
        KMHeldStore from;
        if (int held = KMQAX_HoldStore(source.handle, from)) return held;
        KMValManagerDrop drop(*to.entry);
        // The only import in these front ends that passes a label check on to the copy; the others
        // give 0 in its place.
        return KMQAX_ImportKeysDS(to.store.get(), from.store.get(), labels, newLabel, 0, 0, checkLabel,
                                  from.store->getAlgorithmFactory());
    });
}
