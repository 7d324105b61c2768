// ZEPDataStore: the base's algorithm factory.
#include "zepdatastore.h"

ZEPDataStore::Iterator::~Iterator() = default;

ZEPDataStore::ZEPDataStore() = default;

ZEPDataStore::ZEPDataStore(const ZEPDataStore& other) {
    if (const ZEPKRYAlgorithmFactory* factory = other.m_factory.get())
        m_factory.reset(factory->clone().release());
}

ZEPDataStore::~ZEPDataStore() = default;

const ZEPKRYAlgorithmFactory* ZEPDataStore::getAlgorithmFactory() const { return m_factory.get(); }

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
