// CTextForm: how the program shows stream names, file names and bytes in its lines of
// output.
//
// Names and file names may hold any byte; nothing of them may reach a terminal as a
// control, split a line, be mistaken for the words around it, or turn the words around
// it the other way. The one rule, every host's (sorvel/EscapedText.h; Escaped(), and
// Quoted() with quotes around): bytes below 0x20, 0x7F, the backslash, the quote, the C1
// controls (U+0080 to U+009F, the UTF-8 bytes c2 80 to c2 9f), the bidirectional
// controls (U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F and U+061C; U+202E is
// e2 80 ae) and every byte that is not part of valid UTF-8 are written as \xHH, one for
// each byte; all other UTF-8 is shown as it is. A line that holds names already quoted
// by that rule (the layer's faults quote them so) goes through OneLine(), which escapes
// the same bytes but the backslash and the quote (JSON strings follow the same rule in
// JSON's escapes: CJsonText). Width() measures what Escaped() gives in terminal columns.
#ifndef SORVEL_TOOLS_TEXT_TEXTFORM_H
#define SORVEL_TOOLS_TEXT_TEXTFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "sorvel/FileException.h"
#include "sorvel/StoreFileError.h"
#include "sorvel/String.h"

class CTextForm {
public:
    CTextForm() = delete;

    // The hex digits by value, lower case, for every hex form the program prints.
    static constexpr char kHexDigits[] = "0123456789abcdef";
    // Quoted() cuts names longer than this many bytes, unless told otherwise.
    static constexpr size_t kMaxQuoted = 200;

    // 'name', escaped by the rule; a name longer than nMaxShown bytes is cut (at the
    // start of a UTF-8 sequence) and "..." follows the closing quote.
    static std::string Quoted(const char* pch, size_t nLength, size_t nMaxShown = kMaxQuoted);
    static std::string Quoted(const CString& str) {
        return Quoted(str.GetString(), str.GetLength());
    }
    static std::string Quoted(const std::string& str) { return Quoted(str.data(), str.size()); }
    // The text escaped by the rule, without quotes and without cutting: how a file name
    // opens a line ("data.sv: no stream 'x'").
    static std::string Escaped(const char* pch, size_t nLength);
    static std::string Escaped(const std::string& str) { return Escaped(str.data(), str.size()); }
    // The line with the bytes of the rule but the backslash and the quote escaped.
    static std::string OneLine(const std::string& strLine);
    // The system's words for a failed file operation with the path quoted by the rule:
    // "cannot open 'a\x0ab': No such file or directory".
    static std::string FileFault(const CFileException& e);
    // A store file the host library refused, its path escaped by the rule:
    // "a\x0ab: not a store file: it is a folder".
    static std::string StoreFileFault(const CStoreFileError& e);
    // Lower-case hex digits, two per byte, nothing between them.
    static std::string Hex(const uint8_t* pb, size_t nLength);
    // True when the nLength bytes at pch are valid UTF-8 throughout.
    static bool IsUtf8(const char* pch, size_t nLength);
    // Terminal columns of a text of valid UTF-8 (as Escaped() gives): one for each
    // character, two for East Asian wide and full-width ones, none for combining marks.
    static size_t Width(const std::string& str);
};

#endif  // SORVEL_TOOLS_TEXT_TEXTFORM_H
