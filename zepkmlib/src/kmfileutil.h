// File, code-page, time and object utilities of the core. Failures of the
// platform's string, buffer and ASN.1 helpers raise; codes are exported codes.
#ifndef KMFILEUTIL_H
#define KMFILEUTIL_H

#include <cstdint>

#include "zepasn.h"
#include "zepbuffer.h"
#include "zepstring.h"

// Code-page conversion of a caller's buffer in place (network to host, host
// to network): the text up to the first NUL is converted and copied back,
// with its NUL when that fits; the bytes after it stay. A null buffer or a
// length of 0 or less does nothing.
void KMQAX_E2A(unsigned char* buffer, int32_t length);
void KMQAX_A2E(unsigned char* buffer, int32_t length);

// Writes the buffer as the whole file, replaced atomically through the file
// writer (mode 0600 for a sensitive buffer, else 0666 less the umask). 0, 88
// (cannot be made, or the name is a link or no regular file), 91 (a write
// failed; an existing file is left whole).
int KMQAX_WriteBufferToFile(const char* path, const ZEPBuffer& buffer);
// Writes the object's DER as a Base64 certificate file (armor type 2),
// replaced only once the text is ready: 88 when the name cannot be written
// to, 95 when encoding fails (an existing file is left as it was), else the
// armored writer's code.
int KMQAX_WriteCertToBase64ArmorFile(const char* path, const ZEPASNObject& object);

// 1 when an element of the container compares equal to the object, else 0.
int KMQAX_IsMemberCert(const ZEPASNObject& object, const ZEPASNObjectContainer& container);
int KMQAX_IsMemberKeyRec(const ZEPASNObject& object, const ZEPASNObjectContainer& container);

// Joins text onto the library-allocated text in *slot with a line feed
// (a copy when the slot is empty); the slot keeps its text when it cannot
// grow. Null slot or text: nothing.
void KMQAX_AppendString(char** slot, const char* text);

// Copies source into destination through DER (raises on failure).
void KMQAX_CopyObject(const ZEPASNObject& source, ZEPASNObject& destination);

// 1 when the outer window holds the inner one (bounds inclusive), else 0.
int KMQAX_Within(const ZEPASNValidity& inner, const ZEPASNValidity& outer);
// 1 when now lies in the window (bounds inclusive), else 0; raises
// ZEPASNException when the clock cannot be read.
int KMQAX_Within(const ZEPASNValidity& validity);

// Extension (".kdb"), last component and absolute form of a path into out.
// 0, 65 when the platform cannot make it; 66 for an empty path (full path).
int KMQAX_GetExtensionName(ZEPString& out, const ZEPString& path);
int KMQAX_GetBaseName(ZEPString& out, const ZEPString& path);
int KMQAX_GetFullPathName(ZEPString& out, const ZEPString& path);

#endif
