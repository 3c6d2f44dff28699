#include "tools/KeptRecords.h"

#include "tools/TextForm.h"

namespace {

CKeptRecords::CRecordRef RefOf(const CRecordHeader& header) {
    CKeptRecords::CRecordRef ref;
    ref.m_nIndex = header.m_nIndex;
    ref.m_nOffset = header.m_nOffset;
    ref.m_strName = header.m_strName;
    return ref;
}

}  // namespace

void CKeptRecords::Add(const CRecordHeader& header) {
    auto it = m_streams.find(header.m_strName);
    if (it == m_streams.end()) {
        m_streams.emplace(header.m_strName, CStream{header, -1});
        return;
    }
    CStream& stream = it->second;
    if (stream.m_nDuplicate < 0) {
        stream.m_nDuplicate = static_cast<int64_t>(m_duplicates.size());
        m_duplicates.emplace_back();
        m_duplicates.back().m_records.push_back(RefOf(stream.m_header));
    }
    m_duplicates[static_cast<size_t>(stream.m_nDuplicate)].m_records.push_back(RefOf(header));
    stream.m_header = header;
}

const CRecordHeader* CKeptRecords::Find(const CString& strName) const {
    auto it = m_streams.find(strName);
    return it != m_streams.end() ? &it->second.m_header : nullptr;
}

bool CKeptRecords::IsKept(const CRecordHeader& header) const {
    const CRecordHeader* pKept = Find(header.m_strName);
    return pKept != nullptr && pKept->m_nIndex == header.m_nIndex;
}

std::string CKeptRecords::Describe(const CDuplicate& duplicate) {
    const std::vector<CRecordRef>& records = duplicate.m_records;
    std::string str = "records ";
    bool bBytesDiffer = false;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i != 0) str += i + 1 == records.size() ? " and " : ", ";
        str += std::to_string(records[i].m_nIndex + 1) + " (" +
               CTextForm::Quoted(records[i].m_strName) + ") at byte " +
               std::to_string(records[i].m_nOffset);
        bBytesDiffer = bBytesDiffer || records[i].m_strName != records[0].m_strName;
    }
    str += " name one stream";
    if (bBytesDiffer) str += ", since names compare up to their first 0 byte";
    return str;
}
