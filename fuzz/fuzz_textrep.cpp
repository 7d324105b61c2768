// Fuzz target: the readers of the ASN.1 text form. The first byte picks the
// reader, the rest is the text. Every input reads or raises a ZEPException
// (anything else traps); what was read encodes to DER that reads back and
// encodes the same; extension records become extensions and are dumped.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "zepasntextrep.h"

namespace {

// Output that goes nowhere.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Encodes, reads the encoding back into a fresh object and encodes that:
// both encodings must be the same. A value that cannot be encoded (a
// subtree without a base, say) is not checked.
template <class T>
void roundTrip(const T& value) {
    ZEPBuffer der;
    try {
        der = ZEPASNUtility::getDEREncoding(value);
    } catch (const ZEPASNException&) {
        return;
    }
    try {
        T again(0);
        if (ZEPASNUtility::decode(der.data(), der.size(), again) != 0) __builtin_trap();
        if (!(ZEPASNUtility::getDEREncoding(again) == der)) __builtin_trap();
    } catch (...) {
        __builtin_trap();
    }
}

void dumpRecords(const std::vector<ExtensionRecord>& records) {
    ZEPASNx509Extensions extensions(0);
    addExtensionRecords(extensions, records);
    roundTrip(extensions);
    NullBuffer nowhere;
    std::ostream out(&nowhere);
    printExtensions(out, extensions);
}

void readOne(uint8_t kind, std::istream& in, ZEPString& token) {
    switch (kind % 14) {
        case 0: {
            ZEPASNValidity v(0);
            readValidity(v, in, token);
            roundTrip(v);
            break;
        }
        case 1: {
            ZEPASNCorviTime t(0);
            readTime(t, in, token);
            roundTrip(t);
            break;
        }
        case 2: {
            ZEPASNx500Name n(0);
            readName(n, in, token);
            roundTrip(n);
            break;
        }
        case 3: {
            GeneralNameRecord r;
            readGeneralName(r, in, token);
            ZEPASNGeneralName n(0);
            setGeneralNameFromRecord(n, r);
            roundTrip(n);
            break;
        }
        case 4: {
            GeneralNamesRecord r;
            readGeneralNames(r, in, token);
            ZEPASNGeneralNames names(0);
            addGeneralNames(names, r);
            roundTrip(names);
            break;
        }
        case 5: {
            ZEPASNSequenceOf<ZEPASNGeneralSubtree> s(0);
            readGeneralSubtrees(s, in, token);
            roundTrip(s);
            break;
        }
        case 6: {
            ZEPASNDistributionPointName n(0);
            readDistributionPointName(n, in, token);
            roundTrip(n);
            break;
        }
        case 7: {
            ZEPASNRSASSAPssParms p(0);
            readPssParameters(p, in, token);
            roundTrip(p);
            break;
        }
        case 8:
        case 9:
        case 10: {
            // The three extension readers in turn, as a caller offers them.
            std::vector<ExtensionRecord> records;
            while (readExtension(records, in, token) || readIssuerAltName(records, in, token) ||
                   readAuthorityKeyID(records, in, token)) {
            }
            dumpRecords(records);
            break;
        }
        case 11: (void)readHexBuffer(in, token); break;
        case 12: (void)readYesNo(in, token); break;
        default: (void)readUnsigned(in, token); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    ZEPString token;
    const uint8_t kind = data[0];
    // The block and extension readers start on their key, the value readers
    // on the text itself.
    if (kind % 14 != 1 && kind % 14 < 11) token.getstring(in);
    try {
        readOne(kind, in, token);
    } catch (const ZEPException&) {
    } catch (...) {
        __builtin_trap();
    }
    return 0;
}
