// Fuzz target: any bytes taken apart as a signed public key and challenge,
// with every combination of outputs; what comes back must be whole.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kmspkac.h"
#include "zepasn.h"
#include "zepmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned outputs = size > 0 ? data[0] : 0;
    unsigned char* spki = nullptr;
    uint32_t spkiLen = 0;
    char* challenge = nullptr;
    unsigned char* signature = nullptr;
    uint32_t signatureLen = 0;
    const int rc = KMQAX_DecodeSignedPublicKeyAndChallenge(
        data, static_cast<uint32_t>(size), (outputs & 1) ? &spki : nullptr, (outputs & 2) ? &spkiLen : nullptr,
        (outputs & 4) ? &challenge : nullptr, (outputs & 8) ? &signature : nullptr,
        (outputs & 16) ? &signatureLen : nullptr);
    if (rc != 0) {
        // Nothing is handed out on a failure.
        if (spki || challenge || signature || spkiLen || signatureLen) __builtin_trap();
        return 0;
    }
    if (spki) {
        // The key information read back as one.
        ZEPASNSubjectPublicKeyInfo info(0);
        if (ZEPASNUtility::decode(spki, spkiLen, info) != 0) __builtin_trap();
    }
    if (challenge && std::strlen(challenge) > size) __builtin_trap();
    if ((signature == nullptr) != (signatureLen == 0) && (outputs & 24) == 24) __builtin_trap();
    if (signature && signatureLen) (void)signature[signatureLen - 1];
    zep_free(spki, nullptr);
    zep_free(challenge, nullptr);
    zep_free(signature, nullptr);
    return 0;
}
