// The signature-algorithm codes 0 to 56 with the DER of the identifier each
// one names, written out from the standards (PKCS #1 and RFC 4055 for RSA,
// RFC 3279 and RFC 5758 for DSA and ECDSA, the NIST registry for SHA-3) and
// from the maker's private arc for the rest. Hash identifiers inside
// RSASSA-PSS parameters carry no parameters.
#ifndef ZEPKM_SIGALGTABLE_H
#define ZEPKM_SIGALGTABLE_H

#include <vector>

namespace zepkmtest {

// The kind of key that signs under a code (NONE: the code names no signature).
enum class SigKey { RSA, DSA, EC, MLDSA, NONE };

struct SigAlgCode {
    int code;
    SigKey key;
    const char* der;  // hex
};

// Every assigned code from 1 to 56, in order; the others are unassigned.
const std::vector<SigAlgCode>& sigAlgCodes();

}  // namespace zepkmtest

#endif
