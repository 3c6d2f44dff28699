// CBag<T>: an indexed sequence held in a double-ended queue.
//
// Elements are appended at the tail, read and replaced by index, and removed at either
// end or all at once. The bag owns its elements, each a copy of the value passed in; a
// bag of pointers owns the pointers only, never what they point to.
//
// Nothing is checked: ElementAt and GetAt REQUIRE 0 <= i < GetCount(); RemoveHead and
// RemoveTail REQUIRE a bag that is not empty. A failed allocation raises
// std::bad_alloc from the queue, unchanged.
#ifndef SORVEL_CONTAINERS_BAG_H
#define SORVEL_CONTAINERS_BAG_H

#include <cstddef>
#include <cstdint>
#include <deque>

template <typename T>
class CBag {
public:
    CBag() = default;
    CBag(const CBag&) = delete;
    CBag& operator=(const CBag&) = delete;

    // The operations are virtual, in this order, as the bag has always had them.
    virtual ~CBag() = default;
    virtual int32_t GetCount() const { return static_cast<int32_t>(m_queue.size()); }
    virtual void RemoveAll() { m_queue.clear(); }
    // Appends a copy of x and returns its index, the count before the call.
    virtual int32_t Add(const T& x) {
        m_queue.push_back(x);
        return static_cast<int32_t>(m_queue.size() - 1);
    }
    virtual T& ElementAt(int32_t i) { return m_queue[static_cast<size_t>(i)]; }
    virtual T& GetAt(int32_t i) { return m_queue[static_cast<size_t>(i)]; }
    virtual int32_t GetSize() const { return static_cast<int32_t>(m_queue.size()); }
    virtual void RemoveTail() { m_queue.pop_back(); }
    virtual void RemoveHead() { m_queue.pop_front(); }
    // Makes the count n: appends copies of x, or removes elements from the tail one at a
    // time, destroying each.
    virtual void SetSize(uint32_t n, T x) {
        while (m_queue.size() < n) m_queue.push_back(x);
        while (m_queue.size() > n) m_queue.pop_back();
    }

private:
    std::deque<T> m_queue;  // the elements, head (index 0) to tail
};

#endif  // SORVEL_CONTAINERS_BAG_H
