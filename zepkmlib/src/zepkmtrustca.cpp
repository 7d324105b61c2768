// The built-in trusted CA tables. Their rows are generated at build time
// (cmake/TrustCAs.cmake) from the certificates in zepkmlib/data/trust-cas;
// each DER length is the size of its row's byte array, so the tables are
// complete before any code runs.
#include "zepkmtrustca.h"

#include "zepkmtrustca_rows.inc"
