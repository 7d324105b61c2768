// Reference-counted pointers and owning pointer containers (header-only; the
// templates are instantiated by their users).
//
// ZEPSharedPtr<T> shares one heap object among any number of holders in any
// threads and deletes it, with its counter, when the last holder lets go.
// Every pointer has a counter of its own, also when it holds no object (an
// empty pointer). Counts change only by atomic add; one pointer variable is
// not itself guarded (its owner keeps two threads from assigning it at once),
// and the object it holds is not guarded either.
//
// Misuse raises ZEPException 571016 (ZEP_ERR_INVALID_POINTER), source
// "zepsharedptr":
//   line 128 "Attempting to copy reference counted pointer with value of zero"
//   line 148 "Attempting to assign reference counted pointer with value of zero"
//   line 273 "Attempting to use invalid object pointer"
#ifndef ZEPSHAREDPTR_H
#define ZEPSHAREDPTR_H

#include <atomic>
#include <cstddef>
#include <deque>

#include "zepexception.h"
#include "zepqaxapi.h"

// The counter of a ZEPSharedPtr: allocated with the count 1.
template <class T>
class ZEPQAX_API ZEPAtomicCounter {
public:
    explicit ZEPAtomicCounter(T initial = 1) noexcept : m_count(initial) {}
    virtual ~ZEPAtomicCounter() = default;
    ZEPAtomicCounter(const ZEPAtomicCounter&) = delete;
    ZEPAtomicCounter& operator=(const ZEPAtomicCounter&) = delete;

    // Adds delta atomically; returns the count from before the addition.
    T add(T delta) noexcept { return m_count.fetch_add(delta, std::memory_order_acq_rel); }
    T get() const noexcept { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<T> m_count;
};

namespace zepsharedptr_detail {
[[noreturn]] inline void raise(int line, const char* text) {
    throw ZEPException("zepsharedptr", line, ZEP_ERR_INVALID_POINTER, text);
}
inline constexpr const char* kCopyText = "Attempting to copy reference counted pointer with value of zero";
inline constexpr const char* kAssignText = "Attempting to assign reference counted pointer with value of zero";
inline constexpr const char* kUseText = "Attempting to use invalid object pointer";
}  // namespace zepsharedptr_detail

template <class T>
class ZEPQAX_API ZEPSharedPtr {
public:
    using Counter = ZEPAtomicCounter<int>;

    // An empty pointer with a counter of its own.
    ZEPSharedPtr() : m_counter(new Counter(1)), m_object(nullptr) {}

    // Takes the object over; a null object raises the use exception. When the
    // counter cannot be allocated the object is deleted before the failure
    // passes on, so it never leaks.
    explicit ZEPSharedPtr(T* object) : m_counter(nullptr), m_object(object) {
        if (!object) zepsharedptr_detail::raise(273, zepsharedptr_detail::kUseText);
        try {
            m_counter = new Counter(1);
        } catch (...) {
            delete object;
            throw;
        }
    }

    ZEPSharedPtr(const ZEPSharedPtr& other) : m_counter(other.m_counter), m_object(other.m_object) {
        if (m_counter->add(1) <= 0) {
            m_counter->add(-1);
            zepsharedptr_detail::raise(128, zepsharedptr_detail::kCopyText);
        }
    }

    // Shares the source's object. Assigning a pointer to itself, or to one
    // holding the same object (also two empty pointers), changes nothing.
    ZEPSharedPtr& operator=(const ZEPSharedPtr& other) {
        if (other.m_counter->add(1) <= 0) {
            other.m_counter->add(-1);
            zepsharedptr_detail::raise(148, zepsharedptr_detail::kAssignText);
        }
        if (&other == this || other.m_object == m_object) {
            other.m_counter->add(-1);
            return *this;
        }
        release();
        m_counter = other.m_counter;
        m_object = other.m_object;
        return *this;
    }

    ~ZEPSharedPtr() { release(); }

    // Holds a new object under a new counter with the count 1. A null object
    // raises the use exception and leaves the pointer as it was; the object
    // the pointer already holds is kept as it is.
    void reset(T* object) {
        if (object && object == m_object) return;
        ZEPSharedPtr fresh(object);
        *this = fresh;
    }

    // Raises the use exception when the pointer is empty.
    void checkValid() const {
        if (!m_object) zepsharedptr_detail::raise(273, zepsharedptr_detail::kUseText);
    }

    T* operator->() const {
        checkValid();
        return m_object;
    }
    T& operator*() const {
        checkValid();
        return *m_object;
    }

    // The object or null, unchecked: for testing a lookup's result.
    T* get() const noexcept { return m_object; }

    int use_count() const noexcept { return m_counter->get(); }
    Counter* getCounter() const noexcept { return m_counter; }

private:
    void release() noexcept {
        if (m_counter->add(-1) == 1) {
            delete m_object;
            delete m_counter;
        }
    }

    Counter* m_counter;
    T* m_object;
};

// A set of elements in priority order (the order they were added), kept in
// a double-ended queue; an element equal to one already present is not
// added again.
template <class T>
class ZEPQAX_API ZEPPrioritySet {
public:
    using const_iterator = typename std::deque<T>::const_iterator;

    ZEPPrioritySet() = default;
    virtual ~ZEPPrioritySet() = default;

    bool contains(const T& value) const {
        for (const T& v : m_items)
            if (v == value) return true;
        return false;
    }
    // Appends value unless an equal element is present; true when appended.
    bool add(const T& value) {
        if (contains(value)) return false;
        m_items.push_back(value);
        return true;
    }
    size_t size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    const_iterator begin() const noexcept { return m_items.begin(); }
    const_iterator end() const noexcept { return m_items.end(); }

protected:
    std::deque<T> m_items;
};

// A priority set of T pointers that deletes its elements, front to back, when
// it is destroyed with the ownership value 1; any other value leaves them.
template <class T>
class ZEPQAX_API ZEPPtrContainer : public ZEPPrioritySet<T*> {
public:
    explicit ZEPPtrContainer(int ownership) noexcept : m_ownership(ownership) {}
    ~ZEPPtrContainer() override {
        if (m_ownership != 1) return;
        for (T* p : this->m_items) delete p;
    }
    ZEPPtrContainer(const ZEPPtrContainer&) = delete;
    ZEPPtrContainer& operator=(const ZEPPtrContainer&) = delete;

    int getOwnership() const noexcept { return m_ownership; }

private:
    int m_ownership;
};

#endif
