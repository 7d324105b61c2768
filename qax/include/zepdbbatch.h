// ZEPDBBatch: several record changes of one key database, across its three
// tables, committed as one (ZEPDBConnection::commit): all of them or none.
//
// A batch is a plan: nothing is read or written while it is put together.
// At the commit, under the database's lock and after taking in what other
// processes committed, the changes are applied in the order they were
// added, each to the record as it stands at that moment (as stored, or as an
// earlier change of the batch left it), so that no change committed by
// someone else meanwhile is lost. The records that come out are checked for
// uniqueness against each other and against the rest of the tables (the
// numbers of zepdbconnection.h); a clash, a change that meets no record
// (574007) or an exception a modifier raises abandons the whole batch.
//
// Modifiers run with the database's lock held and must not call back into
// the engine. A batch whose changes leave every record as it was commits
// nothing. A batch may be committed more than once; each commit applies its
// changes afresh.
#ifndef ZEPDBBATCH_H
#define ZEPDBBATCH_H

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "zepbuffer.h"
#include "zepdbconnection.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPDBBatch {
public:
    // What a change makes of a record's current DER.
    using Modifier = ZEPDBConnection::Modifier;
    // A change offered to every record of a table: true (with the new DER in
    // out) to change the record, false to leave it as it is. current views
    // the record's DER for the length of the call.
    using Visitor = std::function<bool(uint64_t id, std::string_view current, ZEPBuffer& out)>;

    // A new record (its id is given at the commit, after every id in use).
    void add(ZEPDBTable table, const ZEPBuffer& der);
    // The record id replaced by what change makes of it.
    void modify(ZEPDBTable table, uint64_t id, Modifier change);
    // The record id removed.
    void remove(ZEPDBTable table, uint64_t id);
    // Every record of the table at that point of the batch (the ones added
    // by it included) offered to visit, in id order. keepsIndex: the visitor
    // leaves the label and the unique keys of every record it changes as
    // they were (it changes flags), so the records it changes keep their
    // index entries rather than being indexed again.
    void modifyEach(ZEPDBTable table, Visitor visit, bool keepsIndex = false);

    bool empty() const noexcept { return m_changes.empty(); }

    enum class Kind : uint8_t { ADD, MODIFY, REMOVE, MODIFY_EACH };
    struct Change {
        Kind kind;
        ZEPDBTable table;
        uint64_t id = 0;
        ZEPBuffer der;
        Modifier change;
        Visitor visit;
        bool keepsIndex = false;
    };
    // The changes in the order they were added.
    const std::vector<Change>& changes() const noexcept { return m_changes; }

private:
    std::vector<Change> m_changes;
};

#endif
