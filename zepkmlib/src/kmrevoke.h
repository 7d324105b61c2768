// kmrevoke.h - revocation lists signed with a CA key of an open key store.
#ifndef KMREVOKE_H
#define KMREVOKE_H

#include <cstdint>

#include "zepkm.h"

// Revokes one certificate: a new v2 list of the CA whose key-certificate
// item is labelled caLabel, holding the entries of the earlier list crlDer
// (when crlDer and crlDerLen are set; only its entries are read, in their
// order) and then one new entry, signed with the CA key under sigAlgCode
// (kmsigalg.h; 0: by the key's type). The new entry's serial is the serial
// text (serialTextLen characters, KMQAX_MakeSerialFromString) or else the
// serial of the key-certificate item labelled certLabel; thisUpdate and the
// revocation date are now, nextUpdate now plus nextUpdateDays days (negative
// kept; past 9999-12-31T23:59:59Z that instant). The list's and the entry's
// extensions come from the two records (KMQAX_BuildExtensionsFromRequest);
// empty lists are left out. reservedFlag is not read.
//
// Outputs: the file (crlFileName with crlFileNameLen set), DER made of the
// first crlFileNameLen characters of the name (up to its NUL), or PEM
// ("X509 CRL") when pemFormat is set, under the whole name; replaced only
// once complete. The copy (crlOut, crlOutLen) from the library allocator,
// made also when the file failed.
//
// Checks in order: 100 handle 0; 66 no output, crlOut without crlOutLen,
// neither serialText nor certLabel; the copy's outputs are cleared; 66 a
// null caLabel, or a null pointer with a non-zero length; 100 an unknown
// handle or no store; the records' codes; 111 no key-certificate item under
// caLabel; setAlgId's code (1 for 133); an earlier list that does not
// decode (2); 66 neither a serial text nor a certificate label of non-zero
// length; 1 no key-certificate item under certLabel; 88 or 91 for the file;
// 79 no memory for the copy (crlOut null, crlOutLen 0). The store is not
// changed.
int KMQAX_RevokeCert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* crlDer, uint32_t crlDerLen,
                     const char* caLabel, uint32_t caLabelLen, const char* certLabel, uint32_t certLabelLen,
                     const char* serialText, uint32_t serialTextLen, int nextUpdateDays, int sigAlgCode,
                     const ZEPKM_CertExtReqItem* entryExtensions, const ZEPKM_CertExtReqItem* crlExtensions,
                     unsigned char reservedFlag, const char* crlFileName, uint32_t crlFileNameLen,
                     unsigned char pemFormat, unsigned char** crlOut, uint32_t* crlOutLen);

#endif
