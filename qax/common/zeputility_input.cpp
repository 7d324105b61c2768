// Reading input files whole, and finding the PKCS #7 content of a message.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "zepbuffer.h"
#include "zepexception.h"
#include "zeputility.h"

// Reads a regular file whole. A null name, another type of file, or a failed open, stat or read
// returns -1 with errno set, while a file over maxSize throws. out is emptied first and filled
// only at the end, so a failure leaves it empty.
int ZEPUtility::readBinaryFile(const char* fileName, ZEPBuffer& out, size_t maxSize) {
    out.clear();
    if (!fileName) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Closes the descriptor on each way out, the throws included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (static_cast<unsigned long long>(st.st_size) > maxSize)
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, std::string("file too large: ") + fileName);
    // Read up to one byte past the limit: a file that grows meanwhile is
    // refused too, never cut.
    ZEPBuffer bytes;
    // The extra byte lets the last read meet the end of an unchanged file without growing the
    // buffer first.
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > maxSize) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, std::string("file too large: ") + fileName);
            // Doubles, but stops at maxSize + 1: with maxSize 5 and a reported size of 0 the
            // buffer grows 1, 2, 4, 6, and a sixth byte read makes the check above throw.
            bytes.resize(have * 2 > maxSize + 1 ? maxSize + 1 : have * 2);
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have > maxSize) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, std::string("file too large: ") + fileName);
    bytes.resize(have);
    out = std::move(bytes);
    return 0;
}

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads input's memory without copying it, so input must outlive it. The cast to int
// relies on the size check in parseSMIME.
Bio memoryOf(const ZEPBuffer& input) {
    return Bio(BIO_new_mem_buf(input.data(), static_cast<int>(input.size())), BIO_free);
}

// Takes ownership of cms and frees it whether or not encoding works. Null is accepted, so the
// result of a failed parse can be passed straight in.
size_t fromCMS(CMS_ContentInfo* cms, ZEPBuffer& out) {
    if (!cms) return 0;
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &der);
    CMS_ContentInfo_free(cms);
    if (n <= 0) return 0;
    out.assign(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return out.size();
}

// The first PKCS7 or CMS block of PEM text, checked to decode.
size_t fromPEM(const ZEPBuffer& input, ZEPBuffer& out) {
    Bio bio = memoryOf(input);
    if (!bio) return 0;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (!PEM_read_bio(bio.get(), &name, &header, &data, &length)) return 0;
        const bool wanted = std::strcmp(name, "PKCS7") == 0 || std::strcmp(name, "CMS") == 0;
        size_t n = 0;
        if (wanted) {
            const unsigned char* p = data;
            CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, length);
            // p has moved past what was decoded, so bytes left over make the block fail. cms is
            // freed once on either branch, by fromCMS or by the else.
            if (cms && p == data + length) n = fromCMS(cms, out);
            else CMS_ContentInfo_free(cms);
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        // The first wanted block decides, even if it didn't decode; later ones are not tried.
        if (wanted) return n;
    }
}

bool startsWith(const ZEPBuffer& input, std::string_view prefix) {
    return input.view().substr(0, prefix.size()) == prefix;
}

}  // namespace

// Returns the size of the DER put in out, or 0 with out empty. The form is chosen in order: DER by
// its first byte, then PEM markers anywhere in the text, then MIME headers. A mail that contains a
// PEM block is therefore read as PEM.
size_t ZEPUtility::parseSMIME(const ZEPBuffer& input, ZEPBuffer& out) {
    out.clear();
    if (input.empty() || input.size() > static_cast<size_t>(INT32_MAX)) return 0;
    size_t n = 0;
    const std::string_view text = input.view();
    if (input.data()[0] == 0x30) {
        // DER as it is: one ContentInfo and nothing after it.
        const unsigned char* p = input.data();
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(input.size()));
        if (cms && p == input.data() + input.size()) n = fromCMS(cms, out);
        else CMS_ContentInfo_free(cms);
    } else if (text.find("-----BEGIN PKCS7-----") != std::string_view::npos ||
               text.find("-----BEGIN CMS-----") != std::string_view::npos) {
        n = fromPEM(input, out);
    } else if (startsWith(input, "MIME-Version:") || text.find("Content-Type:") != std::string_view::npos ||
               text.find("Content-type:") != std::string_view::npos) {
        Bio bio = memoryOf(input);
        if (bio) n = fromCMS(SMIME_read_CMS(bio.get(), nullptr), out);
    }
    // Failed attempts leave entries in OpenSSL's error queue, which later code on this thread
    // could take for its own.
    ERR_clear_error();
    if (n == 0) out.clear();
    return n;
}
