/*
 * Gets a directory's pre-order by a round trip through memory: the headers are written as an
 * image, a store of the module loads it and saves itself, and the names are read back from what it
 * saved. Each writing archive is closed before its buffer is read.
 */
#include "tools/analysis/LoadedPreorder.h"

#include "sorvel/Archive.h"
#include "sorvel/MemFile.h"
#include "sorvel/RecordReader.h"
#include "sorvel/RecordWriter.h"
#include "tools/text/ToolError.h"

std::vector<CString> CLoadedPreorder::Of(const CModuleLoader& loader,
                                         const std::vector<CRecordHeader>& records) {
    CMemFile headers;
    {
        CArchive ar(&headers, CArchive::store);
        CRecordWriter writer(ar);
        writer.WriteCount(records.size());
        for (const CRecordHeader& header : records)
            writer.WriteHeader(header.m_strName, header.m_nVersion, 0);
        ar.Close();
    }
    CStoreHandle store = loader.CreateStore();
    {
        CMemFile image(headers.GetData(), headers.GetLength());
        CArchive ar(&image, CArchive::load);
        // Any result but 1 is taken as lack of memory.
        if (store->Serialize(ar) != 1)
            throw CToolError("the module ran out of memory loading the records' names");
    }
    CMemFile saved;
    {
        CArchive ar(&saved, CArchive::store);
        store->Serialize(ar);
        ar.Close();
    }
    std::vector<CString> names;
    CMemFile image(saved.GetData(), saved.GetLength());
    CArchive ar(&image, CArchive::load);
    CRecordReader reader(ar);
    // Duplicates leave fewer names than records: 'a', 'b', 'a' give a count of 2.
    names.reserve(reader.ReadCount());
    CRecordHeader header;
    while (reader.Next(header)) names.push_back(header.m_strName);
    return names;
}
