/*
 * Describes how to reach a key database, either as files (FILE) or as bytes in memory (MEMORY),
 * with the password, access mode and algorithm factory kept in the common base. For files, the
 * given name is first completed to the key file's name, and the names of all three tables are then
 * built from what is left without the extension.
 */
#include "zepdbconnectinfo.h"

#include <cstring>

ZEPDBConnectInfo::ZEPDBConnectInfo(const ZEPPasswordEncryptor& password, int connectType, int accessMode,
                                   std::shared_ptr<const ZEPKRYAlgorithmFactory> factory, bool strongFormat)
    : m_password(password),
      m_connectType(connectType),
      m_accessMode(accessMode),
      m_factory(std::move(factory)),
      m_strongFormat(strongFormat) {}

ZEPDBConnectInfo::~ZEPDBConnectInfo() = default;

std::shared_ptr<const ZEPKRYAlgorithmFactory> ZEPDBConnectInfo::getDefaultAlgorithmFactory() {
    return ZEPKRYAlgorithmFactory::getDefault();
}

int ZEPDBConnectInfo::isKindOf(const char* className) const {
    // Null matches nothing, and the first test keeps it away from strcmp.
    return className && (std::strcmp(className, "ZEPDBConnectInfo") == 0 || getInstanceName() == className);
}

ZEPDBConnectInfo::FILE::FILE(const ZEPString& fileName, const ZEPPasswordEncryptor& password, int connectType,
                             int accessMode, std::shared_ptr<const ZEPKRYAlgorithmFactory> factory,
                             const ZEPString& extension, const ZEPString& requestExtension,
                             const ZEPString& crlExtension, bool strongFormat)
    : ZEPDBConnectInfo(password, connectType, accessMode, std::move(factory), strongFormat),
      m_fileName(fileName),
      m_extension(extension),
      m_requestExtension(requestExtension),
      m_crlExtension(crlExtension) {}

ZEPDBConnectInfo::FILE::~FILE() = default;

// Returns a new heap object, which the caller must delete.
ZEPDBConnectInfo* ZEPDBConnectInfo::FILE::clone() const { return new FILE(*this); }

int ZEPDBConnectInfo::FILE::isKindOf(const char* className) const { return ZEPDBConnectInfo::isKindOf(className); }

ZEPString ZEPDBConnectInfo::FILE::getInstanceName() const { return "ZEPDBConnectInfo::FILE"; }

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    // The size test must come first, or the subtraction would wrap round. With "a.kdb" and ".kdb",
    // 5 - 4 = 1, so the four characters from position 1 are compared.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

ZEPString ZEPDBConnectInfo::FILE::getKeyFileName() const {
    // The extension is added just once: with ".kdb", both "test" and "test.kdb" give "test.kdb".
    // The comparison is case-sensitive.
    if (m_extension.empty() || endsWith(m_fileName, m_extension)) return m_fileName;
    return m_fileName + m_extension;
}

ZEPDBFileNames ZEPDBConnectInfo::FILE::getFileNames() const {
    const std::string keys = getKeyFileName();
    // The key file name ends with m_extension here, so the subtraction cannot wrap: "test.kdb" has
    // 8 - 4 = 4 characters left, "test". An empty extension removes nothing.
    const std::string base = keys.substr(0, keys.size() - m_extension.size());
    return ZEPDBFileNames::fromBase(base, m_extension, m_requestExtension, m_crlExtension);
}

ZEPDBConnectInfo::MEMORY::MEMORY(const ZEPPasswordEncryptor& password, const ZEPSharedPtr<ZEPString>& data,
                                 int accessMode, std::shared_ptr<const ZEPKRYAlgorithmFactory> factory,
                                 bool strongFormat)
    : ZEPDBConnectInfo(password, CONNECT_DEFAULT, accessMode, std::move(factory), strongFormat), m_data(data) {}

ZEPDBConnectInfo::MEMORY::~MEMORY() = default;

ZEPDBConnectInfo* ZEPDBConnectInfo::MEMORY::clone() const { return new MEMORY(*this); }

int ZEPDBConnectInfo::MEMORY::isKindOf(const char* className) const {
    return ZEPDBConnectInfo::isKindOf(className);
}

ZEPString ZEPDBConnectInfo::MEMORY::getInstanceName() const { return "ZEPDBConnectInfo::MEMORY"; }
