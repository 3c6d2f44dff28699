#include "archive/StoreArchive.h"

#include <cstring>
#include <memory>
#include <string>

#include "sorvel/Archive.h"
#include "sorvel/ArchiveException.h"
#include "store/NamedStream.h"
#include "store/Sorvel.h"
#include "store/StreamDirectory.h"

namespace {

// A record's bytes are read in pieces once the size passes this: the first piece this
// long, each further one doubling the buffer, so a size that the data does not back
// costs memory in step with the data that arrives. Ordinary streams fit in one piece
// and are allocated once, at their exact size.
constexpr uint32_t kFirstBufferPiece = 1u << 20;

// The largest size a record can carry: the field is signed.
constexpr uint32_t kMaxRecordSize = 0x7FFFFFFFu;

// A name as messages quote it; long names are cut.
std::string Quote(const CString& strName) {
    constexpr uint32_t kShown = 64;
    uint32_t nLength = strName.GetLength();
    std::string str = "'";
    str.append(strName.GetString(), nLength < kShown ? nLength : kShown);
    if (nLength > kShown) str += "...";
    str += "'";
    return str;
}

// The fields of the image, for the words of a fault.
enum class EField { count, name, version, size, bytes };

// "the size of stream 'ab'": built only when a fault is raised, so that loading
// allocates nothing for its messages.
std::string Describe(EField eField, int32_t nRecord, const CString& strName) {
    switch (eField) {
        case EField::count:
            return "the stream count";
        case EField::name:
            return "the name of stream record " + std::to_string(nRecord);
        case EField::version:
            return "the version of stream " + Quote(strName);
        case EField::size:
            return "the size of stream " + Quote(strName);
        case EField::bytes:
            break;
    }
    return "the bytes of stream " + Quote(strName);
}

// Data that ends inside a field is reported as that field's fault.
[[noreturn]] void RaiseEndOfField(const CArchiveException& e, EField eField, int32_t nRecord,
                                  const CString& strName) {
    std::string strField = Describe(eField, nRecord, strName);
    throw CArchiveException(CArchiveException::endOfFile, e.m_nOffset, strField.c_str());
}

int32_t ReadCount(CArchive& ar) {
    int32_t nCount = 0;
    try {
        ar >> nCount;
    } catch (const CArchiveException& e) {
        if (e.m_cause != CArchiveException::endOfFile) throw;
        RaiseEndOfField(e, EField::count, 0, CString());
    }
    return nCount;
}

// Fills the record's bytes as they arrive. Small buffers come in one piece of their
// exact size; past kFirstBufferPiece the buffer doubles with each piece that arrives
// whole, ending at exactly nTotal.
void ReadBytes(CArchive& ar, CNamedStream& stream, uint32_t nTotal, uint64_t nOffset) {
    uint32_t nHave = 0;
    for (;;) {
        uint32_t nTarget = nTotal;
        if (nTotal > kFirstBufferPiece) {
            uint64_t nNext = nHave == 0 ? kFirstBufferPiece : 2 * static_cast<uint64_t>(nHave);
            if (nNext < nTotal) nTarget = static_cast<uint32_t>(nNext);
        }
        // Not cleared: the read below fills it, or the record is dropped.
        stream.ReserveForFill(nTarget, nHave);
        uint32_t nWanted = nTarget - nHave;
        uint32_t nGot = ar.Read(stream.m_pData + nHave, nWanted);
        nHave += nGot;
        if (nGot < nWanted) throw CArchiveException(CArchiveException::endOfFile, nOffset);
        if (nHave == nTotal) return;
    }
}

// Reads record nRecord (counted from 1) into stream, a fresh one. Raises
// CArchiveException when the data ends inside the record or its size is negative,
// std::bad_alloc when its buffer cannot be had.
void ReadRecord(CArchive& ar, CNamedStream& stream, int32_t nRecord) {
    stream.Rewind();
    EField eField = EField::name;
    try {
        ar >> stream.m_strName;
        eField = EField::version;
        ar >> stream.m_nVersion;
        eField = EField::size;
        uint64_t nSizeOffset = ar.GetPosition();
        int32_t nSize;
        ar >> nSize;
        if (nSize < 0) {
            std::string strFault =
                "negative size " + std::to_string(nSize) + " of stream " + Quote(stream.m_strName);
            throw CArchiveException(CArchiveException::badFormat, nSizeOffset, strFault.c_str());
        }
        eField = EField::bytes;
        ReadBytes(ar, stream, static_cast<uint32_t>(nSize), ar.GetPosition());
    } catch (const CArchiveException& e) {
        if (e.m_cause != CArchiveException::endOfFile) throw;
        RaiseEndOfField(e, eField, nRecord, stream.m_strName);
    }
}

}  // namespace

