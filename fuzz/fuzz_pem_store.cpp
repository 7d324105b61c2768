// Fuzz target: PEM text read into a store. Reading either yields items that
// can all be walked and looked up, or raises; nothing else.
#include <cstddef>
#include <cstdint>

#include "zepexception.h"
#include "zeppemdatastore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    ZEPBuffer bytes("fuzz", 4);
    ZEPPasswordEncryptor password(bytes);
    try {
        ZEPPemDataStore store(password, data, static_cast<uint32_t>(size), "fuzz", true, {});
        auto keyCerts = store.createKeyCertIterator();
        while (auto item = store.getNextKeyCertItem(*keyCerts))
            if (!store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, item->getLabel())) __builtin_trap();
        auto certs = store.createCertIterator();
        while (auto item = store.getNextCertItem(*certs))
            if (!store.getItem(ZEPDataStore::CERT_INDEX_TBS, item->getCertificate().tbsCertificate)) __builtin_trap();
        auto keys = store.createKeyIterator();
        while (store.getNextKeyItem(*keys)) {
        }
        auto crls = store.createCrlIterator();
        while (store.getNextCrlItem(*crls)) {
        }
    } catch (const ZEPException&) {
    }
    return 0;
}
