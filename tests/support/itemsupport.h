// Helpers of the item-conversion tests: the initialised library, the byte
// strings of records, OpenSSL's DER of its own objects, and failing the
// allocations the conversions make.
#ifndef ZEPKM_ITEMSUPPORT_H
#define ZEPKM_ITEMSUPPORT_H

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kmitems.h"
#include "zepkm.h"

namespace zepkmtest {

// The library initialised once before the tests of a program (register with
// testing::AddGlobalTestEnvironment).
class InitializedLibrary : public testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }
};

// A record's byte string (pointer and length) as bytes; empty for none.
inline std::string bytesOf(const unsigned char* data, uint32_t length) {
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

// The DER an OpenSSL i2d function writes for an object ("" on failure).
template <class T, class F>
std::string opensslDER(T* object, F i2d) {
    unsigned char* p = nullptr;
    const int n = i2d(object, &p);
    std::string out = n > 0 ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : "";
    OPENSSL_free(p);
    return out;
}

#ifdef ZEP_TEST_HOOKS
// Fails the allocations the conversions ask for, as the test sets it up.
struct AllocationFailure {
    static inline int countdown = -1;   // fail the allocation this many allocations on (0: the next)
    static inline size_t failSize = 0;  // or every allocation of this size
    static inline int failed = 0;
    static bool hook(size_t size) {
        if (failSize != 0 && size == failSize) return ++failed, true;
        if (countdown < 0) return false;
        if (countdown-- == 0) return ++failed, true;
        return false;
    }
    AllocationFailure() {
        countdown = -1;
        failSize = 0;
        failed = 0;
        kmitems_test_fail_alloc = hook;
    }
    ~AllocationFailure() { kmitems_test_fail_alloc = nullptr; }
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};
#endif

}  // namespace zepkmtest

#endif
