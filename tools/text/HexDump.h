// CHexDump: a hex dump of a run of bytes that arrives in pieces.
//
// Sixteen bytes a line: the offset in hex, the bytes in hex in two groups of eight, and
// the bytes as characters (a dot for anything outside printable ASCII):
//     00000000  68 65 6c 6c 6f 00 00 00  00 00 00 00 00 00 00 00  |hello...........|
// A run of lines equal to the one before is shown as one line holding "*", and a last
// line gives the offset of the end, so that zero-filled buffer space takes two lines.
// Only the current and the previous line are held, whatever the length.
#ifndef SORVEL_TOOLS_TEXT_HEXDUMP_H
#define SORVEL_TOOLS_TEXT_HEXDUMP_H

#include <cstddef>
#include <cstdint>
#include <ostream>

class CHexDump {
public:
    static constexpr size_t kLineBytes = 16;

    // REQUIRES: out outlives the dump.
    explicit CHexDump(std::ostream& out) noexcept : m_out(out) {}

    // Adds nCount more bytes.
    void Write(const uint8_t* pb, size_t nCount);
    // Writes the last, partial line and the end offset. Call once, at the end.
    void Finish();

private:
    void EmitLine(const uint8_t* pb, size_t nCount);

    std::ostream& m_out;
    uint64_t m_nOffset = 0;                 // offset of the line being gathered
    uint8_t m_abLine[kLineBytes] = {};      // the line being gathered
    size_t m_nLine = 0;                     // bytes in m_abLine
    uint8_t m_abPrevious[kLineBytes] = {};  // the last full line
    bool m_bHavePrevious = false;           // m_abPrevious holds a line
    bool m_bInRepeat = false;               // "*" was written for the lines since m_abPrevious
};

#endif  // SORVEL_TOOLS_TEXT_HEXDUMP_H
