#include "zepdbstate.h"

#include "zepexception.h"

namespace zepdb {

RecordBytes::RecordBytes(ZEPBuffer own) {
    auto bytes = std::make_shared<ZEPBuffer>(std::move(own));
    bytes->setSensitiveData();
    m_view = bytes->view();
    m_keep = std::move(bytes);
}

RecordBytes::operator ZEPBuffer() const {
    ZEPBuffer copy;
    copy.setSensitiveData();
    copy.assign(m_view.data(), m_view.size());
    return copy;
}

void State::holdTables(ZEPString tables[3], std::shared_ptr<const ZEPDBIndexer> indexer) {
    // The records (encrypted keys among them) are wiped with the tables.
    for (int i = 0; i < 3; ++i)
        m_tables[i] = std::shared_ptr<const ZEPString>(new ZEPString(std::move(tables[i])), [](const ZEPString* t) {
            const_cast<ZEPString*>(t)->wipe();
            delete t;
        });
    m_indexer = std::move(indexer);
}

std::string_view State::table(uint8_t kind) const noexcept {
    const auto& t = m_tables[tableIndex(kind)];
    return t ? std::string_view(*t) : std::string_view();
}

void State::load(uint8_t kind, uint64_t id, std::string_view der) {
    Entry e;
    e.der = RecordBytes(m_tables[tableIndex(kind)], der);
    m_records[tableIndex(kind)].emplace_hint(m_records[tableIndex(kind)].end(), id, std::move(e));
    m_indexed = false;
}

void State::index() const {
    if (m_indexed) return;
    // Every record's entry first: a record the indexer refuses leaves the
    // state unindexed, to fail again at the next use.
    std::vector<ZEPDBIndexEntry> entries;
    for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind) {
        for (const auto& [id, e] : m_records[tableIndex(kind)]) {
            ZEPDBIndexEntry entry;
            m_indexer->index(ZEPDBTable(kind), e.der, entry);
            checkIndexEntry(entry);
            entries.push_back(std::move(entry));
        }
    }
    size_t next = 0;
    for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind)
        for (auto& [id, e] : m_records[tableIndex(kind)]) addToIndex(kind, id, e, entries[next++]);
    m_indexed = true;
}

const State::Entry* State::find(uint8_t kind, uint64_t id) const {
    const Records& r = m_records[tableIndex(kind)];
    auto it = r.find(id);
    return it == r.end() ? nullptr : &it->second;
}

const State::Entry* State::findByLabel(uint8_t kind, std::string_view label, uint64_t* id) const {
    index();
    const auto& labels = m_labels[labelScope(kind)];
    auto it = labels.find(std::string(label));
    if (it == labels.end() || it->second.first != kind) return nullptr;
    if (id) *id = it->second.second;
    return find(kind, it->second.second);
}

const State::Entry* State::findByKey(uint8_t kind, const ZEPDBUniqueKey& key, uint64_t* id) const {
    index();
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
    index();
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

void State::addToIndex(uint8_t kind, uint64_t id, Entry& e, const ZEPDBIndexEntry& entry) const {
    if (!entry.label.empty() && m_labels[labelScope(kind)].emplace(entry.label, std::make_pair(kind, id)).second)
        e.label = entry.label;
    for (const ZEPDBUniqueKey& key : entry.keys) {
        std::string k = keyString(key);
        if (m_keys[tableIndex(kind)].emplace(k, id).second) e.keys.push_back(std::move(k));
    }
}

void State::insert(uint8_t kind, uint64_t id, ZEPBuffer der, const ZEPDBIndexEntry& entry) {
    index();
    Entry e;
    e.der = RecordBytes(std::move(der));
    addToIndex(kind, id, e, entry);
    m_records[tableIndex(kind)][id] = std::move(e);
}

void State::erase(uint8_t kind, uint64_t id) {
    Records& r = m_records[tableIndex(kind)];
    auto it = r.find(id);
    if (it == r.end()) return;
    // Before the index is made there is nothing of the record in it.
    if (m_indexed) {
        if (!it->second.label.empty()) m_labels[labelScope(kind)].erase(it->second.label);
        for (const std::string& k : it->second.keys) m_keys[tableIndex(kind)].erase(k);
    }
    r.erase(it);
}

void State::replaceDer(uint8_t kind, uint64_t id, ZEPBuffer der) {
    Records& r = m_records[tableIndex(kind)];
    auto it = r.find(id);
    if (it != r.end()) it->second.der = RecordBytes(std::move(der));
}

void checkIndexEntry(const ZEPDBIndexEntry& entry) {
    for (const ZEPDBUniqueKey& key : entry.keys) {
        int k = int(key.kind);
        if (k < int(ZEPDBKeyKind::SIGNATURE) || k > int(ZEPDBKeyKind::UNSIGNED_CRL))
            ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "indexer returned an unknown key kind");
    }
}

}  // namespace zepdb
