// kmrandom.h - random data, printable random text and the password test.
#ifndef KMRANDOM_H
#define KMRANDOM_H

#include <cstddef>

#include "zepbuffer.h"

// length random bytes from the process-wide factory's generator, in a
// buffer marked sensitive. A seed, when given and not empty, is mixed in as
// additional input (it never replaces the generator's entropy). Without a
// factory raises ZEPException 571002 (65 once mapped). No catch frame.
ZEPBuffer KMQAX_GenerateRandomData(size_t length, const ZEPBuffer* seed);

// Turns random bytes into printable characters 0x20 to 0x7E, each equally
// likely: a byte below 190 gives 0x20 + byte % 95, the others are skipped.
// Writes at most length characters (no NUL) and returns how many it wrote.
size_t KMQAX_RandomText(const unsigned char* bytes, size_t count, char* text, size_t length);

// length printable random characters and a NUL into text (length + 1
// bytes), in time linear in length. On a failure (raised as
// KMQAX_GenerateRandomData raises it) text is left unwritten.
void KMQAX_GenerateRandomText(size_t length, char* text);

// The password rules of ZEPUtility::checkPasswordStrength: 0, 130, 131, 132
// or 154; 0 for a null password; 79 or 1 when the test itself fails.
int KMQAX_CheckPasswordStrength(const char* password);

#endif
