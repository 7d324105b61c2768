// Signed public key and challenge, taken apart.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>

#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmspkac.h"
#include "kmtexts.h"
#include "zepasnspkac.h"
#include "zepasnutility.h"
#include "zepmem.h"

namespace {

// The outputs asked for, cleared at the start and freed again on failure.
struct Outputs {
    unsigned char** spki;
    uint32_t* spkiLen;
    char** challenge;
    unsigned char** signature;
    uint32_t* signatureLen;

    // A block and its length belong together: with only one of the two pointers given, the output
    // counts as not asked for.
    bool wantSpki() const { return spki && spkiLen; }
    bool wantSignature() const { return signature && signatureLen; }

    // Must run before decoding, so that release() never frees whatever the caller's variables held
    // on entry.
    void clear() {
        if (wantSpki()) {
            *spki = nullptr;
            *spkiLen = 0;
        }
        if (challenge) *challenge = nullptr;
        if (wantSignature()) {
            *signature = nullptr;
            *signatureLen = 0;
        }
    }
    // Clears again after freeing, so the caller is not left with pointers to freed blocks.
    void release() {
        if (wantSpki()) zep_free(*spki, nullptr);
        if (challenge) zep_free(*challenge, nullptr);
        if (wantSignature()) zep_free(*signature, nullptr);
        clear();
    }
};

// The block passes to the caller on success and goes back through release() on failure. A failed
// allocation becomes an exception, so no caller here tests for null.
unsigned char* copyOf(const void* bytes, size_t length) {
    auto* p = static_cast<unsigned char*>(kmitem::tryAllocate(length));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, bytes, length);
    return p;
}

}  // namespace

int KMQAX_DecodeSignedPublicKeyAndChallenge(const unsigned char* der, uint32_t derLen, unsigned char** spki,
                                            uint32_t* spkiLen, char** challenge, unsigned char** signature,
                                            uint32_t* signatureLen) {
    KM_TRACE_SCOPE("KMQAX_DecodeSignedPublicKeyAndChallenge");
    // This return comes before the outputs are cleared, so the caller's variables keep their
    // values with this code.
    if (!der || derLen == 0) return ZEPKM_ERR_NULL_PARAMETER;
    Outputs out{spki, spkiLen, challenge, signature, signatureLen};
    out.clear();
    const int rc = KMQAX_CatchFrame([&]() -> int {
        ZEPASNSignedPublicKeyAndChallenge spkac(0);
        setAsnObjectFromDER(ZEPASNCBuffer(der, derLen), spkac);
        const ZEPASNPublicKeyAndChallenge& signedPart = spkac.publicKeyAndChallenge;
        if (out.wantSpki()) {
            const ZEPASNCBuffer info = signedPart.spki.get_encoding();
            const uint32_t length = KMQAX_NarrowLength<uint32_t>(info.get_remaining());
            *spki = copyOf(info.get_data(), length);
            *spkiLen = length;
        }
        if (out.wantSignature()) {
            const unsigned char* bits = nullptr;
            size_t bitCount = 0;
            ZEPASN_CHECK(spkac.signature.get_value(bits, bitCount));
            // Whole bytes only; no block at all for fewer than 8 bits.
            const uint32_t length = KMQAX_NarrowLength<uint32_t>(bitCount / 8);
            // A signature of 2048 bits copies 256 bytes; at length 0 the pointer keeps the null
            // that clear() gave it.
            if (length > 0) *signature = copyOf(bits, length);
            *signatureLen = length;
        }
        if (out.challenge) {
            ZEPASNBuffer text;
            ZEPASN_CHECK(signedPart.challenge.get_value_IA5(text));
            ZEPString value;
            // Cuts the challenge at its first zero byte, so the size plus one taken below covers
            // exactly the text and its terminator.
            KMQAX_GetAsString(value, text);
            *challenge = reinterpret_cast<char*>(copyOf(value.c_str(), value.size() + 1));
        }
        return ZEPKM_OK;
    });
    // The outputs are filled one after another, so a failure at the challenge can follow finished
    // copies of the key and the signature; all of them are taken back together.
    if (rc != ZEPKM_OK) out.release();
    return rc;
}
