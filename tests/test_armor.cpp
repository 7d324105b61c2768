// Base64 text and armored files: the buffer functions against OpenSSL's
// Base64, the armored writer byte for byte, the dearmoring of PEM files made
// by the openssl command, the reader of MIC-ONLY privacy-enhanced messages
// and the exports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "createfixtures.h"
#include "kmarmor.h"
#include "krysupport.h"
#include "testsupport.h"
#include "zepkm.h"
#include "zepmem.h"

namespace {

using zepkmtest::readFile;
using zepkmtest::writeFile;

// Base64 of the data as one unbroken line, used as the reference the library's output is compared
// with.
std::string evpEncode(const std::string& data) {
    // Three bytes give four characters, rounded up, and one more is needed for the terminating NUL
    // that EVP_EncodeBlock writes. Four bytes: 4 * ((4 + 2) / 3) + 1 = 9.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    // The returned count leaves out the NUL, so this cuts the text to the characters alone: 8 of
    // the 9 for four bytes.
    out.resize(static_cast<size_t>(n));
    return out;
}

// A block handed out by the library, as text.
std::string take(unsigned char* block, uint32_t length) {
    // The copy must come before the release. After the call the caller's pointer is dangling, so a
    // block may be passed here once only.
    std::string out(reinterpret_cast<const char*>(block), length);
    zep_free(block, nullptr);
    return out;
}

std::string bytesOf(size_t length) {
    std::string data(length, '\0');
    // As 131 is odd, the pattern runs through all 256 byte values before it repeats (7, 138, 13,
    // 144, ...), so longer data holds zero bytes and bytes above 0x7F as well.
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return data;
}

// Gives a view, not a copy: the pointer holds only while the string lives and is not changed.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(Base64Buffers, AgreeWithOpenSSL) {
    // The lengths cover each remainder modulo 3, hence each padding: 3 bytes need none, 1 and 4
    // need two signs, 2 and 5 need one. 1000 bytes make 334 groups, 1336 characters, expected
    // without line breaks.
    for (size_t length : {0, 1, 2, 3, 4, 5, 1000}) {
        SCOPED_TRACE(length);
        const std::string data = bytesOf(length);
        const std::string expected = evpEncode(data);

        // Neither value can be a real result, so the empty case shows that the call itself sets
        // the outputs to null and 0.
        unsigned char* text = reinterpret_cast<unsigned char*>(1);
        uint32_t textLen = 99;
        ASSERT_EQ(base64EncodeBufToBuf(&text, &textLen, length ? u(data) : nullptr, static_cast<uint32_t>(length)), 0);
        if (length == 0) {
            EXPECT_EQ(text, nullptr);
            EXPECT_EQ(textLen, 0u);
            // With null handed out there is no block to release and nothing to decode.
            continue;
        }
        const std::string encoded = take(text, textLen);
        EXPECT_EQ(encoded, expected);

        // OpenSSL decodes ours (its block form pads the result with zeros).
        std::string evpDecoded(encoded.size(), '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(evpDecoded.data()), u(encoded),
                                      static_cast<int>(encoded.size()));
        // EVP_DecodeBlock counts the padding as data: for 4 bytes it reads 8 characters and
        // returns 6, two of them zeros. Hence "at least", and the comparison of the first part
        // only.
        ASSERT_GE(n, static_cast<int>(length));
        EXPECT_EQ(evpDecoded.substr(0, length), data);

        unsigned char* bytes = nullptr;
        uint32_t bytesLen = 0;
        ASSERT_EQ(base64DecodeBufToBuf(&bytes, &bytesLen, u(expected), static_cast<uint32_t>(expected.size())), 0);
        EXPECT_EQ(take(bytes, bytesLen), data);
    }
}

