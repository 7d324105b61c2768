// RFC 1485 name texts: quoting test, parser and value writer.
#define KM_TRACE_UNIT "zepkmrfc1485"
#include "zepkmrfc1485.h"

#include <climits>
#include <cstring>

#include "kmframe.h"
#include "zepmem.h"

namespace {

// The caller frees the result with zep_free. Null means that the allocation failed.
char* copyText(const char* text, size_t length) {
    auto* out = static_cast<char*>(zep_malloc(length + 1, nullptr));
    if (!out) return nullptr;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

// The ";" separators outside quotes become ",", except a last character.
int NormalizeDelimit(char** text) {
    KM_TRACE_SCOPE("NormalizeDelimit(char**)");
    if (!text || !*text) return RFC1485_ERR_NORMALIZE;
    char* p = *text;
    for (;;) {
        int position = 0;
        if (FindNextSeparator(p, &position, ';') != 0) return RFC1485_ERR_NORMALIZE;
        const size_t length = std::strlen(p);
        // FindNextSeparator gives the full length both for no separator and for one in the last
        // place, so either ends the loop. In "a;b;" the first ";" is at position 2 of 4 and is
        // replaced; then "b;" gives 2 of 2 and stays.
        if (static_cast<size_t>(position) >= length) return RFC1485_OK;
        p[position - 1] = ',';
        p += position;
    }
}

// Copies text without its double quotes into a new string.
int RemoveQuote(char** out, char* text, int* length) {
    KM_TRACE_SCOPE("RemoveQuote(char**, char*, int*)");
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(zep_malloc(n + 1, nullptr));
    if (!copy) return RFC1485_ERR_MEMORY;
    size_t k = 0;
    // Drops every double quote, not just an enclosing pair. The copy is never longer than the
    // text, so n + 1 bytes are enough.
    for (size_t i = 0; i < n; ++i)
        if (text[i] != '"') copy[k++] = text[i];
    copy[k] = '\0';
    *out = copy;
    if (length) *length = static_cast<int>(k);
    return RFC1485_OK;
}

// One attribute "type=value" into new type and value strings.
int ParseObject(char* attribute, char** type, char** value) {
    KM_TRACE_SCOPE("ParseObject(char*, char**, char**)");
    // Splits at the first "=", so later ones stay in the value: "CN=a=b" gives type "CN" and value
    // "a=b". The input is cut in place and must be writable.
    char* equals = std::strchr(attribute, '=');
    if (!equals) return RFC1485_ERR_NO_EQUALS;
    *equals = '\0';
    char* keyword = TrimBlank(attribute);
    char* t = copyText(keyword, std::strlen(keyword));
    if (!t) return RFC1485_ERR_MEMORY;
    char* v = nullptr;
    int length = 0;
    // Blanks are trimmed while the quotes are still there, so blanks inside quotes survive. The
    // outputs are set only when both strings exist.
    if (RemoveQuote(&v, TrimBlank(equals + 1), &length) != 0) {
        zep_free(t, nullptr);
        return RFC1485_ERR_MEMORY;
    }
    *type = t;
    *value = v;
    return RFC1485_OK;
}

// The attributes of one RDN, split at "+" outside quotes.
int ParseRDN(char* text, RDN** out) {
    KM_TRACE_SCOPE("ParseRDN(char*, RDN**)");
    RDN* head = nullptr;
    RDN** tail = &head;
    char* p = text;
    // Runs at least once, so an empty RDN, as between the commas of "CN=a,,O=b", reaches
    // ParseObject and fails for want of "=".
    do {
        int position = 0;
        if (FindNextSeparator(p, &position, '+') != 0) {
            freeRDNList(head);
            return RFC1485_ERR_QUOTE;
        }
        const size_t length = std::strlen(p);
        char* next = p + length;
        if (static_cast<size_t>(position) < length) {
            // The position counts from 1, so the separator is at position - 1 and the next
            // attribute starts at position.
            p[position - 1] = '\0';
            next = p + position;
        }
        auto* node = static_cast<RDN*>(zep_malloc(sizeof(RDN), nullptr));
        if (!node) {
            freeRDNList(head);
            return RFC1485_ERR_MEMORY;
        }
        node->next = nullptr;
        node->type = nullptr;
        node->value = nullptr;
        int rc = ParseObject(p, &node->type, &node->value);
        if (rc != 0) {
            // The node is not yet linked and ParseObject sets nothing when it fails, so only the
            // node itself has to be freed here.
            zep_free(node, nullptr);
            freeRDNList(head);
            return rc;
        }
        *tail = node;
        tail = &node->next;
        p = next;
    } while (*p);
    *out = head;
    return RFC1485_OK;
}

// Reverses the list in place; returns the new head.
RDNSeq* ReverseRDNSeqList(RDNSeq* list) {
    KM_TRACE_SCOPE("ReverseRDNSeqList(RDNSeq*)");
    RDNSeq* head = nullptr;
    while (list) {
        RDNSeq* next = list->next;
        list->next = head;
        head = list;
        list = next;
    }
    return head;
}

}  // namespace

// Returns 1 if the value holds a special character or a line break, or begins or ends with a
// blank. Blanks in the middle need no quotes: "a b" gives 0, " a" gives 1.
int NeedQuoteCheck(const char* value, uint32_t length) {
    KM_TRACE_SCOPE("NeedQuoteCheck(char*, unsigned int)");
    if (!value) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "");
    if (length == 0) return 0;
    for (uint32_t i = 0; i < length; ++i) {
        switch (value[i]) {
            case '+': case ',': case '=': case '<': case '>': case '#': case ';': case '"':
            case '\r': case '\n':
                return 1;
            default:
                break;
        }
    }
    return (value[0] == ' ' || value[length - 1] == ' ') ? 1 : 0;
}

