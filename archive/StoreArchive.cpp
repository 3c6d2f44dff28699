#include "archive/StoreArchive.h"

#include <cstring>
#include <utility>

#include "sorvel/Archive.h"
#include "sorvel/RecordReader.h"
#include "sorvel/RecordWriter.h"
#include "sorvel/StoreFormat.h"
#include "stream/NamedStream.h"
#include "stream/StreamDirectory.h"

static_assert(CNamedStream::kUnknownCount == CRecordReader::kUnknownCount,
              "a stream and the record reader mean the same by a count the data cannot tell");

void CStoreArchive::RefuseOversized(const CStreamDirectory& directory, const CArchive& ar) {
    const CNamedStream* pTooLarge = nullptr;
    directory.WalkPreOrder([&pTooLarge](const CStreamNode& node) {
        if (pTooLarge == nullptr && node.m_stream.GetCapacity() > sorvel::format::kMaxStreamSize)
            pTooLarge = &node.m_stream;
    });
    if (pTooLarge != nullptr)
        CRecordWriter::CheckSize(pTooLarge->GetName(), pTooLarge->GetCapacity(), ar.GetPosition());
}

void CStoreArchive::Save(const CStreamDirectory& directory, CArchive& ar) {
    CRecordWriter writer(ar);
    writer.WriteCount(static_cast<uint32_t>(directory.GetCount()));
    directory.WalkPreOrder([&writer](const CStreamNode& node) {
        const CNamedStream& stream = node.m_stream;
        writer.WriteRecord(stream.GetName(), stream.GetVersion(), stream.GetData(),
                           stream.GetCapacity());
    });
}

int32_t CStoreArchive::Load(CStreamDirectory& directory, CArchive& ar, const CNamedStream* pWatched,
                            CLoadReport& report) {
    CRecordReader reader(ar);
    uint32_t nCount = reader.ReadCount();
    CRecordHeader header;
    // The records come in the pre-order of the saved tree, so each goes near the one
    // before: the finger starts each insertion from there.
    CStreamDirectory::CFinger finger;
    for (uint32_t i = 0; i < nCount; ++i) {
        // The record's header first (name, version and size), then its entry, with a
        // small record's bytes in it, then the bytes.
        reader.Next(header);
        // The index's slot for the name is asked for now, so that it has come into the
        // cache by the time Insert fills it, after the bytes are read.
        uint64_t nHash = directory.Prefetch(header.m_strName.GetString());
        CStreamDirectory::CEntryPtr pEntry = directory.MakeEntry(header.m_nVersion, header.m_nSize);
        if (!pEntry) return 0;
        CNamedStream& stream = pEntry->m_stream;
        // Bytes that the file is known to hold come into one buffer of their size.
        stream.Fill(header.m_nSize, reader.GetKnownDataCount(),
                    [&reader](void* pb, uint32_t n) { reader.ReadData(pb, n); });
        stream.SetName(std::move(header.m_strName));
        // Names are the keys, so the watched stream goes exactly when its name matches.
        bool bWatched = pWatched != nullptr && std::strcmp(pWatched->GetName().GetString(),
                                                           stream.GetName().GetString()) == 0;
        directory.Insert(pEntry, finger, nHash);
        report.m_bApplied = true;
        if (bWatched) {
            report.m_bReplacedWatched = true;
            pWatched = nullptr;
        }
    }
    return 1;
}
