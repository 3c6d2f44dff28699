// Fuzzes the reading of the manifest of an exported folder: the input is the text of a
// sorvel-export.json.
//
// CExportManifest::Read must either give entries or raise a CToolError of one line;
// nothing else may come out. What it gives must survive the trip that export and import
// make: written by CExportManifest::Write and read again, every entry comes back with
// its file, its exact name, its version, its size and its checksum. The file names that CExportName
// gives the names must be safe (no "/", no 0 byte, no leading dot, within the length limit), and
// read back to the name unless the name was cut.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/model/Finding.h"
#include "tools/analysis/ExportManifest.h"
#include "tools/analysis/ExportName.h"
#include "tools/text/ToolError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    std::vector<CExportManifest::CEntry> entries;
    try {
        entries = CExportManifest::Read(strText);
    } catch (const CToolError& e) {
        if (std::string(e.what()).find('\n') != std::string::npos)
            ReportFinding(std::string("a fault of more than one line: ") + e.what());
        return 0;
    }
    std::ostringstream written;
    CExportManifest::Write(written, "store.sv", entries);
    std::vector<CExportManifest::CEntry> again;
    try {
        again = CExportManifest::Read(written.str());
    } catch (const CToolError& e) {
        ReportFinding(std::string("a manifest as written does not read back: ") + e.what());
    }
    if (again.size() != entries.size()) ReportFinding("entries lost in writing and reading");
    for (size_t i = 0; i < entries.size(); ++i) {
        if (again[i].m_strFile != entries[i].m_strFile ||
            again[i].m_strName != entries[i].m_strName ||
            again[i].m_nVersion != entries[i].m_nVersion ||
            again[i].m_nSize != entries[i].m_nSize || again[i].m_nCrc32c != entries[i].m_nCrc32c) {
            ReportFinding("entry " + std::to_string(i + 1) + " changed in writing and reading");
        }
        const std::string& strName = entries[i].m_strName;
        const std::string strFile = CExportName::FileName(strName);
        if (strFile.empty() || strFile[0] == '.' || strFile.find('/') != std::string::npos ||
            strFile.find('\0') != std::string::npos || strFile.size() > CExportName::kMaxFileName ||
            strFile == CExportName::kManifest) {
            ReportFinding("an unsafe file name for entry " + std::to_string(i + 1));
        }
        std::optional<std::string> back = CExportName::NameOf(strFile);
        bool bCut = strFile.find('~') != std::string::npos;
        if (bCut ? back.has_value() : back != strName)
            ReportFinding("the file name of entry " + std::to_string(i + 1) + " reads back wrong");
    }
    return 0;
}
