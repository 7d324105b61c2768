// Base64 text and armored (PEM) files.
#define KM_TRACE_UNIT "zepkmqax"
#include "kmarmor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "kmframe.h"
#include "zepfilewriter.h"
#include "zepkryutility.h"
#include "zepmem.h"
#include "zeputility_text.h"

namespace {

// Converts bytes to base64 text and back, and reads and writes the files that carry such text
// between marker lines. The base64 entry points run their bodies inside KMQAX_CatchFrame and
// answer with a ZEPKM code. Results leave as a new zep_malloc block made by handOut, with the
// block and its length set together. The file readers go through openForReading first, which
// checks the arguments and the path, and then decode or encode what they gathered. Buffers that
// may hold key material are marked sensitive before they are filled or handed on.
constexpr size_t kLineLength = 64;

// Any failure of stat counts as absent, so a path behind a directory that cannot be searched reads
// as missing too. A directory at the path counts as existing.
bool fileExists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

// Hands bytes out as a new block; false when it cannot be had.
bool handOut(const ZEPBuffer& bytes, unsigned char** out, uint32_t* outLen) {
    // The length goes out as 32 bits, and the cast below would cut a larger size without a sign.
    if (bytes.size() > UINT32_MAX) return false;
    // Empty input still gets a block of one byte, so a null pointer here can only mean that the
    // allocation failed.
    auto* block = static_cast<unsigned char*>(zep_malloc(bytes.size() ? bytes.size() : 1, nullptr));
    if (!block) return false;
    // Both outputs are set after the copy, so a false return leaves them as they were.
    std::memcpy(block, bytes.data(), bytes.size());
    *out = block;
    *outLen = static_cast<uint32_t>(bytes.size());
    return true;
}

// Checks the arguments and the file of a reader: 0, 66, 89 or 87.
int openForReading(std::ifstream& in, unsigned char** out, uint32_t* outLen, const char* path) {
    if (!out || !outLen || !path) return ZEPKM_ERR_NULL_PARAMETER;
    // Tested apart from the open, so that a missing file gets a code of its own and is not mixed
    // up with one that exists but cannot be read.
    if (!fileExists(path)) return ZEPKM_ERR_FILE_OPEN_NOT_EXIST;
    in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) return ZEPKM_ERR_FILE_OPEN_TO_READ;
    return ZEPKM_OK;
}

// Last step of base64DecodePemFile. It is stricter than base64DecodeBufToBuf: text that decodes to
// nothing is an error here, and a block that cannot be had is reported as a memory failure, not as
// bad base64.
int decodeAndHandOut(const ZEPBuffer& text, unsigned char** out, uint32_t* outLen) {
    ZEPBuffer decoded;
    decoded.setSensitiveData();
    try {
        // Only a ZEPException means bad text; anything else thrown here goes on to the caller's
        // KMQAX_CatchFrame.
        decoded = ZEPKRYUtility::decodeData_BASE64(text);
    } catch (ZEPException&) {
        return ZEPKM_ERR_BASE64_DECODING;
    }
    // Set again after the assignment, so that the mark does not depend on what the assignment did
    // to the one set above.
    decoded.setSensitiveData();
    if (decoded.empty()) return ZEPKM_ERR_BASE64_DECODING;
    return handOut(decoded, out, outLen) ? ZEPKM_OK : ZEPKM_ERR_MEMORY_ALLOCATE;
}

// The code of a failed file write: 88 when the file could not be made (or
// its name is refused), else 91.
int writeFailure(const ZEPFileException& e) {
    return e.getError() == ZEP_ERR_FILE_CREATE ? ZEPKM_ERR_FILE_OPEN_TO_WRITE : ZEPKM_ERR_FILE_WRITE;
}

}  // namespace

