// Blocks of the ASN.1 model: the objects a decode makes (collection
// elements, records), their child arrays and the storage of decoded input.
//
// A decode makes and a release frees dozens of blocks of a few sizes, the
// same sizes every time; the C heap's own per-thread cache keeps a handful
// of each size, so the rest took its slow paths. Released blocks are kept
// here instead, per thread and within a bound, and handed out again for the
// same size. A kept block is the C heap's: any thread may release it, and a
// thread's kept blocks go back to the heap when the thread ends. Storage is
// wiped before its block is released (ZEPASNStorage::destroy), so a kept
// block holds no decoded input. Under AddressSanitizer a kept block is
// poisoned, and a block handed out is addressable for the size asked only
// (not the rounded capacity), so a use after release and a read past the
// end are still reported.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "zepasninternal.h"
#include "zepasnobject.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEPASN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEPASN_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef ZEPASN_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
// The sanitizer allocator's size of a live block (not in every compiler's headers).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#define ZEPASN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZEPASN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZEPASN_POISON(p, n) ((void)(p), (void)(n))
#define ZEPASN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

using zepasn::kBlockGrain;
using zepasn::kSmallBlockLimit;

constexpr size_t kSmallClasses = kSmallBlockLimit / kBlockGrain;
// What a thread keeps at most: small blocks, and large ones (up to
// kMaxLargeBlock each) in a few slots.
constexpr size_t kMaxSmallBytes = 32 * 1024;
constexpr size_t kLargeSlots = 2;
constexpr size_t kMaxLargeBlock = 32 * 1024;

// Hands a block back to the heap. Under AddressSanitizer the whole block is
// made addressable first: it is the heap's again (free hooks may read it),
// and a block taken from a large slot may be larger than its last use.
void giveBack(void* block) noexcept {
#ifdef ZEPASN_ADDRESS_SANITIZER
    ZEPASN_UNPOISON(block, __sanitizer_get_allocated_size(block));
#endif
    std::free(block);
}

// A kept small block, linked through its first word. Under
// AddressSanitizer the link lives in a node of its own instead: the block is
// poisoned, and LeakSanitizer follows no pointer held in poisoned memory, so
// the blocks behind the first of a list would read as leaked.
struct FreeBlock {
    FreeBlock* next;
#ifdef ZEPASN_ADDRESS_SANITIZER
    void* block;
#endif
};

#ifdef ZEPASN_ADDRESS_SANITIZER
FreeBlock* linkBlock(void* block, FreeBlock* next) noexcept {
    auto* node = static_cast<FreeBlock*>(std::malloc(sizeof(FreeBlock)));
    if (node) *node = FreeBlock{next, block};
    return node;
}
// The block of a link taken off a list; the link goes.
void* unlinkBlock(FreeBlock* node) noexcept {
    void* block = node->block;
    std::free(node);
    return block;
}
#else
FreeBlock* linkBlock(void* block, FreeBlock* next) noexcept {
    auto* kept = static_cast<FreeBlock*>(block);
    kept->next = next;
    return kept;
}
void* unlinkBlock(FreeBlock* node) noexcept {
    ZEPASN_UNPOISON(node, sizeof(FreeBlock));
    return node;
}
#endif

// Trivially destructible and zero-initialised: reachable without a guard,
// and still readable while the thread's other thread-locals are destroyed.
struct Cache {
    FreeBlock* small[kSmallClasses];
    size_t smallBytes;
    void* large[kLargeSlots];
    size_t largeCapacity[kLargeSlots];
    unsigned char state;  // STATE_*
};

enum : unsigned char { STATE_UNUSED = 0, STATE_KEEPING = 1, STATE_ENDED = 2 };

thread_local Cache t_cache;

void drain(Cache& cache) noexcept {
    for (FreeBlock*& head : cache.small) {
        while (FreeBlock* node = head) {
            head = node->next;
            giveBack(unlinkBlock(node));
        }
    }
    cache.smallBytes = 0;
    for (size_t i = 0; i < kLargeSlots; ++i) {
        if (cache.large[i]) giveBack(cache.large[i]);
        cache.large[i] = nullptr;
        cache.largeCapacity[i] = 0;
    }
}

// Gives the thread's kept blocks back when the thread ends; blocks released
// after that go straight to the heap.
struct DrainAtThreadEnd {
    ~DrainAtThreadEnd() {
        drain(t_cache);
        t_cache.state = STATE_ENDED;
    }
};

// Whether the thread may keep a block (registering the drain the first
// time it does).
bool mayKeep(Cache& cache) {
    if (cache.state == STATE_KEEPING) return true;
    if (cache.state == STATE_ENDED) return false;
    static thread_local DrainAtThreadEnd drainer;
    (void)drainer;
    cache.state = STATE_KEEPING;
    return true;
}

// A block from the heap with its capacity beyond size poisoned.
void* heapBlock(size_t size, size_t capacity) {
    void* block = std::malloc(capacity);
    if (!block) throw std::bad_alloc();
    ZEPASN_POISON(static_cast<unsigned char*>(block) + size, capacity - size);
    return block;
}

}  // namespace

namespace zepasn {

void* acquireBlock(size_t size) {
    if (size > SIZE_MAX / 2) throw std::bad_alloc();
    const size_t capacity = blockCapacity(size);
    Cache& cache = t_cache;
    if (capacity <= kSmallBlockLimit) {
        FreeBlock*& head = cache.small[capacity / kBlockGrain - 1];
        if (FreeBlock* node = head) {
            head = node->next;
            void* block = unlinkBlock(node);
            cache.smallBytes -= capacity;
            ZEPASN_POISON(block, capacity);
            ZEPASN_UNPOISON(block, size);
            return block;
        }
        return heapBlock(size, capacity);
    }
    // The smallest kept large block that fits without wasting more than
    // the request.
    size_t best = kLargeSlots;
    for (size_t i = 0; i < kLargeSlots; ++i) {
        const size_t c = cache.largeCapacity[i];
        if (cache.large[i] && c >= capacity && c / 2 <= capacity &&
            (best == kLargeSlots || c < cache.largeCapacity[best]))
            best = i;
    }
    if (best == kLargeSlots) return heapBlock(size, capacity);
    void* block = cache.large[best];
    ZEPASN_UNPOISON(block, size);
    cache.large[best] = nullptr;
    cache.largeCapacity[best] = 0;
    return block;
}

void releaseBlock(void* block, size_t size) noexcept {
    if (!block) return;
    const size_t capacity = blockCapacity(size);
    Cache& cache = t_cache;
    if (capacity <= kSmallBlockLimit) {
        if (cache.smallBytes + capacity <= kMaxSmallBytes && mayKeep(cache)) {
            FreeBlock*& head = cache.small[capacity / kBlockGrain - 1];
            if (FreeBlock* kept = linkBlock(block, head)) {
                ZEPASN_POISON(block, capacity);
                head = kept;
                cache.smallBytes += capacity;
                return;
            }
        }
    } else if (capacity <= kMaxLargeBlock) {
        for (size_t i = 0; i < kLargeSlots; ++i) {
            if (cache.large[i]) continue;
            if (!mayKeep(cache)) break;
            ZEPASN_POISON(block, capacity);
            cache.large[i] = block;
            cache.largeCapacity[i] = capacity;
            return;
        }
    }
    giveBack(block);
}

}  // namespace zepasn

void* ZEPASNObject::operator new(size_t size) { return zepasn::acquireBlock(size); }

void ZEPASNObject::operator delete(void* block, size_t size) noexcept { zepasn::releaseBlock(block, size); }
