// Reading and writing PKCS #12 (PFX, version 3) bytes with OpenSSL.
//
// Reading checks the structure first, then the MAC with the password, then
// decrypts: malformed DER anywhere gives 574019; a MAC that does not verify
// gives 574016 (wrong password). A change to the MAC-protected part that
// keeps the DER well-formed cannot be told from a wrong password, and also
// gives 574016. See zepp12.h for every number and limit.
//
// Passwords are UTF-8 text; they become BMPStrings for the PKCS #12 key
// derivation and stay UTF-8 bytes for PBES2, as OpenSSL does. A null
// password is an absent one (no BMPString at all), an empty buffer the
// empty password (a BMPString of the terminator alone); on reading, the
// other of the two is tried when the one given does not verify. One NUL at
// the end of the buffer is taken as a C terminator, not as password text.
#ifndef ZEPP12CODEC_H
#define ZEPP12CODEC_H

#include <openssl/types.h>

#include <cstddef>
#include <string>

#include "zepbuffer.h"
#include "zepp12.h"
#include "zepp12contents.h"
#include "zepqaxapi.h"

class ZEPPasswordEncryptor;

struct ZEPQAX_API ZEPP12Options {
    // Library context and property query of every algorithm fetched; null
    // is OpenSSL's default context.
    OSSL_LIB_CTX* libCtx = nullptr;
    const char* propertyQuery = nullptr;
    // Reading: accept a file without MAC. Its contents are then not
    // authenticated; a wrong password shows as contents that do not
    // decrypt (574016). Refused (574017) when false.
    bool allowMissingMac = false;
    // Writing: the iteration count of every derivation, 1 to
    // ZEPKRY_MAX_ITERATIONS; 0 takes the format's count from zepp12.h.
    int iterations = 0;
};

// What reading found out besides the contents.
struct ZEPQAX_API ZEPP12ReadInfo {
    int formatCode = ZEPP12_FORMAT_OLDER;
    bool macPresent = false;
    std::string macDigest;      // OpenSSL name of the MAC digest ("SHA256"), empty without MAC
    int64_t macIterations = 0;
    bool passwordAbsent = false;  // the contents verified with the absent password
};

class ZEPQAX_API ZEPP12Codec {
public:
    // Parses PKCS #12 bytes. password null means absent.
    static ZEPP12Contents decode(const void* data, size_t length, const ZEPBuffer* password,
                                 const ZEPP12Options& options = {}, ZEPP12ReadInfo* info = nullptr);
    // The same with the password held by encryptor (none: absent).
    static ZEPP12Contents decode(const void* data, size_t length, const ZEPPasswordEncryptor& encryptor,
                                 const ZEPP12Options& options = {}, ZEPP12ReadInfo* info = nullptr);

    // Encodes contents in the format given by its code (7, 8, 9 or 98; any
    // other gives 571002). Keys go shrouded into an unencrypted safe; every
    // other bag into one encrypted safe, so the order of keys relative to
    // other bags is not kept (within each group it is). password null
    // writes with the absent password.
    static ZEPBuffer encode(const ZEPP12Contents& contents, const ZEPBuffer* password, int formatCode,
                            const ZEPP12Options& options = {});
    static ZEPBuffer encode(const ZEPP12Contents& contents, const ZEPPasswordEncryptor& encryptor,
                            int formatCode, const ZEPP12Options& options = {});
};

#endif