// Success does not promise a block: null or empty input, and text that decodes to nothing, return
// ZEPKM_OK with a null pointer and length 0. Callers must look at the length before they use the
// block.
int base64DecodeBufToBuf(unsigned char** out, uint32_t* outLen, const unsigned char* data, uint32_t length) {
    KM_TRACE_SCOPE("base64DecodeBufToBuf()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!out || !outLen) return ZEPKM_ERR_NULL_PARAMETER;
        *out = nullptr;
        *outLen = 0;
        if (!data || length == 0) return ZEPKM_OK;
        try {
            ZEPBuffer decoded = ZEPKRYUtility::decodeData_BASE64(data, length);
            decoded.setSensitiveData();
            if (decoded.empty()) return ZEPKM_OK;
            // A failed allocation shares the decoding code here, as do all exceptions caught
            // below, so this code alone does not prove that the text was bad.
            return handOut(decoded, out, outLen) ? ZEPKM_OK : ZEPKM_ERR_BASE64_DECODING;
        } catch (...) {
            return ZEPKM_ERR_BASE64_DECODING;
        }
    });
}

int base64EncodeBufToBuf(unsigned char** out, uint32_t* outLen, const unsigned char* data, uint32_t length) {
    KM_TRACE_SCOPE("base64EncodeBufToBuf()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!out || !outLen) return ZEPKM_ERR_NULL_PARAMETER;
        *out = nullptr;
        *outLen = 0;
        // Nothing to encode is a success with a null block and length 0, the same rule as in
        // base64DecodeBufToBuf.
        if (!data || length == 0) return ZEPKM_OK;
        try {
            ZEPBuffer text = ZEPKRYUtility::encodeData_BASE64(data, length);
            text.setSensitiveData();
            return handOut(text, out, outLen) ? ZEPKM_OK : ZEPKM_ERR_BASE64_ENCODING;
        } catch (...) {
            return ZEPKM_ERR_BASE64_ENCODING;
        }
    });
}

// Wraps text that is base64 already; nothing here encodes it. The type picks the label of the
// marker lines and the mode of the file, and a null path sends the result to standard output.
int base64WriteArmoredFile(const char* path, const unsigned char* text, int32_t length, int32_t type) {
    KM_TRACE_SCOPE("base64WriteArmoredFile()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!text || length <= 0) return ZEPKM_ERR_NULL_PARAMETER;
        if (type == 0) return ZEPKM_ERR_BASE64_INVALID_MSGTYPE;
        // Type 6 asks for the wrapped lines alone. Both markers hang on this pointer, so they are
        // written as a pair or not at all.
        const char* label = type == 6 ? nullptr : ZEPUtility::armorLabel(type);

        // Built in a sensitive buffer, which wipes every copy it lets go of:
        // a secret key's text is written from it straight to the file, with
        // no stdio buffer in between.
        ZEPBuffer armored;
        armored.setSensitiveData();
        const size_t n = static_cast<size_t>(length);
        // Room for the text, one newline for each full line, and 96 bytes for a last short line's
        // newline and the markers. The markers take 32 characters plus the label twice, so labels
        // of up to 31 characters fit; a longer one would only make the buffer grow.
        armored.reserve(n + n / kLineLength + 96);
        auto line = [&](const std::string& marker) { armored.append(marker.data(), marker.size()); };
        if (label) line(std::string("-----BEGIN ") + label + "-----\n");
        // Cuts the text into lines of 64: 130 characters give lines of 64, 64 and 2. The last line
        // gets its newline too, so the END marker starts on a line of its own. Newlines already in
        // the text are not taken out, so it should come as one unbroken run.
        for (size_t i = 0; i < n; i += kLineLength) {
            armored.append(text + i, std::min(kLineLength, n - i));
            armored.push_back('\n');
        }
        if (label) line(std::string("-----END ") + label + "-----\n");

        if (!path) {
            // After what the caller's stdio holds for standard output.
            if (std::fflush(stdout) != 0) return ZEPKM_ERR_FILE_WRITE;
            try {
                ZEPWriteAll(STDOUT_FILENO, armored.data(), armored.size(), "standard output");
            } catch (const ZEPFileException&) {
                // No file is created on this path, so the choice that writeFailure makes does not
                // arise.
                return ZEPKM_ERR_FILE_WRITE;
            }
            return ZEPKM_OK;
        }
        // Replaced whole or not at all; a secret key's file is readable by its
        // owner only from the moment it exists.
        const bool secret = type == ZEPUtility::ARMOR_SECRET_KEY;
        try {
            ZEPWriteFileAtomic(path, armored.data(), armored.size(), secret ? 0600 : 0666);
        } catch (const ZEPFileException& e) {
            return writeFailure(e);
        }
        return ZEPKM_OK;
    });
}

