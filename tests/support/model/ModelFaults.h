// CModelFaults: where a model store runs out of memory.
//
// The model stores count the places at which the store's rules take memory, in the
// order in which they are reached, and the armed one fails. The failure tests arm each
// place in turn to get every state that a failed allocation may leave behind, and then
// match the real store's state after each failing allocation against them.
//
// The places, and what the rules make of a failure at each:
//     stream  a new stream's directory entry, or the 64-byte buffer that CreateStream
//             gives it: CreateStream gives -1, a load stops with 0
//     name    the heap copy of a name longer than 15 characters made for a new stream
//             or read from an archive: std::bad_alloc
//     growth  a write that needs a larger buffer: the write is dropped
//     text    WriteString's string of a text longer than 15 characters: std::bad_alloc
//     copy    the buffer copy of a stream carried over: std::bad_alloc
//     names   MergeFrom's snapshot of the source's names: std::bad_alloc
//     buffer  a loaded stream's buffer: std::bad_alloc
#ifndef SORVEL_TESTS_SUPPORT_MODEL_MODELFAULTS_H
#define SORVEL_TESTS_SUPPORT_MODEL_MODELFAULTS_H

#include <cstddef>
#include <vector>

class CModelFaults {
public:
    enum class EPlace { stream, name, growth, text, copy, names, buffer };

    // The place with this index (from 0, counted from now) fails; the others do not.
    void Arm(size_t nIndex) noexcept {
        m_nArmed = nIndex;
        m_bArmed = true;
        m_places.clear();
    }
    // Nothing fails; counting starts again.
    void Disarm() noexcept {
        m_bArmed = false;
        m_places.clear();
    }

    // Counts a place that is reached; true when it is the armed one.
    bool Fails(EPlace ePlace) {
        m_places.push_back(ePlace);
        return m_bArmed && m_places.size() == m_nArmed + 1;
    }

    // The places reached since the last Arm or Disarm, in order.
    const std::vector<EPlace>& GetPlaces() const noexcept { return m_places; }

    static const char* NameOf(EPlace ePlace) noexcept {
        static const char* const apszNames[] = {"stream", "name",  "growth", "text",
                                                "copy",   "names", "buffer"};
        return apszNames[static_cast<size_t>(ePlace)];
    }

private:
    std::vector<EPlace> m_places;
    size_t m_nArmed = 0;
    bool m_bArmed = false;
};

#endif  // SORVEL_TESTS_SUPPORT_MODEL_MODELFAULTS_H
