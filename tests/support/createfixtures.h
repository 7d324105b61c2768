// Fixtures of the creation, stash and default-CA tests: folder snapshots,
// writes made to fail through the file-size limit, certificates with a
// chosen validity, and key databases made quickly through the library.
#ifndef ZEPKM_CREATEFIXTURES_H
#define ZEPKM_CREATEFIXTURES_H

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zepbuffer.h"
#include "zepkm.h"

namespace zepkmtest {

// Every entry of a folder (not descending): a file's bytes, or "<folder>"
// for a folder.
std::map<std::string, std::string> snapshotFolder(const std::string& folder);

// Runs body while every write that would make a file larger than bytes fails
// with EFBIG (SIGXFSZ ignored); the limit is restored afterwards. Meant for
// a fresh process (ZEPKM_IN_FRESH_PROCESS): the limit is process-wide.
void withFileSizeLimit(unsigned long bytes, const std::function<void()>& body);

// A self-signed EC P-256 certificate (DER) valid from now + notBefore to now +
// notAfter seconds.
ZEPBuffer certificateValidFor(const std::string& commonName, long notBefore, long notAfter);

// A row of the default CA manifest with the validity of its certificate.
struct TrustCARow {
    int set = 0;
    int row = 0;
    std::string label;
    std::string der;
    time_t notBefore = 0;
    time_t notAfter = 0;
    bool validAt(time_t t) const { return notBefore <= t && t <= notAfter; }
};
// The rows of zepkmlib/data/trust-cas/MANIFEST.tsv that are in the tables
// (not marked as not found), in order, read from their PEM files.
std::vector<TrustCARow> trustCAManifest(int set);

// Makes key databases with a low PBKDF2 iteration count (the test hook of
// the creation core) for the lifetime of the object.
class QuickKeyDbs {
public:
    QuickKeyDbs();
    ~QuickKeyDbs();
    QuickKeyDbs(const QuickKeyDbs&) = delete;
    QuickKeyDbs& operator=(const QuickKeyDbs&) = delete;
};

// A password of length bytes, distinct per seed.
std::string passwordOf(size_t length, char seed = 'p');

}  // namespace zepkmtest

#endif
