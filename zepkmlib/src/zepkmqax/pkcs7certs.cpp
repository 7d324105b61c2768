// The certificates of PKCS #7 signed data as one issuer chain, ordered by
// names alone.
#define KM_TRACE_UNIT "zepkmqax"
#include <deque>
#include <memory>
#include <vector>

#include "kmcertinsert.h"
#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmitems.h"
#include "zepasnerrors.h"
#include "zepasnpkcs7.h"
#include "zepasnutility.h"

namespace {

using Certificate = std::unique_ptr<ZEPASNx509Certificate>;

// The certificates in chain order, the top-most issuer first. Every
// certificate must fit one end of the chain; one that fits neither fails.
std::deque<Certificate> orderChain(std::vector<Certificate> pool) {
    // The pool must hold at least one certificate, because front() on an empty vector is
    // undefined; the caller throws on an empty pool first. Any certificate can be the start, as
    // the chain grows at both ends. With B, A, C in the pool, A issuing B and B issuing C, the
    // chain goes from [B] to [B, C] to [A, B, C] in one pass.
    std::deque<Certificate> chain;
    chain.push_back(std::move(pool.front()));
    pool.erase(pool.begin());
    while (!pool.empty()) {
        bool moved = false;
        // Runs from the back so that erasing entry k does not shift the entries still to be
        // visited.
        for (size_t k = pool.size(); k-- > 0;) {
            const ZEPASNTBSCertificate& c = pool[k]->tbsCertificate;
            if (c.subject.compare(chain.front()->tbsCertificate.issuer) == 0) {
                chain.push_front(std::move(pool[k]));
            } else if (c.issuer.compare(chain.back()->tbsCertificate.subject) == 0) {
                chain.push_back(std::move(pool[k]));
            } else {
                continue;
            }
            // The slot holds an empty pointer after the move, so it has to go before a later pass
            // dereferences it.
            pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(k));
            moved = true;
        }
        // A pass that places nothing would repeat for ever, so it ends in the error. This is where
        // siblings fail: with B, C, D in the pool and both C and D issued by B, D is placed behind
        // B, and C then fits neither end.
        if (!moved) ZEP_THROW(ZEPException, KM_ERR_PKCS7_CHAIN, "pkcs7");
    }
    return chain;
}

}  // namespace

int KMQAX_ExtractCertListFromPKCS7Data(const unsigned char* data, uint32_t length, ZEPKM_CertItemList** list) {
    KM_TRACE_SCOPE("KMQAX_ExtractCertListFromPKCS7Data()");
    if (!list || !data) return ZEPKM_ERR_NULL_PARAMETER;
    *list = nullptr;
    // Kept outside the frame so that the nodes linked before a failure can still be freed below.
    ZEPKM_CertItemList* head = nullptr;
    const int rc = KMQAX_CatchFrame([&]() -> int {
        ZEPASNPKCS7 message(0);
        setAsnObjectFromDER(ZEPASNCBuffer(data, length), message);
        // The content type and the selected alternative must both say signed data before
        // signedData is read.
        if (!message.contentType.is_equal(ZEPASNOID::VALUE_PKCS7SignedDataID, 7) ||
            message.content.value.selected() != ZEPASNPKCS7Content::SIGNED_DATA)
            ZEP_THROW(ZEPException, KM_ERR_PKCS7_CHAIN, "pkcs7");
        const ZEPASNPKCS7SignedData& signedData = message.content.value.signedData;
        long version = 0;
        // The version only has to be readable as a number; its value is not used.
        if (int error = signedData.version.get_value(version)) ZEP_THROW(ZEPASNException, error, "");

        // Each certificate by its DER, read as a certificate of its own.
        std::vector<Certificate> pool;
        const ZEPASNExtendedCertsAndCertificates& certificates = signedData.certificates.value;
        for (uint32_t i = 0; i < certificates.size(); ++i) {
            auto copy = std::make_unique<ZEPASNx509Certificate>(0);
            setAsnObjectFromDER(ZEPASNCBuffer(ZEPASNUtility::getDEREncoding(*certificates.at(i))), *copy);
            pool.push_back(std::move(copy));
        }
        if (pool.empty()) ZEP_THROW(ZEPASNException, ZEPASN_ERR_NO_CERTIFICATES, "");

        ZEPKM_CertItemList* tail = nullptr;
        for (const Certificate& certificate : orderChain(std::move(pool))) {
            ZEPKM_CertItem* item = KMQAX_GetCertItemFromAsnCert(*certificate);
            ZEPKM_CertItemList* node;
            try {
                node = kmitem::newRecord<ZEPKM_CertItemList>();
            } catch (...) {
                // The item hangs on no node yet, so freeing the list from head would miss it.
                ZEPKM_FreeCertItem(item);
                throw;
            }
            node->item = item;
            (tail ? tail->next : head) = node;
            tail = node;
        }
        return ZEPKM_OK;
    });
    // The caller's pointer stays null on failure, as it is set only once the list is complete.
    if (rc != 0) {
        ZEPKM_FreeCertItemList(head);
        return rc;
    }
    *list = head;
    return ZEPKM_OK;
}
