// kmtransfer.h - copying items between open stores, and the import and
// export front ends built on it.
//
// Every function here is a core function: it traces under its name, catches
// at its boundary (kmframe.h) and returns an exported code.
//
// All or nothing: a copy that does not end with 0 leaves the destination as
// it was. A key database holds the copy's writes back as one batch (its
// reads, and the validation built over them, see them) and commits them
// once at the end; a PKCS #12 store keeps them in memory and writes once, or
// drops them; any other store has what the copy added taken out again and
// what it replaced put back. A copy that changes nothing writes nothing.
#ifndef KMTRANSFER_H
#define KMTRANSFER_H

#include <cstdint>

#include "zepdatastore.h"
#include "zepkm.h"

// Copies the items under the labels of the list (null: every label the
// source lists, passing over those that name a revocation list only) from
// source into destination, kind by kind in the order key-certificate,
// certificate, request, key. A non-empty newLabel is taken by the first item
// copied. A key that does not belong to its certificate or request gives 62;
// a label naming nothing to copy 117. Certificates go to the destination's
// receive path first (a pending request of the same key takes them). An
// item the destination holds already: an equal one under the label is
// passed over; a certificate held under another label is replaced by the
// imported one (checkLabel set: 25 instead); a certificate held with a key
// counts as present when it is the same; every other refusal stops the copy
// with its code. skipDuplicates and updateDuplicates are reserved (0).
int KMQAX_ImportKeysDS(ZEPDataStore* destination, ZEPDataStore* source, const ZEPKM_LabelList* labels,
                       const char* newLabel, int skipDuplicates, int updateDuplicates, int checkLabel,
                       const ZEPKRYAlgorithmFactory* factory);

// Into a key-store file, opened read-write when it exists, else created
// (type 1: a PKCS #12 file whatever the name; otherwise the name decides,
// as for create). A target this call created is removed again after a
// failure. 100, 66 (null name, null or empty password), the open's or
// create's code, the copy's code.
int KMQAX_ExportKeys(ZEPKM_DB_HANDLE handle, int32_t exportType, const char* fileName, const char* password,
                     const ZEPKM_LabelList* labels, int fipsMode);
// Into new PKCS #12 bytes (strong format) in a malloc block the caller
// frees; after a failure *data is null and *length 0. 100, 66 (null
// outputs or password, empty password), 79, the copy's code.
int KMQAX_ExportKeysToPFXData(ZEPKM_DB_HANDLE handle, unsigned char** data, uint32_t* length, const char* password,
                              const ZEPKM_LabelList* labels, int reserved);
// Everything in the PEM text (PEM items come in untrusted). name is used in
// messages only. 100, 66 (null data or password), 119, 16, the copy's code.
int KMQAX_ImportKeysFromPemData(ZEPKM_DB_HANDLE handle, const unsigned char* data, uint32_t length,
                                const char* password, const char* name);
// Everything in the PKCS #12 bytes (their trust flags kept). 100, 66, 16
// (wrong password or MAC), 17 (no MAC), 18 (damaged), the copy's code.
int KMQAX_ImportKeysFromPFXData(ZEPKM_DB_HANDLE handle, const unsigned char* data, uint32_t length,
                                const char* password, int reserved);
// A file by the kind its base name says: ".p7", ".eml", ".smime" PKCS #7 or
// S/MIME; then ".arm", ".pem" PEM; any other PKCS #12 (a null password 66).
// 100, 66, 89 (missing), 86 (unreadable), 119 (over 64 MiB, or no content),
// the chosen reading's code.
int KMQAX_ImportKeysFromPFXFile(ZEPKM_DB_HANDLE handle, const char* fileName, const char* password, int reserved);
// The certificates of DER PKCS #7 signed data, each stored as a CA
// certificate under its subject's RFC 2253 text: trusted when it validates;
// one the store holds already (same DER) is passed over. All or nothing.
int KMQAX_ImportKeysFromP7Data(ZEPKM_DB_HANDLE handle, const unsigned char* data, uint32_t length);
// From another open handle. 100, the copy's code.
int KMQAX_ImportKeyDb(ZEPKM_DB_HANDLE destination, ZEPKM_DB_HANDLE source, const ZEPKM_LabelList* labels,
                      const char* newLabel);
// From a key-store file opened read-only (a null password refused by the
// open is tried again as the empty one). 100, 66, the open's code, the
// copy's code.
int KMQAX_ImportKeys(ZEPKM_DB_HANDLE handle, const char* fileName, const char* password,
                     const ZEPKM_LabelList* labels, const char* newLabel, int checkLabel);

// The reading a file name selects (its base name only).
enum class KMImportKind { PKCS7, PEM, PKCS12 };
KMImportKind KMQAX_ImportKindOf(const char* fileName);

#endif
