// File, code-page, time and object utilities of the core.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "createfixtures.h"
#include "kmfileutil.h"
#include "krysupport.h"
#include "testsupport.h"
#include "zepkm.h"
#include "zepmem.h"

namespace {

using zepkmtest::readFile;
using zepkmtest::writeFile;

TEST(CodePage, ConvertsInPlaceWithinTheLength) {
    struct Case {
        std::string bytes;
    } cases[] = {{"plain text"}, {std::string("ab\0cd", 5)}, {std::string("\0xyz", 4)}, {"x"}};
    for (const Case& c : cases) {
        for (auto convert : {KMQAX_E2A, KMQAX_A2E, ZEPKM_E2A, ZEPKM_A2E}) {
            // Exactly as long as the length given: nothing is read or written past it.
            std::unique_ptr<unsigned char[]> buffer(new unsigned char[c.bytes.size()]);
            std::memcpy(buffer.get(), c.bytes.data(), c.bytes.size());
            convert(buffer.get(), static_cast<int>(c.bytes.size()));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), c.bytes.size()), c.bytes);
        }
    }
}

TEST(CodePage, NoLengthDoesNothing) {
    unsigned char byte = 'q';
    for (auto convert : {KMQAX_E2A, KMQAX_A2E, ZEPKM_E2A, ZEPKM_A2E}) {
        convert(&byte, 0);
        convert(&byte, -1);
        convert(&byte, INT_MIN);
        convert(nullptr, 5);
    }
    EXPECT_EQ(byte, 'q');
}

TEST(FileWriters, WriteBufferToFile) {
    zepkmtest::TempDir dir;
    const std::string path = dir.file("out.der");
    writeFile(path, "older and longer content");
    const std::string bytes("\x30\x03\x02\x01\x00", 5);
    ASSERT_EQ(KMQAX_WriteBufferToFile(path.c_str(), ZEPBuffer(bytes.data(), bytes.size())), 0);
    EXPECT_EQ(readFile(path), bytes);
    ASSERT_EQ(KMQAX_WriteBufferToFile(path.c_str(), ZEPBuffer()), 0);
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(KMQAX_WriteBufferToFile(dir.path().c_str(), ZEPBuffer(bytes)), ZEPKM_ERR_FILE_OPEN_TO_WRITE);
    EXPECT_EQ(KMQAX_WriteBufferToFile(nullptr, ZEPBuffer(bytes)), ZEPKM_ERR_FILE_OPEN_TO_WRITE);
    // A device is not replaced by a file.
    EXPECT_EQ(KMQAX_WriteBufferToFile("/dev/full", ZEPBuffer(bytes)), ZEPKM_ERR_FILE_OPEN_TO_WRITE);
    struct stat st;
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A write that fails (the file-size limit) leaves the old file whole.
    writeFile(path, "kept");
    zepkmtest::withFileSizeLimit(3, [&] {
        EXPECT_EQ(KMQAX_WriteBufferToFile(path.c_str(), ZEPBuffer(bytes)), ZEPKM_ERR_FILE_WRITE);
    });
    EXPECT_EQ(readFile(path), "kept");
}

