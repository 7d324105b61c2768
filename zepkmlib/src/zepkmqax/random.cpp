// Random data, printable random text and password strength.
#define KM_TRACE_UNIT "zepkmqax"
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "kmcrypto.h"
#include "kmframe.h"
#include "kmrandom.h"
#include "zeputility.h"

ZEPBuffer KMQAX_GenerateRandomData(size_t length, const ZEPBuffer* seed) {
    KM_TRACE_SCOPE("KMQAX_GenerateRandomData()");
    auto factory = KMQAX_GetAlgorithmFactory();
    if (!factory) {
        KM_TRACE_TEXT("kryAlgFactoryPtr NULL");
        throw ZEPException(__FILE__, __LINE__, ZEP_ERR_BAD_ARGUMENT, "");
    }
    ZEPBuffer out;
    out.setSensitiveData();
    out.resize(length);
    if (length == 0) return out;
    if (!seed || seed->empty()) {
        factory->generateRandomData(out.data(), length);
        return out;
    }
    EVP_RAND_CTX* drbg = RAND_get0_public(factory->getLibCtx());
    if (!drbg) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "random generator not available");
    constexpr size_t kChunk = 4096;
    for (size_t done = 0; done < length; done += kChunk) {
        size_t n = std::min(kChunk, length - done);
        if (EVP_RAND_generate(drbg, out.data() + done, n, 0, 0, seed->data(), seed->size()) != 1)
            ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "random generator failed");
    }
    return out;
}

void KMQAX_RandomText(ZEPBuffer& number, size_t length, char* text) {
    unsigned char* b = number.data();
    size_t top = number.size();  // bytes at and above top are zero
    for (size_t i = 0; i < length; ++i) {
        while (top > 0 && b[top - 1] == 0) --top;
        unsigned remainder = 0;
        for (size_t j = top; j-- > 0;) {
            unsigned cur = remainder * 256u + b[j];
            b[j] = static_cast<unsigned char>(cur / 95u);
            remainder = cur % 95u;
        }
        text[i] = static_cast<char>(remainder + 0x20u);
    }
    text[length] = '\0';
}

int KMQAX_CheckPasswordStrength(const char* password) {
    KM_TRACE_SCOPE("KMQAX_CheckPasswordStrength()");
    if (!password) return 0;
    return KMQAX_CatchFrame([&]() -> int {
        ZEPBuffer copy;
        copy.setSensitiveData();
        copy.assign(password, std::strlen(password));
        return ZEPUtility::checkPasswordStrength(copy);
    });
}
