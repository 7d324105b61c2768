// Digest handles over the process-wide factory.
#define KM_TRACE_UNIT "zepkmqax"
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "kmcrypto.h"
#include "kmdigest.h"
#include "kmframe.h"
#include "kmmutex.h"
#include "zepmem.h"

class KMQAXDigest {
public:
    KMQAXDigest(std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> factory, const char* name)
        : m_factory(std::move(factory)), m_md(m_factory->fetchDigest(name)), m_ctx(EVP_MD_CTX_new()) {
        if (!m_ctx) {
            EVP_MD_free(m_md);
            throw std::bad_alloc();
        }
        try {
            start();
        } catch (...) {
            EVP_MD_CTX_free(m_ctx);
            EVP_MD_free(m_md);
            throw;
        }
    }
    ~KMQAXDigest() {
        EVP_MD_CTX_free(m_ctx);
        EVP_MD_free(m_md);
    }
    KMQAXDigest(const KMQAXDigest&) = delete;
    KMQAXDigest& operator=(const KMQAXDigest&) = delete;

    void start() {
        if (EVP_DigestInit_ex2(m_ctx, m_md, nullptr) != 1)
            ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_DIGEST_STATE, "digest could not be started");
    }
    void update(const ZEPBuffer& data) {
        if (!data.empty() && EVP_DigestUpdate(m_ctx, data.data(), data.size()) != 1)
            ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_DIGEST_STATE, "digest update failed");
    }
    ZEPBuffer finish() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(m_ctx, md, &n) != 1)
            ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_DIGEST_STATE, "digest final failed");
        return ZEPBuffer(md, n);
    }

private:
    std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> m_factory;  // owns m_md's library context
    EVP_MD* m_md;
    EVP_MD_CTX* m_ctx;
};

namespace {

[[noreturn]] void badHandle() { ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "no digest handle"); }

KMQAXDigest& digestOf(KMQAX_Algorithm* handle) {
    if (!handle || handle->kind != KMQAX_ALGORITHM_DIGEST || !handle->digest) badHandle();
    return *handle->digest;
}

int makeDigest(KMQAX_Algorithm* handle, const char* name) {
    auto factory = KMQAX_GetAlgorithmFactory();
    if (!factory) return ZEPKM_ERR_NOT_INITIALIZED;
    return KMQAX_CatchFrame([&]() -> int {
        KMNumberedMutexLock hold(KMQAX_GetKMMutexNumber());
        if (!handle) badHandle();
        std::unique_ptr<KMQAXDigest> digest;
        try {
            digest = std::make_unique<KMQAXDigest>(factory, name);
        } catch (ZEPKRYException&) {
            return ZEPKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM;
        }
        handle->kind = KMQAX_ALGORITHM_DIGEST;
        handle->digest = digest.release();
        return ZEPKM_OK;
    });
}

}  // namespace

int KMQAX_Make_SHA1_DigestAlgorithm(KMQAX_Algorithm* handle) {
    KM_TRACE_SCOPE("KMQAX_Make_SHA1_DigestAlgorithm()");
    return makeDigest(handle, "SHA1");
}

int KMQAX_Make_MD5_DigestAlgorithm(KMQAX_Algorithm* handle) {
    KM_TRACE_SCOPE("KMQAX_Make_MD5_DigestAlgorithm()");
    return makeDigest(handle, "MD5");
}

int KMQAX_Make_MD2_DigestAlgorithm(KMQAX_Algorithm* handle) {
    KM_TRACE_SCOPE("KMQAX_Make_MD2_DigestAlgorithm()");
    return makeDigest(handle, "MD2");
}

int KMQAX_DigestDataInit(KMQAX_Algorithm* handle) {
    KM_TRACE_SCOPE("KMQAX_DigestDataInit()");
    return KMQAX_CatchFrame([&]() -> int {
        digestOf(handle).start();
        return ZEPKM_OK;
    });
}

int KMQAX_DigestDataUpdate(KMQAX_Algorithm* handle, const KMQAX_ByteString* data) {
    KM_TRACE_SCOPE("KMQAX_DigestDataUpdate()");
    return KMQAX_CatchFrame([&]() -> int {
        digestOf(handle).update(KMQAX_ConvertBuffer(data));
        return ZEPKM_OK;
    });
}

int KMQAX_DigestDataFinal(KMQAX_Algorithm* handle, KMQAX_ByteString* out) {
    KM_TRACE_SCOPE("KMQAX_DigestDataFinal()");
    return KMQAX_CatchFrame([&]() -> int {
        KMQAXDigest& digest = digestOf(handle);
        if (!out) badHandle();
        ZEPBuffer result = digest.finish();
        if (result.empty()) {
            *out = {0, nullptr};
            return ZEPKM_OK;
        }
        auto* copy = static_cast<unsigned char*>(ZEPKM_Calloc(result.size(), 1));
        if (!copy) throw ZEPKM_ERR_MEMORY_ALLOCATE;
        std::memcpy(copy, result.data(), result.size());
        *out = {result.size(), copy};
        return ZEPKM_OK;
    });
}

void KMQAX_InitAlgorithm(KMQAX_Algorithm* handle) {
    if (handle) *handle = {0, nullptr};
}

void KMQAX_FreeAlgorithm(KMQAX_Algorithm* handle) {
    if (!handle) return;
    delete handle->digest;
    KMQAX_InitAlgorithm(handle);
}

void KMQAX_InitBuffer(KMQAX_ByteString* bytes) {
    if (bytes) *bytes = {0, nullptr};
}

void KMQAX_FreeBuffer(KMQAX_ByteString* bytes) {
    if (!bytes) return;
    if (bytes->data) {
        zep_memset(bytes->data, 0, static_cast<size_t>(bytes->length), nullptr);
        zep_free(bytes->data, nullptr);
    }
    KMQAX_InitBuffer(bytes);
}

ZEPBuffer KMQAX_ConvertBuffer(const KMQAX_ByteString* bytes) {
    if (!bytes || !bytes->data || bytes->length == 0) return ZEPBuffer();
    return ZEPBuffer(bytes->data, static_cast<size_t>(bytes->length));
}
