// The staged changes of one connection (ZEPDBConnection::beginStaging): a
// private view of the tables, taken when the staging began, with every staged
// change applied to it, and the batch that replays those changes at the
// commit.
//
// The view answers the staging thread's reads. A change is checked and
// applied to the view when it is made (a clash raises its number there and
// leaves the view as it was) and appended to the batch; the commit applies
// the batch afresh to the state of that time, so that what others committed
// meanwhile is kept. Records the staging makes carry the batch's names for
// them (ZEPDBBatch::createdId), which sort after every stored id.
//
// Used by the staging thread alone.
#ifndef ZEPDBSTAGING_H
#define ZEPDBSTAGING_H

#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "zepdbbatch.h"
#include "zepdbconnection.h"
#include "zepdbstate.h"

namespace zepdb {

class Staging {
public:
    Staging(std::unique_ptr<State> view, std::shared_ptr<const ZEPDBIndexer> indexer);

    bool ownedByThisThread() const noexcept { return std::this_thread::get_id() == m_owner; }
    const ZEPDBBatch& batch() const noexcept { return m_batch; }

    size_t count(ZEPDBTable table) const;
    bool next(ZEPDBCursor& cursor, ZEPDBRecord& out) const;
    bool next(ZEPDBCursor& cursor, std::vector<ZEPDBRecordView>& out, size_t max, uint64_t* generation) const;
    // Changes with every staged change, and never equals a generation of
    // the database itself.
    uint64_t getGeneration() const noexcept { return m_generation; }
    bool getById(ZEPDBTable table, uint64_t id, ZEPDBRecord& out) const;
    bool getByLabel(ZEPDBTable table, std::string_view label, ZEPDBRecord& out) const;
    bool getByKey(ZEPDBTable table, const ZEPDBUniqueKey& key, ZEPDBRecord& out) const;
    ZEPBuffer getPasswordStamp() const;

    // stamp: the change needs the password's stamp to be that one, now
    // (574016) and at the commit.
    uint64_t add(ZEPDBTable table, const ZEPBuffer& der, const ZEPBuffer* stamp = nullptr);
    std::vector<uint64_t> addAll(ZEPDBTable table, const std::vector<ZEPBuffer>& ders);
    void modify(ZEPDBTable table, uint64_t id, const ZEPDBConnection::Modifier& change,
                const ZEPBuffer* stamp = nullptr);
    void remove(ZEPDBTable table, uint64_t id);
    uint64_t move(ZEPDBTable from, uint64_t id, ZEPDBTable to, const ZEPDBConnection::Modifier& make);
    // Every change of a batch, all or none.
    void stage(const ZEPDBBatch& batch);

private:
    void requireStamp(const ZEPBuffer* stamp);
    void changed() noexcept;
    // The next name of a record this staging makes.
    uint64_t nextName() const noexcept { return ZEPDBBatch::createdId(m_created); }
    // A record's new bytes, checked against the others and put in the view.
    void replace(uint8_t kind, ZEPDBTable table, uint64_t id, ZEPBuffer der);

    std::unique_ptr<State> m_view;
    std::shared_ptr<const ZEPDBIndexer> m_indexer;
    std::thread::id m_owner;
    ZEPDBBatch m_batch;
    uint64_t m_created = 0;  // records made so far (adds and moves)
    uint64_t m_generation;
};

}  // namespace zepdb

#endif
