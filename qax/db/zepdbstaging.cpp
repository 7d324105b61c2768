// Staged changes: applied to a private view of the tables now, replayed as
// one batch at the commit.
#include "zepdbstaging.h"

#include <atomic>
#include <string>
#include <unordered_set>

#include "zepdbchecks.h"
#include "zepexception.h"

namespace zepdb {

namespace {

// Generations of views: the top bit set, which no database generation
// reaches, and unique in the process.
uint64_t newGeneration() noexcept {
    // The atomic increment keeps two threads from drawing the same number. The first generation is
    // 2^63 + 1.
    static std::atomic<uint64_t> counter{0};
    return (uint64_t(1) << 63) | ++counter;
}

[[noreturn]] void noRecord(uint64_t id) {
    ZEP_THROW(ZEPDBException, ZEPDB_ERR_RECORD_NOT_FOUND, "no record " + std::to_string(id) + " staged or stored");
}

void copyOut(uint64_t id, const State::Entry& e, ZEPDBRecord& out) {
    out.id = id;
    out.der = e.der;
}

ZEPBuffer sensitive(ZEPBuffer der) {
    der.setSensitiveData();
    return der;
}

}  // namespace

Staging::Staging(std::unique_ptr<State> view, std::shared_ptr<const ZEPDBIndexer> indexer)
    : m_view(std::move(view)),
      m_indexer(std::move(indexer)),
      m_owner(std::this_thread::get_id()),
      m_generation(newGeneration()) {}

// Called after a change has gone in, so that a generation given out earlier by next no longer
// equals the current one.
void Staging::changed() noexcept { m_generation = newGeneration(); }

// ---- reads -----------------------------------------------------------------

size_t Staging::count(ZEPDBTable table) const { return m_view->records(kindOf(table)).size(); }

bool Staging::next(ZEPDBCursor& cursor, ZEPDBRecord& out) const {
    const State::Records& r = m_view->records(kindOf(cursor.table));
    // The search starts after the last id delivered, which need not exist any more: with records
    // 3, 7 and 9 and lastId 7, the next is 9 even if 7 was removed. At the end the cursor stays
    // put.
    auto it = r.upper_bound(cursor.lastId);
    if (it == r.end()) return false;
    copyOut(it->first, it->second, out);
    cursor.lastId = it->first;
    return true;
}

bool Staging::next(ZEPDBCursor& cursor, std::vector<ZEPDBRecordView>& out, size_t max, uint64_t* generation) const {
    out.clear();
    const State::Records& r = m_view->records(kindOf(cursor.table));
    for (auto it = r.upper_bound(cursor.lastId); it != r.end() && out.size() < max; ++it) {
        out.push_back({it->first, it->second.der.keep(), it->second.der.view()});
        cursor.lastId = it->first;
    }
    // Given even when no record was left. The result is false at the end of the table and also for
    // a max of 0, which leaves the cursor unmoved.
    if (generation) *generation = m_generation;
    return !out.empty();
}

bool Staging::getById(ZEPDBTable table, uint64_t id, ZEPDBRecord& out) const {
    const State::Entry* e = m_view->find(kindOf(table), id);
    if (e) copyOut(id, *e, out);
    return e != nullptr;
}

bool Staging::getByLabel(ZEPDBTable table, std::string_view label, ZEPDBRecord& out) const {
    uint64_t id = 0;
    const State::Entry* e = m_view->findByLabel(kindOf(table), label, &id);
    if (e) copyOut(id, *e, out);
    return e != nullptr;
}

bool Staging::getByKey(ZEPDBTable table, const ZEPDBUniqueKey& key, ZEPDBRecord& out) const {
    uint64_t id = 0;
    const State::Entry* e = m_view->findByKey(kindOf(table), key, &id);
    if (e) copyOut(id, *e, out);
    return e != nullptr;
}

ZEPBuffer Staging::getPasswordStamp() const { return ZEPBuffer(m_view->keys.salt, kSaltSize); }

// ---- changes ---------------------------------------------------------------

void Staging::requireStamp(const ZEPBuffer* stamp) {
    // A null stamp sets no condition. Otherwise it is checked against the view now and also put
    // into the batch, so that the condition goes along to the commit.
    if (!stamp) return;
    checkStamp(*m_view, stamp);
    m_batch.requirePasswordStamp(*stamp);
}

uint64_t Staging::add(ZEPDBTable table, const ZEPBuffer& der, const ZEPBuffer* stamp) {
    const uint8_t kind = kindOf(table);
    // Checked before anything changes, because requireStamp comes only after the insert and a
    // wrong stamp would then leave the record in the view.
    if (stamp) checkStamp(*m_view, stamp);
    ZEPDBIndexEntry entry = indexOf(*m_indexer, table, der);
    // The last argument is the id of a record to leave out of the comparison, as replace uses it;
    // 0 leaves out none. A clash raises here, before the view or the batch is touched.
    if (int n = m_view->clash(kind, entry, 0)) throwClash(n);
    const uint64_t id = nextName();
    m_view->insert(kind, id, sensitiveCopy(der), entry);
    m_batch.add(table, der);
    ++m_created;
    requireStamp(stamp);
    changed();
    return id;
}

std::vector<uint64_t> Staging::addAll(ZEPDBTable table, const std::vector<ZEPBuffer>& ders) {
    // Checked together first: all of them or none.
    const uint8_t kind = kindOf(table);
    // None of the new records is in the view yet, so clash cannot see duplicates among them. These
    // sets do: of two records labelled "a", the second insert fails and raises. Empty labels are
    // exempt, so several records may go without one.
    std::unordered_set<std::string> labels, keys;
    for (const ZEPBuffer& der : ders) {
        ZEPDBIndexEntry e = indexOf(*m_indexer, table, der);
        if (int n = m_view->clash(kind, e, 0)) throwClash(n);
        if (!e.label.empty() && !labels.insert(e.label).second) throwClash(ZEPDB_ERR_DUP_LABEL);
        for (const ZEPDBUniqueKey& k : e.keys)
            if (!keys.insert(State::keyString(k)).second) throwClash(State::clashNumber(k.kind));
    }
    std::vector<uint64_t> ids;
    // Each add indexes and checks its record again, now against a view that already holds the ones
    // before it. The ids come back in the order of ders.
    for (const ZEPBuffer& der : ders) ids.push_back(add(table, der));
    return ids;
}

// Changes the view only; the caller must enter the change in the batch and call changed. Checking
// comes before the erase, so a clash leaves the old record in place.
void Staging::replace(uint8_t kind, ZEPDBTable table, uint64_t id, ZEPBuffer der) {
    ZEPDBIndexEntry entry = indexOf(*m_indexer, table, der);
    // Passing the record's own id lets it keep its label and keys without clashing with itself.
    if (int n = m_view->clash(kind, entry, id)) throwClash(n);
    m_view->erase(kind, id);
    m_view->insert(kind, id, std::move(der), entry);
}

void Staging::modify(ZEPDBTable table, uint64_t id, const ZEPDBConnection::Modifier& change, const ZEPBuffer* stamp) {
    const uint8_t kind = kindOf(table);
    if (stamp) checkStamp(*m_view, stamp);
    const State::Entry* current = m_view->find(kind, id);
    if (!current) noRecord(id);
    replace(kind, table, id, sensitive(change(current->der)));
    // The batch gets the function and not the bytes it just made, so change can run again on the
    // stored record and must not depend on being called once.
    m_batch.modify(table, id, change);
    requireStamp(stamp);
    changed();
}

void Staging::remove(ZEPDBTable table, uint64_t id) {
    const uint8_t kind = kindOf(table);
    if (!m_view->find(kind, id)) noRecord(id);
    m_view->erase(kind, id);
    m_batch.remove(table, id);
    changed();
}

uint64_t Staging::move(ZEPDBTable from, uint64_t id, ZEPDBTable to, const ZEPDBConnection::Modifier& make) {
    const uint8_t source = kindOf(from), target = kindOf(to);
    if (source == target) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "a move needs two tables");
    const State::Entry* current = m_view->find(source, id);
    if (!current) noRecord(id);
    // Made before the erase below, since current points to the entry that the erase removes.
    ZEPBuffer der = sensitive(make(current->der));
    ZEPDBIndexEntry entry = indexOf(*m_indexer, to, der);
    // Checked against the tables without the record that moves: it may hand
    // its label on to the new one.
    ZEPDBIndexEntry rest = entry;
    // If request 12 is labelled "web" and becomes a key record with that label, holder is 12 and
    // the label is left out of the check. If another record holds it, the label stays in and
    // clashes. The insert still uses entry, with its label.
    uint64_t holder = 0;
    if (State::labelScope(source) == State::labelScope(target) && !entry.label.empty() &&
        m_view->findByLabel(source, entry.label, &holder) && holder == id)
        rest.label.clear();
    if (int n = m_view->clash(target, rest, 0)) throwClash(n);
    const uint64_t newId = nextName();
    // Erased first, so that the label is free when the new record takes it.
    m_view->erase(source, id);
    m_view->insert(target, newId, std::move(der), entry);
    m_batch.move(from, id, to, make);
    ++m_created;
    changed();
    return newId;
}

