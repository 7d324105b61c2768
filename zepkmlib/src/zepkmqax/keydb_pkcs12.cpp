// The library's PKCS #12 stores made known to the platform's store opening
// (ZEPUtility::openDataStore and openDataStoreString) and to the
// keystore-type query, once per process.
#define KM_TRACE_UNIT "zepkmqax"
#include <mutex>

#include "kmkeydb.h"
#include "kmnodupstore.h"
#include "kmp12store.h"
#include "zepp12.h"
#include "zeputility_keydb.h"

namespace {

int formatFor(bool strongFormat) { return strongFormat ? ZEPP12_FORMAT_STRONG : ZEPP12_FORMAT_OLDER; }

std::unique_ptr<ZEPDataStore> openFile(const ZEPDBConnectInfo::FILE& connection) {
    auto impl = std::make_unique<ZEPP12DataStoreImpl>(
        connection.getKeyFileName(), connection.getPasswordEncryptor(), !connection.isCreate(),
        connection.isReadOnly(), formatFor(connection.isStrongFormat()), connection.getAlgorithmFactory());
    return std::make_unique<ZEPP12DataStore>(std::move(impl));
}

std::unique_ptr<ZEPDataStore> openMemory(const ZEPPasswordEncryptor& password, const ZEPSharedPtr<ZEPString>& data,
                                         bool readOnly, bool strongFormat) {
    auto impl = std::make_unique<ZEPP12DataStoreImpl>(password, data, !data->empty(), readOnly,
                                                      formatFor(strongFormat),
                                                      ZEPDBConnectInfo::getDefaultAlgorithmFactory());
    return std::make_unique<ZEPP12DataStore>(std::move(impl));
}

int formatCode(const ZEPDataStore& store) {
    auto* p12 = dynamic_cast<const ZEPP12DataStore*>(&store);
    return p12 ? p12->getImpl()->formatCode : ZEPP12_FORMAT_STRONG;
}

const ZEPDataStore* wrapped(const ZEPDataStore& store) {
    auto* nodup = dynamic_cast<const ZEPDataStore_nodupCerts*>(&store);
    if (!nodup) return nullptr;
    const ZEPSharedPtr<ZEPDataStore>& inner = nodup->getWrappedStore();
    inner.checkValid();
    return inner.get();
}

std::unique_ptr<ZEPDataStore> wrapReadOnly(std::unique_ptr<ZEPDataStore> store) {
    ZEPSharedPtr<ZEPDataStore> shared(store.release());
    return std::make_unique<ZEPDataStore_nodupCerts>(shared);
}

}  // namespace

void KMQAX_WirePKCS12Stores() {
    static std::once_flag once;
    std::call_once(once, [] {
        ZEPUtility::PKCS12Openers openers;
        openers.file = openFile;
        openers.memory = openMemory;
        ZEPUtility::setPKCS12Openers(openers);
        KMPKCS12StoreAccess access;
        access.formatCode = formatCode;
        access.wrapped = wrapped;
        access.wrapReadOnly = wrapReadOnly;
        KMQAX_SetPKCS12StoreAccess(access);
    });
}
