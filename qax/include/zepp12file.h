// Whole-file reads and atomic replacement of PKCS #12 files.
//
// A write goes through the file writer (zepfilewriter.h): a temporary file
// in the same folder ("<name>.tmp.XXXXXX"), flushed to disk (fsync), given
// the mode of the file it replaces (0600 for a new file) and renamed over
// the target; the folder is then flushed too. A symbolic link at the target
// is refused. A failure before the rename removes the temporary file and
// leaves the target as it was; readers see the old bytes or the new ones,
// never a mixture.
#ifndef ZEPP12FILE_H
#define ZEPP12FILE_H

#include <cstddef>
#include <string>

#include "zepbuffer.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPP12File {
public:
    // The whole file: 574031 when it does not exist, 574019 when larger
    // than ZEPP12_MAX_INPUT, 574008 when it cannot be read or is no
    // regular file.
    static ZEPBuffer read(const std::string& path);

    // Replaces (or creates) path with the bytes. With exclusive, path must
    // not exist: 574030 when it does, and nothing is replaced (also against
    // a file that appears meanwhile). Failures give 574009.
    static void write(const std::string& path, const void* data, size_t length, bool exclusive = false);

    static bool exists(const std::string& path);

#ifdef ZEP_TEST_HOOKS
    // Test hook: the next write fails just after the given step (as if the
    // system call following it had failed).
    enum class Step { NONE, WRITTEN, SYNCED, RENAMED };
    static void failAfterForTest(Step step);
    // Test hook: how many writes have replaced or created a file so far.
    static unsigned long writeCountForTest();
#endif
};

#endif
