/*
 * Looks at a key database from outside, through exported calls and folder listings, so tests can
 * judge its state after an interrupted or competing operation. Names in a folder are sorted by one
 * rule, isTemporary(): temporaryNames() returns what it accepts, and strangeNames() what neither
 * it nor the list of proper file names accepts.
 */
#include "lifecyclefixtures.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>
#include <stdexcept>

#include "kmregistry.h"
#include "testsupport.h"
#include "zepdbstash.h"
#include "zepkm.h"

namespace zepkmtest {

namespace {

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> out;
    struct CloseDir {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(opendir(folder.c_str()));
    if (!dir) throw std::runtime_error("cannot list " + folder);
    while (dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    return out;
}

// The file writer's "<target>.tmp.XXXXXX" (six letters or digits).
bool isWriterTemporary(const std::string& name, const std::string& target) {
    // For the target "k.kdb", "k.kdb.tmp.Ab12Cd" matches. The length is compared first, so the
    // loop looks at exactly six characters.
    const std::string prefix = target + ".tmp.";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The engine's "<table>.tmp" and the file writer's temporaries.
bool isTemporary(const std::string& name, const std::string& stem) {
    // A bare ".tmp" counts only for the three table files; "k.sth.tmp" is therefore reported as
    // strange.
    for (const char* ext : {".kdb", ".rdb", ".crl"})
        if (name == stem + ext + ".tmp") return true;
    for (const char* ext : {".kdb", ".rdb", ".crl", ".sth", ".p12"})
        if (isWriterTemporary(name, stem + ext)) return true;
    return false;
}

}  // namespace

ExpiryAnswer expiryWith(const std::string& keyDb, const std::string& password) {
    ExpiryAnswer a;
    a.rc = ZEPKM_GetKeyDbPwdExpireTime(keyDb.c_str(), password.c_str(), &a.expiry);
    return a;
}

// Only a ZEPException means "no readable stash"; other exceptions pass through.
bool stashedPassword(const std::string& keyDb, std::string& out) {
    try {
        out = ZEPUtility::parseOIDTable(keyDb.c_str()).getPassword().toString();
        return true;
    } catch (const ZEPException&) {
        return false;
    }
}

long certificateCount(const std::string& keyDb, const std::string& password) {
    ZEPKM_DB_HANDLE handle = 0;
    if (ZEPKM_OpenKeyDbMode2(keyDb.c_str(), password.c_str(), "ro", &handle) != 0) return -1;
    long n = 0;
    {
        // The inner scope releases iterator, store and entry, in that order, before the handle
        // they came from is closed.
        DB_List::Item entry = DBList_get(handle);
        auto store = entry->getDataStore();
        auto it = store->createCertIterator();
        while (store->getNextCertItem(*it)) ++n;
    }
    ZEPKM_CloseKeyDb(handle);
    return n;
}

std::vector<std::string> strangeNames(const std::string& folder, const std::string& stem) {
    std::vector<std::string> out;
    for (const std::string& name : namesIn(folder)) {
        bool own = isTemporary(name, stem);
        for (const char* ext : {".kdb", ".rdb", ".crl", ".sth", ".p12"}) own = own || name == stem + ext;
        if (!own) out.push_back(name);
    }
    return out;
}

std::vector<std::string> temporaryNames(const std::string& folder, const std::string& stem) {
    std::vector<std::string> out;
    for (const std::string& name : namesIn(folder))
        if (isTemporary(name, stem)) out.push_back(name);
    return out;
}

void copyFiles(const std::string& from, const std::string& to) {
    for (const std::string& name : namesIn(from)) {
        struct stat st;
        const std::string source = from + "/" + name;
        // lstat does not follow symbolic links, so links are skipped along with folders and
        // sockets. The mode is copied after the contents, so a source with mode 0400 does not
        // block writing its copy.
        if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string target = to + "/" + name;
        writeFile(target, readFile(source));
        ::chmod(target.c_str(), st.st_mode & 07777);
    }
}

bool nobody(uid_t& uid, gid_t& gid) {
    // getpwnam returns static storage that a later call may overwrite, hence the copies. When
    // there is no such user, uid and gid stay untouched.
    const struct passwd* pw = ::getpwnam("nobody");
    if (!pw) return false;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

}  // namespace zepkmtest