// Reads the whole file into memory and encodes it in one call. An empty file is a success with a
// null block and length 0, as base64EncodeBufToBuf gives for empty input.
int base64EncodeFileToBuf(unsigned char** out, uint32_t* outLen, const char* path) {
    KM_TRACE_SCOPE("base64EncodeFileToBuf()");
    return KMQAX_CatchFrame([&]() -> int {
        std::ifstream in;
        int rc = openForReading(in, out, outLen, path);
        if (rc != 0) return rc;
        ZEPBuffer content;
        content.setSensitiveData();
        char piece[4096];
        // A short read ends the stream but its bytes still count, so they are appended before the
        // loop tests the stream again. A file of 5000 bytes comes as 4096 and then 904; one of
        // exactly 4096 comes as 4096 and then 0.
        while (in) {
            in.read(piece, sizeof piece);
            content.append(piece, static_cast<size_t>(in.gcount()));
        }
        // The mark on content does not cover this stack array, which still holds the last bytes
        // read, and those may belong to a key.
        zep_memset(piece, 0, sizeof piece, nullptr);
        if (content.size() > UINT32_MAX) return ZEPKM_ERR_BASE64_ENCODING;
        unsigned char* text = nullptr;
        uint32_t textLen = 0;
        // Encodes into locals, so that the caller's outputs change only when everything has
        // worked.
        rc = base64EncodeBufToBuf(&text, &textLen, content.data(), static_cast<uint32_t>(content.size()));
        if (rc != 0) return rc;
        *out = text;
        *outLen = textLen;
        return ZEPKM_OK;
    });
}

// Compares at most count characters of the marker with the start of the line, ignoring ASCII case
// and any spaces and tabs on either side. The result is zero, negative or positive in the manner
// of strncmp. Blanks in the marker use up the count, blanks in the line do not:
// "proc-type:4,mic-only" equals "Proc-Type: 4,MIC-ONLY" with count 21, one of which goes to the
// marker's space.
int pemHeaderEquals(const char* line, const char* marker, size_t count) {
    KM_TRACE_SCOPE("pemHeaderEquals()");
    // A null line sorts before everything, even when the marker is null too.
    if (!line || !marker) return line ? 1 : -1;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (;;) {
        // With the count used up, the rest of the line does not matter. A line that has ended by
        // this point also gives 0, whatever is left of the marker, so an empty line equals any
        // marker.
        if (count == 0 || *line == '\0') return 0;
        while (blank(*line)) ++line;
        while (blank(*marker) && count > 0) {
            ++marker;
            --count;
        }
        if (count == 0) return 0;
        unsigned char l = static_cast<unsigned char>(*line);
        unsigned char m = static_cast<unsigned char>(*marker);
        if (l == m) {
            if (l == '\0') return 0;
            ++line;
            ++marker;
            --count;
            continue;
        }
        if (l == '\0') return -1;
        if (m == '\0') return 1;
        // Folded by hand for ASCII only, which keeps the result independent of the locale.
        if (l >= 'A' && l <= 'Z') l = static_cast<unsigned char>(l - 'A' + 'a');
        if (m >= 'A' && m <= 'Z') m = static_cast<unsigned char>(m - 'A' + 'a');
        if (l != m) return l - m;
        ++line;
        ++marker;
        --count;
    }
}

