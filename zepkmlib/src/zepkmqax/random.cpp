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
    // Without a seed the factory's own generator fills the whole buffer in one call.
    if (!seed || seed->empty()) {
        factory->generateRandomData(out.data(), length);
        return out;
    }
    // The context belongs to the library context, as the get0 in the name says, and must not be
    // freed here.
    EVP_RAND_CTX* drbg = RAND_get0_public(factory->getLibCtx());
    if (!drbg) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "random generator not available");
    constexpr size_t kChunk = 4096;
    for (size_t done = 0; done < length; done += kChunk) {
        size_t n = std::min(kChunk, length - done);
        // The seed goes in as additional input on every call. It is mixed into the generator's
        // state and does not replace its entropy, so the same seed does not repeat the output. A
        // length of 10000 is drawn as 4096, 4096 and 1808 bytes.
        if (EVP_RAND_generate(drbg, out.data() + done, n, 0, 0, seed->data(), seed->size()) != 1)
            ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "random generator failed");
    }
    return out;
}

size_t KMQAX_RandomText(const unsigned char* bytes, size_t count, char* text, size_t length) {
    // 190 = 2 * 95: the bytes below it map onto the 95 characters twice
    // each, so every character is equally likely; the rest are skipped.
    size_t written = 0;
    // Bytes 0 and 95 both give a space, 94 and 189 both give a tilde. No terminator is written,
    // and the count returned may fall short of length when too many bytes were skipped.
    for (size_t i = 0; i < count && written < length; ++i)
        if (bytes[i] < 190) text[written++] = static_cast<char>(0x20 + bytes[i] % 95);
    return written;
}

void KMQAX_GenerateRandomText(size_t length, char* text) {
    KM_TRACE_SCOPE("KMQAX_GenerateRandomText()");
    ZEPBuffer out;  // the caller's text is written only once it is whole
    out.setSensitiveData();
    out.resize(length + 1);
    char* chars = reinterpret_cast<char*>(out.data());
    size_t done = 0;
    while (done < length) {
        // About 1.35 bytes give a character: one draw nearly always does.
        const size_t missing = length - done;
        // Draws more than is expected to be needed: 8 missing characters ask for 8 + 4 + 16 = 28
        // bytes, of which about 20 are usable on average. If it still falls short, the loop draws
        // again for the rest only.
        const ZEPBuffer bytes = KMQAX_GenerateRandomData(missing + missing / 2 + 16, nullptr);
        done += KMQAX_RandomText(bytes.data(), bytes.size(), chars + done, missing);
    }
    chars[length] = '\0';
    // The caller's buffer must have room for length + 1 characters, the terminator included.
    std::memcpy(text, chars, length + 1);
}

int KMQAX_CheckPasswordStrength(const char* password) {
    KM_TRACE_SCOPE("KMQAX_CheckPasswordStrength()");
    if (!password) return 0;
    return KMQAX_CatchFrame([&]() -> int {
        ZEPBuffer copy;
        copy.setSensitiveData();
        // The terminator is left out, so it does not count towards the password.
        copy.assign(password, std::strlen(password));
        return ZEPUtility::checkPasswordStrength(copy);
    });
}
