// kmtrustca.h - putting the built-in trusted CA certificates (zepkmtrustca.h)
// into a key store.
#ifndef KMTRUSTCA_H
#define KMTRUSTCA_H

#include "zepdatastore.h"

// Inserts set 1 or set 2 of the default trusted CA certificates into the
// store, row by row in table order, each as a trusted certificate item
// under its row's label (KMQAX_InsertCACertToKeyDb). Rows outside their
// validity today and rows already present are skipped; a row refused with 42
// is skipped too. Results: 0; 65 for another set (store untouched); 66 for
// a null store; otherwise the first other code of a row, which ends the
// walk (the rows before it stay stored).
//
// A PKCS #12 store (a "ZEPP12DataStore" itself, not a wrapper of one) whose
// automatic commit is on is written once for the whole walk: automatic
// commit is off while it runs and the contents are committed after it,
// whether the walk ended at the last row or on a failure. Platform
// exceptions raised outside the rows (the commit among them) pass to the
// caller.
int KMQAX_InsertDefaultTrustCACert(ZEPDataStore* store, int set);

// Stores one certificate (DER bytes) as a trusted certificate item under
// label. 0 when stored, when the current time is outside the certificate's
// validity (nothing stored, "expired:<label>" traced), or when the label
// already holds the identical certificate ("Ignoring a duplicate CA Cert");
// 23 when the label holds another certificate; 5 when the store answers the
// insert with 0; 66 for a null store or label; else the mapped code of the
// failure (a certificate that does not decode among them). Never raises.
int KMQAX_InsertCACertToKeyDb(ZEPDataStore* store, const unsigned char* der, unsigned int length,
                              const char* label);

#endif
