// kmmutex.h - the numbered mutex table: ten mutexes named by the numbers 1
// to 10, for units whose process-wide state is locked by number.
//
//     static std::atomic<int> s_number{0};               // 0: none yet
//     if (s_number.load() == 0) s_number = ZEPKM_CreateMutexSem();
//     {
//         KMNumberedMutexLock hold(s_number.load());     // request ... release
//         ...
//     }
//
// ZEPKM_CleanAll empties the table while the numbers stay handed out; a unit
// that is used after it calls ZEPKM_EnsureMutex(number) before it locks, or
// uses KMNumberedMutexLock, which does so.
//
// A request and its release happen in the same thread. The mutex a thread
// locked stays alive until that thread releases it, even when the slot is
// emptied or replaced meanwhile, and the release unlocks that same mutex.
// Numbers outside 1 to 10 and empty slots are ignored by request and release.
#ifndef KMMUTEX_H
#define KMMUTEX_H

// 0; the table exists from load time.
int ZEPKM_InitMutexTable();
// Makes a new mutex in slot number (replacing the one there): 0, or 82 for a
// number outside 1 to 10 or a failed construction.
int ZEPKM_CreateMutex(int number);
// A new number from 1 to 10 with its mutex made, or 0 when none is left.
int ZEPKM_CreateMutexSem();
void ZEPKM_RequestMutex(int number);
void ZEPKM_ReleaseMutex(int number);
// Empties every slot; numbers handed out stay as they are.
void ZEPKM_FreeMutexTable();

// Makes the mutex of number when its slot is empty: 0, or 82.
int ZEPKM_EnsureMutex(int number);
// True when slot number holds a mutex.
bool ZEPKM_MutexExists(int number);

// Holds a numbered mutex for a scope (made again first when its slot was
// emptied); number 0 holds nothing.
class KMNumberedMutexLock {
public:
    explicit KMNumberedMutexLock(int number);
    ~KMNumberedMutexLock();
    KMNumberedMutexLock(const KMNumberedMutexLock&) = delete;
    KMNumberedMutexLock& operator=(const KMNumberedMutexLock&) = delete;

private:
    int m_number;
};

#endif
