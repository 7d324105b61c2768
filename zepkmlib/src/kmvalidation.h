// kmvalidation.h - certificate and chain validation against a key store's
// trust, and the validation attributes.
//
// The entry-level functions catch nothing: platform exceptions, and a
// failed validation as ZEPVALException with the status as its number, pass
// to the caller's catch frame. The handle-level functions are core
// functions with their own catch frame.
//
// The operations that store what they validate (insertion, receiving,
// renewal, CA certificates) call KMQAX_ValidateCert(entry) with their
// certificate and then drop the entry's manager after they changed the store.
#ifndef KMVALIDATION_H
#define KMVALIDATION_H

#include <memory>

#include "kmregistry.h"
#include "uvoval.h"
#include "zepasn.h"
#include "zepval.h"

// The entry's validation manager, made on first use over every certificate
// of the store (PKIX only in FIPS mode, else PKIX and X.509); null when the
// entry has no store or the store no algorithm factory. The caller holds the
// reference for its whole use.
std::shared_ptr<UVOVALManager> KMQAX_GetValMgr(ZEPKM_DBEntry& entry);

// Attributes: 270 the initial policy set (the label of a stored
// certificate whose policies it takes; length 0 reads value as C text),
// 4000 the manager's flag. 0; 100 without a manager; 66 for a null value
// with length 0; 1 (buffer) or 65 (enum) for another id.
int KMQAX_attribute_set_buffer(ZEPKM_DBEntry& entry, int id, const char* value, uint32_t length);
int KMQAX_attribute_set_enum(ZEPKM_DBEntry& entry, int id, int value);

// A new manager over the store's trust points (trusted set) and all of its
// certificates (intermediate set), without revocation sources: an X.509
// validator, then a PKIX validator that checks the anchor's validity,
// requires subject and authority key identifiers to agree and applies the
// anchor's constraints. Null without a process-wide algorithm factory.
std::unique_ptr<ZEPVALManager> KMQAX_MakeZEPVALManager(ZEPKM_DBEntry& entry);

// The stored items of a certificate's issuers, in chain order (anchor first,
// the certificate's own place left out); a place stays empty for an issuer
// the store does not hold. Null for a self-issued certificate; an empty
// container for a chain of one (a certificate that is an anchor itself). A
// chain that cannot be built raises ZEPVALException with its status.
std::unique_ptr<ZEPKeyCertItemContainer> KMQAX_GetIssuerChainKey(ZEPKM_DBEntry& entry,
                                                                 const ZEPASNx509Certificate& certificate);

// Validates the certificate through the entry's manager (a fresh one when
// the entry cannot make its own); further certificates (may be null) only
// help build the path. Returns when it is valid, else raises ZEPVALException
// with the status and the failure text. The entry's last validation status
// is set. A certificate whose signature algorithm is the Diffie-Hellman
// marker is not validated when the store holds that very certificate (its
// placeholder signature verifies nothing); arriving from outside, it is
// validated like any other (and fails).
void KMQAX_ValidateCert(DB_List::Item& entry, const ZEPASNx509Certificate& certificate,
                        const ZEPASNCertificateContainer* further);

// The certificate stored under the label: 0 and *valid 1 when it validates.
// 100 handle 0, null label or null valid; 100 unknown handle; 117 no item;
// 112 an item without certificate (a request); 62 a key that does not
// belong to its certificate; else the mapped code of the failure.
int KMQAX_ValidateCert(ZEPKM_DB_HANDLE handle, const char* label, unsigned char* valid);

// A chain handed over as bytes: entries of a 3-byte big-endian length and
// one DER certificate, the first the certificate to validate. 66 null valid
// (else *valid is 0 first); 100 handle 0; 66 null buffer or length 0; 65 a
// negative length, or entries that do not fill the buffer exactly (fewer
// than 3 bytes left, a length of 0 or past the end); 100 unknown handle; 77
// not initialised. A self-signed first certificate must be stored: 54 when
// the store holds no DER-equal certificate, 147 when it holds it untrusted.
int KMQAX_ValidateCertChain(ZEPKM_DB_HANDLE handle, const unsigned char* buffer, long length, unsigned char* valid);

// The certificates of a chain buffer, in buffer order (see above for what
// is refused: 65, nothing read past the length). Raises a thrown int.
std::vector<ZEPBuffer> KMQAX_SplitChainBuffer(const unsigned char* buffer, long length);

#endif
