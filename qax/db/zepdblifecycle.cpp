// The beginning and the end of a database's files: creation from content
// prepared in memory, in one commit, and removal under the database's lock;
// and the password expiry read from the state the password is checked on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "zepdbdatabase.h"
#include "zepexception.h"
#include "zepfilewriter.h"

using namespace zepdb;

std::shared_ptr<ZEPDBDatabase> ZEPDBDatabase::createFilesFrom(const ZEPDBFileNames& files, ZEPDBDatabase& content,
                                                              const ZEPDBOptions& options) {
    if (!content.m_memory) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "the content of a new database must be in memory");
    Paths paths = resolve(files);
    std::unique_ptr<State> initial;
    {
        ZEPMutexLock lock(content.m_mutex);
        initial = std::make_unique<State>(*content.m_state);
    }
    return registerCreated(paths, std::move(initial), options);
}

time_t ZEPDBDatabase::getPasswordExpireTime(const ZEPBuffer& password) {
    // The check value and the expiry are taken from one state, so that a
    // password changed meanwhile is refused rather than answered with the
    // expiry of the password that replaced it.
    uint8_t salt[kSaltSize];
    uint32_t iterations;
    ZEPBuffer check;
    int64_t expiry;
    {
        ZEPMutexLock lock(m_mutex);
        try {
            refreshLocked();
        } catch (const ZEPDBException& e) {
            if (e.getError() != ZEPDB_ERR_PASSWORD) throw;
            reload(&password);  // changed by another process: take it in under this password
        }
        std::memcpy(salt, m_state->keys.salt, kSaltSize);
        iterations = m_state->keys.iterations;
        check = m_state->keys.check;
        expiry = m_state->expiry;
    }
    Keys keys = deriveKeys(password, salt, iterations, m_libctx);
    if (!equalBytes(keys.check.data(), check.data(), kDigestSize))
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_PASSWORD, "wrong password for " + tableName(kKindKeys));
    return time_t(expiry);
}

namespace {

// The file at path exists and its SHA-256 is digest.
bool holdsDigest(const std::string& path, const uint8_t digest[kDigestSize]) {
    ZEPString bytes;
    if (!readIfExists(path, bytes)) return false;
    uint8_t actual[kDigestSize];
    sha256(bytes, actual, nullptr);
    return equalBytes(actual, digest, kDigestSize);
}

}  // namespace

bool ZEPDBDatabase::setCompanionsAside(const Paths& paths, int keyFd, ZEPDBRemoval& result) {
    Header kh;
    try {
        const ZEPString keyBytes = readAll(keyFd, paths.file[0]);
        kh = decodeHeader(keyBytes, kKindKeys, true, paths.file[0], nullptr);
    } catch (const ZEPException&) {
        return false;  // no database of ours: removed as plain files
    }
    for (int c = 0; c < 2; ++c) {
        const std::string& file = paths.file[c + 1];
        const std::string& temp = paths.temp[c + 1];
        try {
            if (!holdsDigest(file, kh.companionDigest[c])) {
                // A commit stopped after its commit point left the table in
                // its temporary file; the file of the name is the old one.
                if (!holdsDigest(temp, kh.companionDigest[c])) return false;
                if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
                    result.failed.emplace_back(file, errno);
                    return false;
                }
                continue;
            }
        } catch (const ZEPException&) {
            return false;
        }
        if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
            result.failed.emplace_back(temp, errno);
            return false;
        }
        if (::rename(file.c_str(), temp.c_str()) != 0) {
            result.failed.emplace_back(file, errno);
            return false;
        }
    }
    return true;
}

ZEPDBRemoval ZEPDBDatabase::removeFiles(const ZEPDBFileNames& files, const std::vector<std::string>& alongside) {
    const Paths paths = resolve(files, false);
    const std::string* given[3] = {&files.keys, &files.requests, &files.crls};
    ZEPDBRemoval result;
    std::set<std::string> failed;
    // Failures are named as the caller named the files.
    auto shown = [&](const std::string& path) {
        for (int i = 0; i < 3; ++i) {
            if (path == paths.file[i]) return *given[i];
            if (path == paths.temp[i]) return tempNameOf(*given[i]);
        }
        return path;
    };
    auto note = [&](const std::string& path, int err) {
        if (failed.insert(path).second) result.failed.emplace_back(shown(path), err);
    };
    auto removeOne = [&](const std::string& path) {
        if (path.empty() || failed.count(path)) return;
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
        note(path, errno);
    };

    // Under the exclusive lock no change of another process stands between
    // its commit point and its end, so none can bring the database back.
    Fd locked;
    struct stat st;
    if (::lstat(paths.file[0].c_str(), &st) == 0) {
        result.existed = true;
        try {
            locked = lockFile(paths.file[0], LockMode::EXCLUSIVE);
        } catch (const ZEPDBException& e) {
            if (e.getError() == ZEPDB_ERR_BUSY) throw;
            // Gone meanwhile, or not to be opened (no read right): what can
            // be removed still goes, and the failures are named.
            if (e.getError() == ZEPDB_ERR_NOT_EXIST) result.existed = false;
        }
    }

    for (const std::string& path : alongside) {
        if (path.empty()) continue;
        ZEPRemoveStaleTemporaries(path);
        removeOne(path);
    }
    ZEPRemoveStaleTemporaries(paths.file[0]);

    const bool distinct = !paths.file[1].empty() && !paths.file[2].empty() && paths.file[0] != paths.file[1] &&
                          paths.file[0] != paths.file[2] && paths.file[1] != paths.file[2];
    if (locked && distinct) {
        ZEPDBRemoval aside;
        if (!setCompanionsAside(paths, locked.get(), aside))
            for (const auto& [path, err] : aside.failed) note(path, err);
    }
    removeOne(paths.file[1]);
    removeOne(paths.file[2]);
    removeOne(paths.file[0]);
    for (const std::string& temp : {paths.temp[1], paths.temp[2], paths.temp[0]}) removeOne(temp);

    std::set<std::string> folders;
    for (const std::string& folder : paths.folder)
        if (!folder.empty()) folders.insert(folder);
    for (const std::string& path : alongside)
        if (!path.empty()) folders.insert(folderOf(path));
    for (const std::string& folder : folders) {
        try {
            ZEPSyncFolder(folder);
        } catch (const ZEPException&) {
        }
    }
    return result;
}