TEST(FileWriters, ASensitiveBufferIsWrittenForItsOwnerOnly) {
    zepkmtest::TempDir dir;
    const mode_t previous = ::umask(022);
    ZEPBuffer secret("key material", 12);
    secret.setSensitiveData();
    const int secretRc = KMQAX_WriteBufferToFile(dir.file("secret.der").c_str(), secret);
    const int plainRc = KMQAX_WriteBufferToFile(dir.file("plain.der").c_str(), ZEPBuffer("public", 6));
    ::umask(previous);
    ASSERT_EQ(secretRc, 0);
    ASSERT_EQ(plainRc, 0);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("secret.der").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.file("plain.der").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// An object whose DER is exactly length bytes (an OCTET STRING).
void octetsOfEncodedLength(size_t length, ZEPASNOctetString& object) {
    const size_t header = length > 257 ? 4 : 3;
    std::string content(length - header, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
    ASSERT_EQ(object.set_value(content.data(), content.size()), 0);
    ASSERT_EQ(ZEPASNUtility::getDEREncoding(object).size(), length);
}

TEST(FileWriters, CertificateArmorOfAThousandBytes) {
    zepkmtest::TempDir dir;
    const std::string path = dir.file("cert.arm");
    ZEPASNOctetString object;
    octetsOfEncodedLength(1000, object);
    ASSERT_EQ(KMQAX_WriteCertToBase64ArmorFile(path.c_str(), object), 0);
    const std::string content = readFile(path);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = content.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(content.substr(start, end - start));
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines.front(), "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(lines.back(), "-----END CERTIFICATE-----");
    std::string text;
    for (size_t i = 1; i < 22; ++i) {
        EXPECT_EQ(lines[i].size(), i < 21 ? 64u : 56u) << i;
        text += lines[i];
    }
    EXPECT_EQ(text.size(), 1336u);
    EXPECT_EQ(text, ZEPKRYUtility::encodeData_BASE64(ZEPASNUtility::getDEREncoding(object)).toString());
}

TEST(FileWriters, CertificateArmorFailuresLeaveFilesAlone) {
    zepkmtest::TempDir dir;
    const std::string existing = dir.file("existing.arm");
    writeFile(existing, "the certificate written before\n");
    ZEPASNOctetString unset;  // cannot be encoded
    EXPECT_EQ(KMQAX_WriteCertToBase64ArmorFile(existing.c_str(), unset), ZEPKM_ERR_ASN);
    EXPECT_EQ(readFile(existing), "the certificate written before\n");
    const std::string fresh = dir.file("fresh.arm");
    EXPECT_EQ(KMQAX_WriteCertToBase64ArmorFile(fresh.c_str(), unset), ZEPKM_ERR_ASN);
    EXPECT_NE(::access(fresh.c_str(), F_OK), 0);

    ZEPASNOctetString object;
    octetsOfEncodedLength(300, object);
    EXPECT_EQ(KMQAX_WriteCertToBase64ArmorFile(dir.path().c_str(), object), ZEPKM_ERR_FILE_OPEN_TO_WRITE);
    EXPECT_EQ(KMQAX_WriteCertToBase64ArmorFile(dir.file("no/such/dir.arm").c_str(), object),
              ZEPKM_ERR_FILE_OPEN_TO_WRITE);
    EXPECT_EQ(KMQAX_WriteCertToBase64ArmorFile(nullptr, object), ZEPKM_ERR_FILE_OPEN_TO_WRITE);
    EXPECT_EQ(KMQAX_WriteCertToBase64ArmorFile("/dev/full", object), ZEPKM_ERR_FILE_OPEN_TO_WRITE);
    // The armored writer's own failure is the result, and the file is whole.
    zepkmtest::withFileSizeLimit(100, [&] {
        EXPECT_EQ(KMQAX_WriteCertToBase64ArmorFile(existing.c_str(), object), ZEPKM_ERR_FILE_WRITE);
    });
    EXPECT_EQ(readFile(existing), "the certificate written before\n");
}

TEST(Objects, MembershipAndCopies) {
    ZEPASNObjectContainer container;
    container.push_back(nullptr);
    for (long v : {1L, 2L, 3L}) {
        auto* i = new ZEPASNInteger;
        ASSERT_EQ(i->set_value(v), 0);
        container.push_back(i);
    }
    ZEPASNInteger two, four;
    ASSERT_EQ(two.set_value(2L), 0);
    ASSERT_EQ(four.set_value(4L), 0);
    EXPECT_EQ(KMQAX_IsMemberCert(two, container), 1);
    EXPECT_EQ(KMQAX_IsMemberKeyRec(two, container), 1);
    EXPECT_EQ(KMQAX_IsMemberCert(four, container), 0);
    EXPECT_EQ(KMQAX_IsMemberKeyRec(four, ZEPASNObjectContainer()), 0);

    ZEPASNInteger copy;
    KMQAX_CopyObject(four, copy);
    long v = 0;
    ASSERT_EQ(copy.get_value(v), 0);
    EXPECT_EQ(v, 4);
    ZEPASNInteger unset;
    ZEPASNBoolean wrongType;
    EXPECT_NE(krytest::errorOf([&] { KMQAX_CopyObject(unset, copy); }), 0);
    EXPECT_EQ(krytest::errorOf([&] { KMQAX_CopyObject(four, wrongType); }), ZEPASN_ERR_TAG_MISMATCH);
}

TEST(Objects, AppendString) {
    char* text = nullptr;
    KMQAX_AppendString(&text, "first");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "first");
    KMQAX_AppendString(&text, "second");
    KMQAX_AppendString(&text, "");
    EXPECT_STREQ(text, "first\nsecond\n");
    KMQAX_AppendString(&text, nullptr);
    KMQAX_AppendString(nullptr, "ignored");
    EXPECT_STREQ(text, "first\nsecond\n");
    zep_free(text, nullptr);
}

void setWindow(ZEPASNValidity& v, const ZEPVariantTime& notBefore, const ZEPVariantTime& notAfter) {
    ASSERT_EQ(v.notBefore.set_value(notBefore), 0);
    ASSERT_EQ(v.notAfter.set_value(notAfter), 0);
}

TEST(Validity, WindowInsideWindow) {
    const ZEPVariantTime jan1(2030, 1, 1, 0, 0, 0), dec31(2030, 12, 31, 23, 59, 59);
    ZEPVariantTime before = jan1, after = dec31;
    before.add_seconds(-1);
    after.add_seconds(1);
    struct Case {
        const char* what;
        ZEPVariantTime from, to;
        int within;
    } cases[] = {
        {"equal windows", jan1, dec31, 1},
        {"at the first second", jan1, jan1, 1},
        {"at the last second", dec31, dec31, 1},
        {"one second after the end", after, after, 0},
        {"starting one second early", before, dec31, 0},
        {"ending one second late", jan1, after, 0},
        {"inside", ZEPVariantTime(2030, 6, 1), ZEPVariantTime(2030, 7, 1), 1},
    };
    ZEPASNValidity outer;
    setWindow(outer, jan1, dec31);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZEPASNValidity inner;
        setWindow(inner, c.from, c.to);
        EXPECT_EQ(KMQAX_Within(inner, outer), c.within);
    }
}

