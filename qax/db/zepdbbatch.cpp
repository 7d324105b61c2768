// Batches: several record changes across the three tables in one commit.
// The changes are applied at commit time, under the lock, to the state as
// last committed by anyone; what they make is checked and written like any
// other change.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "zepdbbatch.h"
#include "zepdbchecks.h"
#include "zepdbdatabase.h"
#include "zepexception.h"

using namespace zepdb;

void ZEPDBBatch::add(ZEPDBTable table, const ZEPBuffer& der) {
    Change c{Kind::ADD, table};
    c.der.setSensitiveData();
    c.der.assign(der.data(), der.size());
    m_changes.push_back(std::move(c));
}

void ZEPDBBatch::modify(ZEPDBTable table, uint64_t id, Modifier change) {
    Change c{Kind::MODIFY, table, id};
    c.change = std::move(change);
    m_changes.push_back(std::move(c));
}

void ZEPDBBatch::remove(ZEPDBTable table, uint64_t id) { m_changes.push_back(Change{Kind::REMOVE, table, id}); }

void ZEPDBBatch::modifyEach(ZEPDBTable table, Visitor visit, bool keepsIndex) {
    Change c{Kind::MODIFY_EACH, table};
    c.visit = std::move(visit);
    c.keepsIndex = keepsIndex;
    m_changes.push_back(std::move(c));
}

namespace {

// What a batch does to one table: the records it changed, by id (none: the
// record goes), over those of the state. Ids from the state's next id on are
// records the batch adds.
using TableChanges = std::map<uint64_t, std::optional<ZEPBuffer>>;

// Thrown out of the plan when the batch changes nothing: nothing is written.
struct NothingToCommit {};

// The record id as the batch sees it, as changed or as stored; false when
// there is none.
bool currentOf(const State& st, uint8_t kind, const TableChanges& changes, uint64_t id, std::string_view& out) {
    auto it = changes.find(id);
    if (it != changes.end()) {
        if (it->second) out = it->second->view();
        return bool(it->second);
    }
    const State::Entry* e = st.find(kind, id);
    if (e) out = e->der.view();
    return e != nullptr;
}

// Whether each changed record may keep its index entries (only changes
// that promised to keep them touched it).
using KeepsIndex = std::map<uint64_t, bool>;

void visitAll(const State& st, uint8_t kind, TableChanges& changes, KeepsIndex& keeps,
              const ZEPDBBatch::Change& change) {
    auto offer = [&](uint64_t id, std::string_view current) {
        ZEPBuffer out;
        out.setSensitiveData();
        if (!change.visit(id, current, out)) return;
        changes[id] = std::move(out);
        if (change.keepsIndex) keeps.emplace(id, true);
        else keeps[id] = false;
    };
    for (const auto& [id, e] : st.records(kind)) {
        auto it = changes.find(id);
        if (it == changes.end()) offer(id, e.der.view());
        else if (it->second) offer(id, it->second->view());
    }
    for (auto it = changes.lower_bound(st.nextId); it != changes.end(); ++it)
        if (it->second) offer(it->first, it->second->view());
}

// Drops the changes that leave a record as stored (or remove one never stored).
void dropUnchanged(const State& st, uint8_t kind, TableChanges& changes) {
    for (auto it = changes.begin(); it != changes.end();) {
        const State::Entry* e = st.find(kind, it->first);
        const bool same = it->second ? e && e->der.view() == it->second->view() : !e;
        it = same ? changes.erase(it) : std::next(it);
    }
}

// Whether a record outside the batch's changes holds the label (in either
// table of its scope) or the key.
// The records whose index entries the batch makes anew (changed but not
// kept, removed, added), by table.
using Reindexed = std::set<uint64_t>;

bool labelHeldElsewhere(const State& st, uint8_t kind, uint64_t id, const ZEPString& label,
                        const Reindexed (&reindexed)[3]) {
    const uint8_t scope[2][2] = {{kKindKeys, kKindRequests}, {kKindCrls, kKindCrls}};
    for (uint8_t holderKind : scope[State::labelScope(kind)]) {
        uint64_t holder = 0;
        if (st.findByLabel(holderKind, label, &holder) && !(holderKind == kind && holder == id) &&
            !reindexed[holderKind - 1].count(holder))
            return true;
    }
    return false;
}

}  // namespace

