/*
 * Keeps the counters of each benchmark's runs by name and turns them into one report of times,
 * ratios, targets, memory and errors. AddRun and AddError fill the maps that the printing only
 * reads, so Print belongs after the runs. FindMedian and FindRatio derive the figures and refuse a
 * benchmark with a recorded error, even when other repetitions of it succeeded; Absence then words
 * the gap.
 */
#include "bench/PeerTable.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "bench/TableFormat.h"
#include "stream/NameIndex.h"

namespace {

constexpr int kWhatWidth = 36;
constexpr int kTimeWidth = 10;
constexpr int kRatioWidth = 8;
// One peer's share of a line: a gap of 3, the time and the ratio, 21 characters. PrintRows pads
// every title but the last to this width with unsigned arithmetic, so those titles may have at
// most 18 characters.
constexpr size_t kPeerWidth = kTimeWidth + kRatioWidth + 3;

std::string FormatMebibytes(double dBytes) {
    return CTableFormat::Fixed(dBytes / (1024 * 1024), 1) + " MiB";
}

// Two decimals, fewer for ratios too large to need them.
std::string FormatRatio(double dRatio) {
    // So 1.234 gets two decimals, 12.34 gets one and 250 gets none.
    return CTableFormat::Fixed(dRatio, dRatio < 10 ? 2 : dRatio < 100 ? 1 : 0);
}

const char* Verdict(bool bMet) {
    return bMet ? "met" : "MISSED";
}

}  // namespace

void CPeerTable::AddRun(const std::string& strName, const std::map<std::string, double>& counters) {
    // Each run keeps its own map, which lets FindRatio pair the store and the peer of the same
    // repetition.
    m_runs[strName].push_back(counters);
}

void CPeerTable::AddError(const std::string& strName, const std::string& strMessage) {
    // emplace keeps the first message when several repetitions of a benchmark fail.
    m_errors.emplace(strName, strMessage);
}

// The median over the runs that carry the counter; runs without it are passed over. *pdValue is
// written only when the result is true.
bool CPeerTable::FindMedian(const std::string& strBenchmark, const std::string& strCounter,
                            double* pdValue) const {
    if (m_errors.count(strBenchmark) != 0) return false;
    auto it = m_runs.find(strBenchmark);
    if (it == m_runs.end()) return false;
    std::vector<double> values;
    for (const auto& counters : it->second) {
        auto itCounter = counters.find(strCounter);
        if (itCounter != counters.end()) values.push_back(itCounter->second);
    }
    if (values.empty()) return false;
    *pdValue = CTableFormat::Median(values);
    return true;
}

// Divides within each run first and takes the median afterwards, so a slow spell that hits both
// systems in one repetition largely cancels out. Store times 10, 12, 30 against peer times 20, 10,
// 25 give ratios 0.5, 1.2, 1.2 and the result 1.2, where dividing the two medians would give 12 /
// 20 = 0.6. The printed ratio therefore need not equal the quotient of the printed times.
bool CPeerTable::FindRatio(const std::string& strBenchmark, const std::string& strKey,
                           double* pdRatio) const {
    if (m_errors.count(strBenchmark) != 0) return false;
    auto it = m_runs.find(strBenchmark);
    if (it == m_runs.end()) return false;
    std::vector<double> ratios;
    for (const auto& counters : it->second) {
        auto itStore = counters.find(std::string(kStoreKey) + "_ns");
        auto itPeer = counters.find(strKey + "_ns");
        // A run counts only with both times present and a peer time above zero, which keeps
        // infinities out of the median.
        if (itStore != counters.end() && itPeer != counters.end() && itPeer->second > 0)
            ratios.push_back(itStore->second / itPeer->second);
    }
    if (ratios.empty()) return false;
    *pdRatio = CTableFormat::Median(ratios);
    return true;
}

std::string CPeerTable::Absence(const std::string& strBenchmark) const {
    // Errors are tested first because a benchmark can have both good runs and an error, and the
    // error is what made the lookups fail.
    if (m_errors.count(strBenchmark) != 0) return "error in " + strBenchmark;
    if (m_runs.count(strBenchmark) != 0) return strBenchmark + " gave no figures here";
    return strBenchmark + " did not run";
}

std::string CPeerTable::TitleOf(const std::string& strKey) const {
    for (const Column& column : m_columns)
        if (column.strKey == strKey) return column.strTitle;
    return strKey;
}

