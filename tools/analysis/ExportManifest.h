// CExportManifest: the manifest of a folder that export fills, sorvel-export.json.
//
// One JSON object that says which store file the folder came from and, for each stream in
// the file order of its record, the file that holds its bytes, its exact name, its
// version, and the file's size and checksum:
//     {"format": "sorvel-export", "format_version": 1, "store": "data.sv", "streams": [
//       {"file": "readme", "name": "readme", "name_hex": "726561646d65", "version": 1,
//        "size": 5, "crc32c": "9a71bb4c"}
//     ]}
// "name_hex" is the name's bytes; "name" shows it as text (CJsonText). "size" is the
// file's length in bytes and "crc32c" the CRC-32C of its bytes (CCrc32c), eight hex
// digits, so that import can tell a file cut short or changed since. Read() takes what
// Write() writes and what people write by hand, and what export wrote before it gave a
// checksum: a stream's name is its "name_hex", else its "name", else its file's name read
// back (CExportName); its version, size and checksum may each be left out, and what is
// left out is not checked; other members are let be.
//
// The text is JSON as RFC 8259 has it, read by the JSON library: one value, strings of
// valid UTF-8, no byte order mark and no 0 byte. A member given twice in one object is a
// fault (readers differ in which they take), and so is nesting deeper than 64. Faults
// raise CToolError with the words after the manifest's path: a fault of the text says
// the byte it lies at ("at byte 17: ..."), a fault of a stream which stream and where it
// begins ("stream 3 (at byte 120): ..."). Memory is that of the entries: each object of
// "streams" is turned into its entry as soon as it is read.
#ifndef SORVEL_TOOLS_ANALYSIS_EXPORTMANIFEST_H
#define SORVEL_TOOLS_ANALYSIS_EXPORTMANIFEST_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class CExportManifest {
public:
    // What the manifest's "format" says.
    static constexpr const char* kFormat = "sorvel-export";
    static constexpr int kFormatVersion = 1;

    class CEntry {
    public:
        std::string m_strFile;              // the file, relative to the folder
        std::string m_strName;              // the stream's name, exactly
        std::optional<int32_t> m_nVersion;  // its version, when the manifest gives one
        std::optional<uint64_t> m_nSize;    // the file's length, when it gives one
        std::optional<uint32_t> m_nCrc32c;  // the CRC-32C of the file's bytes, when given
    };

    CExportManifest() = delete;

    static void Write(std::ostream& out, const std::string& strStore,
                      const std::vector<CEntry>& entries);
    // The entries of a manifest's text. Raises CToolError ("stream 3: 'version' is not ...").
    static std::vector<CEntry> Read(const std::string& strText);
};

#endif  // SORVEL_TOOLS_ANALYSIS_EXPORTMANIFEST_H
