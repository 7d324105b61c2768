// Shared body of the ASN.1 fuzz targets: decode the input into one record
// class; when that succeeds, what is written must read back and write the
// same bytes, both as kept and as freshly re-encoded DER.
#ifndef ZEPKM_ASN1_FUZZ_H
#define ZEPKM_ASN1_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zepasn.h"

template <class T>
int fuzzASN1(const uint8_t* data, size_t size) {
    T object(0);
    if (ZEPASNUtility::decode(data, size, object) != 0) return 0;
    ZEPBuffer kept;
    if (object.get_encoding(kept) != 0) __builtin_trap();
    T again(0);
    if (ZEPASNUtility::decode(kept.data(), kept.size(), again) != 0) __builtin_trap();
    ZEPBuffer keptAgain;
    if (again.get_encoding(keptAgain) != 0 || !(keptAgain == kept)) __builtin_trap();

    object.normalize();
    ZEPBuffer der;
    if (object.get_encoding(der) != 0) __builtin_trap();
    T fromDer(0);
    if (ZEPASNUtility::decode(der.data(), der.size(), fromDer) != 0) __builtin_trap();
    fromDer.normalize();
    ZEPBuffer derAgain;
    if (fromDer.get_encoding(derAgain) != 0 || !(derAgain == der)) __builtin_trap();
    (void)object.compare(fromDer);
    return 0;
}

#endif