std::string CPeerTable::WhatOf(const std::string& strBenchmark) const {
    for (const Row& row : m_rows)
        if (row.strBenchmark == strBenchmark) return row.strWhat;
    return strBenchmark;
}

void CPeerTable::PrintRows(std::ostream& out) const {
    out << std::left << std::setw(kWhatWidth) << "workload" << std::right << std::setw(kTimeWidth)
        << "store";
    for (size_t i = 0; i < m_columns.size(); ++i) {
        out << "   " << m_columns[i].strTitle;
        // The last title gets no padding, so the line has no trailing blanks.
        if (i + 1 < m_columns.size())
            out << std::string(kPeerWidth - 3 - m_columns[i].strTitle.size(), ' ');
    }
    out << "\n" << std::setw(kWhatWidth + kTimeWidth) << "";
    for (size_t i = 0; i < m_columns.size(); ++i)
        out << std::setw(kTimeWidth + 3) << "time" << std::setw(kRatioWidth) << "ratio";
    out << "\n";
    for (const Row& row : m_rows) {
        out << std::left << std::setw(kWhatWidth) << row.strWhat << std::right;
        double dStore = 0;
        // Without a store time the whole row gives way to the reason, even if a peer has figures.
        if (!FindMedian(row.strBenchmark, std::string(kStoreKey) + "_ns", &dStore)) {
            out << "  no figures: " << Absence(row.strBenchmark) << "\n";
            continue;
        }
        out << std::setw(kTimeWidth) << CTableFormat::Seconds(dStore * 1e-9);
        for (const Column& column : m_columns) {
            double dPeer = 0;
            double dRatio = 0;
            // Both lookups must succeed: a peer time of zero has a median but no ratio, and shows
            // as a dash.
            if (FindMedian(row.strBenchmark, column.strKey + "_ns", &dPeer) &&
                FindRatio(row.strBenchmark, column.strKey, &dRatio)) {
                out << std::setw(kTimeWidth + 3) << CTableFormat::Seconds(dPeer * 1e-9)
                    << std::setw(kRatioWidth) << FormatRatio(dRatio);
            } else {
                // The dash and the blank ratio fill the same 21 characters as figures would,
                // keeping later peers under their titles.
                out << std::setw(kTimeWidth + 3) << "-" << std::setw(kRatioWidth) << "";
            }
        }
        out << "\n";
    }
}

// Returns how many targets were missed, which Print passes on to its caller.
int CPeerTable::PrintTargets(std::ostream& out) const {
    if (m_targets.empty()) return 0;
    int nMissed = 0;
    out << "\ntargets, store / peer at most:\n";
    for (const Target& target : m_targets) {
        out << std::left << std::setw(kWhatWidth) << WhatOf(target.strBenchmark) << std::setw(28)
            << ("store / " + TitleOf(target.strKey)) << std::right;
        double dRatio = 0;
        if (!FindRatio(target.strBenchmark, target.strKey, &dRatio)) {
            // A target without a ratio counts as missed, so a build that lacks the peer cannot
            // report every target met.
            ++nMissed;
            double dStore = 0;
            // The store ran: the peer did not (a build without it).
            if (FindMedian(target.strBenchmark, std::string(kStoreKey) + "_ns", &dStore))
                out << "  no figures: " << TitleOf(target.strKey) << " did not run\n";
            else
                out << "  no figures: " << Absence(target.strBenchmark) << "\n";
            continue;
        }
        // The unrounded ratio decides: 0.504 against a limit of 0.50 prints as 0.50 and is still
        // MISSED.
        bool bMet = dRatio <= target.dAtMost;
        if (!bMet) ++nMissed;
        out << std::setw(7) << FormatRatio(dRatio) << std::setw(9)
            << ("<= " + CTableFormat::Fixed(target.dAtMost, 2)) << "  " << Verdict(bMet) << "\n";
    }
    return nMissed;
}

