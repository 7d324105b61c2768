// ZEPUtility: opening the key store of a file or of bytes (defined with the
// key-database store, qax/db). PKCS #12 stores are opened through openers
// that the code above both services registers, since the key-database
// service does not include the PKCS #12 one.
//
// The kind of store is told by the content, not by the name: a key
// database's key table (or in-memory form) is recognised by its magic at the
// start or its end marker, even when damaged; anything else is taken for
// PKCS #12 when the PKCS #12 store service has registered its openers (see
// setPKCS12Openers), and is otherwise handed to the key-database engine,
// which reports it as no key database (574017). Failures raise the
// exceptions of the store opened: for a key database 574031 (the key table
// does not exist), 574016 (wrong password), 574019 (damaged), 574017 (not a
// key database or a version not read), 574010 (busy); ZEPDBManager.
#ifndef ZEPUTILITY_KEYDB_H
#define ZEPUTILITY_KEYDB_H

#include <memory>

#include "zepdatastore.h"
#include "zepdbconnectinfo.h"
#include "zeppasswordencryptor.h"
#include "zepqaxapi.h"
#include "zepsharedptr.h"
#include "zepstring.h"

namespace ZEPUtility {

// Opens a key store held in memory: data holds the store's bytes (empty for
// a new, empty key database); the store keeps a share of data and writes its
// encoding there as it changes. strongFormat selects the strong format for
// what it writes.
ZEPQAX_API std::unique_ptr<ZEPDataStore> openDataStoreString(const ZEPPasswordEncryptor& password,
                                                             const ZEPSharedPtr<ZEPString>& data, bool readOnly,
                                                             bool strongFormat);

// Opens the store the connection names (its key file, getKeyFileName): a key
// database as a ZEPDBDataStore over a manager of that connection, or a
// PKCS #12 file.
ZEPQAX_API std::unique_ptr<ZEPDataStore> openDataStore(const ZEPDBConnectInfo& connection);

// Opens the key-store file fileName: a key database whose key table it is
// (the companions named from it with ".rdb" and ".crl" for its extension),
// or a PKCS #12 file. Its cryptography runs on the software provider; the
// caller may give the store a factory of its own.
ZEPQAX_API std::unique_ptr<ZEPDataStore> openDataStore(const ZEPPasswordEncryptor& password, const ZEPString& fileName,
                                                       bool readOnly, bool strongFormat);

// How PKCS #12 files and bytes are opened, registered by the PKCS #12 store
// service (either may be null). The file opener is given the connection as
// openDataStore had it; the memory opener the arguments of
// openDataStoreString.
struct ZEPQAX_API PKCS12Openers {
    std::unique_ptr<ZEPDataStore> (*file)(const ZEPDBConnectInfo::FILE& connection) = nullptr;
    std::unique_ptr<ZEPDataStore> (*memory)(const ZEPPasswordEncryptor& password,
                                            const ZEPSharedPtr<ZEPString>& data, bool readOnly,
                                            bool strongFormat) = nullptr;
};
ZEPQAX_API void setPKCS12Openers(const PKCS12Openers& openers);
ZEPQAX_API PKCS12Openers getPKCS12Openers();

}  // namespace ZEPUtility

#endif
