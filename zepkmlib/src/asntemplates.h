// The library's view of the ASN.1 templates and shared operations.
//
// The tagging and collection templates (ZEPASNExplicit, ZEPASNImplicit,
// ZEPASNSequenceOf, ZEPASNSetOf, ZEPASNTemplateContainer) are the platform's
// header templates (zepasntemplates.h): the platform's own X.509 classes are
// built from the same instances, so there is one definition of each. The
// shared invalidate_encoding and set_value_valid are those of ZEPASNObject.
//
// copyAsnObjectByDER copies one object into another through DER.
#ifndef ZEPKM_ASNTEMPLATES_H
#define ZEPKM_ASNTEMPLATES_H

#include "zepasn.h"

// Makes destination a copy of source: source's DER decoded into destination.
// Raises ZEPASNException when the source cannot be encoded or the
// destination refuses the encoding; returns destination.
ZEPASNObject& copyAsnObjectByDER(ZEPASNObject& destination, const ZEPASNObject& source);

#endif