void CPeerTable::PrintMemories(std::ostream& out) const {
    for (const Memory& memory : m_memories) {
        out << "\n" << memory.strWhat << "\n";
        out << std::left << std::setw(kWhatWidth) << "" << std::right << std::setw(12) << "peak RSS"
            << std::setw(12) << "per stream" << std::setw(16) << "malloc in use" << std::setw(12)
            << "per stream"
            << "\n";
        // Index 0 is the store and index 1 the peer, in the order of aKeys.
        double adRss[2] = {0, 0};
        double adHeap[2] = {0, 0};
        bool bComplete = true;
        const std::string aKeys[2] = {kStoreKey, memory.strKey};
        for (int k = 0; k < 2; ++k) {
            std::string strTitle = k == 0 ? std::string("store") : TitleOf(memory.strKey);
            out << std::left << std::setw(kWhatWidth) << strTitle << std::right;
            if (!FindMedian(memory.strBenchmark, aKeys[k] + "_rss_bytes", &adRss[k]) ||
                !FindMedian(memory.strBenchmark, aKeys[k] + "_heap_bytes", &adHeap[k])) {
                // One row without figures is enough to drop the closing ratio line, which needs
                // both.
                bComplete = false;
                out << "  no figures: " << Absence(memory.strBenchmark) << "\n";
                continue;
            }
            double dStreams = memory.nStreams;
            out << std::setw(12) << FormatMebibytes(adRss[k]) << std::setw(12)
                << (CTableFormat::Fixed(adRss[k] / dStreams, 0) + " B") << std::setw(16)
                << FormatMebibytes(adHeap[k]) << std::setw(12)
                << (CTableFormat::Fixed(adHeap[k] / dStreams, 0) + " B") << "\n";
        }
        // The store's directory finds names through a table that its sizing rule gives
        // exactly; it is part of the store's row above.
        double dIndex = static_cast<double>(CNameIndex::TableBytesFor(memory.nStreams));
        // This figure is calculated from the stream count rather than measured, so it appears even
        // when the rows above have none. It stands under the malloc columns, and the resident-set
        // columns stay blank.
        out << std::left << std::setw(kWhatWidth) << "  of it, the name index" << std::right
            << std::setw(12) << "" << std::setw(12) << "" << std::setw(16)
            << FormatMebibytes(dIndex) << std::setw(12)
            << (CTableFormat::Fixed(dIndex / memory.nStreams, 1) + " B") << "\n";
        // Both divisors must be positive, since a measured rise can be zero.
        if (bComplete && adRss[1] > 0 && adHeap[1] > 0) {
            out << std::left << std::setw(kWhatWidth) << ("store / " + TitleOf(memory.strKey))
                << std::right << std::setw(12) << CTableFormat::Fixed(adRss[0] / adRss[1], 2)
                << std::setw(12) << "" << std::setw(16)
                << CTableFormat::Fixed(adHeap[0] / adHeap[1], 2) << "\n";
        }
    }
}

void CPeerTable::PrintErrors(std::ostream& out) const {
    bool bAny = false;
    for (const auto& [strName, strMessage] : m_errors) {
        // CPeerReporter records the errors of every benchmark it sees, so only names that a row or
        // a memory table uses are listed here.
        bool bOurs = std::any_of(m_rows.begin(), m_rows.end(),
                                 [&](const Row& row) { return row.strBenchmark == strName; }) ||
                     std::any_of(m_memories.begin(), m_memories.end(),
                                 [&](const Memory& m) { return m.strBenchmark == strName; });
        if (!bOurs) continue;
        // The heading waits for the first error that belongs here, so a run without one prints
        // nothing.
        if (!bAny) out << "\npeer benchmarks that failed:\n";
        bAny = true;
        out << "  " << strName << ": " << strMessage << "\n";
    }
}

int CPeerTable::Print(std::ostream& out) const {
    // The parts set alignment flags on the stream they write to; building the text apart leaves
    // the caller's stream formatting as it was.
    std::ostringstream text;
    text << "\nsorvel against its peers: CPU time of one workload (the thread's clock, system\n"
            "time included), every system once a round in rotated order; medians over the\n"
            "repetitions; ratio = store / peer, the median of the repetitions' ratios; - where\n"
            "a peer has no such step; bench/README.md says what each system does\n\n";
    PrintRows(text);
    // Kept for the closing line and the return value. With no targets it is 0, and the closing
    // line reads as all met.
    int nMissed = PrintTargets(text);
    PrintMemories(text);
    PrintErrors(text);
    text << "\n"
         << (nMissed == 0 ? "every peer target met"
                          : std::to_string(nMissed) + " of " + std::to_string(m_targets.size()) +
                                " peer targets missed")
         << "\n";
    out << text.str();
    return nMissed;
}
