// ZEPPasswordEncryptor: holds the password of a key store.
//
// The password is kept XOR-masked under a random key of its own length,
// made per object and renewed whenever a password is set; it is unmasked
// only into a sensitive buffer handed to the caller (getPassword). Both the
// masked bytes and the key are wiped when released.
//
// A holder has no password until one is set (hasPassword false); an empty
// password is a password of length 0 and differs from none.
//
// Legacy flag: given with setPassword, it records that the password belongs
// to a store in one of the older formats (the strong formats leave it off).
// The holder keeps and reports it only; its owners read it to choose the
// older formats where they make a store from the holder alone.
//
// stepUp: moves the holder to its stepped-up protection level. The masked
// password and its key then live in pages of their own, locked in memory
// (mlock, where the process may lock that much) so that they are never
// written to swap, and left out of core dumps. The level only goes up: it
// survives setPassword, is taken over by copies and is raised, never
// lowered, by assignment.
//
// Const operations may run in several threads at once; changing a holder
// while another thread reads it is the caller's to prevent.
#ifndef ZEPPASSWORDENCRYPTOR_H
#define ZEPPASSWORDENCRYPTOR_H

#include <cstddef>

#include "zepbuffer.h"
#include "zepqaxapi.h"
#include "zepstring.h"

class ZEPQAX_API ZEPPasswordEncryptor {
public:
    ZEPPasswordEncryptor() noexcept = default;
    // Takes the password over from source, which is cleared.
    explicit ZEPPasswordEncryptor(ZEPBuffer& source, bool legacy = false);
    ZEPPasswordEncryptor(const ZEPPasswordEncryptor& other);
    virtual ~ZEPPasswordEncryptor();

    // The legacy flag (see above).
    virtual bool isLegacy() const noexcept;
    // Length of the password in bytes; 0 when there is none.
    virtual size_t getLength() const noexcept;
    // Clears the legacy flag; the password stays.
    virtual void resetLegacy() noexcept;
    // Copies the password from password, which is left as it is.
    virtual void setPassword(const ZEPFastBuffer& password, bool legacy);
    // Takes the password over from source: copies it, then clears source.
    // (ZEPFastBuffer and ZEPBuffer are one type: a non-const buffer given
    // to setPassword is always taken over and cleared.)
    virtual void setPassword(ZEPBuffer& source, bool legacy);
    // Same as operator=.
    virtual void assign(const ZEPPasswordEncryptor& other);
    // The password, unmasked, in a buffer marked sensitive; empty when none.
    virtual ZEPFastBuffer getPassword() const;
    virtual ZEPPasswordEncryptor& operator=(const ZEPPasswordEncryptor& other);
    // Equal when both hold no password or both hold the same bytes (the
    // legacy flag and the protection level are not compared).
    virtual bool operator==(const ZEPPasswordEncryptor& other) const;
    virtual bool operator!=(const ZEPPasswordEncryptor& other) const;
    // Raises the protection level (see above).
    virtual void stepUp();
    // Non-zero only for "ZEPPasswordEncryptor".
    virtual int isKindOf(const char* className) const;
    // "ZEPPasswordEncryptor".
    virtual ZEPString getInstanceName() const;

    // True once a password (possibly empty) has been set.
    bool hasPassword() const noexcept { return m_present; }
    bool isSteppedUp() const noexcept { return m_steppedUp; }

private:
    void store(const unsigned char* password, size_t length);
    void release() noexcept;

    unsigned char* m_cell = nullptr;  // masked password, then its key
    size_t m_cellSize = 0;            // bytes allocated at m_cell
    size_t m_length = 0;
    bool m_present = false;
    bool m_legacy = false;
    bool m_steppedUp = false;
    bool m_mapped = false;  // m_cell comes from mmap (stepped up)
};

#endif
