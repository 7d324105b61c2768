// kmserial.h - certificate serial numbers, and signing for the legacy
// keyring converter.
#ifndef KMSERIAL_H
#define KMSERIAL_H

#include "zepasnpkcs8.h"
#include "zepasnx509.h"
#include "zepbuffer.h"
#include "zepstring.h"

// A random positive serial of 8 content octets: the top bit of the first
// octet is cleared, and a first octet of 0 (not minimal DER) is drawn again.
// Without a factory raises ZEPException 571002. No catch frame.
void KMQAX_MakeRandSerial(ZEPASNInteger& serial);

// A serial from a caller's text:
//   empty                       a random serial (KMQAX_MakeRandSerial);
//   "0x" and hex digits, of     the bytes of at most 128 digits after "0x";
//   even total length above 2   digits that do not convert fall through,
//                               without the "0x", to:
//   anything else               the character codes of at most 64 characters.
// The bytes are read as an unsigned big-endian number and set as a minimal
// DER INTEGER: leading zero octets dropped, a 0x00 put before a first octet
// with its top bit set. No trace frame, no catch frame.
void KMQAX_MakeSerialFromString(ZEPASNInteger& serial, const ZEPString& text);

// Signs data with the private key under the identifier and the process-wide
// factory, into the signature BIT STRING. Without a factory raises
// ZEPException 571002. No catch frame.
void KMQAX_SignData(const ZEPASNPrivateKeyInfo& key, const ZEPBuffer& data, const ZEPASNAlgorithmID& algorithm,
                    ZEPASNBitString& signature);

#endif