void Staging::stage(const ZEPDBBatch& batch) {
    // Applied to a copy of the view, which replaces it once every change
    // went in.
    auto saved = std::make_unique<State>(*m_view);
    // View, batch and count describe the same changes and must be restored together, or the commit
    // would replay changes that the view no longer shows.
    const ZEPDBBatch savedBatch = m_batch;
    const uint64_t savedCreated = m_created;
    try {
        // The batch's own names of the records it makes, as staged here.
        std::vector<uint64_t> made;
        // A created id carries the position of the record among those the batch makes: CREATED
        // with 0 is the first one added or moved, found in made[0]. A position not reached yet
        // raises, so a change can only name records made before it. Other ids pass through.
        auto named = [&](uint64_t id) {
            if (!ZEPDBBatch::isCreatedId(id)) return id;
            const uint64_t k = id & ~ZEPDBBatch::CREATED;
            if (k >= made.size()) noRecord(id);
            return made[k];
        };
        if (!batch.passwordStamp().empty()) requireStamp(&batch.passwordStamp());
        for (const ZEPDBBatch::Change& c : batch.changes()) {
            switch (c.kind) {
            case ZEPDBBatch::Kind::ADD: made.push_back(add(c.table, c.der)); break;
            case ZEPDBBatch::Kind::MODIFY: modify(c.table, named(c.id), c.change); break;
            case ZEPDBBatch::Kind::REMOVE: remove(c.table, named(c.id)); break;
            case ZEPDBBatch::Kind::MOVE: made.push_back(move(c.table, named(c.id), c.to, c.change)); break;
            case ZEPDBBatch::Kind::MODIFY_EACH: {
                const uint8_t kind = kindOf(c.table);
                // Results are collected first, because replace erases and inserts in the same
                // records that this loop runs over. A record for which visit returns false stays
                // as it is.
                std::vector<std::pair<uint64_t, ZEPBuffer>> out;
                for (const auto& [id, e] : m_view->records(kind)) {
                    ZEPBuffer der;
                    der.setSensitiveData();
                    if (c.visit(id, e.der.view(), der)) out.emplace_back(id, std::move(der));
                }
                // Replaced one by one, each checked against the view as it stands then, so a new
                // label must not be held by a record whose turn is still to come.
                for (auto& [id, der] : out) replace(kind, c.table, id, std::move(der));
                m_batch.modifyEach(c.table, c.visit, c.keepsIndex);
                changed();
                break;
            }
            }
        }
    } catch (...) {
        // The generation is not put back: after a failed batch it may differ from the one before,
        // although the contents are the same again.
        m_view = std::move(saved);
        m_batch = savedBatch;
        m_created = savedCreated;
        throw;
    }
}

}  // namespace zepdb
