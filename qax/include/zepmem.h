// Memory and atomic helpers of the platform layer. Everything the
// libraries hand to callers comes from this allocator (the C heap).
#ifndef ZEPMEM_H
#define ZEPMEM_H

#include <cstddef>

#include "zepqaxapi.h"

ZEPQAX_API void* zep_malloc(size_t size, void* context);
ZEPQAX_API void* zep_calloc(size_t count, size_t size, void* context);
ZEPQAX_API void* zep_realloc(void* pointer, size_t size, void* context);
ZEPQAX_API char* zep_strdup(const char* text, void* context);
ZEPQAX_API void zep_free(void* pointer, void* context);

// Fills memory in a way the compiler may not remove (used to wipe secrets).
ZEPQAX_API void* zep_memset(void* pointer, int byte, size_t length, void* context);

// Adds delta atomically and returns the previous value.
ZEPQAX_API int zep_atomic_swap_deprecated(int* counter, int delta);

#endif