TEST(Base64Buffers, DecodingSkipsLineEndsAndRefusesTheRest) {
    const std::string data = bytesOf(100);
    std::string wrapped = evpEncode(data);
    // The later position goes first. Were the blank put in at 10 before this, the line break would
    // land after 63 characters of Base64 instead of 64.
    wrapped.insert(64, "\r\n");
    wrapped.insert(10, " ");
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(base64DecodeBufToBuf(&out, &outLen, u(wrapped), static_cast<uint32_t>(wrapped.size())), 0);
    EXPECT_EQ(take(out, outLen), data);

    // In turn: a character outside the alphabet, a length that is no multiple of four, three
    // padding signs, data after the padding, and the URL variant of the alphabet.
    for (const char* bad : {"ab$d", "abc", "a===", "QQ==QQ==", "-_8="}) {
        SCOPED_TRACE(bad);
        // Set anew for each text, since a refusal must clear both outputs rather than leave what
        // was there.
        out = reinterpret_cast<unsigned char*>(1);
        outLen = 5;
        EXPECT_EQ(base64DecodeBufToBuf(&out, &outLen, reinterpret_cast<const unsigned char*>(bad),
                                       static_cast<uint32_t>(std::strlen(bad))),
                  ZEPKM_ERR_BASE64_DECODING);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outLen, 0u);
    }
    EXPECT_EQ(base64DecodeBufToBuf(nullptr, &outLen, u(wrapped), 4), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(base64EncodeBufToBuf(&out, nullptr, u(wrapped), 4), ZEPKM_ERR_NULL_PARAMETER);
    // A length of 0, or a null input whatever its length, counts as empty input and succeeds. Only
    // missing output parameters are refused as null.
    EXPECT_EQ(base64DecodeBufToBuf(&out, &outLen, u(wrapped), 0), 0);
    EXPECT_EQ(out, nullptr);
    // Made nonzero again so that the last check shows the call clearing it.
    outLen = 3;
    EXPECT_EQ(base64DecodeBufToBuf(&out, &outLen, nullptr, 4), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLen, 0u);
}

// ---- the armored writer ------------------------------------------------------------

const char* labelOf(int type) {
    // Null stands for a type written without begin and end lines. Type 6 is one of these although
    // it lies among the labelled ones.
    switch (type) {
        case 1: return "PRIVACY-ENHANCED MESSAGE";
        case 2: return "CERTIFICATE";
        case 3: return "NEW CERTIFICATE REQUEST";
        case 4: return "X509 CERTIFICATE";
        case 5: return "PKCS #7 SIGNED DATA";
        case 7: return "SECRET KEY";
        default: return nullptr;
    }
}

std::string base64Text(size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(length, 'A');
    // As 7 and 64 have no common factor, any 64 characters in a row hold the whole alphabet once
    // (A, H, O, V, ...). The writer takes encoded text as it is, so the length need not be a
    // multiple of four.
    for (size_t i = 0; i < length; ++i) text[i] = alphabet[(i * 7) % 64];
    return text;
}

TEST(ArmoredWriter, ByteForByteForEachTypeAndLength) {
    zepkmtest::TempDir dir;
    const std::string path = dir.file("out.arm");
    // Types 1 to 5 and 7 carry a label; 6, 8, 9 and -1 are accepted too, but only the broken lines
    // are expected of them. Type 0 is the one refused, in the next test.
    for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, -1}) {
        for (size_t length : {64, 65, 128}) {
            SCOPED_TRACE(std::to_string(type) + " " + std::to_string(length));
            const std::string text = base64Text(length);
            const char* label = labelOf(type);
            std::string expected;
            if (label) expected += std::string("-----BEGIN ") + label + "-----\n";
            // substr stops at the end of the text, so 65 characters give lines of 64 and 1. At 128
            // the loop ends after two full lines, with no empty third one.
            for (size_t i = 0; i < length; i += 64) expected += text.substr(i, 64) + "\n";
            if (label) expected += std::string("-----END ") + label + "-----\n";
            // Written before each call, so every combination replaces an existing file instead of
            // making a new one.
            writeFile(path, "previous, longer content that must not survive the write\n\n\n\n\n\n\n");
            ASSERT_EQ(base64WriteArmoredFile(path.c_str(), u(text), static_cast<int32_t>(length), type), 0);
            EXPECT_EQ(readFile(path), expected);
        }
    }
    // 64 characters make one line, 65 two (64 and 1), 128 two of 64.
    const std::string one = base64Text(65);
    // Here the expected file is spelled out by hand, so a mistake in labelOf or in the loop above
    // cannot hide one in the writer.
    ASSERT_EQ(base64WriteArmoredFile(path.c_str(), u(one), 65, 2), 0);
    EXPECT_EQ(readFile(path), "-----BEGIN CERTIFICATE-----\n" + one.substr(0, 64) + "\n" + one.substr(64) +
                                  "\n-----END CERTIFICATE-----\n");
}