// Stores the 1-based position of the first separator outside quotes, or the text length if there
// is none. A separator in the last place gives that same length. An unclosed quote met before a
// separator is found is an error.
int FindNextSeparator(const char* text, int* position, char separator) {
    KM_TRACE_SCOPE("FindNextSeparator(char*, int*, char)");
    if (!position) return 0;
    if (!text) {
        *position = 0;
        return 0;
    }
    const size_t size = std::strlen(text);
    if (size > size_t{INT_MAX}) {
        *position = 0;
        return RFC1485_ERR_TOO_LONG;
    }
    const int length = static_cast<int>(size);
    const char* sep = std::strchr(text, separator);
    const char* current = text;
    for (;;) {
        if (!sep || separator == '\0') {
            *position = length;
            return 0;
        }
        // If a quote opens before the candidate, the search skips to the closing quote and looks
        // for a new candidate only if the old one lay inside. For the text "a,b",c with its
        // quotes, the comma at index 2 is skipped and the one at index 5 gives position 6.
        const char* quote = std::strchr(current, '"');
        if (!quote || sep < quote) {
            *position = static_cast<int>(sep - text) + 1;
            return 0;
        }
        const char* close = std::strchr(quote + 1, '"');
        if (!close) {
            *position = 0;
            return RFC1485_ERR_QUOTE;
        }
        current = close + 1;
        if (sep < current) sep = std::strchr(current, separator);
    }
}

// Trims in place and returns a pointer into the same buffer, so the result must not be freed by
// itself. Only blanks go; tabs and line breaks stay.
char* TrimBlank(char* text) {
    KM_TRACE_SCOPE("TrimBlank(char*)");
    if (!text) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "");
    while (*text == ' ') ++text;
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
    return text;
}

