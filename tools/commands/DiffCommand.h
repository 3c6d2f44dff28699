// CDiffCommand: `sorvel diff A B`, what differs between two store files.
//
// Stream by stream in name order: a stream only in A or only in B; one whose name's bytes
// differ (names match as the directory compares them, up to their first 0 byte), whose
// version or whose size differs; one whose bytes differ, with the first differing byte and
// how many of the bytes that both hold differ (cmp's first difference and `cmp -l`'s
// count). The streams are those that loading makes (CKeptRecords). Two stores with the
// same streams are the same whatever the order of their records; a line says when the
// order differs, and with bOrder the order is a difference of its own.
//
// Both files are read once through their headers first (CStoreFileReader over a
// CPositionedFile), so that a corrupt file is trouble before anything is printed; then the
// bytes of each pair of streams are compared piece by piece, read at their offsets from the
// same open files. Memory: the headers and two pieces, whatever the streams' sizes.
//
// Run() returns cmp's and diff's status for the stores, 0 the same or 1 different, and
// raises for trouble (CToolError, CFileException: one line), which the program reports
// with status 2. EOutput::quiet prints nothing and stops at the first difference.
#ifndef SORVEL_TOOLS_COMMANDS_DIFFCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_DIFFCOMMAND_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sorvel/RecordHeader.h"
#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CDiffCommand : public OVCommand {
public:
    enum class EOutput { text, json, quiet };
    static constexpr int kSame = 0;
    static constexpr int kDifferent = 1;
    static constexpr int kTrouble = 2;

    // REQUIRES: out outlives the command.
    explicit CDiffCommand(std::ostream& out) noexcept : m_out(out) {}
    explicit CDiffCommand(CCommandContext& context) noexcept : m_out(context.GetOut()) {}
    CDiffCommand(const CDiffCommand&) = delete;
    CDiffCommand& operator=(const CDiffCommand&) = delete;

    // Reads the files open at hA and hB (the caller's, locked), naming them strA and strB.
    int Run(int hA, const std::string& strA, int hB, const std::string& strB, EOutput eOutput,
            bool bOrder);

    // As a command of the program: arguments, locks and run (OVCommand).
    void Declare(CLI::App& command) override;
    std::string GetExitCodes() const override;
    int GetFailureStatus() const noexcept override { return kTrouble; }
    CLockedFiles GetFiles() const override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    class CSide;
    // How the bytes that two streams both hold compare.
    class CByteCount {
    public:
        uint64_t m_nFirst = 0;   // offset of the first differing byte
        uint64_t m_nDiffer = 0;  // differing bytes, 0 when they are the same
    };

    // One stream that both files hold, and what differs in it.
    class CChange {
    public:
        const CRecordHeader* m_pA = nullptr;  // its headers, in a and in b
        const CRecordHeader* m_pB = nullptr;
        bool m_bNameBytes = false;  // the names' bytes differ past their first 0 byte
        bool m_bVersion = false;
        bool m_bSize = false;
        uint32_t m_nCommon = 0;  // the bytes both hold
        CByteCount m_bytes;      // how those compare

        bool Any() const noexcept {
            return m_bNameBytes || m_bVersion || m_bSize || m_bytes.m_nDiffer != 0;
        }
    };
    // What a walk of both files found: the counts of streams, and how the order of the
    // records compares where both hold the same streams.
    class COutcome {
    public:
        uint64_t m_nOnlyA = 0;
        uint64_t m_nOnlyB = 0;
        uint64_t m_nDiffer = 0;
        uint64_t m_nSame = 0;
        bool m_bSameNames = false;  // no stream only in one of them
        bool m_bSameOrder = false;  // and their records in the same order
        size_t m_nOrderAt = 0;      // the first record in file order whose name differs
        bool m_bOrder = false;      // another order is a difference
        bool m_bDifferent = false;
    };
    // Told each difference as the walk finds it, then the outcome: as lines or as JSON.
    class CReport;
    class CTextReport;
    class CJsonReport;

    // Walks both files in name order, telling pReport each difference. With no report it
    // stops at the first difference: m_bDifferent says whether there is one, and the counts
    // are those so far.
    COutcome Walk(const CSide& a, const CSide& b, bool bOrder, CReport* pReport);
    // Compares the first nCount bytes of two records; with bFirstOnly it stops at the
    // first difference.
    CByteCount CompareBytes(const CSide& a, const CRecordHeader& headerA, const CSide& b,
                            const CRecordHeader& headerB, uint32_t nCount, bool bFirstOnly);

    std::ostream& m_out;
    std::vector<uint8_t> m_pieceA;  // the bytes being compared
    std::vector<uint8_t> m_pieceB;
    std::string m_strA;  // the arguments, as parsed
    std::string m_strB;
    bool m_bJson = false;
    bool m_bQuiet = false;
    bool m_bOrder = false;
};

#endif  // SORVEL_TOOLS_COMMANDS_DIFFCOMMAND_H
