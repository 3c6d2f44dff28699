// CExportName: the file name that export gives a stream, from its name of any bytes.
//
// Letters, digits and - _ . + , = @ stand for themselves; every other byte is %HH (two
// lower-case hex digits), and so is a leading dot, so that no file name is ".", ".." or
// hidden, none holds a "/" or a 0 byte, and the manifest's own name never comes up (a
// stream of that name gets its last dot escaped). The empty name is "%". Each such file
// name gives back its stream's name exactly (NameOf). A file name that would be longer
// than kMaxFileName is cut at a whole byte's form and ends in "~" and a hash of the whole
// name; "~" comes up nowhere else, and the name lives in the manifest.
#ifndef SORVEL_TOOLS_ANALYSIS_EXPORTNAME_H
#define SORVEL_TOOLS_ANALYSIS_EXPORTNAME_H

#include <cstddef>
#include <optional>
#include <string>

class CExportName {
public:
    // The manifest beside the streams' files.
    static constexpr const char* kManifest = "sorvel-export.json";
    // File names stay below the usual limit of 255 bytes.
    static constexpr size_t kMaxFileName = 240;

    CExportName() = delete;

    // The file name for the stream named by the nLength bytes at pch.
    static std::string FileName(const char* pch, size_t nLength);
    static std::string FileName(const std::string& strName) {
        return FileName(strName.data(), strName.size());
    }
    // The stream's name back from its file name; nothing for a cut name or a file name
    // that FileName() does not make.
    static std::optional<std::string> NameOf(const std::string& strFileName);
};

#endif  // SORVEL_TOOLS_ANALYSIS_EXPORTNAME_H
