// Password stash files of key databases (zepdbstash.h; the layout is in
// docs/stash-format.md).
#include "zepdbstash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zepbuffer.h"
#include "zepdbcrypto.h"
#include "zepdberror.h"
#include "zepdbfiles.h"
#include "zepexception.h"
#include "zepfilewriter.h"
#include "zepmem.h"

namespace {

constexpr unsigned char kMagic[8] = {'Z', 'E', 'P', 'S', 'T', 'A', 'S', 'H'};
constexpr unsigned char kVersion = 1;
constexpr unsigned char kFormStandard = 1;
constexpr unsigned char kFormAlternative = 2;
// magic (8), version (1), form (1), reserved (2), password length (4)
constexpr size_t kHeaderSize = 16;
constexpr size_t kSaltSize = 16;
constexpr size_t kAreaOffset = kHeaderSize + kSaltSize;
constexpr size_t kDigestSize = zepdb::kDigestSize;
constexpr size_t kPadBlock = 256;

size_t areaSize(unsigned char form, size_t length) {
    return form == kFormStandard ? (length / kPadBlock + 1) * kPadBlock : length;
}

size_t fileSize(unsigned char form, size_t length) { return kAreaOffset + areaSize(form, length) + kDigestSize; }

// The largest stash either form makes.
const size_t kMaxFileSize = fileSize(kFormStandard, ZEPDB_STASH_MAX_PASSWORD);

struct Header {
    unsigned char form = 0;
    uint32_t length = 0;
};

// Reads the header; 0, or the number that tells why it is not one we read.
int parseHeader(const unsigned char* bytes, size_t available, Header& header) {
    if (available < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return ZEPDB_ERR_NOT_KEYDB;
    if (bytes[8] != kVersion) return ZEPDB_ERR_NOT_KEYDB;
    header.form = bytes[9];
    if (header.form != kFormStandard && header.form != kFormAlternative) return ZEPDB_ERR_NOT_KEYDB;
    if (bytes[10] != 0 || bytes[11] != 0) return ZEPDB_ERR_DAMAGED;
    header.length = uint32_t(bytes[12]) << 24 | uint32_t(bytes[13]) << 16 | uint32_t(bytes[14]) << 8 | bytes[15];
    if (header.length > ZEPDB_STASH_MAX_PASSWORD) return ZEPDB_ERR_DAMAGED;
    return 0;
}

// XORs the area with the mask: SHA-256(salt || 32-bit big-endian block
// counter) for each 32 bytes. The mask is no secret; see zepdbstash.h.
void applyMask(unsigned char* area, size_t size, const unsigned char* salt) {
    unsigned char input[kSaltSize + 4];
    std::memcpy(input, salt, kSaltSize);
    uint8_t block[kDigestSize];
    uint32_t counter = 0;
    for (size_t offset = 0; offset < size; offset += kDigestSize, ++counter) {
        input[kSaltSize] = static_cast<unsigned char>(counter >> 24);
        input[kSaltSize + 1] = static_cast<unsigned char>(counter >> 16);
        input[kSaltSize + 2] = static_cast<unsigned char>(counter >> 8);
        input[kSaltSize + 3] = static_cast<unsigned char>(counter);
        zepdb::sha256(std::string_view(reinterpret_cast<const char*>(input), sizeof input), block, nullptr);
        const size_t n = std::min(kDigestSize, size - offset);
        for (size_t i = 0; i < n; ++i) area[offset + i] ^= block[i];
    }
    zep_memset(block, 0, sizeof block, nullptr);
}

void digestOf(const ZEPBuffer& image, size_t length, uint8_t out[kDigestSize]) {
    zepdb::sha256(std::string_view(reinterpret_cast<const char*>(image.data()), length), out, nullptr);
}

// The stash's bytes for the password in the form.
ZEPBuffer encode(const ZEPBuffer& password, unsigned char form) {
    const size_t n = password.size();
    ZEPBuffer image;
    image.setSensitiveData();
    image.resize(fileSize(form, n));
    unsigned char* p = image.data();
    std::memcpy(p, kMagic, sizeof kMagic);
    p[8] = kVersion;
    p[9] = form;
    p[12] = static_cast<unsigned char>(n >> 24);
    p[13] = static_cast<unsigned char>(n >> 16);
    p[14] = static_cast<unsigned char>(n >> 8);
    p[15] = static_cast<unsigned char>(n);
    zepdb::randomBytes(p + kHeaderSize, kSaltSize, nullptr);
    unsigned char* area = p + kAreaOffset;
    const size_t size = areaSize(form, n);
    if (n) std::memcpy(area, password.data(), n);
    if (size > n) zepdb::randomBytes(area + n, size - n, nullptr);
    applyMask(area, size, p + kHeaderSize);
    digestOf(image, kAreaOffset + size, p + kAreaOffset + size);
    return image;
}

// Replaces target with bytes through the file writer: a new file beside it
// (mode 0600), flushed, then renamed over it. Raises 574009; target is
// untouched on failure. Temporaries left by a writer that died go first.
void writeAtomically(const std::string& target, const ZEPBuffer& bytes) {
    ZEPRemoveStaleTemporaries(target);
    try {
        ZEPCheckWriteTarget(target);
        ZEPTemporaryFile temporary(target, 0600);
        temporary.setMode(0600);
        zepdb::writeInto(temporary.descriptor(), temporary.path(), bytes.view(), "sth", ZEPDB_ERR_WRITE);
        temporary.commit();
    } catch (const ZEPFileException& e) {
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, e.getText());
    }
    // The stash is in place; the folder flush only makes the rename durable
    // sooner, so its failure does not undo the write.
    try {
        ZEPSyncFolder(zepdb::folderOf(target));
    } catch (ZEPException&) {
    }
}

// Reads at most limit bytes of fd into out (sensitive). False on a read error.
bool readUpTo(int fd, ZEPBuffer& out, size_t limit) {
    out.setSensitiveData();
    out.resize(limit);
    size_t got = 0;
    while (got < limit) {
        const ssize_t r = ::read(fd, out.data() + got, limit - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    out.resize(got);
    return true;
}

zepdb::Fd openStash(const std::string& path, bool raise) {
    zepdb::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd && raise) {
        if (errno == ENOENT) ZEP_THROW(ZEPDBException, ZEPDB_ERR_NOT_EXIST, "no stash file " + path);
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_READ, zepdb::withErrno("cannot open " + path, errno));
    }
    return fd;
}

}  // namespace

