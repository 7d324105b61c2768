// copyAsnObjectByDER: copying an ASN.1 object through its DER encoding.
#include "asntemplates.h"

ZEPASNObject& copyAsnObjectByDER(ZEPASNObject& destination, const ZEPASNObject& source) {
    ZEPASNBuffer der;
    int rc = source.get_encoding(der);
    if (rc) ZEP_THROW(ZEPASNException, rc, "");
    ZEPASNUtility::setDEREncoding(der, destination);
    return destination;
}