TEST(Validity, Now) {
    const ZEPVariantTime now = ZEPVariantTime::now();
    auto at = [&](int64_t seconds) {
        ZEPVariantTime t = now;
        t.add_seconds(seconds);
        return t;
    };
    struct Case {
        int64_t from, to;
        int within;
    } cases[] = {{-3600, 3600, 1}, {-7200, -3600, 0}, {3600, 7200, 0}, {-3600, -2, 0}};
    for (const Case& c : cases) {
        ZEPASNValidity v;
        setWindow(v, at(c.from), at(c.to));
        EXPECT_EQ(KMQAX_Within(v), c.within) << c.from << " " << c.to;
    }
}

TEST(FileNames, ExtensionBaseAndFullPath) {
    ZEPString out;
    struct Case {
        const char* path;
        const char* extension;
        const char* base;
    } cases[] = {
        {"keys/store.kdb", ".kdb", "store.kdb"},
        {"dir.d/noext", "", "noext"},
        {"/a/b/c.tar.gz", ".gz", "c.tar.gz"},
        {".hidden", "", ".hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(KMQAX_GetExtensionName(out, c.path), 0);
        EXPECT_EQ(out, c.extension);
        ASSERT_EQ(KMQAX_GetBaseName(out, c.path), 0);
        EXPECT_EQ(out, c.base);
    }
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(KMQAX_GetFullPathName(out, "store.kdb"), 0);
    EXPECT_EQ(out, std::string(cwd) + "/store.kdb");
    ASSERT_EQ(KMQAX_GetFullPathName(out, "/abs/store.kdb"), 0);
    EXPECT_EQ(out, "/abs/store.kdb");
    out = "kept";
    EXPECT_EQ(KMQAX_GetFullPathName(out, ""), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(out, "kept");
}

}  // namespace
