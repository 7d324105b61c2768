/*
 * Wraps a recursive pthread mutex: the owning thread may lock it again and must unlock it as many
 * times. lock and unlock throw on failure, while the noexcept variants report it by their return
 * value.
 */
#include "zepmutex.h"

#include "zepexception.h"

ZEPMutex::ZEPMutex() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        ZEP_THROW(ZEPException, ZEP_ERR_MUTEX, "mutex attributes could not be made");
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&m_mutex, &attr);
    // Destroyed before the result is tested, so that the attributes are released on both outcomes.
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) ZEP_THROW(ZEPException, ZEP_ERR_MUTEX, "mutex could not be made");
}

ZEPMutex::~ZEPMutex() { pthread_mutex_destroy(&m_mutex); }

void ZEPMutex::lock() {
    if (pthread_mutex_lock(&m_mutex) != 0) ZEP_THROW(ZEPException, ZEP_ERR_MUTEX, "mutex lock failed");
}

void ZEPMutex::unlock() {
    if (pthread_mutex_unlock(&m_mutex) != 0) ZEP_THROW(ZEPException, ZEP_ERR_MUTEX, "mutex unlock failed");
}

int ZEPMutex::unlock_nothrow() noexcept { return pthread_mutex_unlock(&m_mutex); }

bool ZEPMutex::try_lock() noexcept { return pthread_mutex_trylock(&m_mutex) == 0; }
