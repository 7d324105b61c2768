// Fuzz target: any bytes taken apart as a signed public key and challenge,
// once with every output and once with the outputs the last byte picks;
// what comes back must be whole, and nothing on a failure.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kmspkac.h"
#include "zepasn.h"
#include "zepmem.h"

namespace {

void decodeWith(const uint8_t* data, size_t size, unsigned outputs) {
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
        if (spki || challenge || signature || spkiLen || signatureLen) __builtin_trap();
        return;
    }
    if (spki) {
        // The key information reads back as one.
        ZEPASNSubjectPublicKeyInfo info(0);
        if (ZEPASNUtility::decode(spki, spkiLen, info) != 0) __builtin_trap();
    }
    if (challenge && std::strlen(challenge) > size) __builtin_trap();
    if ((outputs & 24) == 24 && (signature == nullptr) != (signatureLen == 0)) __builtin_trap();
    if (signature && signatureLen) (void)signature[signatureLen - 1];
    zep_free(spki, nullptr);
    zep_free(challenge, nullptr);
    zep_free(signature, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decodeWith(data, size, 31);
    if (size > 0) decodeWith(data, size, data[size - 1] & 31u);
    return 0;
}
