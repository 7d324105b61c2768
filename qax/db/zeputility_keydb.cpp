// ZEPUtility::openDataStore and openDataStoreString: key databases, and the
// PKCS #12 stores of the openers registered for them.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "zepdbdatastore.h"
#include "zepdbformat.h"
#include "zepexception.h"
#include "zepsys.h"
#include "zeputility_keydb.h"

namespace {

std::mutex g_openersMutex;
ZEPUtility::PKCS12Openers g_openers;

bool startsWith(const unsigned char* data, size_t length, const uint8_t (&magic)[8]) {
    return length >= sizeof magic && std::memcmp(data, magic, sizeof magic) == 0;
}

// A key table: its magic at the start or its end marker at the end (one
// damaged spot cannot remove both).
bool isKeyTableFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // let the engine report what is wrong
    unsigned char head[8] = {}, tail[8] = {};
    const ssize_t h = ::pread(fd, head, sizeof head, 0);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const ssize_t t = size >= off_t(sizeof tail) ? ::pread(fd, tail, sizeof tail, size - off_t(sizeof tail)) : 0;
    ::close(fd);
    return (h == ssize_t(sizeof head) && startsWith(head, sizeof head, zepdb::kMagic)) ||
           (t == ssize_t(sizeof tail) && std::memcmp(tail, zepdb::kEndMarker, sizeof tail) == 0);
}

// The in-memory form: its magic, or a key table's magic where its first
// table starts.
bool isKeyDbImage(const ZEPString& data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    return startsWith(p, data.size(), zepdb::kImageMagic) ||
           (data.size() >= 24 && startsWith(p + 16, data.size() - 16, zepdb::kMagic));
}

std::unique_ptr<ZEPDataStore> keyDbStore(const ZEPDBConnectInfo& connection) {
    std::unique_ptr<ZEPDBManager> manager(ZEPDBManager::connectDB(connection));
    return std::make_unique<ZEPDBDataStore>(std::move(manager), connection.getPasswordEncryptor(),
                                            connection.isStrongFormat());
}

}  // namespace

void ZEPUtility::setPKCS12Openers(const PKCS12Openers& openers) {
    std::lock_guard<std::mutex> lock(g_openersMutex);
    g_openers = openers;
}

ZEPUtility::PKCS12Openers ZEPUtility::getPKCS12Openers() {
    std::lock_guard<std::mutex> lock(g_openersMutex);
    return g_openers;
}

std::unique_ptr<ZEPDataStore> ZEPUtility::openDataStore(const ZEPDBConnectInfo& connection) {
    if (auto* file = dynamic_cast<const ZEPDBConnectInfo::FILE*>(&connection)) {
        const PKCS12Openers openers = getPKCS12Openers();
        if (openers.file && !file->isCreate() && !isKeyTableFile(file->getKeyFileName()))
            return openers.file(*file);
        return keyDbStore(connection);
    }
    if (auto* memory = dynamic_cast<const ZEPDBConnectInfo::MEMORY*>(&connection)) {
        const ZEPSharedPtr<ZEPString>& data = memory->getData();
        data.checkValid();
        const PKCS12Openers openers = getPKCS12Openers();
        if (openers.memory && !data->empty() && !isKeyDbImage(*data))
            return openers.memory(connection.getPasswordEncryptor(), data, connection.isReadOnly(),
                                  connection.isStrongFormat());
        return keyDbStore(connection);
    }
    ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "unknown kind of connection");
}

std::unique_ptr<ZEPDataStore> ZEPUtility::openDataStore(const ZEPPasswordEncryptor& password,
                                                        const ZEPString& fileName, bool readOnly,
                                                        bool strongFormat) {
    if (fileName.empty()) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "no file name");
    ZEPDBConnectInfo::FILE connection(fileName, password, ZEPDBConnectInfo::CONNECT_DEFAULT,
                                      readOnly ? ZEPDBConnectInfo::ACCESS_READ_ONLY
                                               : ZEPDBConnectInfo::ACCESS_READ_WRITE,
                                      ZEPDBConnectInfo::getDefaultAlgorithmFactory(), zep_extnname(fileName.c_str()),
                                      ".rdb", ".crl", strongFormat);
    return openDataStore(connection);
}

std::unique_ptr<ZEPDataStore> ZEPUtility::openDataStoreString(const ZEPPasswordEncryptor& password,
                                                              const ZEPSharedPtr<ZEPString>& data, bool readOnly,
                                                              bool strongFormat) {
    ZEPDBConnectInfo::MEMORY connection(password, data,
                                        readOnly ? ZEPDBConnectInfo::ACCESS_READ_ONLY
                                                 : ZEPDBConnectInfo::ACCESS_READ_WRITE,
                                        ZEPDBConnectInfo::getDefaultAlgorithmFactory(), strongFormat);
    return openDataStore(connection);
}
