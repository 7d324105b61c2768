/*
 * Keeps a password in memory masked by a random key of the same length. A cell holds the masked
 * bytes followed by the key; store() fills it, and release() wipes it and gives it back. Setting,
 * copying and stepping up go through store(), so a stored password gets a new key each time. After
 * stepUp() new cells are separate memory pages that the code tries to lock. m_present tells an
 * empty password from none at all, since both have length 0.
 */
#include "zeppasswordencryptor.h"

#include <openssl/rand.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "zepexception.h"
#include "zepkryfactory.h"
#include "zepmem.h"
#include "zeptrace.h"

namespace {

const char kClassName[] = "ZEPPasswordEncryptor";

// Rounds up to whole pages: with 4096-byte pages, 1 gives 4096 and 4097 gives 8192. 4096 is also
// the fallback when sysconf reports no size.
size_t pageRound(size_t n) {
    long page = sysconf(_SC_PAGESIZE);
    size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
    return (n + p - 1) / p * p;
}

// Wipes a password cell and gives its memory back (locked pages of a
// stepped-up encryptor unlocked and unmapped).
void dropCell(unsigned char* cell, size_t cellSize, bool mapped) noexcept {
    // The wipe has to come first, as the memory may no longer be touched once it is unmapped or
    // freed.
    zep_memset(cell, 0, cellSize, nullptr);
    if (mapped) {
        munlock(cell, cellSize);
        munmap(cell, cellSize);
    } else {
        zep_free(cell, nullptr);
    }
}

}  // namespace

ZEPPasswordEncryptor::ZEPPasswordEncryptor(ZEPBuffer& source, bool legacy) {
    setPassword(source, legacy);
}

ZEPPasswordEncryptor::ZEPPasswordEncryptor(const ZEPPasswordEncryptor& other)
    : m_steppedUp(other.m_steppedUp) {
    // The copy gets a key and cell of its own. m_steppedUp is already set by the initialiser,
    // which matters because store() picks the kind of memory by it.
    ZEPFastBuffer password = other.getPassword();
    if (other.m_present) store(password.data(), password.size());
    m_legacy = other.m_legacy;
}

ZEPPasswordEncryptor::~ZEPPasswordEncryptor() { release(); }

// Returns to the state without a password but keeps m_legacy and m_steppedUp. A second call finds
// no cell and changes nothing.
void ZEPPasswordEncryptor::release() noexcept {
    if (m_cell) dropCell(m_cell, m_cellSize, m_mapped);
    m_cell = nullptr;
    m_cellSize = 0;
    m_length = 0;
    m_present = false;
    m_mapped = false;
}

// Masks password under a fresh key into a new cell, then drops the old one.
void ZEPPasswordEncryptor::store(const unsigned char* password, size_t length) {
    unsigned char* cell = nullptr;
    size_t cellSize = 0;
    bool mapped = false;
    if (length) {
        // Keeps 2 * length, the room for masked bytes and key, from overflowing size_t.
        if (length > (SIZE_MAX / 2) - 4096) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "password too long");
        if (m_steppedUp) {
            cellSize = pageRound(2 * length);
            void* p = mmap(nullptr, cellSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            cell = static_cast<unsigned char*>(p);
            mapped = true;
            (void)mlock(cell, cellSize);  // best effort: the lock limit may be reached
#ifdef MADV_DONTDUMP
            (void)madvise(cell, cellSize, MADV_DONTDUMP);
#endif
        } else {
            cellSize = 2 * length;
            cell = static_cast<unsigned char*>(zep_malloc(cellSize, nullptr));
            if (!cell) throw std::bad_alloc();
        }
        unsigned char* key = cell + length;
        if (RAND_priv_bytes(key, static_cast<int>(length)) != 1) {
            dropCell(cell, cellSize, mapped);
            ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "no random data for the password mask");
        }
        // XOR undoes itself with the same key: 0x61 under key byte 0x5a is stored as 0x3b, and
        // getPassword() turns 0x3b ^ 0x5a back into 0x61.
        for (size_t i = 0; i < length; ++i) cell[i] = password[i] ^ key[i];
    }
    // Dropped only now, so a failed allocation or random draw leaves the former password in place.
    release();
    m_cell = cell;
    m_cellSize = cellSize;
    m_mapped = mapped;
    m_length = length;
    m_present = true;
}