void MakeRFC1485String(const char* value, uint32_t length, char** out) {
    KM_TRACE_SCOPE("MakeRFC1485String");
    if (!value || !out) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "");
    const bool quote = NeedQuoteCheck(value, length) != 0;
    // The 4 extra bytes are for "=", two quotes and the terminator. The caller owns this array and
    // releases it with delete[], unlike the strings of the parser, which come from zep_malloc.
    char* text = new char[size_t{length} + 4];
    size_t k = 0;
    text[k++] = '=';
    if (quote) text[k++] = '"';
    std::memcpy(text + k, value, length);
    k += length;
    if (quote) text[k++] = '"';
    text[k] = '\0';
    *out = text;
}

// Parses a whole name into a list of RDNs, last one first: "CN=a,O=b" gives O and then CN. A null
// text returns success without touching *out, while an empty text sets *out to null. On an error
// *out is not written.
int ParseRDNSeq(const char* text, RDNSeq** out) {
    KM_TRACE_SCOPE("ParseRDNSeq(char*, RDNSeq**)");
    if (!text) return RFC1485_OK;
    const size_t size = std::strlen(text);
    if (size > size_t{INT_MAX}) return RFC1485_ERR_TOO_LONG;
    // The parser writes terminators into the text, so it works on a private copy; types and values
    // are copied again, which lets this one be freed at the end.
    char* copy = copyText(text, size);
    if (!copy) return RFC1485_ERR_NORMALIZE;
    if (NormalizeDelimit(&copy) != 0) {
        zep_free(copy, nullptr);
        return RFC1485_ERR_NORMALIZE;
    }
    RDNSeq* head = nullptr;
    RDNSeq** tail = &head;
    int rc = RFC1485_OK;
    char* p = copy;
    while (*p && rc == RFC1485_OK) {
        int position = 0;
        if (FindNextSeparator(p, &position, ',') != 0) {
            rc = RFC1485_ERR_QUOTE;
            break;
        }
        const size_t length = std::strlen(p);
        char* next = p + length;
        if (static_cast<size_t>(position) < length) {
            p[position - 1] = '\0';
            next = p + position;
        }
        RDN* rdn = nullptr;
        rc = ParseRDN(p, &rdn);
        if (rc != RFC1485_OK) break;
        auto* node = static_cast<RDNSeq*>(zep_malloc(sizeof(RDNSeq), nullptr));
        if (!node) {
            // The parsed RDN is not yet part of the list, so freeing head later would not reach
            // it.
            freeRDNList(rdn);
            rc = RFC1485_ERR_MEMORY;
            break;
        }
        node->next = nullptr;
        node->rdn = rdn;
        *tail = node;
        tail = &node->next;
        p = next;
    }
    zep_free(copy, nullptr);
    // Also frees the RDNs parsed before the failing one, so no partial list gets out.
    if (rc != RFC1485_OK) {
        freeRDNSeqList(head);
        return rc;
    }
    *out = ReverseRDNSeqList(head);
    return RFC1485_OK;
}

// Counts the attributes of one RDN; a null list gives 0.
int countRDNList(const RDN* list) {
    int n = 0;
    for (; list; list = list->next) ++n;
    return n;
}

// Counts the RDNs of a name, not the attributes within them: "CN=a+OU=b,O=c" gives 2.
int countRDNList(const RDNSeq* list) {
    int n = 0;
    for (; list; list = list->next) ++n;
    return n;
}

void freeRDNList(RDN* list) {
    while (list) {
        // The link is read before the node is freed. The same holds in freeRDNSeqList.
        RDN* next = list->next;
        zep_free(list->type, nullptr);
        zep_free(list->value, nullptr);
        zep_free(list, nullptr);
        list = next;
    }
}

// Frees each RDN's attribute list before its node, so the caller must not keep pointers to types
// or values. A null list is accepted.
void freeRDNSeqList(RDNSeq* list) {
    while (list) {
        RDNSeq* next = list->next;
        freeRDNList(list->rdn);
        zep_free(list, nullptr);
        list = next;
    }
}
