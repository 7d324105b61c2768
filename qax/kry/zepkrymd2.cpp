/*
 * Hashes a message of any length to an MD2 digest, 16 bytes at a time. update gathers input in
 * m_buffer and passes each full buffer to block, which folds it into the running checksum and the
 * 48-byte state. final pads, runs the checksum through block as one more input and copies out the
 * front of the state, then clears the object for the next message.
 */
#include "zepkrymd2.h"

#include <cstring>

#include "zepmem.h"

namespace {

// The substitution built from the digits of pi (RFC 1319, section 3.2).
const unsigned char PI_SUBST[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,
    98,  167, 5,   243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202,
    30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,  138, 23,  229, 18,
    190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122,
    169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,
    255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198,
    79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241,
    69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,
    27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,
    106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,
    120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,
    242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

}  // namespace

ZEPKRYMD2::~ZEPKRYMD2() {
    // PBES1 key derivation sends passwords through this class, so leftovers are overwritten here.
    zep_memset(m_state, 0, sizeof m_state, nullptr);
    zep_memset(m_checksum, 0, sizeof m_checksum, nullptr);
    zep_memset(m_buffer, 0, sizeof m_buffer, nullptr);
}

void ZEPKRYMD2::init() noexcept {
    std::memset(m_state, 0, sizeof m_state);
    std::memset(m_checksum, 0, sizeof m_checksum);
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_used = 0;
}

void ZEPKRYMD2::block(const unsigned char* in) noexcept {
    // Checksum update (section 3.2), then the 18-round compression (3.4).
    unsigned char l = m_checksum[15];
    // Each new checksum byte feeds the next index. With a zero checksum and a zero block, byte 0
    // becomes PI_SUBST[0] = 41 and byte 1 becomes PI_SUBST[41] = 66.
    for (int j = 0; j < 16; ++j) {
        m_checksum[j] ^= PI_SUBST[in[j] ^ l];
        l = m_checksum[j];
    }
    // The first 16 state bytes carry over from earlier blocks; the other 32 are rebuilt for every
    // block.
    for (int j = 0; j < 16; ++j) {
        m_state[16 + j] = in[j];
        m_state[32 + j] = static_cast<unsigned char>(m_state[16 + j] ^ m_state[j]);
    }
    unsigned t = 0;
    for (int round = 0; round < 18; ++round) {
        for (int k = 0; k < 48; ++k) {
            m_state[k] ^= PI_SUBST[t];
            t = m_state[k];
        }
        // The mask keeps t a valid table index: 250 in round 17 gives 267, which wraps to 11.
        t = (t + static_cast<unsigned>(round)) & 0xFF;
    }
}

void ZEPKRYMD2::update(const void* data, size_t length) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // m_used is below BLOCK_LENGTH between calls, so take is at least 1 and the loop ends.
        // With 10 bytes held and 20 arriving, 6 complete a block and 14 stay buffered.
        size_t take = BLOCK_LENGTH - m_used;
        if (take > length) take = length;
        std::memcpy(m_buffer + m_used, p, take);
        m_used += take;
        p += take;
        length -= take;
        if (m_used == BLOCK_LENGTH) {
            block(m_buffer);
            m_used = 0;
        }
    }
}

void ZEPKRYMD2::final(unsigned char out[DIGEST_LENGTH]) noexcept {
    // Pad with i bytes of value i (1 to 16), then the checksum as a block.
    const unsigned char pad = static_cast<unsigned char>(BLOCK_LENGTH - m_used);
    // An empty buffer still gets a whole block of sixteen 16s; 5 bytes held get eleven 11s.
    std::memset(m_buffer + m_used, pad, pad);
    block(m_buffer);
    unsigned char checksum[16];
    // Copied first because block changes m_checksum while it reads its input.
    std::memcpy(checksum, m_checksum, sizeof checksum);
    block(checksum);
    std::memcpy(out, m_state, DIGEST_LENGTH);
    zep_memset(checksum, 0, sizeof checksum, nullptr);
    init();
}

void ZEPKRYMD2::digest(const void* data, size_t length, unsigned char out[DIGEST_LENGTH]) noexcept {
    ZEPKRYMD2 md;
    md.update(data, length);
    md.final(out);
}