int32_t CStoreArchive::Save(CSorvel& store, CArchive& ar) {
    // A size above the signed field's range would read back as negative and make the
    // whole image unloadable: refuse before writing anything.
    const CNamedStream* pTooLarge = nullptr;
    CStreamDirectory::WalkPreOrder(store.m_pRoot, [&pTooLarge](CStreamNode* pNode) {
        if (pTooLarge == nullptr && pNode->m_pStream->m_nCapacity > kMaxRecordSize)
            pTooLarge = pNode->m_pStream;
    });
    if (pTooLarge != nullptr) {
        std::string strFault = "stream " + Quote(pTooLarge->m_strName) + " holds " +
                               std::to_string(pTooLarge->m_nCapacity) +
                               " bytes, more than a store image can record";
        throw CArchiveException(CArchiveException::badFormat, ar.GetPosition(), strFault.c_str());
    }

    int32_t nCount = 0;
    CStreamDirectory::CountNodes(store.m_pRoot, nCount);
    ar << nCount;
    CStreamDirectory::WalkPreOrder(store.m_pRoot, [&ar](CStreamNode* pNode) {
        const CNamedStream* pStream = pNode->m_pStream;
        ar << pStream->m_strName;
        ar << pStream->m_nVersion;
        ar << static_cast<int32_t>(pStream->m_nCapacity);
        // Straight from the stream's buffer: the archive hands large runs to the file
        // without copying them.
        ar.Write(pStream->m_pData, pStream->m_nCapacity);
    });
    store.m_bModified = 0;
    return 1;
}

int32_t CStoreArchive::Load(CSorvel& store, CArchive& ar) {
    int32_t nCount = ReadCount(ar);
    bool bApplied = false;
    // A load that stops after changing the store leaves it matching neither its last
    // save nor the archive: it is marked modified.
    auto fail = [&store, &bApplied]() {
        if (bApplied) store.m_bModified = 1;
    };
    try {
        for (int32_t i = 0; i < nCount; ++i) {
            std::unique_ptr<CNamedStream> pStream(CNamedStream::Create(
                "", CNamedStream::kInitialVersion, CNamedStream::kInitialCapacity));
            if (!pStream) {
                fail();
                return 0;
            }
            ReadRecord(ar, *pStream, i + 1);
            // The node comes before the old stream goes, so that running out of memory
            // here never destroys the stream that this record would have replaced.
            CStreamNode* pNode = CStreamDirectory::MakeNode(pStream.get());
            if (pNode == nullptr) {
                fail();
                return 0;
            }
            const char* pszName = pStream->m_strName.GetString();
            CNamedStream* pOld = CStreamDirectory::FindNode(store.m_pRoot, pszName);
            if (pOld != nullptr) {
                if (pOld == store.m_pCurrent) store.m_pCurrent = nullptr;
                int bRemoved = 0;
                CStreamDirectory::RemoveNode(store.m_pRoot, pszName, bRemoved);
            }
            pStream.release();
            CStreamDirectory::InsertNode(store.m_pRoot, pNode);
            bApplied = true;
        }
    } catch (...) {
        fail();
        throw;
    }
    store.m_pCurrent = nullptr;
    store.m_bModified = 0;
    return 1;
}
