// The two built-in sets of trusted CA certificates.
#ifndef ZEPKMTRUSTCA_H
#define ZEPKMTRUSTCA_H

#include <cstdint>

// One row of a set. A DER row holds the certificate's DER bytes and their
// length (base64 null); a Base64 row holds the standard Base64 text of the
// DER on one line, without armor (der null, derLen 0). Should a row hold
// both, the Base64 text is used. A row with neither ends its set.
struct DefaultTrustCAEntry {
    const unsigned char* der;
    uint32_t derLen;
    const char* label;   // the label the certificate is stored under
    const char* base64;
};

// Set 1: older roots of three CA families; set 2: newer roots and two
// intermediates. Fixed at build time, read-only, each ending with an
// all-empty row.
extern const DefaultTrustCAEntry defaultTrustCAs1[];
extern const DefaultTrustCAEntry defaultTrustCAs2[];

#endif