// Skips to the BEGIN line, demands the three headers in their fixed order, gathers the lines that
// follow until the MIC-Info comparison succeeds, and decodes them as one text.
int base64DecodePemFile(unsigned char** out, uint32_t* outLen, const char* path) {
    KM_TRACE_SCOPE("base64DecodePemFile()");
    return KMQAX_CatchFrame([&]() -> int {
        static const char kBegin[] = "-----BEGIN PRIVACY-ENHANCED MESSAGE-----";
        static const struct {
            const char* text;
            size_t count;
        } kHeaders[] = {
            {"Proc-Type: 4,MIC-ONLY", 21},
            {"Content-Domain: RFC822", 22},
            {"Originator-Certificate:", 23},
        };
        std::ifstream in;
        int rc = openForReading(in, out, outLen, path);
        if (rc != 0) return rc;
        ZEPString line;
        ZEPBuffer certificate;
        bool body = false;
        bool complete = false;
        while (!complete && in && !in.eof()) {
            if (!std::getline(in, line)) break;
            ZEPUtility::ZapBlankAndNL(line);
            if (!body) {
                if (line.compare(kBegin) != 0) continue;
                for (const auto& header : kHeaders) {
                    // The empty line is tested separately because pemHeaderEquals would take it as
                    // a match. Only the counted start of each header is compared, so whatever
                    // follows "Originator-Certificate:" on its line is ignored and does not become
                    // part of the certificate text.
                    if (!std::getline(in, line) || line.empty() ||
                        pemHeaderEquals(line.c_str(), header.text, header.count) != 0)
                        return ZEPKM_ERR_BASE64_INVALID_DATA;
                }
                body = true;
                continue;
            }
            if (pemHeaderEquals(line.c_str(), "MIC-Info: RSA-MD2,RSA,", 22) == 0 ||
                pemHeaderEquals(line.c_str(), "MIC-Info: RSA-MD5,RSA,", 22) == 0) {
                complete = true;
                break;
            }
            // Joined without newlines, so the decoder sees one run of base64.
            certificate.append(line.data(), line.size());
        }
        // Reached without the flag when the BEGIN line was never found or the file ended while the
        // body was still being gathered. Such a body is refused, not decoded in part.
        if (!complete) return ZEPKM_ERR_BASE64_INVALID_DATA;
        return decodeAndHandOut(certificate, out, outLen);
    });
}

int base64DearmorPemFile(unsigned char** out, uint32_t* outLen, const char* path) {
    KM_TRACE_SCOPE("base64DearmorPemFile()");
    return KMQAX_CatchFrame([&]() -> int {
        std::ifstream in;
        int rc = openForReading(in, out, outLen, path);
        if (rc != 0) return rc;
        ZEPBuffer decoded;
        decoded.setSensitiveData();
        // Starts as ARMOR_ANY and is not looked at after the call, so the caller does not learn
        // which kind of message was read.
        int messageType = ZEPUtility::ARMOR_ANY;
        rc = ZEPUtility::Base64DearmorPemToBuf(decoded, messageType, in, nullptr);
        decoded.setSensitiveData();
        switch (rc) {
            case ZEPUtility::DEARMOR_OK:
                return handOut(decoded, out, outLen) ? ZEPKM_OK : ZEPKM_ERR_MEMORY_ALLOCATE;
            // No message and a message that breaks off are both reported as invalid data; only
            // text that fails to decode gets the decoding code.
            case ZEPUtility::DEARMOR_NO_MESSAGE:
            case ZEPUtility::DEARMOR_INCOMPLETE:
                return ZEPKM_ERR_BASE64_INVALID_DATA;
            case ZEPUtility::DEARMOR_BAD_BASE64:
                return ZEPKM_ERR_BASE64_DECODING;
            default:
                return rc;
        }
    });
}
