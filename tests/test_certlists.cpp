// Certificate lists (ZEPKM_AppendCertItem) and the PKCS #7 messages made of
// them (ZEPKM_BuildPKCS7Data): nodes in append order, the message's fields
// as OpenSSL reads them, openssl and certtool listing its certificates, and
// nodes that are no certificate.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "cafixtures.h"
#include "kmitems.h"
#include "krysupport.h"
#include "testsupport.h"
#include "zepkm.h"

using zepkmtest::TempDir;

namespace {

// A certificate item holding only a copy of the DER, as a caller builds one.
ZEPKM_CertItem* itemOf(const std::string& der) {
    auto* item = static_cast<ZEPKM_CertItem*>(ZEPKM_Calloc(1, sizeof(ZEPKM_CertItem)));
    item->derCert = static_cast<unsigned char*>(ZEPKM_Malloc(der.size()));
    std::memcpy(item->derCert, der.data(), der.size());
    item->derCertLen = static_cast<uint32_t>(der.size());
    return item;
}

class CertLists : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(ZEPKM_Init(), 0);
        const zepkmtest::TestCA ca = zepkmtest::makeCA(krytest::ecP256(), "List CA");
        s_ders = new std::vector<std::string>{ca.certificate.toString()};
        for (long serial : {2, 3})
            s_ders->push_back(zepkmtest::issueCertificate(ca, krytest::rsa2048().getPublicKey(),
                                                          "Member " + std::to_string(serial), serial)
                                  .toString());
    }
    static void TearDownTestSuite() { delete s_ders; }

    // A list of the first n certificates, in order.
    static ZEPKM_CertItemList* listOf(size_t n) {
        ZEPKM_CertItemList* list = nullptr;
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(ZEPKM_AppendCertItem(&list, itemOf((*s_ders)[i])), 0);
        return list;
    }
    static std::vector<std::string>* s_ders;
};
std::vector<std::string>* CertLists::s_ders = nullptr;

std::string build(const ZEPKM_CertItemList* list, int* rc) {
    unsigned char* out = reinterpret_cast<unsigned char*>(&rc);  // must be cleared
    uint32_t length = 0;
    *rc = ZEPKM_BuildPKCS7Data(list, &out, &length);
    if (*rc != 0) {
        EXPECT_EQ(out, nullptr);
        return "";
    }
    std::string der(reinterpret_cast<char*>(out), length);
    ZEPKM_Free(out);
    return der;
}

}  // namespace

// Appending links at the end; a failure leaves the list as it was.
TEST_F(CertLists, AppendKeepsTheOrder) {
    ZEPKM_CertItemList* list = listOf(3);
    size_t n = 0;
    for (const ZEPKM_CertItemList* node = list; node; node = node->next, ++n)
        EXPECT_EQ(std::string(reinterpret_cast<char*>(node->item->derCert), node->item->derCertLen), (*s_ders)[n]);
    EXPECT_EQ(n, 3u);

    ZEPKM_CertItem* spare = itemOf((*s_ders)[0]);
    EXPECT_EQ(ZEPKM_AppendCertItem(nullptr, spare), 66);
    EXPECT_EQ(ZEPKM_AppendCertItem(&list, nullptr), 66);
    kmitems_test_fail_alloc = [](size_t) { return true; };
    EXPECT_EQ(ZEPKM_AppendCertItem(&list, spare), 79);
    kmitems_test_fail_alloc = nullptr;
    n = 0;
    for (const ZEPKM_CertItemList* node = list; node; node = node->next) ++n;
    EXPECT_EQ(n, 3u);
    ZEPKM_FreeCertItem(spare);
    ZEPKM_FreeCertItemList(list);
}

// One node: a signedData ContentInfo of version 1 whose inner content type
// is signedData too, without digest algorithms, lists or signers, holding
// the certificate.
TEST_F(CertLists, OneCertificateMessage) {
    ZEPKM_CertItemList* list = listOf(1);
    int rc = -1;
    const std::string der = build(list, &rc);
    ZEPKM_FreeCertItemList(list);
    ASSERT_EQ(rc, 0);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(p7, nullptr);
    ASSERT_TRUE(PKCS7_type_is_signed(p7));
    const PKCS7_SIGNED* sd = p7->d.sign;
    EXPECT_EQ(ASN1_INTEGER_get(sd->version), 1);
    EXPECT_EQ(sk_X509_ALGOR_num(sd->md_algs), 0);
    EXPECT_EQ(sk_PKCS7_SIGNER_INFO_num(sd->signer_info), 0);
    EXPECT_EQ(sd->crl, nullptr);  // no crls field
    EXPECT_EQ(OBJ_obj2nid(sd->contents->type), NID_pkcs7_signed);
    ASSERT_EQ(sk_X509_num(sd->cert), 1);
    EXPECT_EQ(X509_cmp_current_time(X509_get0_notAfter(sk_X509_value(sd->cert, 0))), 1);
    PKCS7_free(p7);
}

// Three nodes: openssl and certtool list the three certificates.
TEST_F(CertLists, ThreeCertificatesListedByOpenSSLAndCerttool) {
    ZEPKM_CertItemList* list = listOf(3);
    int rc = -1;
    const std::string der = build(list, &rc);
    ZEPKM_FreeCertItemList(list);
    ASSERT_EQ(rc, 0);
    TempDir dir;
    const std::string file = dir.file("bag.p7");
    zepkmtest::writeFile(file, der);
    int status = -1;
    const std::string listed =
        zepkmtest::capture("openssl pkcs7 -inform DER -in '" + file + "' -print_certs -noout 2>&1", &status);
    EXPECT_EQ(status, 0) << listed;
    for (const char* subject : {"CN = List CA", "CN = Member 2", "CN = Member 3"})
        EXPECT_NE(listed.find(std::string("subject=O = Revocation Tests, ") + subject), std::string::npos) << listed;
    const std::string info = zepkmtest::capture("certtool --p7-info --inder --infile '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    size_t count = 0;
    for (size_t at = 0; (at = info.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 3u) << info;
}

// A node that is no certificate, a node without an item, null arguments.
TEST_F(CertLists, BadNodes) {
    ZEPKM_CertItemList* list = listOf(2);
    ZEPKM_CertItem* notACertificate = itemOf(std::string("\x30\x03\x02\x01\x05", 5));
    ASSERT_EQ(ZEPKM_AppendCertItem(&list, notACertificate), 0);
    int rc = -1;
    build(list, &rc);
    EXPECT_EQ(rc, ZEPKM_ERR_ASN);
    ZEPKM_FreeCertItemList(list);

    ZEPKM_CertItemList second{nullptr, nullptr};
    ZEPKM_CertItemList first{itemOf((*s_ders)[0]), &second};
    build(&first, &rc);
    EXPECT_EQ(rc, ZEPKM_ERR_NULL_PARAMETER);
    ZEPKM_FreeCertItem(first.item);

    unsigned char* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(ZEPKM_BuildPKCS7Data(nullptr, &out, &length), 66);
    EXPECT_EQ(ZEPKM_BuildPKCS7Data(&first, nullptr, &length), 66);
    EXPECT_EQ(ZEPKM_BuildPKCS7Data(&first, &out, nullptr), 66);
}
