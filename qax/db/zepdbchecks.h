// Checks and copies shared by the engine's changes (single ones and
// batches): table kinds, index entries, uniqueness clashes, password stamps.
#ifndef ZEPDBCHECKS_H
#define ZEPDBCHECKS_H

#include <cstdint>

#include "zepbuffer.h"
#include "zepdbconnection.h"
#include "zepdbstate.h"

namespace zepdb {

// The stored kind of a table (571002 for an unknown one).
uint8_t kindOf(ZEPDBTable table);
// What the indexer tells of a record, checked.
ZEPDBIndexEntry indexOf(const ZEPDBIndexer& indexer, ZEPDBTable table, const ZEPBuffer& der);
// Raises the uniqueness violation number (574021..574026).
[[noreturn]] void throwClash(int number);
// A write under a password stamp: the password must not have changed since
// (574016).
void checkStamp(const State& st, const ZEPBuffer* stamp);
// A copy whose bytes are wiped when released.
ZEPBuffer sensitiveCopy(const ZEPBuffer& b);

}  // namespace zepdb

#endif
