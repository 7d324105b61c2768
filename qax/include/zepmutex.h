// A recursive mutex. A failed mutex operation raises ZEPException 571005.
#ifndef ZEPMUTEX_H
#define ZEPMUTEX_H

#include <pthread.h>

#include "zepqaxapi.h"

class ZEPQAX_API ZEPMutex {
public:
    ZEPMutex();
    virtual ~ZEPMutex();
    ZEPMutex(const ZEPMutex&) = delete;
    ZEPMutex& operator=(const ZEPMutex&) = delete;

    virtual void lock();
    virtual void unlock();
    // Unlocks, reporting failure by result (0 success) instead of by exception.
    int unlock_nothrow() noexcept;
    bool try_lock() noexcept;

private:
    pthread_mutex_t m_mutex;
};

// Scoped hold of a ZEPMutex.
class ZEPQAX_API ZEPMutexLock {
public:
    explicit ZEPMutexLock(ZEPMutex& m) : m_mutex(m) { m_mutex.lock(); }
    ~ZEPMutexLock() { m_mutex.unlock_nothrow(); }
    ZEPMutexLock(const ZEPMutexLock&) = delete;
    ZEPMutexLock& operator=(const ZEPMutexLock&) = delete;

private:
    ZEPMutex& m_mutex;
};

#endif
