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

// Writes the length lowest base-95 digits of number (little-endian bytes,
// divided in place) as the characters 0x20 to 0x7E into text, then a NUL at
// text[length]. text holds length + 1 bytes.
void KMQAX_RandomText(ZEPBuffer& number, size_t length, char* text);

// The password rules of ZEPUtility::checkPasswordStrength: 0, 130, 131, 132
// or 154; 0 for a null password; 79 or 1 when the test itself fails.
int KMQAX_CheckPasswordStrength(const char* password);

#endif
