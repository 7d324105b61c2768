// Crash-injection points of the key-database commit, compiled into test
// builds only (ZEP_TEST_HOOKS). When the selected point is reached the
// process kills itself with SIGKILL, as if killed at that step. A point is
// selected with setCrashPoint or, at first use, by the environment variable
// ZEPDB_CRASH_POINT ("name" or "name#n" for the n-th arrival, from 1).
#ifndef ZEPDBTESTHOOKS_H
#define ZEPDBTESTHOOKS_H

#ifdef ZEP_TEST_HOOKS

#include <string>
#include <vector>

namespace ZEPDBTestHooks {

// The points, in the order a commit that writes all three tables reaches
// them. "<t>" stands for kdb, rdb or crl:
//   tmp-half-written:<t>  half of the temporary file written
//   tmp-written:<t>       temporary file written
//   tmp-synced:<t>        temporary file flushed to disk
//   key-table-renamed     the commit point (a link during creation)
//   dir-synced            folder flushed after the commit point
//   renamed:<t>           a companion renamed into place
//   dir-synced-final      folder flushed at the end
//   recovered:<t>         a companion rolled forward at open
const std::vector<std::string>& crashPointNames();

// Selects a point: the process dies at its arrival number `arrival` (1 is
// the first). An empty name selects none.
void setCrashPoint(const std::string& name, unsigned arrival = 1);

}  // namespace ZEPDBTestHooks

#endif
#endif
