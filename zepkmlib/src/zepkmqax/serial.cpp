// Certificate serial numbers, and signing a buffer with a PrivateKeyInfo.
#define KM_TRACE_UNIT "zepkmqax"
#include "kmcrypto.h"
#include "kmframe.h"
#include "kmrandom.h"
#include "kmserial.h"
#include "zepkryutility_asn.h"

namespace {

// Makes certificate serial numbers in an ASN.1 integer and signs buffers. An empty text is
// answered with a random serial; other text is read as hexadecimal after a 0x prefix, or else its
// characters become the bytes of the number. Signing needs the module's algorithm factory and
// leaves the work to ZEPKRYUtility.
constexpr size_t SERIAL_LENGTH = 8;
constexpr size_t MAX_HEX_DIGITS = 128;
constexpr size_t MAX_TEXT_CHARACTERS = 64;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hexadecimal digits a byte; false at the first character that is not one.
bool hexToBytes(const std::string& digits, ZEPBuffer& out) {
    out.clear();
    // An unpaired last digit would be skipped, so the caller passes an even count of digits.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        const int hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return true;
}

void setUnsigned(ZEPASNInteger& serial, const unsigned char* bytes, size_t length) {
    ZEPASN_CHECK(serial.set_value_unsigned(bytes, length));
}

}  // namespace

void KMQAX_MakeRandSerial(ZEPASNInteger& serial) {
    KM_TRACE_SCOPE("KMQAX_MakeRandSerial()");
    ZEPBuffer bytes;
    do {
        bytes = KMQAX_GenerateRandomData(SERIAL_LENGTH, nullptr);
        // Clearing the top bit keeps the number positive in DER. A first byte of 0x00 or 0x80 ends
        // up zero and is drawn again, so the serial keeps all 8 bytes.
        bytes[0] &= 0x7F;
    } while (bytes[0] == 0);
    ZEPASN_CHECK(serial.set_value_strict(bytes.data(), bytes.size()));
}

void KMQAX_MakeSerialFromString(ZEPASNInteger& serial, const ZEPString& text) {
    if (text.empty()) {
        KMQAX_MakeRandSerial(serial);
        return;
    }
    std::string rest = text;
    // The digits must pair up: "0x1A2B" gives the bytes 1A 2B, while "0x1A2" has an odd length and
    // is stored as its five characters.
    if (text.size() > 2 && text.size() % 2 == 0 && text.compare(0, 2, "0x") == 0) {
        rest = text.substr(2, MAX_HEX_DIGITS);
        ZEPBuffer bytes;
        if (hexToBytes(rest, bytes)) {
            setUnsigned(serial, bytes.data(), bytes.size());
            return;
        }
    }
    rest.resize(std::min(rest.size(), MAX_TEXT_CHARACTERS));
    setUnsigned(serial, reinterpret_cast<const unsigned char*>(rest.data()), rest.size());
}

void KMQAX_SignData(const ZEPASNPrivateKeyInfo& key, const ZEPBuffer& data, const ZEPASNAlgorithmID& algorithm,
                    ZEPASNBitString& signature) {
    KM_TRACE_SCOPE("KMQAX_SignData()");
    auto factory = KMQAX_GetAlgorithmFactory();
    // The factory is dereferenced in the call below, so a null one ends here as an exception.
    if (!factory) {
        KM_TRACE_TEXT("kryAlgFactoryPtr NULL");
        throw ZEPException(__FILE__, __LINE__, ZEP_ERR_BAD_ARGUMENT, "");
    }
    ZEPKRYUtility::signData(key, algorithm, data, signature, *factory);
}
