// CModelFaults: where a model store runs out of memory.
//
// The model stores count the places at which the store's rules take memory, in the
// order in which they are reached, and the armed one fails. The failure tests arm each
// place in turn to get every state that a failed allocation may leave behind, and then
// match the real store's state after each failing allocation against them.
//
// The places, and what the rules make of a failure at each:
//     stream  a new stream's directory entry, or the 64-byte buffer that CreateStream
//             gives it: CreateStream gives -1, a load stops with 0. A loaded record's
//             entry comes from a block that holds many (with the record's bytes when
//             it has at most kLentRecordLimit), so the place is met only where a new
//             block is needed: it may pass with no allocation at all
//     name    the heap copy of a name longer than 15 characters made for a new stream
//             or read from an archive: std::bad_alloc
//     growth  a write that needs a larger buffer: the write is dropped
//     text    WriteString's string of a text longer than 15 characters: std::bad_alloc
//     copy    the buffer copy of a stream carried over: std::bad_alloc
//     names   MergeFrom's snapshot of the source's names: std::bad_alloc
//     buffer  the buffer of a loaded record of more than kLentRecordLimit bytes:
//             std::bad_alloc
#ifndef SORVEL_TESTS_SUPPORT_MODEL_MODELFAULTS_H
#define SORVEL_TESTS_SUPPORT_MODEL_MODELFAULTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

class CModelFaults {
public:
    enum class EPlace { stream, name, growth, text, copy, names, buffer };

    // A loaded record of at most this many bytes takes no buffer of its own.
    static constexpr uint32_t kLentRecordLimit = 1024;

    // The place with this index (from 0, counted from now) fails; the others do not.
    void Arm(size_t nIndex) noexcept {
        m_nArmed = nIndex;
        m_bArmed = true;
        m_places.clear();
        m_optional.clear();
    }
    // Nothing fails; counting starts again.
    void Disarm() noexcept {
        m_bArmed = false;
        m_places.clear();
        m_optional.clear();
    }

    // Counts a place that is reached; true when it is the armed one.
    bool Fails(EPlace ePlace) {
        m_places.push_back(ePlace);
        m_optional.push_back(false);
        return m_bArmed && m_places.size() == m_nArmed + 1;
    }
    // The same for a place where the memory may already be held, so that no allocation
    // need meet it.
    bool MayFail(EPlace ePlace) {
        bool bFails = Fails(ePlace);
        m_optional.back() = true;
        return bFails;
    }

    // The places reached since the last Arm or Disarm, in order.
    const std::vector<EPlace>& GetPlaces() const noexcept { return m_places; }
    // Whether each of them may pass with no allocation (MayFail).
    const std::vector<bool>& GetOptional() const noexcept { return m_optional; }

    static const char* NameOf(EPlace ePlace) noexcept {
        static const char* const apszNames[] = {"stream", "name",  "growth", "text",
                                                "copy",   "names", "buffer"};
        return apszNames[static_cast<size_t>(ePlace)];
    }

private:
    std::vector<EPlace> m_places;
    std::vector<bool> m_optional;
    size_t m_nArmed = 0;
    bool m_bArmed = false;
};

#endif  // SORVEL_TESTS_SUPPORT_MODEL_MODELFAULTS_H
