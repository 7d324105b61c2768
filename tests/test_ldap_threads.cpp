// ctest-labels: concurrency
// A directory used by several threads at once: validations through one
// validator with the directory inserted (each call's validators open
// connections of their own), and one directory manager whose queries its
// callers share.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kmregistry.h"
#include "slapdfixture.h"
#include "storefixtures.h"
#include "valfixtures.h"
#include "zepasnrfc2253.h"
#include "zepdir.h"
#include "zepkm.h"

namespace {

using zepkmtest::makeCert;
using zepkmtest::makeCrl;
using zepkmtest::PkiKey;
using zepkmtest::SlapdFixture;
using zepkmtest::TestLabel;

constexpr const char* kRoot = "CN=Thread Root,DC=zep,DC=test";
constexpr const char* kInter = "CN=Thread Inter,DC=zep,DC=test";

struct Pki {
    PkiKey rootKey, interKey, leafKey;
    std::string root = makeCert({kRoot, "", true}, rootKey, rootKey);
    std::string inter = makeCert({kInter, kRoot, true, -1, -86400, 86400 * 365, 2}, interKey, rootKey);
    std::string leaf = makeCert({"CN=Good,DC=zep,DC=test", kInter, false, -1, -86400, 86400 * 30, 10}, leafKey,
                                interKey);
    std::string revoked = makeCert({"CN=Revoked,DC=zep,DC=test", kInter, false, -1, -86400, 86400 * 30, 11},
                                   leafKey, interKey);
    std::string interCrl = makeCrl(kInter, interKey, {11});
};

struct CertList {
    explicit CertList(std::vector<std::string> certificates)
        : ders(std::move(certificates)), items(ders.size()), nodes(ders.size()) {
        for (size_t i = 0; i < ders.size(); ++i) {
            items[i].derCert = reinterpret_cast<unsigned char*>(const_cast<char*>(ders[i].data()));
            items[i].derCertLen = static_cast<uint32_t>(ders[i].size());
            nodes[i].item = &items[i];
            nodes[i].next = i + 1 < ders.size() ? &nodes[i + 1] : nullptr;
        }
    }
    std::vector<std::string> ders;
    std::vector<ZEPKM_CertItem> items;
    std::vector<ZEPKM_CertItemList> nodes;
};

TEST(DirectoryThreads, ValidationsAndSharedQueriesAtOnce) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    Pki p;
    SlapdFixture::Options options;
    options.ldif = SlapdFixture::caEntry("cn=Thread Root,dc=zep,dc=test", {p.root}, {}, {}) +
                   SlapdFixture::caEntry("cn=Thread Inter,dc=zep,dc=test", {p.inter}, {p.interCrl}, {});
    std::unique_ptr<SlapdFixture> slapd;
    try {
        slapd = std::make_unique<SlapdFixture>(options);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }

    ZEPKM_DB_HANDLE handle = 0;
    ASSERT_EQ(ZEPKM_CreateNewKeyDbData("thread-password", 0, &handle), 0);
    {
        DB_List::Item entry = DBList_get(handle);
        ZEPCertItem root(ZEPBuffer(p.root.data(), p.root.size()), TestLabel("root"));
        root.setTrusted(true);
        ASSERT_NE(entry->getDataStore()->insertItem(root), 0);
        entry->dropValManager();
    }
    ZEPKM_CERTVAL_HANDLE validator = nullptr;
    ASSERT_EQ(ZEPKM_CreateCertChainValidator(handle, 3, &validator), 0);
    ZEPKM_LDAPConnInfoHandle conn = nullptr;
    int status = 1;
    ASSERT_EQ(ZEPKM_CreateLDAPConnInfo("127.0.0.1", slapd->port(), SlapdFixture::kReaderDN,
                                       SlapdFixture::kReaderPassword, 3, &conn, &status),
              0);
    ASSERT_EQ(ZEPKM_InsertLDAPConnInfo(validator, conn), 0);
    ZEPKM_FreeLDAPConnInfo(&conn);

    const ZEPDIRConnectInfo::LDAP info("127.0.0.1", slapd->port(), 0, 0, false, "", ZEPASNCBuffer(), "", nullptr,
                                       ZEPDIRConnectInfo::VERSION_3, ZEPDIRConnectInfo::ERROR_LEVEL_DEFAULT);
    std::unique_ptr<ZEPDIRManager> shared = ZEPDIRManager::connectDIR(info);
    ZEPASNx500Name interName(0);
    ZEPASNUtility::setRFC2253Name(interName, kInter, ZEPASN_STRREP_UTF8);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                CertList good({p.inter, p.leaf}), bad({p.inter, p.revoked});
                unsigned char valid = 0;
                if (ZEPKM_ValidateCertChainList(validator, good.nodes.data(), &valid) != 0 || valid != 1) ++wrong;
                if (ZEPKM_ValidateCertChainList(validator, bad.nodes.data(), &valid) != ZEPKM_ERR_CERT_REVOKED)
                    ++wrong;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 8; ++i) {
                try {
                    if (shared->getCRLs(interName)->size() != 1) ++wrong;
                } catch (const ZEPException&) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    shared.reset();
    ZEPKM_FreeCertChainValidator(&validator);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

}  // namespace
