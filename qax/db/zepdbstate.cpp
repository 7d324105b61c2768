#include "zepdbstate.h"

#include "zepexception.h"

namespace zepdb {

const State::Entry* State::find(uint8_t kind, uint64_t id) const {
    const Records& r = m_records[tableIndex(kind)];
    auto it = r.find(id);
    return it == r.end() ? nullptr : &it->second;
}

const State::Entry* State::findByLabel(uint8_t kind, std::string_view label, uint64_t* id) const {
    const auto& labels = m_labels[labelScope(kind)];
    auto it = labels.find(std::string(label));
    if (it == labels.end() || it->second.first != kind) return nullptr;
    if (id) *id = it->second.second;
    return find(kind, it->second.second);
}

const State::Entry* State::findByKey(uint8_t kind, const ZEPDBUniqueKey& key, uint64_t* id) const {
    const auto& keys = m_keys[tableIndex(kind)];
    auto it = keys.find(keyString(key));
    if (it == keys.end()) return nullptr;
    if (id) *id = it->second;
    return find(kind, it->second);
}

std::string State::keyString(const ZEPDBUniqueKey& key) {
    std::string s(1, char(key.kind));
    s.append(key.value.view());
    return s;
}

int State::clash(uint8_t kind, const ZEPDBIndexEntry& entry, uint64_t exceptId) const {
    if (!entry.label.empty()) {
        const auto& labels = m_labels[labelScope(kind)];
        auto it = labels.find(entry.label);
        if (it != labels.end() && !(it->second.first == kind && it->second.second == exceptId))
            return ZEPDB_ERR_DUP_LABEL;
    }
    const auto& keys = m_keys[tableIndex(kind)];
    for (const ZEPDBUniqueKey& key : entry.keys) {
        auto it = keys.find(keyString(key));
        if (it != keys.end() && it->second != exceptId) return clashNumber(key.kind);
    }
    return 0;
}

void State::insert(uint8_t kind, uint64_t id, ZEPBuffer der, const ZEPDBIndexEntry& entry) {
    Entry e;
    e.der = std::move(der);
    if (!entry.label.empty() &&
        m_labels[labelScope(kind)].emplace(entry.label, std::make_pair(kind, id)).second)
        e.label = entry.label;
    for (const ZEPDBUniqueKey& key : entry.keys) {
        std::string k = keyString(key);
        if (m_keys[tableIndex(kind)].emplace(k, id).second) e.keys.push_back(std::move(k));
    }
    m_records[tableIndex(kind)][id] = std::move(e);
}

void State::erase(uint8_t kind, uint64_t id) {
    Records& r = m_records[tableIndex(kind)];
    auto it = r.find(id);
    if (it == r.end()) return;
    if (!it->second.label.empty()) m_labels[labelScope(kind)].erase(it->second.label);
    for (const std::string& k : it->second.keys) m_keys[tableIndex(kind)].erase(k);
    r.erase(it);
}

void State::replaceDer(uint8_t kind, uint64_t id, ZEPBuffer der) {
    Records& r = m_records[tableIndex(kind)];
    auto it = r.find(id);
    if (it != r.end()) it->second.der = std::move(der);
}

void checkIndexEntry(const ZEPDBIndexEntry& entry) {
    for (const ZEPDBUniqueKey& key : entry.keys) {
        int k = int(key.kind);
        if (k < int(ZEPDBKeyKind::SIGNATURE) || k > int(ZEPDBKeyKind::UNSIGNED_CRL))
            ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "indexer returned an unknown key kind");
    }
}

}  // namespace zepdb
