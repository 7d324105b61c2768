// ZEPDBConnectInfo: what a key-database manager (ZEPDBManager::connectDB)
// or ZEPUtility::openDataStore is to open or create.
//
//   ZEPDBConnectInfo::FILE    a database of three files (key table, request
//                             table, revocation-list table), or a PKCS #12
//                             file for openDataStore;
//   ZEPDBConnectInfo::MEMORY  a database held in a shared byte string.
//
// Values as callers pass them:
//   connect type  0 plain; 2 a database created in FIPS mode (recorded as its
//                 FIPS-created flag); 3 opened in FIPS mode (the factory given
//                 carries the FIPS-restricted policy)
//   access mode   1 read-write, 0 read-only (every change then raises 574009)
//   strong flag   the store was asked for the strong format. Key databases
//                 are always written in the strong format (code 6), so the
//                 flag changes nothing in them; it is kept for the stores
//                 that have an older format.
//   create        connectDB creates the database (574030 when any of its
//                 files exists) instead of opening it (574031 when the key
//                 table does not exist)
//   iterations    PBKDF2 iteration count of a database created, and of a
//                 password change, through this connection (0: the
//                 engine's ZEPDB_PBKDF2_ITERATIONS)
//
// The password holder is copied. The factory is shared: every cryptographic
// operation of the database runs on its library context (none given:
// getDefaultAlgorithmFactory).
#ifndef ZEPDBCONNECTINFO_H
#define ZEPDBCONNECTINFO_H

#include <cstdint>
#include <memory>

#include "zepdbconnection.h"
#include "zepkryfactory.h"
#include "zeppasswordencryptor.h"
#include "zepqaxapi.h"
#include "zepsharedptr.h"
#include "zepstring.h"

class ZEPQAX_API ZEPDBConnectInfo {
public:
    enum : int { CONNECT_DEFAULT = 0, CONNECT_FIPS_CREATE = 2, CONNECT_FIPS = 3 };
    enum : int { ACCESS_READ_ONLY = 0, ACCESS_READ_WRITE = 1 };

    class FILE;
    class MEMORY;

    virtual ~ZEPDBConnectInfo();
    virtual ZEPDBConnectInfo* clone() const = 0;
    // Non-zero for "ZEPDBConnectInfo" and the name of its own class.
    virtual int isKindOf(const char* className) const;
    virtual ZEPString getInstanceName() const = 0;

    const ZEPPasswordEncryptor& getPasswordEncryptor() const noexcept { return m_password; }
    int getConnectType() const noexcept { return m_connectType; }
    int getAccessMode() const noexcept { return m_accessMode; }
    bool isReadOnly() const noexcept { return m_accessMode == ACCESS_READ_ONLY; }
    bool isStrongFormat() const noexcept { return m_strongFormat; }
    // The factory given, or null.
    const std::shared_ptr<const ZEPKRYAlgorithmFactory>& getAlgorithmFactory() const noexcept { return m_factory; }
    // The factory of connections that give none: the software provider, made
    // once and kept for the life of the process.
    static std::shared_ptr<const ZEPKRYAlgorithmFactory> getDefaultAlgorithmFactory();

    bool isCreate() const noexcept { return m_create; }
    void setCreate(bool create) noexcept { m_create = create; }
    uint32_t getIterationCount() const noexcept { return m_iterations; }
    void setIterationCount(uint32_t iterations) noexcept { m_iterations = iterations; }

protected:
    ZEPDBConnectInfo(const ZEPPasswordEncryptor& password, int connectType, int accessMode,
                     std::shared_ptr<const ZEPKRYAlgorithmFactory> factory, bool strongFormat);
    ZEPDBConnectInfo(const ZEPDBConnectInfo& other) = default;
    ZEPDBConnectInfo& operator=(const ZEPDBConnectInfo&) = delete;

private:
    ZEPPasswordEncryptor m_password;
    int m_connectType;
    int m_accessMode;
    std::shared_ptr<const ZEPKRYAlgorithmFactory> m_factory;
    bool m_strongFormat;
    bool m_create = false;
    uint32_t m_iterations = 0;
};

// A database in files. fileName names the key table, with or without its
// extension: the key table is fileName when it ends in extension, else
// fileName + extension; the companions are the key table's name with that
// extension replaced by requestExtension and crlExtension.
class ZEPQAX_API ZEPDBConnectInfo::FILE : public ZEPDBConnectInfo {
public:
    FILE(const ZEPString& fileName, const ZEPPasswordEncryptor& password, int connectType, int accessMode,
         std::shared_ptr<const ZEPKRYAlgorithmFactory> factory, const ZEPString& extension = ".kdb",
         const ZEPString& requestExtension = ".rdb", const ZEPString& crlExtension = ".crl",
         bool strongFormat = false);
    FILE(const FILE& other) = default;
    ~FILE() override;
    ZEPDBConnectInfo* clone() const override;
    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;  // "ZEPDBConnectInfo::FILE"

    const ZEPString& getFileName() const noexcept { return m_fileName; }
    const ZEPString& getExtension() const noexcept { return m_extension; }
    const ZEPString& getRequestExtension() const noexcept { return m_requestExtension; }
    const ZEPString& getCrlExtension() const noexcept { return m_crlExtension; }
    // The key table's name (see above).
    ZEPString getKeyFileName() const;
    // The three files of the database.
    ZEPDBFileNames getFileNames() const;

private:
    ZEPString m_fileName;
    ZEPString m_extension;
    ZEPString m_requestExtension;
    ZEPString m_crlExtension;
};

// A database held in memory: the three tables one after another in the
// shared string (docs/keydb-format.md). connectDB opens the bytes the string
// holds, or creates a new database when it is empty; afterwards every change
// committed through any manager of that database writes the database's
// current bytes back into the string.
class ZEPQAX_API ZEPDBConnectInfo::MEMORY : public ZEPDBConnectInfo {
public:
    MEMORY(const ZEPPasswordEncryptor& password, const ZEPSharedPtr<ZEPString>& data, int accessMode,
           std::shared_ptr<const ZEPKRYAlgorithmFactory> factory, bool strongFormat = false);
    MEMORY(const MEMORY& other) = default;
    ~MEMORY() override;
    ZEPDBConnectInfo* clone() const override;
    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;  // "ZEPDBConnectInfo::MEMORY"

    const ZEPSharedPtr<ZEPString>& getData() const noexcept { return m_data; }

private:
    ZEPSharedPtr<ZEPString> m_data;
};

#endif
