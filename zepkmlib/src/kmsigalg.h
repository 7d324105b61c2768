// kmsigalg.h - signature-algorithm codes and the AlgorithmIdentifiers they
// name.
//
// The codes (a signed 32-bit number, 0 to 56) choose the signature algorithm
// of every certificate, request, revocation list and extension blob the
// library signs, and the key type when a key pair is made for them
// (KMQAX_MakeKeyPair, kmkeypair.h). Code 0 lets the signing key's type choose.
// Codes 50, 51 and 52 name the same identifiers as 7, 8 and 36; they differ
// only in the public-key algorithm of keys made for them.
#ifndef KMSIGALG_H
#define KMSIGALG_H

#include "zepasnx509.h"
#include "zepkrykey.h"

// The highest code of the table.
inline constexpr int KM_SIGALG_MAX_CODE = 56;

// Sets algId to the identifier the code names, with NULL parameters, or with
// RSASSA-PSS parameters for the codes 7, 8, 9, 19, 26, 36, 37, 38, 50, 51 and
// 52 (7 and 50: every parameter at its default, the DER 30 00).
// The key is read only for code 0 and may be null for every other code.
// Returns 0; 133 (ZEPKM_ERR_SIGNATURE_ALGORITHM) for an unassigned code, for
// code 0 without a key and for code 0 when no default can be chosen for the
// key, with algId untouched (but for the last case); or the ASN.1 number of
// a setter that failed. Callers raise a non-zero result as ZEPASNException.
// No trace frame: information lines on the failure paths only.
int setAlgId(int code, const ZEPKRYKey* key, ZEPASNAlgorithmID& algId);

#endif
