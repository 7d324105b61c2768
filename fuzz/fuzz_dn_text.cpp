// Fuzz target: RFC 2253 name text parsed into a name. What parses must print
// to a text that parses and prints the same text again (string types may
// differ: "#" values keep theirs, printed text takes the builder's), and the
// RFC 1485 parser must read the same input without harm.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zepasn.h"
#include "zepasnrfc2253.h"
#include "zepkmrfc1485.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    RDNSeq* list = nullptr;
    if (ParseRDNSeq(text.c_str(), &list) == 0) (void)countRDNList(list);
    freeRDNSeqList(list);

    ZEPASNx500Name name(0);
    try {
        ZEPASNUtility::setRFC2253Name(name, text, ZEPASN_STRREP_UTF8);
    } catch (const ZEPASNException&) {
        return 0;
    }
    (void)ZEPASNUtility::getDEREncoding(name);
    const ZEPString printed = ZEPASNUtility::getRFC2253String(name);
    ZEPASNx500Name again(0);
    try {
        ZEPASNUtility::setRFC2253Name(again, printed, ZEPASN_STRREP_UTF8);
    } catch (const ZEPASNException&) {
        __builtin_trap();  // printed text must parse
    }
    if (ZEPASNUtility::getRFC2253String(again) != printed) __builtin_trap();
    return 0;
}
