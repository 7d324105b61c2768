// The numbered mutex table.
#define KM_TRACE_UNIT "zepkmmutex"
#include <algorithm>
#include <atomic>
#include <vector>

#include "kmframe.h"
#include "kmglobals.h"
#include "kmmutex.h"
#include "zepmutex.h"
#include "zepsharedptr.h"

namespace {

constexpr int kSlots = 10;
using MutexPtr = ZEPSharedPtr<ZEPMutex>;

struct MutexTable {
    std::vector<MutexPtr> slots;
    ZEPMutex guard;
    MutexTable() : slots(kSlots, MutexPtr()) {}
};

MutexTable& table() {
    static MutexTable t;
    return t;
}

std::atomic<int> g_counter{0};

// The mutexes this thread locked, with their numbers, most recent last. The
// copies keep them alive until released.
struct Hold {
    int number;
    MutexPtr mutex;
};
thread_local std::vector<Hold> t_holds;

bool inRange(int number) { return number >= 1 && number <= kSlots; }

// A copy of the slot's pointer, taken under the guard.
MutexPtr slotCopy(int number) {
    MutexTable& t = table();
    ZEPMutexLock hold(t.guard);
    return t.slots[static_cast<size_t>(number - 1)];
}

}  // namespace

void KMMutexTableLoad() { table(); }

int ZEPKM_InitMutexTable() {
    KM_TRACE_SCOPE("ZEPKM_InitMutexTable(void)");
    table();
    return 0;
}

int ZEPKM_CreateMutex(int number) {
    KM_TRACE_SCOPE("ZEPKM_CreateMutex(int mutexNum)");
    if (!inRange(number)) return ZEPKM_ERR_CREATE_MUTEX;
    MutexTable& t = table();
    try {
        ZEPMutexLock hold(t.guard);
        MutexPtr fresh(new ZEPMutex);
        t.slots[static_cast<size_t>(number - 1)] = fresh;
        return 0;
    } catch (ZEPException&) {
        return ZEPKM_ERR_CREATE_MUTEX;
    }
}

int ZEPKM_CreateMutexSem() {
    KM_TRACE_SCOPE("ZEPKM_CreateMutexSem(void)");
    const int number = g_counter.fetch_add(1) + 1;
    return ZEPKM_CreateMutex(number) == 0 ? number : 0;
}

void ZEPKM_RequestMutex(int number) {
    KM_TRACE_SCOPE("ZEPKM_RequestMutex(int mutexNum)");
    if (!inRange(number)) return;
    MutexPtr m = slotCopy(number);
    if (!m.get()) return;
    t_holds.push_back({number, m});
    try {
        m->lock();
    } catch (...) {
        t_holds.pop_back();
        throw;
    }
}

void ZEPKM_ReleaseMutex(int number) {
    KM_TRACE_SCOPE("ZEPKM_ReleaseMutex(int mutexNum)");
    if (!inRange(number)) return;
    auto it = std::find_if(t_holds.rbegin(), t_holds.rend(), [number](const Hold& h) { return h.number == number; });
    if (it == t_holds.rend()) return;  // nothing was locked by this thread
    MutexPtr m = it->mutex;
    t_holds.erase(std::next(it).base());
    m->unlock();
}

void ZEPKM_FreeMutexTable() {
    KM_TRACE_SCOPE("ZEPKM_FreeMutexTable()");
    MutexTable& t = table();
    ZEPMutexLock hold(t.guard);
    MutexPtr empty;
    for (MutexPtr& slot : t.slots)
        if (slot.get()) slot = empty;
}

int ZEPKM_EnsureMutex(int number) {
    if (!inRange(number)) return ZEPKM_ERR_CREATE_MUTEX;
    MutexTable& t = table();
    try {
        ZEPMutexLock hold(t.guard);
        MutexPtr& slot = t.slots[static_cast<size_t>(number - 1)];
        if (!slot.get()) slot.reset(new ZEPMutex);
        return 0;
    } catch (ZEPException&) {
        return ZEPKM_ERR_CREATE_MUTEX;
    }
}

bool ZEPKM_MutexExists(int number) { return inRange(number) && slotCopy(number).get() != nullptr; }

KMNumberedMutexLock::KMNumberedMutexLock(int number) : m_number(number) {
    if (m_number == 0) return;
    if (ZEPKM_EnsureMutex(m_number) != 0) ZEP_THROW(ZEPException, ZEP_ERR_MUTEX, "numbered mutex could not be made");
    ZEPKM_RequestMutex(m_number);
}

KMNumberedMutexLock::~KMNumberedMutexLock() {
    if (m_number == 0) return;
    try {
        ZEPKM_ReleaseMutex(m_number);
    } catch (...) {
    }
}
