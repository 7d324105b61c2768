// ZEPDataStore: the base's algorithm factory and default switch.
#include "zepdatastore.h"

#include "zepasnprimitive.h"
#include "zepexception.h"

ZEPDataStore::Iterator::~Iterator() = default;

ZEPDataStore::ZEPDataStore() = default;

ZEPDataStore::ZEPDataStore(const ZEPDataStore& other) {
    // The copy gets its own clone of the factory; without one it stays without. The clone's unique
    // pointer gives up ownership to the shared one.
    if (const ZEPKRYAlgorithmFactory* factory = other.m_factory.get())
        m_factory.reset(factory->clone().release());
}

ZEPDataStore::~ZEPDataStore() = default;

const ZEPKRYAlgorithmFactory* ZEPDataStore::getAlgorithmFactory() const { return m_factory.get(); }

// Takes sole ownership; null removes the factory. The overload below shares the caller's instance
// instead.
void ZEPDataStore::setAlgorithmFactory(std::unique_ptr<ZEPKRYAlgorithmFactory> factory) {
    if (factory) {
        m_factory.reset(factory.release());
    } else {
        m_factory = ZEPSharedPtr<const ZEPKRYAlgorithmFactory>();
    }
}

void ZEPDataStore::setAlgorithmFactory(const ZEPSharedPtr<const ZEPKRYAlgorithmFactory>& factory) {
    m_factory = factory;
}

int ZEPDataStore::setDefaultItem(const ZEPStoreItem* item) {
    // The stored item is written, not the caller's: a store's own item
    // class is what its update knows how to find.
    std::unique_ptr<ZEPCertItem> cert;
    std::unique_ptr<ZEPKeyCertItem> keyCert;
    if (item) {
        if (dynamic_cast<const ZEPCertItem*>(item)) cert = getItem(CERT_INDEX_LABEL, item->getLabel());
        else if (dynamic_cast<const ZEPKeyCertItem*>(item)) keyCert = getItem(KEYCERT_INDEX_LABEL, item->getLabel());
        else ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "a default item is a certificate or key-certificate item");
        // An item that is not stored ends the call before any mark has been changed.
        if (!cert && !keyCert) return 0;
    }
    // The "all" index needs no search value, but getItems() takes a key, so an ASN.1 NULL is
    // passed.
    ZEPASNNull all;
    if (std::unique_ptr<ZEPKeyCertItemContainer> items = getItems(KEYCERT_MULTI_INDEX_ALL, all)) {
        for (size_t i = 0; i < items->size(); ++i) {
            ZEPKeyCertItem* other = items->at(i);
            if (!other || !other->isDefault()) continue;
            // The new default is left out here because it is written once below.
            if (keyCert && other->getLabel().compare(keyCert->getLabel()) == 0) continue;
            other->setDefault(false);
            updateItem(*other, *other);
        }
    }
    if (cert) {
        cert->setDefault(true);
        // The item serves as both old and new version: its label, which is unchanged, finds the
        // stored one.
        return updateItem(*cert, *cert);
    }
    if (keyCert) {
        keyCert->setDefault(true);
        return updateItem(*keyCert, *keyCert);
    }
    // Reached with a null item: clearing the marks was the whole task.
    return 1;
}
