// The file writer of the platform layer: every file the layer and the
// library above it write goes through here.
//
// A file is never changed in place. The new bytes go to a temporary file in
// the target's folder, created with O_EXCL|O_NOFOLLOW (so it is always a new
// file of ours, never one a link points to) and the mode asked for (0600
// unless said otherwise; the umask applies); it is written, flushed (fsync)
// and renamed over the target, and the folder is flushed so the rename lasts.
// A symbolic link or anything but a regular file at the target is refused.
// Until the rename the target keeps its old bytes; a failure removes the
// temporary file, and readers see the old file or the new one, never a mix.
//
// ZEPWriteFileAtomic is the whole write in one call. Writers that commit
// several files in an order of their own (the key-database engine) use the
// pieces: ZEPTemporaryFile, ZEPWriteAll, ZEPSyncFile and ZEPSyncFolder.
//
// Temporary files of ZEPTemporaryFile are named "<target>.tmp.XXXXXX" and
// locked (flock) by their writer while it works; one left by a writer that
// died is stale, and ZEPRemoveStaleTemporaries clears those of a target.
//
// Failures raise ZEPFileException: ZEP_ERR_FILE_CREATE when the temporary
// file cannot be made or the target is refused, ZEP_ERR_FILE_WRITE when
// writing, flushing or renaming fails. The text carries the system's reason
// and getSystemError its errno.
#ifndef ZEPFILEWRITER_H
#define ZEPFILEWRITER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "zepcommon.h"
#include "zepexception.h"

enum : int {
    ZEP_ERR_FILE_CREATE = 571030,  // a file could not be made, or its target is refused
    ZEP_ERR_FILE_WRITE = 571031,   // writing, flushing or renaming a file failed
};

class ZEPQAX_API ZEPFileException : public ZEPException {
public:
    ZEPFileException(const char* file, int line, int error, const std::string& text, int systemError)
        : ZEPException(file, line, error, text), m_systemError(systemError) {}
    const char* getKind() const noexcept override { return "ZEPFileException"; }
    // The errno of the failed call (0 when the writer itself refused).
    int getSystemError() const noexcept { return m_systemError; }

private:
    int m_systemError;
};

// Replaces (or creates) path with the bytes, atomically as above. mode is
// that of the new file (the umask applies).
ZEPQAX_API void ZEPWriteFileAtomic(const std::string& path, const void* data, size_t length, mode_t mode = 0600);

// A temporary file beside a target, removed on destruction unless it was
// renamed over the target or released.
class ZEPQAX_API ZEPTemporaryFile {
public:
    // Holds no file.
    ZEPTemporaryFile() noexcept = default;
    // A new file "<target>.tmp.XXXXXX", locked while this object holds it.
    explicit ZEPTemporaryFile(const std::string& target, mode_t mode = 0600);
    // A new file at a fixed name, for writers whose recovery looks for the
    // temporary file by its name; a stale file of that name is removed first.
    ZEPTemporaryFile(const std::string& target, const std::string& temporaryPath, mode_t mode);
    ~ZEPTemporaryFile();
    ZEPTemporaryFile(ZEPTemporaryFile&& other) noexcept;
    ZEPTemporaryFile& operator=(ZEPTemporaryFile&& other) noexcept;
    ZEPTemporaryFile(const ZEPTemporaryFile&) = delete;
    ZEPTemporaryFile& operator=(const ZEPTemporaryFile&) = delete;

    const std::string& path() const noexcept { return m_path; }
    const std::string& target() const noexcept { return m_target; }
    // The open file (read-write), -1 once closed or taken.
    int descriptor() const noexcept { return m_fd; }

    void write(const void* data, size_t length);
    // Sets the permission bits exactly (the umask aside).
    void setMode(mode_t mode);
    void sync();
    // Renames the file over its target, which must not be a symbolic link
    // or anything but a regular file. With noReplace an existing target is
    // left alone and ZEP_ERR_FILE_WRITE raised with EEXIST. The descriptor
    // stays open.
    void commit(bool noReplace = false);
    // The file is left where it is (the caller renames it); the descriptor
    // stays open.
    void release() noexcept { m_owned = false; }
    // Hands the open descriptor to the caller, who closes it.
    int takeDescriptor() noexcept;
    // Closes the descriptor (raises ZEP_ERR_FILE_WRITE when close fails).
    void close();

private:
    void discard() noexcept;

    std::string m_target;
    std::string m_path;
    int m_fd = -1;
    bool m_owned = false;  // the file is ours to remove
};

// Writes all bytes to fd, resuming after interruptions and short writes.
ZEPQAX_API void ZEPWriteAll(int fd, const void* data, size_t length, const std::string& path);
// Flushes the file to disk.
ZEPQAX_API void ZEPSyncFile(int fd, const std::string& path);
// Flushes a folder's entries (renames, removals) to disk.
ZEPQAX_API void ZEPSyncFolder(const std::string& folder);
// The folder of a path ("." for a bare name).
ZEPQAX_API std::string ZEPFolderOf(const std::string& path);
// Raises ZEP_ERR_FILE_CREATE when path is a symbolic link or exists as
// anything but a regular file.
ZEPQAX_API void ZEPCheckWriteTarget(const std::string& path);

// Opens a log file for appending, as the trace and the debug call log do:
// O_APPEND|O_NOFOLLOW, made with mode 0600 when missing (emptied first with
// truncate). A stdio stream for appending, or null with errno set.
ZEPQAX_API FILE* ZEPOpenLogFile(const char* path, bool truncate);

// True when name (a bare file name) is one of ZEPTemporaryFile's names for
// a target of the bare name targetName.
ZEPQAX_API bool ZEPIsTemporaryName(const std::string& name, const std::string& targetName);
// Removes the temporary files of target that no writer holds; returns how
// many. Never raises.
ZEPQAX_API size_t ZEPRemoveStaleTemporaries(const std::string& target) noexcept;

#endif
