// CArchiveHandle: a C archive (sorvel/archive_c.h) owned by a C++ test, freed with it.
#ifndef SORVEL_TESTS_C_ARCHIVEHANDLE_H
#define SORVEL_TESTS_C_ARCHIVEHANDLE_H

#include "sorvel/archive_c.h"

class CArchiveHandle {
public:
    CArchiveHandle() = default;
    ~CArchiveHandle() { SorvelArchiveFree(m_pArchive); }
    CArchiveHandle(const CArchiveHandle&) = delete;
    CArchiveHandle& operator=(const CArchiveHandle&) = delete;

    // Where an open puts the handle.
    SorvelArchive** Out() noexcept { return &m_pArchive; }
    SorvelArchive* Get() const noexcept { return m_pArchive; }

private:
    SorvelArchive* m_pArchive = nullptr;
};

#endif  // SORVEL_TESTS_C_ARCHIVEHANDLE_H