void ZEPDBDatabase::commit(const ZEPDBBatch& batch) {
    if (batch.empty()) return;
    // Filled anew by each plan (a reload may make it again); the plan's
    // record sources read them while the commit writes.
    TableChanges changes[3];
    KeepsIndex keeps[3];
    std::map<uint64_t, ZEPDBIndexEntry> entries[3];
    Reindexed reindexed[3];
    uint64_t firstNew = 0;
    try {
        writePlan([&](State& st) {
            for (int i = 0; i < 3; ++i) {
                changes[i].clear();
                keeps[i].clear();
                entries[i].clear();
            }
            firstNew = st.nextId;
            uint64_t nextId = st.nextId;
            for (const ZEPDBBatch::Change& c : batch.changes()) {
                const uint8_t kind = kindOf(c.table);
                TableChanges& table = changes[kind - 1];
                switch (c.kind) {
                case ZEPDBBatch::Kind::ADD:
                    keeps[kind - 1][nextId] = false;
                    table[nextId++] = sensitiveCopy(c.der);
                    break;
                case ZEPDBBatch::Kind::MODIFY: {
                    std::string_view current;
                    if (!currentOf(st, kind, table, c.id, current))
                        ZEP_THROW(ZEPDBException, ZEPDB_ERR_RECORD_NOT_FOUND,
                                  "no record " + std::to_string(c.id) + " in the " + tableName(kind));
                    ZEPBuffer stored;
                    stored.setSensitiveData();
                    stored.assign(current.data(), current.size());
                    ZEPBuffer der = c.change(stored);
                    der.setSensitiveData();
                    table[c.id] = std::move(der);
                    keeps[kind - 1][c.id] = false;
                    break;
                }
                case ZEPDBBatch::Kind::REMOVE: {
                    std::string_view current;
                    if (!currentOf(st, kind, table, c.id, current))
                        ZEP_THROW(ZEPDBException, ZEPDB_ERR_RECORD_NOT_FOUND,
                                  "no record " + std::to_string(c.id) + " in the " + tableName(kind));
                    table[c.id] = std::nullopt;
                    break;
                }
                case ZEPDBBatch::Kind::MODIFY_EACH:
                    visitAll(st, kind, table, keeps[kind - 1], c);
                    break;
                }
            }
            bool any = false;
            for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind) {
                dropUnchanged(st, kind, changes[kind - 1]);
                any = any || !changes[kind - 1].empty();
            }
            if (!any) throw NothingToCommit();

            // A stored record changed only by visits that keep the index
            // keeps its entries; every other one is indexed anew, unique
            // among those and against every record that keeps its entries.
            for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind) {
                reindexed[kind - 1].clear();
                for (const auto& [id, der] : changes[kind - 1]) {
                    auto keep = keeps[kind - 1].find(id);
                    if (!(der && st.find(kind, id) && keep != keeps[kind - 1].end() && keep->second))
                        reindexed[kind - 1].insert(id);
                }
            }
            std::unordered_set<std::string> labels[2], keys[3];
            for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind) {
                for (uint64_t id : reindexed[kind - 1]) {
                    const std::optional<ZEPBuffer>& der = changes[kind - 1].at(id);
                    if (!der) continue;
                    ZEPDBIndexEntry entry = indexOf(*m_indexer, ZEPDBTable(kind), *der);
                    if (!entry.label.empty() && (!labels[State::labelScope(kind)].insert(entry.label).second ||
                                                 labelHeldElsewhere(st, kind, id, entry.label, reindexed)))
                        throwClash(ZEPDB_ERR_DUP_LABEL);
                    for (const ZEPDBUniqueKey& key : entry.keys) {
                        uint64_t holder = 0;
                        if (!keys[kind - 1].insert(State::keyString(key)).second ||
                            (st.findByKey(kind, key, &holder) && holder != id && !reindexed[kind - 1].count(holder)))
                            throwClash(State::clashNumber(key.kind));
                    }
                    entries[kind - 1].emplace(id, std::move(entry));
                }
            }

            Plan plan = basePlan();
            plan.nextId = nextId;
            for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind) {
                const TableChanges& table = changes[kind - 1];
                if (table.empty()) continue;
                plan.changed[kind - 1] = true;
                plan.source[kind - 1] = [&st, kind, &table, &firstNew](const RecordSink& sink) {
                    for (const auto& [id, e] : st.records(kind)) {
                        auto it = table.find(id);
                        if (it == table.end()) sink(id, e.der.view());
                        else if (it->second) sink(id, it->second->view());
                    }
                    for (auto it = table.lower_bound(firstNew); it != table.end(); ++it)
                        if (it->second) sink(it->first, it->second->view());
                };
            }
            // Every record indexed anew leaves the indexes before any comes
            // back, so that labels and keys passed between them go to their
            // new holders. The commit is made: the new bytes move over.
            plan.apply = [&changes, &entries, &reindexed](State& s) {
                for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind)
                    for (uint64_t id : reindexed[kind - 1]) s.erase(kind, id);
                for (uint8_t kind = kKindKeys; kind <= kKindCrls; ++kind) {
                    for (auto& [id, der] : changes[kind - 1]) {
                        if (!der) continue;
                        if (reindexed[kind - 1].count(id)) s.insert(kind, id, std::move(*der), entries[kind - 1].at(id));
                        else s.replaceDer(kind, id, std::move(*der));
                    }
                }
            };
            return plan;
        });
    } catch (const NothingToCommit&) {
    }
}
