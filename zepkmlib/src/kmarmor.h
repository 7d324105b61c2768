// Base64 text and armored (PEM) files. Results are exported codes; blocks
// handed out come from the library allocator (ZEPKM_Free).
//
// Armor types (base64WriteArmoredFile): 1 privacy-enhanced message,
// 2 certificate, 3 new certificate request, 4 X509 certificate, 5 PKCS #7
// signed data, 7 secret key (written with mode 0600); 6, 8 and above and
// negative types have no marker lines; 0 is refused (94).
#ifndef KMARMOR_H
#define KMARMOR_H

#include <cstddef>
#include <cstdint>

// Decodes Base64 text into a new block. out and outLen are cleared first;
// no data (null or length 0) gives 0 with nothing made. 0, 66 or 96.
int base64DecodeBufToBuf(unsigned char** out, uint32_t* outLen, const unsigned char* data, uint32_t length);
// Encodes bytes into a new block of Base64 text (no line breaks, no NUL).
// 0, 66 or 95.
int base64EncodeBufToBuf(unsigned char** out, uint32_t* outLen, const unsigned char* data, uint32_t length);

// Writes Base64 text in lines of 64 characters between the marker lines of
// the armor type, replacing the file whole through the file writer (a null
// path: standard output, which stays open). A secret key's file (type 7) has
// mode 0600 from its creation, others 0666 less the umask; a symbolic link
// or anything but a regular file in the name is refused. The text is built
// in a sensitive buffer, wiped on every way out. 0, 66 (no text), 94 (type
// 0), 88 (the file cannot be made, or its name is refused), 91 (a write
// failed; an existing file is left whole).
int base64WriteArmoredFile(const char* path, const unsigned char* text, int32_t length, int32_t type);

// Reads a whole file and encodes it. 0, 66, 89, 87 or the encoder's code.
int base64EncodeFileToBuf(unsigned char** out, uint32_t* outLen, const char* path);
// The originator's certificate of an RFC 1421 MIC-ONLY privacy-enhanced
// message file. 0, 66, 89, 87, 93 (no complete message) or 96.
int base64DecodePemFile(unsigned char** out, uint32_t* outLen, const char* path);
// The decoded body of the first armored message of a file. 0, 66, 89, 87,
// 93 (no complete message) or 96.
int base64DearmorPemFile(unsigned char** out, uint32_t* outLen, const char* path);
// The file readers write out and outLen only on success.

// Compares a line with a header marker, ignoring letter case, spaces and
// tabs, over count marker characters; a line that ends early matches. 0 for
// a match, else the sign of the first difference.
int pemHeaderEquals(const char* line, const char* marker, size_t count);

#endif
