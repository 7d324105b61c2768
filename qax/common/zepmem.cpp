/*
 * Wraps the C memory calls behind functions that ignore their last argument. A zero size becomes
 * one byte, so a null from the allocators means failure, and blocks go back through zep_free.
 */
#include "zepmem.h"

#include <cstdlib>
#include <cstring>

void* zep_malloc(size_t size, void*) { return std::malloc(size ? size : 1); }

void* zep_calloc(size_t count, size_t size, void*) {
    if (count == 0 || size == 0) return std::calloc(1, 1);
    return std::calloc(count, size);
}

void* zep_realloc(void* pointer, size_t size, void*) { return std::realloc(pointer, size ? size : 1); }

char* zep_strdup(const char* text, void*) { return text ? ::strdup(text) : nullptr; }

void zep_free(void* pointer, void*) { std::free(pointer); }

void* zep_memset(void* pointer, int byte, size_t length, void*) {
    if (!pointer || length == 0) return pointer;
    // Clearing must survive optimization even when the memory is never read again.
    if (byte == 0) {
        ::explicit_bzero(pointer, length);
    } else {
        volatile unsigned char* p = static_cast<volatile unsigned char*>(pointer);
        for (size_t i = 0; i < length; ++i) p[i] = static_cast<unsigned char>(byte);
    }
    return pointer;
}

// Returns the value before the addition: counter 5 and delta -1 return 5 and store 4.
int zep_atomic_swap_deprecated(int* counter, int delta) {
    return __atomic_fetch_add(counter, delta, __ATOMIC_ACQ_REL);
}