namespace ZEPUtility {

ZEPString getStashFileName(const char* keyDbFileName) {
    if (!keyDbFileName) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "no key-database file name");
    std::vector<char> out(std::strlen(keyDbFileName) + sizeof ".sth");
    if (GetDerivedFileName(out.data(), out.size(), keyDbFileName, ".sth") != 0)
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "no stash name for the key-database file name");
    return ZEPString(out.data());
}

int constructOIDTable(const char* keyDbFileName, const ZEPPasswordEncryptor& password, bool alternativeForm) {
    try {
        if (!keyDbFileName || !password.hasPassword()) return ZEP_ERR_BAD_ARGUMENT;
        const ZEPFastBuffer secret = password.getPassword();
        if (secret.size() > ZEPDB_STASH_MAX_PASSWORD) return ZEP_ERR_BAD_ARGUMENT;
        const std::string target = getStashFileName(keyDbFileName);
        writeAtomically(target, encode(secret, alternativeForm ? kFormAlternative : kFormStandard));
        return 0;
    } catch (ZEPException& e) {
        return e.getError();
    } catch (...) {
        return ZEPDB_ERR_WRITE;
    }
}

bool quickparseOIDTable(const char* keyDbFileName) {
    try {
        if (!keyDbFileName) return false;
        zepdb::Fd fd = openStash(getStashFileName(keyDbFileName), false);
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        ZEPBuffer head;
        Header header;
        if (!readUpTo(fd.get(), head, kHeaderSize) || parseHeader(head.data(), head.size(), header) != 0) return false;
        return header.form == kFormStandard && uint64_t(st.st_size) == fileSize(header.form, header.length);
    } catch (...) {
        return false;
    }
}

ZEPPasswordEncryptor parseOIDTable(const char* keyDbFileName) {
    const std::string path = getStashFileName(keyDbFileName);
    zepdb::Fd fd = openStash(path, true);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) ZEP_THROW(ZEPDBException, ZEPDB_ERR_READ, zepdb::withErrno("cannot read " + path, errno));
    if (!S_ISREG(st.st_mode)) ZEP_THROW(ZEPDBException, ZEPDB_ERR_READ, "not a file: " + path);
    ZEPBuffer image;
    if (!readUpTo(fd.get(), image, kMaxFileSize + 1))
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_READ, zepdb::withErrno("cannot read " + path, errno));

    Header header;
    if (int error = parseHeader(image.data(), image.size(), header))
        ZEP_THROW(ZEPDBException, error, "not a stash file of a version read here: " + path);
    const size_t area = areaSize(header.form, header.length);
    if (image.size() != fileSize(header.form, header.length))
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_DAMAGED, "stash file of the wrong size: " + path);
    uint8_t digest[kDigestSize];
    digestOf(image, kAreaOffset + area, digest);
    if (!zepdb::equalBytes(digest, image.data() + kAreaOffset + area, kDigestSize))
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_DAMAGED, "damaged stash file: " + path);

    applyMask(image.data() + kAreaOffset, area, image.data() + kHeaderSize);
    ZEPBuffer secret(image.data() + kAreaOffset, header.length);
    secret.setSensitiveData();
    return ZEPPasswordEncryptor(secret);
}

}  // namespace ZEPUtility
