/*
 * Carries out a change to a store file in stages: a locked file is loaded into a store, streams of
 * other locked files are carried into it, and the store is saved. The context supplies the module,
 * the output and the rule for duplicates, and hears before each stage what is being done. Report
 * leaves a mark in m_bReported that Save reads later, because a failed save must disown lines only
 * when some were printed.
 */
#include "tools/commands/StoreChange.h"

#include "sorvel/StoreFormat.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

constexpr const char kNothingChanged[] = "; nothing was changed";

}  // namespace

std::unique_ptr<CStoreFile> CStoreChange::Open(const std::string& strFile) {
    auto pFile = std::make_unique<CStoreFile>(m_context.Module(), strFile);
    pFile->SetProgressOutput(m_context.GetProgress());
    return pFile;
}

CStoreFile::EDuplicates CStoreChange::Duplicates() const noexcept {
    return m_context.m_bKeepLater ? CStoreFile::EDuplicates::load : CStoreFile::EDuplicates::refuse;
}

std::unique_ptr<CStoreFile> CStoreChange::Load(const CFileLock& lock) {
    std::unique_ptr<CStoreFile> pStore = Open(lock.GetPath());
    // Reading goes through the descriptor that the lock holds, not through a second opening of the
    // path, so the bytes loaded are those of the locked file.
    CStoreFileReader reader(lock.GetDescriptor(), lock.GetPath());
    m_context.SetDoing("loading it");
    pStore->Load(reader, Duplicates());
    return pStore;
}

void CStoreChange::Report(const std::string& strSender, const CTransferOutcome& outcome) {
    m_bReported = true;
    std::ostream& out = m_context.GetOut();
    std::string strName = CTextForm::Quoted(outcome.m_strName);
    std::string strFrom = "source version " + std::to_string(outcome.m_nSenderVersion);
    std::string strTo = "destination version " + std::to_string(outcome.m_nReceiverVersion);
    out << CTextForm::Escaped(strSender) << ": ";
    if (outcome.m_bCarried && outcome.m_bNew) {
        out << "carried over " << strName << ": new in the destination, " << strFrom << '\n';
    } else if (outcome.m_bCarried) {
        out << "carried over " << strName << ": " << strFrom << ", " << strTo << '\n';
    } else if (outcome.m_bNew) {
        // A stream that the destination lacked starts at version 1, so a source at version 0 or
        // below loses to it and its bytes are not taken over.
        out << "kept " << strName << ": new in the destination at version 1, higher than "
            << strFrom << ", so it holds the " << sorvel::format::kNewStreamCapacity
            << " zero bytes of a new stream\n";
    } else {
        out << "kept " << strName << ": " << strTo << " is higher than " << strFrom << '\n';
    }
}

void CStoreChange::Transfer(CStoreFile& store, const CFileLock& source,
                            CStoreFile::ETransfer eTransfer) {
    const std::string& strSource = source.GetPath();
    m_context.SetDoing((eTransfer == CStoreFile::ETransfer::merge ? "merging " : "copying ") +
                       CTextForm::Quoted(strSource) + " into it");
    CStoreFileReader reader(source.GetDescriptor(), strSource);
    store.TransferFrom(reader, eTransfer, Duplicates(), [&](const CTransferOutcome& outcome) {
        Report(strSource, outcome);
        // An output that fails stops the work at once, while the system's error is its own.
        CheckLines(store, false);
    });
}

void CStoreChange::CheckLines(const CStoreFile& store, bool bFlush) {
    m_context.CheckOutput(bFlush, &store.GetPath(), kNothingChanged);
}

void CStoreChange::Save(CStoreFile& store) {
    // The lines went out as the streams were carried, to keep memory bounded; they must
    // all be written before the new file takes the old one's place.
    CheckLines(store, true);
    m_context.SetDoing("saving it");
    // Only a CToolError gets the added words. Other exceptions leave as they are, and so does a
    // CToolError when no transfer printed a line.
    try {
        store.Save();
    } catch (const CToolError& e) {
        // A save that failed takes the lines back.
        if (!m_bReported) throw;
        throw CToolError(std::string(e.what()) + "; the lines above did not take effect");
    }
}
