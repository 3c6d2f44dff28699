/*
 * Turns bytes handed over in pieces into dump lines. Write() gathers them into a line and settles
 * it only once it is full, so the way the bytes are split among calls does not change the text.
 * Finish() prints what is left over and the end offset from the same state.
 */
#include "tools/text/HexDump.h"

#include <cstring>

#include "tools/text/TextForm.h"

void CHexDump::EmitLine(const uint8_t* pb, size_t nCount) {
    // A full line takes 79 bytes: 9 for the offset and its space, 49 for the hex columns, 2
    // spaces, 18 for the bars and characters, and the newline.
    char achLine[80];
    size_t n = 0;
    for (int nShift = 28; nShift >= 0; nShift -= 4)
        achLine[n++] = CTextForm::kHexDigits[(m_nOffset >> nShift) & 0xF];
    achLine[n++] = ' ';
    for (size_t i = 0; i < kLineBytes; ++i) {
        achLine[n++] = ' ';
        if (i == 8) achLine[n++] = ' ';
        if (i < nCount) {
            achLine[n++] = CTextForm::kHexDigits[pb[i] >> 4];
            achLine[n++] = CTextForm::kHexDigits[pb[i] & 0xF];
        } else {
            achLine[n++] = ' ';
            achLine[n++] = ' ';
        }
    }
    achLine[n++] = ' ';
    achLine[n++] = ' ';
    achLine[n++] = '|';
    for (size_t i = 0; i < nCount; ++i)
        achLine[n++] = pb[i] >= 0x20 && pb[i] < 0x7F ? static_cast<char>(pb[i]) : '.';
    achLine[n++] = '|';
    achLine[n++] = '\n';
    m_out.write(achLine, static_cast<std::streamsize>(n));
}

void CHexDump::Write(const uint8_t* pb, size_t nCount) {
    while (nCount != 0) {
        size_t nTake = kLineBytes - m_nLine;
        if (nTake > nCount) nTake = nCount;
        std::memcpy(m_abLine + m_nLine, pb, nTake);
        m_nLine += nTake;
        pb += nTake;
        nCount -= nTake;
        if (m_nLine < kLineBytes) break;

        if (m_bHavePrevious && std::memcmp(m_abLine, m_abPrevious, kLineBytes) == 0) {
            if (!m_bInRepeat) m_out << "*\n";
            m_bInRepeat = true;
        } else {
            EmitLine(m_abLine, kLineBytes);
            std::memcpy(m_abPrevious, m_abLine, kLineBytes);
            m_bHavePrevious = true;
            m_bInRepeat = false;
        }
        // Lines folded into the star count too, so the next line printed shows its own offset.
        m_nOffset += kLineBytes;
        m_nLine = 0;
    }
}

void CHexDump::Finish() {
    // A partial line is printed without being compared, even straight after a star.
    if (m_nLine != 0) EmitLine(m_abLine, m_nLine);
    uint64_t nEnd = m_nOffset + m_nLine;
    char achEnd[9];
    for (int i = 0; i < 8; ++i) achEnd[i] = CTextForm::kHexDigits[(nEnd >> (28 - 4 * i)) & 0xF];
    achEnd[8] = '\n';
    m_out.write(achEnd, sizeof achEnd);
}