TEST(ArmoredWriter, RefusalsTouchNoFile) {
    zepkmtest::TempDir dir;
    const std::string path = dir.file("none.arm");
    const std::string text = base64Text(8);
    EXPECT_EQ(base64WriteArmoredFile(path.c_str(), u(text), 8, 0), ZEPKM_ERR_BASE64_INVALID_MSGTYPE);
    // A null text, a length of 0 and a negative length all give the same code.
    EXPECT_EQ(base64WriteArmoredFile(path.c_str(), nullptr, 8, 2), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(base64WriteArmoredFile(path.c_str(), u(text), 0, 2), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(base64WriteArmoredFile(path.c_str(), u(text), -5, 2), ZEPKM_ERR_NULL_PARAMETER);
    // This must stand before the last two calls, as it speaks for the four refusals above it,
    // which all name this path.
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    // A folder as the target and a missing parent folder are both reported as a file that cannot
    // be opened for writing.
    EXPECT_EQ(base64WriteArmoredFile(dir.path().c_str(), u(text), 8, 2), ZEPKM_ERR_FILE_OPEN_TO_WRITE);
    EXPECT_EQ(base64WriteArmoredFile(dir.file("missing/x.arm").c_str(), u(text), 8, 2),
              ZEPKM_ERR_FILE_OPEN_TO_WRITE);
}

TEST(ArmoredWriter, AFailedWriteIsReportedAndLeavesTheFileWhole) {
    zepkmtest::TempDir dir;
    const std::string text = base64Text(200);
    // One ordinary type and the secret key, so that both keep the old file when a write fails.
    for (int type : {2, 7}) {
        SCOPED_TRACE(type);
        const std::string path = dir.file("kept.arm");
        writeFile(path, "the file before");
        // The 200 characters cannot fit in 100 bytes, while the old content, 15 bytes, does. The
        // write therefore fails after the target has been accepted, which gives the write code and
        // not the open code.
        zepkmtest::withFileSizeLimit(100, [&] {
            EXPECT_EQ(base64WriteArmoredFile(path.c_str(), u(text), 200, type), ZEPKM_ERR_FILE_WRITE);
        });
        EXPECT_EQ(readFile(path), "the file before");
        // The one entry is kept.arm itself.
        EXPECT_EQ(zepkmtest::snapshotFolder(dir.path()).size(), 1u) << "no temporary file left";
    }
    // A device in the name is refused, not replaced.
    EXPECT_EQ(base64WriteArmoredFile("/dev/full", u(text), 200, 2), ZEPKM_ERR_FILE_OPEN_TO_WRITE);
    struct stat st;
    // The device must still be a character device: a writer that renamed a new file over the name
    // would have left a regular file here.
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(ArmoredWriter, ASecretKeyIsNeverWrittenThroughALink) {
    zepkmtest::TempDir dir;
    const std::string text = base64Text(70);
    const std::string victim = dir.file("victim.txt");
    writeFile(victim, "someone else's file\n");
    // Set explicitly, since the mode a new file gets depends on the umask and the check below
    // needs a known value.
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    const std::string link = dir.file("key.arm");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const std::string dangling = dir.file("dangling.arm");
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
    // Links are refused for a certificate as well as for a secret key, whether or not their target
    // exists.
    for (int type : {7, 2}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(base64WriteArmoredFile(link.c_str(), u(text), 70, type), ZEPKM_ERR_FILE_OPEN_TO_WRITE);
        EXPECT_EQ(base64WriteArmoredFile(dangling.c_str(), u(text), 70, type), ZEPKM_ERR_FILE_OPEN_TO_WRITE);
    }
    EXPECT_EQ(readFile(victim), "someone else's file\n");
    struct stat st;
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "the link's target was not re-permissioned";
    // lstat looks at the link itself; stat would follow it and report on the victim, so a link
    // replaced by a file could go unnoticed.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(::access(dir.file("nowhere").c_str(), F_OK), 0) << "nothing made where the dangling link points";
    // The victim and the two links, with no temporary file beside them.
    EXPECT_EQ(zepkmtest::snapshotFolder(dir.path()).size(), 3u);
}

TEST(ArmoredWriter, SecretKeysAreReadableByTheOwnerOnly) {
    zepkmtest::TempDir dir;
    // The umask belongs to the whole process. It is fixed here because the certificate's expected
    // mode depends on it: 0666 without 022 is 0644. The secret keys must come out as 0600
    // regardless.
    const mode_t previous = ::umask(022);
    const std::string text = base64Text(70);
    const std::string fresh = dir.file("fresh.key");
    ASSERT_EQ(base64WriteArmoredFile(fresh.c_str(), u(text), 70, 7), 0);
    const std::string existing = dir.file("existing.key");
    writeFile(existing, "old");
    // Readable by everyone beforehand, so the check for 0600 shows that an overwritten file does
    // not keep its wider mode.
    ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
    ASSERT_EQ(base64WriteArmoredFile(existing.c_str(), u(text), 70, 7), 0);
    const std::string certificate = dir.file("cert.arm");
    ASSERT_EQ(base64WriteArmoredFile(certificate.c_str(), u(text), 70, 2), 0);
    ::umask(previous);
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(existing), readFile(fresh));
    ASSERT_EQ(::stat(certificate.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ArmoredWriter, WithoutAPathToStandardOutput) {
    zepkmtest::TempDir dir;
    const std::string path = dir.file("stdout.txt");
    // Text still buffered from earlier output would otherwise be flushed into the file after the
    // switch and spoil the comparison.
    std::fflush(stdout);
    // Keeps the real standard output, since dup2 below closes descriptor 1 before it reuses it.
    const int saved = ::dup(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 1);
    ::close(fd);
    const std::string text = base64Text(10);
    const int rc = base64WriteArmoredFile(nullptr, u(text), 10, 3);
    // Writing after the call shows that the writer left stdout open. The flush has to happen
    // before descriptor 1 is switched back, or "after" would go to the real output.
    const bool stillOpen = std::fputs("after\n", stdout) >= 0 && std::fflush(stdout) == 0;
    ::dup2(saved, 1);
    ::close(saved);
    // The results are checked only now, so that a failure message goes to the real output and not
    // into the file.
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(readFile(path), "-----BEGIN NEW CERTIFICATE REQUEST-----\n" + text +
                                  "\n-----END NEW CERTIFICATE REQUEST-----\nafter\n");
}

// ---- dearmoring ----------------------------------------------------------------------

// PEM files made by the openssl command, with their DER.
class OpenSSLFiles : public ::testing::Test {
protected:
    // Runs once for the whole suite and needs the openssl command on the path. The tests share the
    // folder; the names they write differ from those made here, so they do not depend on their
    // order.
    static void SetUpTestSuite() {
        s_dir = new zepkmtest::TempDir;
        const std::string d = s_dir->path();
        // The commands are joined with &&, so the first that fails stops the rest and gives a
        // nonzero status. cert-text.pem has the readable form of the certificate before its begin
        // line.
        const std::string script =
            "cd " + d +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=armor -days 2"
            " -keyout key.pem -out cert.pem 2>/dev/null"
            " && openssl x509 -in cert.pem -text -out cert-text.pem"
            " && openssl x509 -in cert.pem -outform DER -out cert.der"
            " && openssl req -new -key key.pem -subj /CN=request -out req.pem"
            " && openssl req -in req.pem -outform DER -out req.der"
            " && openssl crl2pkcs7 -nocrl -certfile cert.pem -out p7.pem"
            " && openssl pkcs7 -in p7.pem -outform DER -out p7.der";
        ASSERT_EQ(zepkmtest::run(script), 0);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string file(const std::string& name) { return s_dir->file(name); }

    // The decoded contents of an armored file, or the code.
    static int dearmor(const std::string& path, std::string& out) {
        unsigned char* bytes = nullptr;
        uint32_t length = 0;
        const int rc = base64DearmorPemFile(&bytes, &length, path.c_str());
        // Only success hands out a block to release; on a failure the caller's string stays as it
        // was.
        if (rc == 0) out = take(bytes, length);
        return rc;
    }

    static zepkmtest::TempDir* s_dir;
};

zepkmtest::TempDir* OpenSSLFiles::s_dir = nullptr;

std::string withCRLF(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Expects text with plain LF ends; a CR already present would be doubled.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// RFC 1421 header lines and a blank line after the begin line.
std::string withHeaders(const std::string& pem) {
    // The headers go in after the first line, whatever it is. They land inside the armor when the
    // begin line comes first; in cert-text.pem they join the readable text before it.
    const size_t eol = pem.find('\n');
    return pem.substr(0, eol + 1) + "Proc-Type: 4,MIC-ONLY\nContent-Domain: RFC822\n\n" + pem.substr(eol + 1);
}

TEST_F(OpenSSLFiles, DearmoredAsTheirDER) {
    struct Case {
        const char* pem;
        const char* der;
    } cases[] = {
        {"cert.pem", "cert.der"}, {"cert-text.pem", "cert.der"}, {"req.pem", "req.der"}, {"p7.pem", "p7.der"}};
    // Each of the four files is read in four forms, and every form must give the same DER, byte
    // for byte.
    for (const Case& c : cases) {
        const std::string pem = readFile(file(c.pem));
        const std::string der = readFile(file(c.der));
        ASSERT_FALSE(der.empty());
        const struct {
            const char* form;
            std::string text;
        } forms[] = {{"LF", pem}, {"CRLF", withCRLF(pem)}, {"headers", withHeaders(pem)},
                     {"headers CRLF", withCRLF(withHeaders(pem))}};
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(c.pem) + " " + form.form);
            const std::string path = file("form.pem");
            writeFile(path, form.text);
            std::string out;
            ASSERT_EQ(dearmor(path, out), 0);
            EXPECT_EQ(out, der);
            // The export reads them the same way.
            unsigned char* bytes = nullptr;
            uint32_t length = 0;
            // The export takes the path first and the outputs after it, the reverse of
            // base64DearmorPemFile.
            ASSERT_EQ(ZEPKM_Base64DecodeFileToBuf(path.c_str(), &bytes, &length), 0);
            EXPECT_EQ(take(bytes, length), der);
        }
    }
}

TEST_F(OpenSSLFiles, WrittenArmorReadsBack) {
    const std::string der = readFile(file("cert.der"));
    unsigned char* text = nullptr;
    uint32_t textLen = 0;
    // The encoded text has no line breaks; the writer below adds them together with the
    // certificate label.
    ASSERT_EQ(ZEPKM_Base64EncodeBufToBuf(u(der), static_cast<uint32_t>(der.size()), &text, &textLen), 0);
    const std::string path = file("written.pem");
    ASSERT_EQ(ZEPKM_Base64WriteEncodedBuf(text, textLen, path.c_str(), ZEPKM_ARMOR_CERTIFICATE), 0);
    zep_free(text, nullptr);
    // OpenSSL reads the file as the same certificate.
    const std::string back = file("written.der");
    ASSERT_EQ(zepkmtest::run("openssl x509 -in " + path + " -outform DER -out " + back), 0);
    EXPECT_EQ(readFile(back), der);
    std::string out;
    ASSERT_EQ(dearmor(path, out), 0);
    EXPECT_EQ(out, der);
}

TEST_F(OpenSSLFiles, IncompleteOrForeignFiles) {
    const std::string pem = readFile(file("cert.pem"));
    const std::string path = file("bad.pem");
    struct Case {
        const char* what;
        std::string content;
        int code;
    } cases[] = {
        {"garbage", "this is not armor at all\n\x01\x02\x03", ZEPKM_ERR_BASE64_INVALID_DATA},
        {"empty file", "", ZEPKM_ERR_BASE64_INVALID_DATA},
        {"no end line", pem.substr(0, pem.find("-----END")), ZEPKM_ERR_BASE64_INVALID_DATA},
        {"another end line", pem.substr(0, pem.find("-----END")) + "-----END PKCS7-----\n",
         ZEPKM_ERR_BASE64_INVALID_DATA},
        {"not Base64", "-----BEGIN CERTIFICATE-----\nnot*base64\n-----END CERTIFICATE-----\n",
         ZEPKM_ERR_BASE64_DECODING},
        {"no body", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", ZEPKM_ERR_BASE64_DECODING},
    };
    // The codes tell two stages apart: without a complete pair of matching begin and end lines the
    // data is invalid; once the pair is found, a body that is not Base64, or is empty, is a
    // decoding error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.content);
        std::string out;
        EXPECT_EQ(dearmor(path, out), c.code);
    }
    writeFile(path, "garbage");
    unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
    uint32_t length = 7;
    EXPECT_EQ(ZEPKM_Base64DecodeFileToBuf(path.c_str(), &bytes, &length), ZEPKM_ERR_BASE64_INVALID_DATA);
    // When the export fails on a file it leaves both outputs alone, unlike base64DecodeBufToBuf,
    // which clears them. A caller cannot tell a failure from a null pointer here and has to look
    // at the code.
    EXPECT_EQ(bytes, reinterpret_cast<unsigned char*>(1));
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(ZEPKM_Base64DecodeFileToBuf(file("missing.pem").c_str(), &bytes, &length),
              ZEPKM_ERR_FILE_OPEN_NOT_EXIST);
    EXPECT_EQ(ZEPKM_Base64DecodeFileToBuf(nullptr, &bytes, &length), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(base64DearmorPemFile(&bytes, nullptr, path.c_str()), ZEPKM_ERR_NULL_PARAMETER);
}

TEST_F(OpenSSLFiles, AFileThatCannotBeReadIsNotAbsent) {
    // A socket has a status but nothing to open, whoever asks (root too).
    const std::string path = file("socket.pem");
    // bind makes the entry in the folder, and closing the descriptor does not remove it, so the
    // path stays behind as a socket nobody listens on.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below takes the terminating NUL as well.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0);
    ::close(s);
    // Makes sure the entry exists, so that the codes below speak of a file that cannot be opened
    // rather than of a missing one.
    ASSERT_EQ(ZEPKM_IsFilePresent(path.c_str()), 1);
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(base64DearmorPemFile(&bytes, &length, path.c_str()), ZEPKM_ERR_FILE_OPEN_TO_READ);
    EXPECT_EQ(base64DecodePemFile(&bytes, &length, path.c_str()), ZEPKM_ERR_FILE_OPEN_TO_READ);
}

// ---- privacy-enhanced messages -------------------------------------------------------

std::string micOnly(const std::string& certificateText, const char* headers, const char* micInfo) {
    std::string m = "Some mail text before the message\n-----BEGIN PRIVACY-ENHANCED MESSAGE-----\n";
    m += headers;
    m += certificateText;
    if (micInfo) m += std::string(micInfo) + "QUJD\n\nbWVzc2FnZSBib2R5\n";
    m += "-----END PRIVACY-ENHANCED MESSAGE-----\n";
    return m;
}

std::string lines(const std::string& base64) {
    std::string out;
    // Breaks the text as the armored writer does, with a line end after the last line too; empty
    // text gives no line at all.
    for (size_t i = 0; i < base64.size(); i += 64) out += base64.substr(i, 64) + "\n";
    return out;
}

TEST_F(OpenSSLFiles, PrivacyEnhancedMessages) {
    const std::string der = readFile(file("cert.der"));
    const std::string text = lines(evpEncode(der));
    const char* standard = "Proc-Type: 4,MIC-ONLY\nContent-Domain: RFC822\nOriginator-Certificate:\n";
    // Differs from the standard headers only in case and in blanks, which the reader is expected
    // to ignore.
    const char* loose = "proc-type:4, mic-only\n  content-domain :  rfc822\nORIGINATOR-CERTIFICATE:\n";
    std::string withGap = text;
    // Two lines take 2 * 65 = 130 characters with their ends, so the extra one makes an empty line
    // there. The certificate is taken to end at it: 128 characters decode to the 96 bytes expected
    // below.
    withGap.insert(128 + 2, "\n");  // after the second line
    struct Case {
        const char* what;
        std::string content;
        int code;
        std::string certificate;
    } cases[] = {
        {"MD5", micOnly(text, standard, "MIC-Info: RSA-MD5,RSA,\n"), 0, der},
        {"MD2", micOnly(text, standard, "MIC-Info: RSA-MD2,RSA,\n"), 0, der},
        {"CRLF", withCRLF(micOnly(text, standard, "MIC-Info: RSA-MD5,RSA,\n")), 0, der},
        {"loose headers", micOnly(text, loose, "mic-info: rsa-md5, rsa,\n"), 0, der},
        {"no MIC-Info", micOnly(text, standard, nullptr), ZEPKM_ERR_BASE64_INVALID_DATA, ""},
        {"a header missing", micOnly(text, "Proc-Type: 4,MIC-ONLY\nOriginator-Certificate:\n", "MIC-Info: RSA-MD5,RSA,\n"),
         ZEPKM_ERR_BASE64_INVALID_DATA, ""},
        {"another kind", micOnly(text, "Proc-Type: 4,ENCRYPTED\nContent-Domain: RFC822\nOriginator-Certificate:\n",
                                 "MIC-Info: RSA-MD5,RSA,\n"),
         ZEPKM_ERR_BASE64_INVALID_DATA, ""},
        {"empty line in the certificate", micOnly(withGap, standard, "MIC-Info: RSA-MD5,RSA,\n"), 0, der.substr(0, 96)},
        {"a plain certificate file", readFile(file("cert.pem")), ZEPKM_ERR_BASE64_INVALID_DATA, ""},
    };
    const std::string path = file("message.pem");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.content);
        unsigned char* bytes = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(base64DecodePemFile(&bytes, &length, path.c_str()), c.code);
        // A refused message hands out no block, so there is nothing to take or compare.
        if (c.code == 0) {
            EXPECT_EQ(take(bytes, length), c.certificate);
        }
    }
}

TEST_F(OpenSSLFiles, TheExportFallsBackToTheMessageReader) {
    // A message the dearmoring cannot read (it has no end line): the export
    // finds its certificate with the message reader.
    const std::string der = readFile(file("cert.der"));
    std::string message =
        micOnly(lines(evpEncode(der)), "Proc-Type: 4,MIC-ONLY\nContent-Domain: RFC822\nOriginator-Certificate:\n",
                "MIC-Info: RSA-MD5,RSA,\n");
    // Cuts the message just before its end line; the certificate, the MIC and the body all stay.
    message.resize(message.find("-----END"));
    const std::string path = file("cut.pem");
    writeFile(path, message);
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    // Shows first that the dearmoring alone fails on this file, so the success of the export below
    // can only come from its second reader.
    EXPECT_EQ(base64DearmorPemFile(&bytes, &length, path.c_str()), ZEPKM_ERR_BASE64_INVALID_DATA);
    ASSERT_EQ(ZEPKM_Base64DecodeFileToBuf(path.c_str(), &bytes, &length), 0);
    EXPECT_EQ(take(bytes, length), der);
}

// Case and blanks do not count, nor does text after the marker. A line that stops early matches as
// well, even an empty one, so a result of 0 does not prove that the line holds the whole marker.
// Blanks after the colon, however, make a short line differ.
TEST(PemHeader, Equals) {
    struct Case {
        const char* line;
        const char* marker;
        bool match;
    } cases[] = {
        {"Proc-Type: 4,MIC-ONLY", "Proc-Type: 4,MIC-ONLY", true},
        {"proc-type:4, mic-only", "Proc-Type: 4,MIC-ONLY", true},
        {"\tPROC-TYPE : 4 , MIC-ONLY", "Proc-Type: 4,MIC-ONLY", true},
        {"Proc-Type: 4,MIC-ONLY and more", "Proc-Type: 4,MIC-ONLY", true},
        {"Proc-Type", "Proc-Type: 4,MIC-ONLY", true},
        {"", "Proc-Type: 4,MIC-ONLY", true},
        {"Proc-Type: 4,ENCRYPTED", "Proc-Type: 4,MIC-ONLY", false},
        {"Content-Domain: RFC822", "Proc-Type: 4,MIC-ONLY", false},
        {"Proc-Type:   ", "Proc-Type: 4,MIC-ONLY", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(pemHeaderEquals(c.line, c.marker, std::strlen(c.marker)) == 0, c.match);
    }
    // The result is ordered like that of strcmp: negative when the line sorts before the marker.
    // The length 12 just reaches the digit, the only place where the two differ.
    EXPECT_LT(pemHeaderEquals("Proc-Type: 3", "Proc-Type: 4", 12), 0);
    EXPECT_GT(pemHeaderEquals("Proc-Type: 5", "Proc-Type: 4", 12), 0);
}

TEST(Base64Files, EncodeAWholeFile) {
    zepkmtest::TempDir dir;
    const std::string path = dir.file("data.bin");
    // 10000 bytes make 3334 groups, 13336 characters with two padding signs, expected as one
    // unbroken line.
    const std::string data = bytesOf(10000);
    writeFile(path, data);
    unsigned char* text = nullptr;
    uint32_t textLen = 0;
    ASSERT_EQ(base64EncodeFileToBuf(&text, &textLen, path.c_str()), 0);
    EXPECT_EQ(take(text, textLen), evpEncode(data));
    writeFile(path, "");
    // An empty file is no error: the call succeeds and must replace this value with null, as
    // encoding an empty buffer does.
    text = reinterpret_cast<unsigned char*>(1);
    ASSERT_EQ(base64EncodeFileToBuf(&text, &textLen, path.c_str()), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(base64EncodeFileToBuf(&text, &textLen, dir.file("missing").c_str()), ZEPKM_ERR_FILE_OPEN_NOT_EXIST);
    EXPECT_EQ(base64EncodeFileToBuf(&text, &textLen, nullptr), ZEPKM_ERR_NULL_PARAMETER);
}

TEST(Base64Exports, PassArgumentsAndCodesThrough) {
    const std::string data = bytesOf(5);
    unsigned char* text = nullptr;
    uint32_t textLen = 0;
    ASSERT_EQ(ZEPKM_Base64EncodeBufToBuf(u(data), 5, &text, &textLen), 0);
    unsigned char* back = nullptr;
    uint32_t backLen = 0;
    ASSERT_EQ(ZEPKM_Base64DecodeBufToBuf(text, textLen, &back, &backLen), 0);
    EXPECT_EQ(take(back, backLen), data);
    // Raw bytes are refused on two counts: five is no multiple of four, and the first byte, 7, is
    // not in the alphabet.
    EXPECT_EQ(ZEPKM_Base64DecodeBufToBuf(u(data), 5, &back, &backLen), ZEPKM_ERR_BASE64_DECODING);
    EXPECT_EQ(ZEPKM_Base64EncodeBufToBuf(u(data), 5, nullptr, &backLen), ZEPKM_ERR_NULL_PARAMETER);
    zepkmtest::TempDir dir;
    EXPECT_EQ(ZEPKM_Base64WriteEncodedBuf(text, textLen, dir.file("x").c_str(), 0), ZEPKM_ERR_BASE64_INVALID_MSGTYPE);
    // A length beyond what the writer takes is refused, never cut; no file.
    for (uint32_t tooLong : {0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ZEPKM_Base64WriteEncodedBuf(text, tooLong, dir.file("x").c_str(), 2), ZEPKM_ERR_PARAMETER);
    }
    // Covers the refused type above as well, since both use the same name.
    EXPECT_NE(::access(dir.file("x").c_str(), F_OK), 0);
    // Released only here, because the calls above still pass the text to the writer.
    zep_free(text, nullptr);
}

}  // namespace
