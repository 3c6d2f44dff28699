// SorvelArchiveSerialize: the one place where the class-library layer calls into a
// store.
//
// The layer knows nothing of stores; but a C host cannot call slot 9 (Serialize) with a
// CArchive of its own making, since it can neither make one nor catch what it raises.
// This function does that call for it, through the store's interface alone, and turns
// what comes out into a result code.
#include "sorvel/archive_c.h"

#include "classlib/SorvelArchive.h"
#include "sorvel/sorvel.h"

using sorvel::c_api::Guard;

int32_t SorvelArchiveSerialize(SorvelArchive* pArchive, OVSorvelC* pStore) {
    if (pArchive == nullptr) return SORVEL_ERR_MISUSE;
    return Guard(*pArchive, [&] {
        if (pArchive->m_pArchive == nullptr)
            return pArchive->Fail(SORVEL_ERR_MISUSE, "the archive was never opened");
        if (pStore == nullptr) return pArchive->Fail(SORVEL_ERR_MISUSE, "no store was given");
        // The C host's pointer came from the module as an OVSorvel pointer: the two
        // spellings name the same object.
        OVSorvel* pSorvel = reinterpret_cast<OVSorvel*>(pStore);
        if (pSorvel->Serialize(*pArchive->m_pArchive) == 1) return pArchive->Succeed();
        return pArchive->Fail(SORVEL_ERR_NO_MEMORY, "not enough memory to load the store");
    });
}
