/*
 * Hands out random data, passwords and Base64 conversions as buffers and turns missing input into
 * exceptions; random data and passwords go into buffers marked sensitive before they are filled.
 */
#include "zepkryutility.h"

#include <cstring>

#include "zepkryinternal.h"
#include "zeputility_text.h"

ZEPBuffer ZEPKRYUtility::generateRandomData(size_t length, const ZEPBuffer* seed, const ZEPKRYAlgorithmFactory& factory) {
    ZEPBuffer out;
    out.setSensitiveData();
    out.resize(length);
    // A null seed and an empty one are treated alike: both use the generator without a seed.
    if (seed && !seed->empty())
        factory.generateRandomData(out.data(), length, seed->data(), seed->size());
    else
        factory.generateRandomData(out.data(), length);
    return out;
}

ZEPBuffer ZEPKRYUtility::getPasswordAsBuffer(const char* password, int options) {
    if (!password) ZEP_THROW(ZEPKRYException, ZEP_ERR_BAD_ARGUMENT, "no password");
    // Only 0 is accepted, so an unknown option is refused rather than ignored.
    if (options != 0) ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "unknown password option");
    ZEPBuffer out;
    out.setSensitiveData();
    // The terminating zero is not stored: "abc" gives three bytes.
    out.assign(password, std::strlen(password));
    return out;
}

ZEPBuffer ZEPKRYUtility::encodeData_BASE64(const ZEPBuffer& data, const ZEPKRYAlgorithmFactory* factory) {
    return encodeData_BASE64(data.data(), data.size(), factory);
}

ZEPBuffer ZEPKRYUtility::encodeData_BASE64(const void* data, size_t length, const ZEPKRYAlgorithmFactory*) {
    // Null with length 0 counts as empty input and passes.
    if (!data && length) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "no data to encode");
    return ZEPUtility::encodeBase64(data, length);
}

ZEPBuffer ZEPKRYUtility::decodeData_BASE64(const ZEPBuffer& text, const ZEPKRYAlgorithmFactory* factory) {
    return decodeData_BASE64(text.data(), text.size(), factory);
}

ZEPBuffer ZEPKRYUtility::decodeData_BASE64(const void* text, size_t length, const ZEPKRYAlgorithmFactory*) {
    if (!text && length) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "no text to decode");
    ZEPBuffer out;
    // A null result means success; otherwise the returned text becomes the exception's message.
    if (const char* why = ZEPUtility::decodeBase64(text, length, out)) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, why);
    return out;
}
