// extrequest_fuzz.h - the option texts of an extension request taken from
// fuzz input: up to seven texts (ca, san_emailaddr, san_ipaddr,
// san_dnsaddr, ku, eku, policy), each ended by a NUL; a missing text is
// absent.
#ifndef EXTREQUEST_FUZZ_H
#define EXTREQUEST_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zepkm.h"

struct ExtRequestTexts {
    std::string texts[7];
    ZEPKM_ExtensionRequest request{};

    // Reads the texts from pos on and points the request's fields at them;
    // pos ends past the last text read.
    void read(const uint8_t* data, size_t size, size_t& pos) {
        int count = 0;
        while (count < 7 && pos < size) {
            const void* nul = std::memchr(data + pos, 0, size - pos);
            const size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
            texts[count++].assign(reinterpret_cast<const char*>(data + pos), end - pos);
            pos = end + 1;
        }
        const char** fields[] = {&request.ca, &request.san_emailaddr, &request.san_ipaddr, &request.san_dnsaddr,
                                 &request.ku, &request.eku, &request.policy};
        for (int i = 0; i < count; ++i) *fields[i] = texts[i].c_str();
    }
};

#endif
