// Umbrella header of the ASN.1 object model. Guide:
//
// HEADERS
//   zepasnerrors.h     error numbers (82313217..), tag and class constants
//   zepasnbuffer.h     ZEPASNBuffer, the cursor ZEPASNCBuffer, the codec
//   zepasnobject.h     ZEPASNObject, ZEPASNPrimitive
//   zepasncomposite.h  ZEPASNComposite, ZEPASNSequence, ZEPASNSet, ZEPASNChoice,
//                      ZEPASNAny, ZEPASNObjectContainer
//   zepasntemplates.h  ZEPASNExplicit, ZEPASNImplicit, ZEPASNSequenceOf,
//                      ZEPASNSetOf, ZEPASNTemplateContainer
//   zepasnprimitive.h  INTEGER, ENUMERATED, BOOLEAN, NULL, OBJECT IDENTIFIER,
//                      BIT STRING, named bits, OCTET STRING
//   zepasnstring.h     character strings, ZEPASNDirectoryString, ZEPASNLabelString
//   zepasntime.h       ZEPVariantTime, UTCTime, GeneralizedTime, ZEPASNTime,
//                      ZEPASNCorviTime
//   zepasnoid.h        ZEPASNOID::VALUE_... arc tables and the name table
//   zepasnx509.h       certificate, names, validity, extensions
//   zepasnx509ext.h    extension values, GeneralName
//   zepasncrl.h        revocation lists
//   zepasnpkcs7.h      PKCS #7 messages
//   zepasnpkcs8.h      PKCS #8 private keys
//   zepasnpkcs10.h     PKCS #10 requests, attributes
//   zepasnkeyrecord.h  key-database records, object containers
//   zepasnutility.h    ZEPASNUtility: raising DER in/out, extensions, strings
//
// DECLARING A RECORD. Derive from ZEPASNSequence, hold the members as data
// members, mark them in the constructor, register them in encoding order:
//
//   // Example ::= SEQUENCE { id OBJECT IDENTIFIER, flag BOOLEAN DEFAULT FALSE,
//   //                        count [0] EXPLICIT INTEGER OPTIONAL,
//   //                        keys [1] IMPLICIT SEQUENCE OF OCTET STRING OPTIONAL }
//   class Example : public ZEPASNSequence {
//   public:
//       ZEPASNObjectID id;
//       ZEPASNBoolean flag;
//       ZEPASNExplicit<ZEPASNInteger, 2, 0u> count;
//       ZEPASNImplicit<ZEPASNSequenceOf<ZEPASNOctetString>, 2, 1u> keys;
//       explicit Example(ZEPASNSecurityType s = 0)
//           : ZEPASNSequence(s), id(0), flag(0), count(0), keys(0) {
//           flag.set_default_value(false);
//           count.set_optional();
//           keys.set_optional();
//           register_child(&id); register_child(&flag); register_child(&count); register_child(&keys);
//       }
//   };
//
// Absent optional members consume nothing when read and are not written; an
// absent defaultable member reads as its default, and a value equal to the
// default (compared by encoding) is not written. A required member whose tag
// does not match fails the read with ZEPASN_ERR_TAG_MISMATCH (82313230) at
// any depth. An optional collection without elements is not written.
//
// DECODING AND ENCODING.
//   Example e;
//   ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(der, len), e);  // raises; or
//   int rc = ZEPASNUtility::decode(der, len, e);                // returns the number
//   ZEPBuffer out = ZEPASNUtility::getDEREncoding(e);
// Reads follow strict DER unless the cursor asks for BER (ZEPASNRules in
// zepasnbuffer.h: ZEPASNCBuffer(der, len, ZEPASN_RULES_BER), or the rules
// argument of ZEPASNUtility::decode); PKCS #7 messages are always read as
// BER. DER is written. A decoded element hands back the bytes it was read
// from until it, or something below it, changes; then it is re-encoded as
// DER. Signed parts of certificates, requests and revocation lists keep the
// bytes received (ZEPASNSignedPart in zepasnx509.h). The caller may
// free its input as soon as the decode returns. Every length is checked
// against what remains and nesting is bounded (ZEPASN_MAX_DEPTH).
//
// COMPARING. a.compare(b) orders by DER and gives 0 for equal values;
// ZEPASNx500Name::compare matches names by the RFC 5280 string rules;
// ZEPASNObjectID::is_equal(arcs, count) tests an identifier;
// ZEPASNCorviTime::compare orders times.
//
// PRESENCE. is_present() tells whether an optional element was read or set.
//
// CHOICE AND ANY. choice.selected() gives the alternative read (0 = first,
// -1 = none); choice.select(i) picks the alternative to write (switching
// empties the one selected before); its member is filled before or after.
// An ANY holds a whole element: any.get_value(der, len) gives it,
// any.get_value(object) decodes it, any.set_value(object) encodes one into it.
//
// THREADS. An object tree is used by one thread at a time; const reads of a
// decoded object (getDEREncoding, getters, compare) do not change it, except
// get_encoding() without arguments, which keeps the bytes it made.
//
// NAMES AND EXTENSIONS. See zepasnx509.h and zepasnx509ext.h.
//
// OWNERSHIP. Members live and die with their record. Collections own their
// elements (add_child returns one to fill; never delete it). Objects are not
// copyable; copy through DER. Value buffers and kept encodings are wiped on
// release.
#ifndef ZEPASN_H
#define ZEPASN_H

#include "zepasnbuffer.h"
#include "zepasncomposite.h"
#include "zepasncrl.h"
#include "zepasnerrors.h"
#include "zepasnkeyrecord.h"
#include "zepasnobject.h"
#include "zepasnoid.h"
#include "zepasnpkcs10.h"
#include "zepasnpkcs7.h"
#include "zepasnpkcs8.h"
#include "zepasnprimitive.h"
#include "zepasnstring.h"
#include "zepasntemplates.h"
#include "zepasntime.h"
#include "zepasnutility.h"
#include "zepasnx509.h"
#include "zepasnx509ext.h"

#endif
