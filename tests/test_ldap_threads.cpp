// ctest-labels: concurrency
// A directory used by several threads at once: validations through one
// validator with the directory inserted (each call's validators open
// connections of their own), one directory manager whose queries its
// callers share, and directories inserted into a validator while other
// threads validate through it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kmregistry.h"
#include "slapdfixture.h"
#include "storefixtures.h"
#include "valfixtures.h"
#include "zepasnrfc2253.h"
#include "zepasnutility.h"
#include "zepdir.h"
#include "zepdirtesthooks.h"
#include "zepkm.h"

namespace {

using zepkmtest::makeCert;
using zepkmtest::makeCrl;
using zepkmtest::PkiKey;
using zepkmtest::SlapdFixture;
using zepkmtest::TestLabel;

constexpr const char* kRoot = "CN=Thread Root,DC=zep,DC=test";
// The intermediate is certified under this name, its list is issued under it and the queries ask
// for it; all must agree, since a list is found by its issuer.
constexpr const char* kInter = "CN=Thread Inter,DC=zep,DC=test";

// The keys stand first because members are initialized in declaration order and every certificate
// needs them. The root signs itself and the intermediate; the intermediate signs the rest.
struct Pki {
    PkiKey rootKey, interKey, leafKey;
    std::string root = makeCert({kRoot, "", true}, rootKey, rootKey);
    std::string inter = makeCert({kInter, kRoot, true, -1, -86400, 86400 * 365, 2}, interKey, rootKey);
    std::string leaf = makeCert({"CN=Good,DC=zep,DC=test", kInter, false, -1, -86400, 86400 * 30, 10}, leafKey,
                                interKey);
    std::string revoked = makeCert({"CN=Revoked,DC=zep,DC=test", kInter, false, -1, -86400, 86400 * 30, 11},
                                   leafKey, interKey);
    // Only 11 is listed, the last value given to `revoked`; `leaf` has 10. Both hold the same key
    // and issuer, so the number decides which chain is refused.
    std::string interCrl = makeCrl(kInter, interKey, {11});
};

// The nodes point at the items and the items at the bytes in `ders`, all inside this object. It
// must outlive the call that reads the list, and a copy would still point into the first object.
struct CertList {
    // `ders` is declared first and so is filled before the others take their size from it. All
    // sizes are final before an address is taken; later growth would leave dangling pointers.
    explicit CertList(std::vector<std::string> certificates)
        : ders(std::move(certificates)), items(ders.size()), nodes(ders.size()) {
        for (size_t i = 0; i < ders.size(); ++i) {
            items[i].derCert = reinterpret_cast<unsigned char*>(const_cast<char*>(ders[i].data()));
            items[i].derCertLen = static_cast<uint32_t>(ders[i].size());
            nodes[i].item = &items[i];
            // With two certificates, i = 0 links to nodes[1] because 1 < 2, and i = 1 ends the
            // list with null.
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
    // Only the intermediate's entry carries a list, so `revoked` can be refused only if a
    // validation really reaches the server.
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
        // Nothing but the root is stored, so the intermediate has to arrive in the caller's list.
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
    // The handle goes before the first validation, so the validator must not need it later.
    ZEPKM_FreeLDAPConnInfo(&conn);

    const ZEPDIRConnectInfo::LDAP info("127.0.0.1", slapd->port(), 0, 0, false, "", ZEPASNCBuffer(), "", nullptr,
                                       ZEPDIRConnectInfo::VERSION_3, ZEPDIRConnectInfo::ERROR_LEVEL_DEFAULT);
    std::unique_ptr<ZEPDIRManager> shared = ZEPDIRManager::connectDIR(info);
    // Filled before the threads start and only read afterwards, so the four querying threads share
    // it without a lock.
    ZEPASNx500Name interName(0);
    ZEPASNUtility::setRFC2253Name(interName, kInter, ZEPASN_STRREP_UTF8);

    // Threads only count what went wrong, and the main thread judges the sum after the joins. Four
    // threads with four rounds of two validations and four with eight queries make 64 checks.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                CertList good({p.inter, p.leaf}), bad({p.inter, p.revoked});
                unsigned char valid = 0;
                if (ZEPKM_ValidateCertChainList(validator, good.nodes.data(), &valid) != 0 || valid != 1) ++wrong;
                // `valid` may still hold the answer for the good chain here, so only the return
                // code counts.
                if (ZEPKM_ValidateCertChainList(validator, bad.nodes.data(), &valid) != ZEPKM_ERR_CERT_REVOKED)
                    ++wrong;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 8; ++i) {
                try {
                    if (shared->getCRLs(interName)->size() != 1) ++wrong;
                } catch (const ZEPException&) {
                    // An exception leaving a thread's function would end the whole process, so it
                    // becomes a count.
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // The threads use the manager and the validator by reference, so all are joined before these
    // and the database are closed; the server object outlives all three.
    shared.reset();
    ZEPKM_FreeCertChainValidator(&validator);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

// A directory answering from memory: the revocation list it holds, for its
// issuer; nothing else. Every connection description makes one.
class MemoryDirectory : public ZEPDIRManager {
public:
    explicit MemoryDirectory(std::string crl) : m_crl(std::move(crl)) {}
    std::unique_ptr<ZEPDIRManager> clone() const override { return std::make_unique<MemoryDirectory>(m_crl); }
    std::unique_ptr<ZEPASNCertificateContainer> getCACertificates(const ZEPASNx500Name&) override {
        return std::make_unique<ZEPASNCertificateContainer>(ZEP_OWNED);
    }
    std::unique_ptr<ZEPASNCertificateContainer> getUserCertificates(const ZEPASNx500Name&) override {
        return std::make_unique<ZEPASNCertificateContainer>(ZEP_OWNED);
    }
    std::unique_ptr<ZEPASNCRLContainer> getARLs(const ZEPASNx500Name&) override {
        return std::make_unique<ZEPASNCRLContainer>(ZEP_OWNED);
    }
    // Decodes the stored octets anew on each call, so callers on several threads share nothing but
    // the constant `m_crl`. On a match `release` hands the list to the container; otherwise `crl`
    // frees it and the answer is an empty container, not null.
    std::unique_ptr<ZEPASNCRLContainer> getCRLs(const ZEPASNx500Name& issuer) override {
        auto out = std::make_unique<ZEPASNCRLContainer>(ZEP_OWNED);
        auto crl = std::make_unique<ZEPASNCertificateList>(0);
        ZEPASNUtility::setDEREncoding(reinterpret_cast<const unsigned char*>(m_crl.data()), m_crl.size(), *crl);
        if (crl->tbsCertList.issuer.compare(issuer) == 0) out->push_back(crl.release());
        return out;
    }
    std::unique_ptr<ZEPASNObjectContainer> getViaURI(const ZEPString&) override {
        return std::make_unique<ZEPASNObjectContainer>(ZEP_OWNED);
    }
    void connect() override {}

private:
    const std::string m_crl;
};

// Directories inserted into a validator again and again while other
// threads validate through it, by the validator's handle and by the key
// database's, and read its texts: each validation goes on with the
// validators it started with (the revoked certificate counts as valid
// before the directory is in and as revoked after), and once the inserts
// end the directory's list stands.
TEST(DirectoryThreads, InsertsWhileOthersValidate) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    Pki p;
    ZEPDIRTestHooks::setConnectDIR([crl = p.interCrl](const ZEPDIRConnectInfo&) -> std::unique_ptr<ZEPDIRManager> {
        return std::make_unique<MemoryDirectory>(crl);
    });
    // An ASSERT that fails returns from the test at once; the destructor still takes the hook out,
    // so later tests in this process do not get the memory directory.
    struct Unhook {
        ~Unhook() { ZEPDIRTestHooks::setConnectDIR(nullptr); }
    } unhook;

    // The root and the intermediate are trusted (a stored certificate is
    // validated against the store's anchors alone).
    ZEPKM_DB_HANDLE handle = 0;
    ASSERT_EQ(ZEPKM_CreateNewKeyDbData("thread-password", 0, &handle), 0);
    {
        DB_List::Item entry = DBList_get(handle);
        for (const auto& [der, label, trusted] : {std::tuple{&p.root, "root", true}, std::tuple{&p.inter, "inter", true},
                                                  std::tuple{&p.leaf, "leaf", false}}) {
            ZEPCertItem item(ZEPBuffer(der->data(), der->size()), TestLabel(label));
            item.setTrusted(trusted);
            ASSERT_NE(entry->getDataStore()->insertItem(item), 0);
        }
        entry->dropValManager();
    }
    ZEPKM_CERTVAL_HANDLE validator = nullptr;
    ASSERT_EQ(ZEPKM_CreateCertChainValidator(handle, 3, &validator), 0);
    // Gives 0 for an accepted chain, the error code for a refused one, and -1 for the
    // contradiction of code 0 with `valid` not 1, which the threads count as wrong.
    auto validateBad = [&] {
        CertList bad({p.inter, p.revoked});
        unsigned char valid = 0;
        const int rc = ZEPKM_ValidateCertChainList(validator, bad.nodes.data(), &valid);
        return rc == 0 && valid != 1 ? -1 : rc;
    };
    ASSERT_EQ(validateBad(), 0) << "revoked without the directory";

    // Three threads validating chains and one working by the database's handle. `started` must
    // reach this number or the inserting thread would wait forever.
    constexpr int kValidating = 4;
    std::atomic<bool> inserting{true};
    std::atomic<int> started{0}, validations{0}, wrong{0}, inserted{0}, sawRevoked{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (started.load() < kValidating) std::this_thread::yield();
        // Until the validations have run through many inserts.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Both goals must be met, so a quick run of inserts alone does not end the loop. The 20
        // seconds bound a slow run, whose shortfall in validations then fails the check at the
        // end.
        while ((inserted.load() < 40 || validations.load() < 100) && std::chrono::steady_clock::now() < until) {
            ZEPKM_LDAPConnInfoHandle conn = nullptr;
            int status = 1;
            // The `||` skips the insert when no handle was made.
            if (ZEPKM_CreateLDAPConnInfo("dir.example", 389, nullptr, nullptr, 3, &conn, &status) != 0 ||
                ZEPKM_InsertLDAPConnInfo(validator, conn) != 0)
                ++wrong;
            else
                ++inserted;
            ZEPKM_FreeLDAPConnInfo(&conn);
        }
        inserting = false;
    });
    for (int t = 0; t < kValidating - 1; ++t) {
        threads.emplace_back([&] {
            ++started;
            while (inserting.load()) {
                CertList good({p.inter, p.leaf});
                unsigned char valid = 0;
                if (ZEPKM_ValidateCertChainList(validator, good.nodes.data(), &valid) != 0 || valid != 1) ++wrong;
                const int rc = validateBad();
                // The first insert may or may not have happened yet, so both 0 and the revoked
                // code are right here. `sawRevoked` is only printed, as it depends on scheduling.
                if (rc == ZEPKM_ERR_CERT_REVOKED) ++sawRevoked;
                else if (rc != 0) ++wrong;
                // Two validations per round; a round of the thread below counts one.
                validations += 2;
            }
        });
    }
    threads.emplace_back([&] {
        ++started;
        while (inserting.load()) {
            unsigned char valid = 0;
            if (ZEPKM_ValidateCert(handle, "leaf", &valid) != 0 || valid != 1) ++wrong;
            unsigned char* text = nullptr;
            uint32_t length = 0;
            if (ZEPKM_attribute_get_buffer(handle, 248, &text, &length) != 0) ++wrong;
            ++validations;
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(validations.load(), 100);
    // No insert runs any more, so the 0 accepted during the race would now be an error.
    EXPECT_EQ(validateBad(), ZEPKM_ERR_CERT_REVOKED) << "the directory's list does not stand";
    std::printf("%d inserts, %d validations meanwhile; the revoked certificate refused %d times\n", inserted.load(),
                validations.load(), sawRevoked.load());
    ZEPKM_FreeCertChainValidator(&validator);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

}  // namespace
