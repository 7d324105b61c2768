// setAlgId: the identifier of every signature-algorithm code, compared with
// DER written out from the standards, and its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kmsigalg.h"
#include "krysupport.h"
#include "sigalgtable.h"
#include "tracecapture.h"
#include "zepasn.h"
#include "zepkm.h"
#include "zeptrace.h"

using krytest::hex;

namespace {

// What an identifier holds before the call: sha1WithRSAEncryption, NULL.
const char* const BEFORE = "300d06092a864886f70d0101050500";

std::string derOf(int code) {
    for (const zepkmtest::SigAlgCode& c : zepkmtest::sigAlgCodes())
        if (c.code == code) return c.der;
    return "";
}

}  // namespace

// Codes -1, 0 (by key type, and without a key) and 1 to 57: the result and
// the identifier's DER afterwards. Assigned codes need no key.
TEST(SigAlg, EveryCode) {
    const ZEPKRYKey empty;
    struct Row {
        std::string name;
        int code;
        const ZEPKRYKey* key;
        int result;
        std::string der;  // the identifier afterwards
    };
    std::vector<Row> rows = {
        {"-1", -1, nullptr, ZEPKM_ERR_SIGNATURE_ALGORITHM, BEFORE},
        {"0 RSA key", 0, &krytest::rsa2048().getPrivateKey(), 0, derOf(4)},
        {"0 null key", 0, nullptr, ZEPKM_ERR_SIGNATURE_ALGORITHM, BEFORE},
        {"0 DSA key", 0, &krytest::dsa2048().getPrivateKey(), 0, derOf(10)},
        {"0 DH key", 0, &krytest::dh2048().getPublicKey(), 0, derOf(25)},
        {"0 EC key", 0, &krytest::ecP256().getPrivateKey(), 0, derOf(22)},
        {"0 ML-KEM key", 0, &krytest::mlkem768().getPrivateKey(), 0, derOf(56)},
        {"0 ML-DSA key", 0, &krytest::mldsa65().getPrivateKey(), 0, derOf(53)},
        // A key of no type the table names: the default choice fails.
        {"0 empty key", 0, &empty, ZEPKM_ERR_SIGNATURE_ALGORITHM, BEFORE},
        {"5 RSA key", 5, &krytest::rsa2048().getPrivateKey(), 0, derOf(5)},
        {"25 EC key", 25, &krytest::ecP256().getPrivateKey(), 0, derOf(25)},
    };
    for (int code = 1; code <= 57; ++code) {
        const std::string der = derOf(code);
        rows.push_back({std::to_string(code), code, nullptr, der.empty() ? ZEPKM_ERR_SIGNATURE_ALGORITHM : 0,
                        der.empty() ? BEFORE : der});
    }
    for (const Row& r : rows) {
        SCOPED_TRACE("code " + r.name);
        ZEPASNAlgorithmID algId;
        ZEPASNUtility::setDEREncoding(krytest::unhex(BEFORE), algId);
        EXPECT_EQ(setAlgId(r.code, r.key, algId), r.result);
        EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(algId)), r.der);
    }
}

// The information lines of the refusals, and nothing escapes when the
// default choice for a key fails.
TEST(SigAlg, RefusalsAreTraced) {
    zepkmtest::TraceCapture trace(0xFFFFFFFFu, ZEPTrace::LEVEL_INFO);
    const ZEPKRYKey empty;
    ZEPASNAlgorithmID algId;
    EXPECT_EQ(setAlgId(-1, nullptr, algId), ZEPKM_ERR_SIGNATURE_ALGORITHM);
    EXPECT_EQ(setAlgId(44, nullptr, algId), ZEPKM_ERR_SIGNATURE_ALGORITHM);
    EXPECT_EQ(setAlgId(0, nullptr, algId), ZEPKM_ERR_SIGNATURE_ALGORITHM);
    EXPECT_EQ(setAlgId(0, &empty, algId), ZEPKM_ERR_SIGNATURE_ALGORITHM);
    EXPECT_EQ(setAlgId(4, nullptr, algId), 0);
    const std::vector<std::string> expected = {"setAlgId(-1) - unknown", "setAlgId(44) - unknown",
                                               "setAlgId(0, NULL, ...)", "setAlgId keytype none - bad"};
    EXPECT_EQ(trace.texts(ZEPTrace::LEVEL_INFO), expected);
}
