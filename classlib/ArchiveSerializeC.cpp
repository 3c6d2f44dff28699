// SorvelArchiveSerialize and SorvelArchiveOpenListing: the one place where the
// class-library layer calls into a store.
//
// The layer knows nothing of stores; but a C host cannot call slot 9 (Serialize) with a
// CArchive of its own making, since it can neither make one nor catch what it raises.
// These functions do that call for it, through the store's interface alone, and turn
// what comes out into a result code.
#include <cstdint>
#include <memory>

#include "classlib/ListingFile.h"
#include "classlib/SorvelArchive.h"
#include "sorvel/RecordReader.h"
#include "sorvel/archive_c.h"
#include "sorvel/sorvel.h"

using sorvel::c_api::Guard;
using sorvel::c_api::IsListing;
using sorvel::c_api::OpenWith;

namespace {

// The C host's pointer came from the module as an OVSorvel pointer: the two spellings
// name the same object.
OVSorvel* AsSorvel(OVSorvelC* pStore) noexcept {
    return reinterpret_cast<OVSorvel*>(pStore);
}

// Saves the store into a listing that leaves out writes of more than nKeepMax bytes,
// rewound for reading; null when the store had no memory to save.
std::unique_ptr<CListingFile> SaveListing(OVSorvel& store, uint32_t nKeepMax) {
    auto pFile = std::make_unique<CListingFile>(nKeepMax);
    CArchive ar(pFile.get(), CArchive::store, CArchive::kDefaultBufferSize);
    if (store.Serialize(ar) != 1) return nullptr;
    ar.Close();
    pFile->Rewind();
    return pFile;
}

// 0 when the listing holds every record's header and name, else the longest name it
// left out: a name longer than the archive's buffer goes to the file as a raw run, as a
// stream's bytes do.
uint32_t LongestNameLeftOut(CListingFile& file) {
    if (!file.HasHoles()) return 0;
    CArchive ar(&file, CArchive::load);
    CRecordReader reader(ar);
    reader.ReadCount();
    CRecordHeader header;
    uint32_t nLongest = 0;
    while (reader.Next(header)) {
        if (!file.Holds(header.m_nOffset, header.m_nDataOffset - header.m_nOffset) &&
            header.m_strName.GetLength() > nLongest)
            nLongest = header.m_strName.GetLength();
    }
    ar.Close();
    file.Rewind();
    return nLongest;
}

}  // namespace

bool sorvel::c_api::IsListing(const SorvelArchive& archive) noexcept {
    return dynamic_cast<const CListingFile*>(archive.m_pFile.get()) != nullptr;
}

int32_t SorvelArchiveSerialize(SorvelArchive* pArchive, OVSorvelC* pStore) {
    if (pArchive == nullptr) return SORVEL_ERR_MISUSE;
    return Guard(*pArchive, [&] {
        if (pArchive->m_pArchive == nullptr)
            return pArchive->Fail(SORVEL_ERR_MISUSE,
                                  "SorvelArchiveSerialize: the archive was never opened");
        if (IsListing(*pArchive))
            return pArchive->Fail(SORVEL_ERR_MISUSE,
                                  "SorvelArchiveSerialize: a listing holds no stream bytes to "
                                  "load: read its records");
        if (pStore == nullptr)
            return pArchive->Fail(SORVEL_ERR_MISUSE, "SorvelArchiveSerialize: the store is null");
        if (AsSorvel(pStore)->Serialize(*pArchive->m_pArchive) == 1) return pArchive->Succeed();
        return pArchive->Fail(SORVEL_ERR_NO_MEMORY, "not enough memory to load the store");
    });
}

int32_t SorvelArchiveOpenListing(OVSorvelC* pStore, SorvelArchive** ppArchive) {
    return OpenWith(ppArchive, [&](SorvelArchive& archive) {
        if (pStore == nullptr)
            return archive.Fail(SORVEL_ERR_MISUSE, "SorvelArchiveOpenListing: the store is null");
        OVSorvel& store = *AsSorvel(pStore);
        // Flushes of the archive's buffer are kept and its raw runs left out. When names
        // were among the runs (rare), the store is saved again keeping runs as long as
        // the longest of them: only streams larger than that are still left out.
        std::unique_ptr<CListingFile> pFile = SaveListing(store, CArchive::kDefaultBufferSize);
        uint32_t nLongest = pFile != nullptr ? LongestNameLeftOut(*pFile) : 0;
        if (nLongest != 0) pFile = SaveListing(store, nLongest);
        if (pFile == nullptr)
            return archive.Fail(SORVEL_ERR_NO_MEMORY, "not enough memory to save the store");
        archive.m_pFile = std::move(pFile);
        archive.m_pArchive = std::make_unique<CArchive>(archive.m_pFile.get(), CArchive::load);
        return archive.Succeed();
    });
}
