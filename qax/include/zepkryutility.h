// ZEPKRYUtility: the cryptography service's operations. A namespace, spread
// over the zepkry*.h headers (keys, key generation, signatures, digests,
// password-based encryption); this header gathers them and adds random
// data, password buffers and Base64.
#ifndef ZEPKRYUTILITY_H
#define ZEPKRYUTILITY_H

#include "zepbuffer.h"
#include "zepkrydigest.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"
#include "zepkrykeygen.h"
#include "zepkrymd2.h"
#include "zepkrypbe.h"
#include "zepkrypolicy.h"
#include "zepkrysign.h"
#include "zepkrytypes.h"
#include "zepqaxapi.h"

namespace ZEPKRYUtility {

// length random bytes from the factory's generator, in a sensitive buffer.
// seed, when given, is mixed in as additional input; it never replaces the
// generator's entropy.
ZEPQAX_API ZEPBuffer generateRandomData(size_t length, const ZEPBuffer* seed, const ZEPKRYAlgorithmFactory& factory);

// The password's bytes (without the terminating NUL) in a sensitive buffer.
// options must be 0 (572004 otherwise); a null password raises 571002.
ZEPQAX_API ZEPBuffer getPasswordAsBuffer(const char* password, int options = 0);

// Base64 (RFC 4648, standard alphabet, "=" padding), without line breaks.
// The factory is not needed and may be null.
ZEPQAX_API ZEPBuffer encodeData_BASE64(const ZEPBuffer& data, const ZEPKRYAlgorithmFactory* factory = nullptr);
ZEPQAX_API ZEPBuffer encodeData_BASE64(const void* data, size_t length,
                                       const ZEPKRYAlgorithmFactory* factory = nullptr);
// Decodes Base64 text, skipping CR, LF, blanks and tabs; anything else
// outside the alphabet, misplaced padding or a length that is not a whole
// number of 4-character groups raises ZEPKRYException 572016.
ZEPQAX_API ZEPBuffer decodeData_BASE64(const ZEPBuffer& text, const ZEPKRYAlgorithmFactory* factory = nullptr);
ZEPQAX_API ZEPBuffer decodeData_BASE64(const void* text, size_t length,
                                       const ZEPKRYAlgorithmFactory* factory = nullptr);

}  // namespace ZEPKRYUtility

#endif
