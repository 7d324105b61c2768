/*
 * Serves two fixed lists to the tests: signature-algorithm codes paired with a key kind and the
 * hex DER of a whole AlgorithmIdentifier, and codes that have no identifier. Both are
 * function-local statics, built on the first call and handed out by const reference, so callers
 * share one copy. The lists don't overlap and together cover 1 to 57 without a gap; 0 is in
 * neither. Giving a code an entry in the first list therefore means taking it out of the second.
 */
#include "sigalgtable.h"

namespace zepkmtest {

// The result and its der pointers stay usable after the call: the vector is static and the
// pointers lead to string literals.
const std::vector<SigAlgCode>& sigAlgCodes() {
    // Each der string is one complete SEQUENCE, so its length bytes must change with the content.
    // In code 8 the outer 3d (61) counts 11 bytes of OID and 50 of parameters; the inner 30 (48)
    // counts 15 for [0], 28 for [1] and 5 for [2]. Adjacent literals join into one string, so only
    // the last piece is followed by a comma. Codes 7 and 50 share an identifier, as do 8 and 51,
    // and 36 and 52: a lookup from DER back to a code is not unique.
    static const std::vector<SigAlgCode> codes = {
        {1, SigKey::RSA, "300d06092a864886f70d0101040500"},
        {2, SigKey::RSA, "300d06092a864886f70d0101050500"},
        {3, SigKey::RSA, "300d06092a864886f70d01010e0500"},
        {4, SigKey::RSA, "300d06092a864886f70d01010b0500"},
        {5, SigKey::RSA, "300d06092a864886f70d01010c0500"},
        {6, SigKey::RSA, "300d06092a864886f70d01010d0500"},
        {7, SigKey::RSA, "300d06092a864886f70d01010a0500"},
        {8, SigKey::RSA,
         "303d06092a864886f70d01010a3030"  // id-RSASSA-PSS, params
         "a00d300b0609608648016503040201"  // [0] hash
         "a11a301806092a864886f70d010108300b0609608648016503040201"  // [1] MGF1(hash)
         "a203020120"},  // [2] salt
        {9, SigKey::RSA,
         "303d06092a864886f70d01010a3030"  // id-RSASSA-PSS, params
         "a00d300b0609608648016503040202"  // [0] hash
         "a11a301806092a864886f70d010108300b0609608648016503040202"  // [1] MGF1(hash)
         "a203020130"},  // [2] salt
        {10, SigKey::DSA, "300b06072a8648ce3804030500"},
        {11, SigKey::DSA, "300d06096086480165030403010500"},
        {12, SigKey::DSA, "300d06096086480165030403020500"},
        {19, SigKey::RSA,
         "303d06092a864886f70d01010a3030"  // id-RSASSA-PSS, params
         "a00d300b0609608648016503040203"  // [0] hash
         "a11a301806092a864886f70d010108300b0609608648016503040203"  // [1] MGF1(hash)
         "a203020140"},  // [2] salt
        {20, SigKey::EC, "300b06072a8648ce3d04010500"},
        {21, SigKey::EC, "300c06082a8648ce3d0403010500"},
        {22, SigKey::EC, "300c06082a8648ce3d0403020500"},
        {23, SigKey::EC, "300c06082a8648ce3d0403030500"},
        {24, SigKey::EC, "300c06082a8648ce3d0403040500"},
        {25, SigKey::NONE, "3011060d2b0601040181fd595a010102010500"},
        {26, SigKey::RSA,
         "303d06092a864886f70d01010a3030"  // id-RSASSA-PSS, params
         "a00d300b0609608648016503040204"  // [0] hash
         "a11a301806092a864886f70d010108300b0609608648016503040204"  // [1] MGF1(hash)
         "a20302011c"},  // [2] salt
        {31, SigKey::RSA, "300d060960864801650304030e0500"},
        {32, SigKey::RSA, "300d060960864801650304030f0500"},
        {33, SigKey::RSA, "300d06096086480165030403100500"},
        {36, SigKey::RSA,
         "303d06092a864886f70d01010a3030"  // id-RSASSA-PSS, params
         "a00d300b0609608648016503040208"  // [0] hash
         "a11a301806092a864886f70d010108300b0609608648016503040208"  // [1] MGF1(hash)
         "a203020120"},  // [2] salt
        {37, SigKey::RSA,
         "303d06092a864886f70d01010a3030"  // id-RSASSA-PSS, params
         "a00d300b0609608648016503040209"  // [0] hash
         "a11a301806092a864886f70d010108300b0609608648016503040209"  // [1] MGF1(hash)
         "a203020130"},  // [2] salt
        {38, SigKey::RSA,
         "303d06092a864886f70d01010a3030"  // id-RSASSA-PSS, params
         "a00d300b060960864801650304020a"  // [0] hash
         "a11a301806092a864886f70d010108300b060960864801650304020a"  // [1] MGF1(hash)
         "a203020140"},  // [2] salt
        {41, SigKey::EC, "300d060960864801650304030a0500"},
        {42, SigKey::EC, "300d060960864801650304030b0500"},
        {43, SigKey::EC, "300d060960864801650304030c0500"},
        {50, SigKey::RSA, "300d06092a864886f70d01010a0500"},
        {51, SigKey::RSA,
         "303d06092a864886f70d01010a3030"  // id-RSASSA-PSS, params
         "a00d300b0609608648016503040201"  // [0] hash
         "a11a301806092a864886f70d010108300b0609608648016503040201"  // [1] MGF1(hash)
         "a203020120"},  // [2] salt
        {52, SigKey::RSA,
         "303d06092a864886f70d01010a3030"  // id-RSASSA-PSS, params
         "a00d300b0609608648016503040208"  // [0] hash
         "a11a301806092a864886f70d010108300b0609608648016503040208"  // [1] MGF1(hash)
         "a203020120"},  // [2] salt
        {53, SigKey::MLDSA, "3011060d2b0601040181fd595a010102030500"},
        {54, SigKey::MLDSA, "3011060d2b0601040181fd595a010102040500"},
        {55, SigKey::MLDSA, "3011060d2b0601040181fd595a010102050500"},
        {56, SigKey::NONE, "3011060d2b0601040181fd595a010102020500"},
    };
    return codes;
}

// Kept by hand as the gaps of sigAlgCodes(), for example 13 to 18 between codes 12 and 19, plus
// 57, one past the highest assigned code.
const std::vector<int>& unassignedSigAlgCodes() {
    static const std::vector<int> codes = {13, 14, 15, 16, 17, 18, 27, 28, 29, 30, 34, 35, 39, 40, 44, 45, 46, 47, 48, 49, 57};
    return codes;
}

}  // namespace zepkmtest
