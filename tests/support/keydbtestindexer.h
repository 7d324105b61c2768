// A key-database indexer for tests. Its records are text fields
// "name=value;..." standing in for DER:
//   label=  the record's label
//   cert=   unique unsigned certificate      ias=   unique issuer and serial
//   sig=    unique signature                 ucrl=  unique unsigned CRL
//   spki=   a public key (deliberately not unique)
//   key=    private-key material, "enc(<password>:<secret>)"
//   fail    the indexer refuses the record
#ifndef ZEPKM_KEYDBTESTINDEXER_H
#define ZEPKM_KEYDBTESTINDEXER_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zepdbconnection.h"
#include "zepexception.h"

namespace zepkmtest {

class KeyDbTestIndexer : public ZEPDBIndexer {
public:
    void index(ZEPDBTable table, const ZEPBuffer& der, ZEPDBIndexEntry& out) const override;
};

// Options with the test indexer and a low iteration count.
ZEPDBOptions keyDbOptions(uint32_t iterations = 2);
ZEPBuffer bytes(const std::string& s);
ZEPBuffer password(const std::string& s);

// The value of a field of a test record ("" when absent).
std::string field(const std::string& record, const std::string& name);
// The test re-encryptor: key=enc(old:secret) becomes key=enc(new:secret).
ZEPDBReencryptor testReencryptor();

// Everything a connection reads, table by table: id -> record text.
using KeyDbDump = std::map<int, std::map<uint64_t, std::string>>;
KeyDbDump dumpKeyDb(const ZEPDBConnection& db);

// The three file names of a database "name" in folder.
ZEPDBFileNames keyDbFiles(const std::string& folder, const std::string& name = "keys");

// The error number of running f, 0 when it succeeded.
template <class F>
int errorOf(F&& f) {
    try {
        f();
    } catch (const ZEPException& e) {
        return e.getError();
    }
    return 0;
}

}  // namespace zepkmtest

#endif