bool ZEPPasswordEncryptor::isLegacy() const noexcept { return m_legacy; }

size_t ZEPPasswordEncryptor::getLength() const noexcept { return m_length; }

void ZEPPasswordEncryptor::resetLegacy() noexcept { m_legacy = false; }

void ZEPPasswordEncryptor::setPassword(const ZEPFastBuffer& password, bool legacy) {
    store(password.data(), password.size());
    m_legacy = legacy;
}

// Takes the password over from the caller: source is cleared before the masking starts, so it is
// gone from there even if store() raises.
void ZEPPasswordEncryptor::setPassword(ZEPBuffer& source, bool legacy) {
    ZEPFastBuffer copy;
    copy.setSensitiveData();
    copy.assign(source.data(), source.size());
    source.clear();
    ZEPTrace* trace = ZEPTrace::s_defaultTracePtr;
    if (trace && trace->wants(1, ZEPTrace::LEVEL_INFO)) {
        static const char text[] = "NB: source password cleared";
        trace->write(1, __FILE__, __LINE__, ZEPTrace::LEVEL_INFO, text, sizeof text - 1);
    }
    setPassword(static_cast<const ZEPFastBuffer&>(copy), legacy);
}

void ZEPPasswordEncryptor::assign(const ZEPPasswordEncryptor& other) { *this = other; }

ZEPFastBuffer ZEPPasswordEncryptor::getPassword() const {
    ZEPFastBuffer out;
    out.setSensitiveData();
    if (!m_length) return out;
    out.resize(m_length);
    const unsigned char* key = m_cell + m_length;
    for (size_t i = 0; i < m_length; ++i) out[i] = m_cell[i] ^ key[i];
    return out;
}

ZEPPasswordEncryptor& ZEPPasswordEncryptor::operator=(const ZEPPasswordEncryptor& other) {
    if (this == &other) return *this;
    // Stepping up goes one way: assigning from an ordinary encryptor does not take a stepped-up
    // one back to ordinary memory.
    m_steppedUp = m_steppedUp || other.m_steppedUp;
    if (other.m_present) {
        ZEPFastBuffer password = other.getPassword();
        store(password.data(), password.size());
    } else {
        release();
    }
    m_legacy = other.m_legacy;
    return *this;
}

// The cells cannot be compared directly, as each has its own key, so both are unmasked byte by
// byte without building a plain copy. Differences collect in diff with no early exit, so the
// running time does not show where the first one lies.
bool ZEPPasswordEncryptor::operator==(const ZEPPasswordEncryptor& other) const {
    if (m_present != other.m_present || m_length != other.m_length) return false;
    if (!m_length) return true;
    unsigned char diff = 0;
    const unsigned char* key = m_cell + m_length;
    const unsigned char* otherKey = other.m_cell + other.m_length;
    for (size_t i = 0; i < m_length; ++i)
        diff |= static_cast<unsigned char>((m_cell[i] ^ key[i]) ^ (other.m_cell[i] ^ otherKey[i]));
    return diff == 0;
}

bool ZEPPasswordEncryptor::operator!=(const ZEPPasswordEncryptor& other) const {
    return !(*this == other);
}

void ZEPPasswordEncryptor::stepUp() {
    if (m_steppedUp) return;
    // Set before store() runs, so the present password moves to mapped pages under a new key. With
    // an empty password or none there is no cell to move, and the flag only affects later ones.
    m_steppedUp = true;
    if (m_length) {
        ZEPFastBuffer password = getPassword();
        bool legacy = m_legacy;
        store(password.data(), password.size());
        m_legacy = legacy;
    }
}

int ZEPPasswordEncryptor::isKindOf(const char* className) const {
    return className && std::strcmp(className, kClassName) == 0;
}

ZEPString ZEPPasswordEncryptor::getInstanceName() const { return kClassName; }
