// The built-in trusted CA tables against the manifest of the certificates
// they were generated from: every row's label, form, subject, key, end of
// validity and SHA-256 fingerprint, in the manifest's order.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"
#include "zepkmtrustca.h"

namespace {

// The text fields keep the manifest's spelling, and checkRow compares them as strings, so the
// helpers below must produce exactly the same format. The row number only serves failure messages.
struct ManifestRow {
    int set = 0;
    int row = 0;
    std::string label, form, subject, key, notAfter, sha256;
};

// Looks in the form and fingerprint columns without regard to case. The bar between them keeps a
// match from running across both, and the cast to unsigned char is needed because tolower is
// undefined for negative values.
bool markedNotFound(const ManifestRow& r) {
    std::string marks = r.form + "|" + r.sha256;
    for (char& c : marks) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return marks.find("not found") != std::string::npos;
}

std::vector<ManifestRow> readManifest() {
    const std::string path = std::string(ZEPKM_TEST_SOURCE_DIR) + "/zepkmlib/data/trust-cas/MANIFEST.tsv";
    std::istringstream lines(zepkmtest::readFile(path));
    std::vector<ManifestRow> rows;
    std::string line;
    std::getline(lines, line);
    // Only the start of the header is compared, so further columns may follow the eight known
    // ones.
    EXPECT_EQ(line.rfind("set\trow\tlabel\tform\tsubject\tkey\tnotAfter\tsha256", 0), 0u) << path;
    while (std::getline(lines, line)) {
        // With CRLF line ends the carriage return would otherwise stay on the last field, the
        // fingerprint in an eight-column line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        // getline yields no field after a final tab, so a line with an empty last column has 7
        // fields and is reported here.
        if (f.size() < 8) {
            ADD_FAILURE() << "short manifest line: " << line;
            continue;
        }
        // The values fill ManifestRow in declaration order, so members and columns must stay in
        // step. stoi throws if a number column holds no number.
        rows.push_back({std::stoi(f[0]), std::stoi(f[1]), f[2], f[3], f[4], f[5], f[6], f[7]});
    }
    return rows;
}

// EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off afterwards: "TQ=="
// gives n = 3, padding 2 and a single byte. Malformed text gives an empty vector.
std::vector<unsigned char> decodeBase64(const std::string& text) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

std::string encodeBase64(const std::vector<unsigned char>& bytes) {
    // Four characters for every started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. Four bytes need 4 * 2 + 1 = 9, and the resize below drops the NUL to
    // leave 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string rfc2253Subject(X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio.get(), &mem);
    // The memory belongs to the BIO and goes away with it, so the text is copied out before
    // returning.
    return std::string(mem->data, mem->length);
}

std::string keyText(X509* cert) {
    // A borrowed pointer that lives as long as the certificate and must not be freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key) return "?";
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return "RSA " + std::to_string(EVP_PKEY_get_bits(key));
    case EVP_PKEY_EC: {
        char group[64] = {0};
        size_t length = 0;
        if (!EVP_PKEY_get_group_name(key, group, sizeof group, &length)) return "EC ?";
        // Translates the group name where a NIST name exists, so prime256v1 becomes "EC P-256";
        // other curves keep their own name.
        const char* nist = EC_curve_nid2nist(OBJ_sn2nid(group));
        return std::string("EC ") + (nist ? nist : group);
    }
    default:
        return OBJ_nid2sn(EVP_PKEY_get_base_id(key));
    }
}

std::string notAfterText(X509* cert) {
    struct tm t;
    std::memset(&t, 0, sizeof t);
    if (!ASN1_TIME_to_tm(X509_get0_notAfter(cert), &t)) return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

std::string sha256Hex(const std::vector<unsigned char>& der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0x3f becomes "3f". The digits are lowercase,
        // and the manifest's fingerprints must be too.
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// A failed ASSERT leaves only this function, so the calling loop still goes on to the next row.
void checkRow(const DefaultTrustCAEntry& entry, const ManifestRow& m) {
    ASSERT_NE(entry.label, nullptr);
    EXPECT_EQ(std::string(entry.label), m.label);

    std::vector<unsigned char> der;
    if (m.form == "DER") {
        ASSERT_NE(entry.der, nullptr);
        // A row carries its certificate in one form only; the other form's pointer must be null.
        EXPECT_EQ(entry.base64, nullptr);
        ASSERT_GT(entry.derLen, 0u);
        der.assign(entry.der, entry.der + entry.derLen);
    } else {
        ASSERT_EQ(m.form, "Base64");
        EXPECT_EQ(entry.der, nullptr);
        EXPECT_EQ(entry.derLen, 0u);
        ASSERT_NE(entry.base64, nullptr);
        const std::string text = entry.base64;
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos)
            << "one line, no armor";
        der = decodeBase64(text);
        // Encoding again catches text that decodes but is not canonical: "TR==" gives the same
        // byte as "TQ==" and would come back as "TQ==".
        EXPECT_EQ(encodeBase64(der), text) << "standard Base64 with padding";
    }

    // The bytes are exactly one certificate.
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                    X509_free);
    ASSERT_NE(cert, nullptr) << "not a certificate";
    EXPECT_EQ(static_cast<size_t>(p - der.data()), der.size()) << "bytes after the certificate";

    EXPECT_EQ(rfc2253Subject(cert.get()), m.subject);
    EXPECT_EQ(keyText(cert.get()), m.key);
    EXPECT_EQ(notAfterText(cert.get()), m.notAfter);
    EXPECT_EQ(sha256Hex(der), m.sha256);
}

TEST(TrustCATables, EveryRowMatchesTheManifestInOrder) {
    const std::vector<ManifestRow> manifest = readManifest();
    ASSERT_FALSE(manifest.empty());
    const DefaultTrustCAEntry* tables[] = {defaultTrustCAs1, defaultTrustCAs2};
    for (int set = 1; set <= 2; ++set) {
        // Points into manifest, which must not be changed while these pointers are in use. Rows
        // marked as not found are left out, as the table has no entry for them.
        std::vector<const ManifestRow*> expected;
        for (const ManifestRow& m : manifest)
            if (m.set == set && !markedNotFound(m)) expected.push_back(&m);

        const DefaultTrustCAEntry* table = tables[set - 1];
        // The tables carry no length; they end at the first row with neither form set.
        size_t rows = 0;
        while (table[rows].der || table[rows].base64) ++rows;
        EXPECT_EQ(rows, expected.size()) << "set " << set;
        EXPECT_EQ(table[rows].derLen, 0u);
        EXPECT_EQ(table[rows].label, nullptr) << "the end row is all empty";

        // Bounded by both lengths, because a count mismatch above does not stop the test.
        for (size_t i = 0; i < rows && i < expected.size(); ++i) {
            // Shows the manifest's own row number, which can differ from i where rows were left
            // out.
            SCOPED_TRACE("set " + std::to_string(set) + " row " + std::to_string(expected[i]->row) + " (" +
                         expected[i]->label + ")");
            checkRow(table[i], *expected[i]);
        }
    }
}

}  // namespace
