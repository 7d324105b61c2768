// kmcertlist.h - certificate lists, and PKCS #7 messages that carry them.
#ifndef KMCERTLIST_H
#define KMCERTLIST_H

#include <cstdint>

#include "zepkm.h"

// Links a new node holding item at the end of *list (the list takes the
// item). 0; 66 a null argument; 79 no memory for the node. On failure the
// list is unchanged and the item stays the caller's.
int KMQAX_AppendCertItem(ZEPKM_CertItemList** list, ZEPKM_CertItem* item);

// The DER of a PKCS #7 ContentInfo of signedData (RFC 2315) carrying the
// list's certificates (each node's derCert, strict DER) and nothing else:
// version 1, no digest algorithms, inner content type signedData without
// content, no lists, no signer. A new block of the library allocator in
// *out. 0; 66 a null argument (an empty list included) or a node without
// an item; 79 no memory, or a certificate the set refused; a certificate
// that does not decode gives its mapped code (2). *out is null unless 0 is
// returned.
int KMQAX_BuildPKCS7Data(const ZEPKM_CertItemList* list, unsigned char** out, uint32_t* outLength);

#endif
