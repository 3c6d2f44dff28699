/*
 * Resolves a stream name to the header of its kept record and then hands that record's bytes to a
 * callback in pieces. A header from Find goes into Read, which scans the file again and reaches
 * the record by its index. ScanAll serves callers that want the kept records of the whole file.
 */
#include "tools/commands/KeptStream.h"

#include <algorithm>
#include <vector>

#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

CRecordHeader CKeptStream::Find(CStoreFileReader& reader, const std::string& strName) {
    CRecordHeader kept;
    if (!reader.FindKept(strName, kept))
        throw CToolError(reader.GetName(), "no stream " + CTextForm::Quoted(strName));
    return kept;
}

void CKeptStream::Read(CStoreFileReader& reader, const CRecordHeader& header,
                       const CPieceSink& fnSink) {
    std::vector<uint8_t> piece(std::min(kPiece, header.m_nSize));
    bool bReached = false;
    reader.Scan([&](const CRecordHeader& current) {
        // Returning true moves the scan on to the next record and false ends it.
        if (current.m_nIndex < header.m_nIndex) return true;
        // The same open file, read again: only a change in place can make it differ.
        bReached = current.m_nOffset == header.m_nOffset && current.m_nSize == header.m_nSize;
        if (!bReached) return false;
        for (;;) {
            uint32_t n = reader.ReadData(piece.data(), static_cast<uint32_t>(piece.size()));
            if (n == 0) break;
            fnSink(piece.data(), n);
        }
        return false;
    });
    // bReached is also still false when the scan ran out before the wanted index.
    if (!bReached) throw CToolError(reader.GetName(), "the file changed while it was read");
}

void CKeptStream::ScanAll(CStoreFileReader& reader, CKeptRecords& kept) {
    reader.Scan([&kept](const CRecordHeader& header) {
        kept.Add(header);
        return true;
    });
    kept.Finish();
}
