// Fixtures of the lifecycle tests (kills, races, bad input): what the
// exported calls tell of a key database's state, and the names a folder may
// hold beside it.
#ifndef ZEPKM_LIFECYCLEFIXTURES_H
#define ZEPKM_LIFECYCLEFIXTURES_H

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace zepkmtest {

// What ZEPKM_GetKeyDbPwdExpireTime answers for a password.
struct ExpiryAnswer {
    int rc = -1;
    time_t expiry = 0;
};
ExpiryAnswer expiryWith(const std::string& keyDb, const std::string& password);

// The stashed password of a key database; false when there is no stash
// that reads.
bool stashedPassword(const std::string& keyDb, std::string& out);

// The certificates of a key database opened read-only with the password
// (-1 when it does not open).
long certificateCount(const std::string& keyDb, const std::string& password);

// The names in folder that are neither the files of the key database
// stem + ".kdb" (with its companions and stash) or of the PKCS #12 store
// stem + ".p12" nor the library's temporary files of them.
std::vector<std::string> strangeNames(const std::string& folder, const std::string& stem);
// The library's temporary files of that database in folder.
std::vector<std::string> temporaryNames(const std::string& folder, const std::string& stem);

// Copies the regular files of one folder into another (which exists).
void copyFiles(const std::string& from, const std::string& to);

// The uid and gid of the user "nobody".
bool nobody(uid_t& uid, gid_t& gid);

}  // namespace zepkmtest

#endif
