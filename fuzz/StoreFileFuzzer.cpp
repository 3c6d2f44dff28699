// Fuzzes the sorvel program's reading of store files: the input is a file's bytes.
//
// The program reads a file with CStoreFileReader (the layer's CRecordReader, plus the
// checks about the file) before it lets the store load it. The reader must accept
// exactly the files that hold one whole store image and nothing else (CStoreImage reads
// the input to say so; a negative count is no records, as loading reads it), and
// deliver each record's header, offsets and bytes as they lie in the file; a file that
// it accepts must then load into a store in full. Every rejection must be a CToolError
// of one line that names the file, and a fault inside the image must give the byte
// offset of the field at fault; nothing else may come out. The reader reads through a
// CPieceFile that splits the input into up to three runs (where, the input's length
// decides), as the program's own images are read; records alternately have their bytes
// read in pieces and passed over.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sorvel/Archive.h"
#include "sorvel/ArchiveException.h"
#include "sorvel/MemFile.h"
#include "sorvel/RecordHeader.h"
#include "store/Sorvel.h"
#include "tests/support/model/Finding.h"
#include "tests/support/model/StoreImage.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/files/PieceFile.h"
#include "tools/text/ToolError.h"

namespace {

constexpr const char* kFileName = "input.sv";

struct Scanned {
    CRecordHeader m_header;
    std::vector<uint8_t> m_bytes;  // read, when its bytes were read
    bool m_bRead = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t nSize) {
    CStoreImage image = CStoreImage::Read(pb, nSize);
    bool bWhole = image.GetFaultCause() == CStoreImage::kNoFault && image.GetLength() == nSize;

    CPieceFile file;
    size_t nFirst = nSize / 3 + nSize % 7;
    if (nFirst > nSize) nFirst = nSize;
    size_t nSecond = (nSize - nFirst) / 2;
    file.AddRun(pb, nFirst);
    file.AddRun(pb + nFirst, nSecond);
    file.AddRun(pb + nFirst + nSecond, nSize - nFirst - nSecond);

    std::vector<Scanned> scanned;
    bool bAccepted = false;
    std::string strError;
    try {
        CStoreFileReader reader(file, kFileName);
        reader.Scan([&](const CRecordHeader& header) {
            Scanned s;
            s.m_header = header;
            if (scanned.size() % 2 == 0) {
                s.m_bRead = true;
                uint8_t ab[1000];
                uint32_t nPiece = static_cast<uint32_t>(1 + scanned.size() * 97 % 999);
                for (;;) {
                    uint32_t nGot = reader.ReadData(ab, nPiece);
                    if (nGot == 0) break;
                    s.m_bytes.insert(s.m_bytes.end(), ab, ab + nGot);
                }
            }
            scanned.push_back(std::move(s));
            return true;
        });
        bAccepted = true;
        uint64_t nEnd = reader.GetPosition();
        if (nEnd != nSize)
            ReportFinding("the scan accepted the file at byte " + std::to_string(nEnd) + " of " +
                          std::to_string(nSize));
        if (reader.IsCountNegative() != (image.GetCount() < 0))
            ReportFinding("the scan and the image disagree on whether the count is negative");
    } catch (const CToolError& e) {
        strError = e.what();
    }

    if (bAccepted != bWhole)
        ReportFinding(bAccepted ? "the scan accepted a file that is not one whole store image"
                                : "the scan rejected a whole store image: " + strError);
    if (!bAccepted) {
        std::string strPrefix = std::string(kFileName) + ": ";
        if (strError.compare(0, strPrefix.size(), strPrefix) != 0 ||
            strError.find('\n') != std::string::npos)
            ReportFinding("the rejection is not one line naming the file: " + strError);
        // A fault inside the image is named at the first byte of the field at fault.
        std::string strAt = " (at byte " + std::to_string(image.GetFaultOffset()) + ")";
        if (nSize != 0 && image.GetFaultCause() != CStoreImage::kNoFault &&
            (strError.size() < strAt.size() ||
             strError.compare(strError.size() - strAt.size(), strAt.size(), strAt) != 0))
            ReportFinding("the rejection does not give the offset of the fault" + strAt + ": " +
                          strError);
    }

    // Every header delivered is the record's as it lies in the file.
    const std::vector<CStoreImage::Record>& records = image.GetRecords();
    for (size_t i = 0; i < scanned.size(); ++i) {
        const CRecordHeader& h = scanned[i].m_header;
        std::string strWhere = "record " + std::to_string(i + 1) + ": ";
        if (i >= records.size()) {
            // Only the record at fault may be delivered beyond the whole ones, its header
            // read before its bytes turned out to be missing.
            if (bAccepted || i != records.size() ||
                image.GetFaultCause() != CStoreImage::kEndOfFile)
                ReportFinding(strWhere + "delivered, but the file holds no such whole record");
            continue;
        }
        const CStoreImage::Record& r = records[i];
        if (h.m_nIndex != i || h.m_nOffset != r.m_nOffset || h.m_nDataOffset != r.m_nDataOffset ||
            std::string(h.m_strName.GetString(), h.m_strName.GetLength()) != r.m_strName ||
            h.m_nVersion != r.m_nVersion || h.m_nSize != r.m_bytes.size() ||
            h.m_nNameFieldSize != r.m_nDataOffset - r.m_nOffset - 8)
            ReportFinding(strWhere + "the header differs from the file's");
        if (scanned[i].m_bRead && scanned[i].m_bytes != r.m_bytes)
            ReportFinding(strWhere + "the bytes read differ");
    }

    // What the scan accepts, the store loads whole.
    if (bAccepted) {
        CSorvel store;
        CMemFile memory(pb, nSize);
        CArchive ar(&memory, CArchive::load);
        int32_t nResult = 0;
        try {
            nResult = static_cast<OVSorvel&>(store).Serialize(ar);
        } catch (const CArchiveException& e) {
            ReportFinding(std::string("a file that the scan accepted does not load: ") + e.what());
        }
        if (nResult != 1 || ar.GetPosition() != nSize)
            ReportFinding("a file that the scan accepted loads with " + std::to_string(nResult) +
                          " and stops at byte " + std::to_string(ar.GetPosition()));
    }
    return 0;
}
