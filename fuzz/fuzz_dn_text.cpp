// Fuzz target: RFC 2253 name text parsed into a name. What parses must print
// to a text that parses and prints the same text again, and the RFC 1485
// parser must read the same input without harm. A "#" value keeps its own
// string type, which the text form does not carry: a value the builder
// would not accept for its attribute (a country that is no PrintableString)
// prints as text that does not parse, so inputs with "#" values are only
// required to print.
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
        if (text.find('#') == std::string::npos) __builtin_trap();  // printed text must parse
        return 0;
    }
    if (ZEPASNUtility::getRFC2253String(again) != printed) __builtin_trap();
    return 0;
}
