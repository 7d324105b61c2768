// RFC 1485 name texts: the quoting test of attribute values, a parser of
// whole names into lists of type and value strings, and the value writer.
// Texts are NUL-terminated bytes; a blank is the space character only.
#ifndef ZEPKMRFC1485_H
#define ZEPKMRFC1485_H

#include <cstdint>

// One attribute of a relative distinguished name; the attributes of one RDN
// are linked through next, in text order.
struct RDN {
    RDN* next;
    char* type;   // the keyword as written, blanks trimmed
    char* value;  // blanks outside quotes trimmed, every double quote removed
};

// One relative distinguished name.
struct RDNSeq {
    RDNSeq* next;
    RDN* rdn;
};

// Results of ParseRDNSeq.
enum : int {
    RFC1485_OK = 0,
    RFC1485_ERR_NORMALIZE = 1,   // unbalanced quote before a ";", or no memory for the working copy
    RFC1485_ERR_QUOTE = 3,       // unbalanced quote before a "," or "+"
    RFC1485_ERR_NO_EQUALS = 4,   // an attribute without "="
    RFC1485_ERR_MEMORY = 5,      // a copy failed to allocate
    RFC1485_ERR_TOO_LONG = 6,    // a text of more bytes than an int position counts
};

// 1 when the first length bytes of value must be enclosed in double quotes
// (they hold + , = < > # ; a double quote, CR or LF, or begin or end with a
// blank), else 0; 0 for length 0. A null value raises ZEPException 571002.
int NeedQuoteCheck(const char* value, uint32_t length);

// Stores in position the offset just past the first separator outside
// double quotes, or the text's length when there is none; returns 0, or 3
// (position 0) when a double quote before the separator is not closed, or
// 6 (position 0) for a text longer than INT_MAX bytes. A null text gives
// position 0 and 0.
int FindNextSeparator(const char* text, int* position, char separator);

// Skips leading blanks and writes NULs over trailing ones (in place);
// returns the first kept character. A null text raises ZEPException 571002.
char* TrimBlank(char* text);

// Stores in out a new[] array "=" value, or "=" "value" when NeedQuoteCheck
// asks for quotes, NUL-terminated; the caller releases it with delete[].
// A null value or out raises ZEPException 571002.
void MakeRFC1485String(const char* value, uint32_t length, char** out);

// Parses a whole name. On 0 stores in out the list of RDNs from the last of
// the text to the first (the encoding order), null for an empty text; on
// any other code releases what was built and leaves out untouched. A null
// text returns 0 without touching out. Nodes and strings come from the
// library allocator (ZEPKM_Free).
int ParseRDNSeq(const char* text, RDNSeq** out);

// Nodes of a list (0 for null).
int countRDNList(const RDN* list);
int countRDNList(const RDNSeq* list);
// Release every node with its strings (and, for RDNSeq, its RDN list).
void freeRDNList(RDN* list);
void freeRDNSeqList(RDNSeq* list);

#endif
