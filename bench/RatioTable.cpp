/*
 * Collects counters and errors by benchmark name, then prints them as comparisons, growth tables
 * and quantities, each judged against its target. AddRun and AddError fill the maps, and the
 * printing methods read them through FindCounter, which reduces a counter's samples to their
 * median. A benchmark with an error yields no figures at all, even if some of its repetitions
 * succeeded. Each printing method that judges returns its number of misses, and Print adds them
 * up, so the runs have to be in before it is called.
 */
#include "bench/RatioTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "bench/TableFormat.h"

namespace {

// 1000000 as "1,000,000".
std::string FormatCount(int64_t n) {
    // Commas go in from the right, so the positions still to come do not shift: "1000000" has 7
    // digits and gets them at 4, then at 1. n must not be negative, as the sign would be counted
    // as a digit.
    std::string str = std::to_string(n);
    for (int i = static_cast<int>(str.size()) - 3; i > 0; i -= 3)
        str.insert(static_cast<size_t>(i), ",");
    return str;
}

const char* Verdict(bool bMet) {
    return bMet ? "met" : "MISSED";
}

}  // namespace

void CRatioTable::AddRun(const std::string& strName,
                         const std::map<std::string, double>& counters) {
    // Each counter has its own list, one value per repetition that reported it, so a counter
    // absent from one run does not disturb the others.
    Samples& samples = m_samples[strName];
    for (const auto& [strCounter, dValue] : counters)
        samples.counters[strCounter].push_back(dValue);
}

void CRatioTable::AddError(const std::string& strName, const std::string& strMessage) {
    m_errors.emplace(strName, strMessage);
}

bool CRatioTable::FindCounter(const std::string& strName, const std::string& strCounter,
                              double* pdValue) const {
    // The error is looked up first, so samples from repetitions that did succeed are not used.
    // *pdValue is written only on success.
    if (m_errors.count(strName) != 0) return false;
    auto it = m_samples.find(strName);
    if (it == m_samples.end()) return false;
    auto itCounter = it->second.counters.find(strCounter);
    if (itCounter == it->second.counters.end() || itCounter->second.empty()) return false;
    *pdValue = CTableFormat::Median(itCounter->second);
    return true;
}

// Needs all three counters and turns nanoseconds into seconds: 2500 ns becomes 0.0000025. The
// ratio is the median of the reported ratios, not the quotient of the two medians, so it need not
// match the times printed beside it.
bool CRatioTable::FindPair(const std::string& strName, Pair* pPair) const {
    double dModule = 0;
    double dBaseline = 0;
    double dRatio = 0;
    if (!FindCounter(strName, "module_ns", &dModule) ||
        !FindCounter(strName, "baseline_ns", &dBaseline) || !FindCounter(strName, "ratio", &dRatio))
        return false;
    *pPair = {dModule * 1e-9, dBaseline * 1e-9, dRatio};
    return true;
}

// The error comes first because a benchmark can have samples as well; samples without an error
// mean that a counter asked for was not among them.
std::string CRatioTable::Absence(const std::string& strName) const {
    if (m_errors.count(strName) != 0) return "error in " + strName;
    if (m_samples.count(strName) != 0) return strName + " gave no figures here";
    return strName + " did not run";
}

int CRatioTable::PrintComparisons(std::ostream& out) const {
    int nMissed = 0;
    out << std::left << std::setw(44) << "what" << std::setw(60) << "against" << std::right
        << std::setw(11) << "module" << std::setw(11) << "baseline" << std::setw(7) << "ratio"
        << std::setw(9) << "target"
        << "  result\n";
    for (const Comparison& row : m_comparisons) {
        out << std::left << std::setw(44) << row.strWhat << std::setw(60) << row.strAgainst
            << std::right;
        Pair pair{};
        if (!FindPair(row.strBenchmark, &pair)) {
            // A row without figures counts as missed, so a benchmark that was filtered out or
            // renamed cannot pass unnoticed.
            ++nMissed;
            out << "  no figures: " << Absence(row.strBenchmark) << "\n";
            continue;
        }
        // The ratio is judged before rounding: 1.504 against 1.50 prints as 1.50 <= 1.50 and is
        // still MISSED.
        bool bMet = pair.dRatio <= row.dTarget;
        if (!bMet) ++nMissed;
        out << std::setw(11) << CTableFormat::Seconds(pair.dModule) << std::setw(11)
            << CTableFormat::Seconds(pair.dBaseline) << std::setw(7)
            << CTableFormat::Fixed(pair.dRatio, 2) << std::setw(9)
            << ("<= " + CTableFormat::Fixed(row.dTarget, 2)) << "  " << Verdict(bMet) << "\n";
    }
    return nMissed;
}

// Judges each growth table as a whole: however many sizes are missing or steps exceed the bound,
// it adds one miss.
int CRatioTable::PrintGrowths(std::ostream& out) const {
    int nMissed = 0;
    for (const Growth& growth : m_growths) {
        out << "\n" << growth.strWhat << ": CPU time per operation by number of streams\n";
        out << std::right << std::setw(11) << "streams" << std::setw(11) << "module" << std::setw(9)
            << "growth" << std::setw(11) << "per level" << std::setw(11) << "std::map"
            << std::setw(9) << "growth" << std::setw(8) << "ratio" << std::setw(15)
            << "log2(n) growth"
            << "\n";
        bool bComplete = true;
        bool bMet = true;
        std::string strWorst;
        Pair previous{};
        int64_t nPrevSize = 0;
        for (int64_t nSize : growth.sizes) {
            std::string strName = growth.strBenchmark + "/" + std::to_string(nSize);
            Pair pair{};
            out << std::setw(11) << FormatCount(nSize);
            if (!FindPair(strName, &pair)) {
                out << "  no figures: " << Absence(strName) << "\n";
                bComplete = false;
                // Forgets the previous size, so that the next one is not compared across the gap;
                // its growth columns stay blank, as in the first row.
                nPrevSize = 0;
                continue;
            }
            // The levels of a balanced tree of nSize entries, roughly. Sizes must be above 1,
            // since log2(1) is 0 and the time per level divides by this.
            double dLevels = std::log2(static_cast<double>(nSize));
            std::string strModuleGrowth;
            std::string strBaselineGrowth;
            std::string strLogGrowth;
            if (nPrevSize != 0) {
                double dModuleGrowth = pair.dModule / previous.dModule;
                double dBaselineGrowth = pair.dBaseline / previous.dBaseline;
                strModuleGrowth = CTableFormat::Fixed(dModuleGrowth, 2) + "x";
                strBaselineGrowth = CTableFormat::Fixed(dBaselineGrowth, 2) + "x";
                // The growth that cost proportional to log2(n) would show: from 1,000 to 1,000,000
                // streams it is 19.93 / 9.97, or 2.00x.
                strLogGrowth =
                    CTableFormat::Fixed(dLevels / std::log2(static_cast<double>(nPrevSize)), 2) +
                    "x";
                // Compares growth with growth, not time with time: with a tolerance of 1.10 and
                // std::map growing 1.25x, the module may grow up to 1.375x, however the two times
                // themselves compare.
                if (dModuleGrowth > growth.dTolerance * dBaselineGrowth) {
                    bMet = false;
                    strWorst = FormatCount(nPrevSize) + " to " + FormatCount(nSize);
                }
            }
            out << std::setw(11) << CTableFormat::Seconds(pair.dModule) << std::setw(9)
                << strModuleGrowth << std::setw(11) << CTableFormat::Seconds(pair.dModule / dLevels)
                << std::setw(11) << CTableFormat::Seconds(pair.dBaseline) << std::setw(9)
                << strBaselineGrowth << std::setw(8) << CTableFormat::Fixed(pair.dRatio, 2)
                << std::setw(15) << strLogGrowth << "\n";
            previous = pair;
            nPrevSize = nSize;
        }
        bool bRowMet = bComplete && bMet;
        if (!bRowMet) ++nMissed;
        out << "growth from each size to the next at most "
            << CTableFormat::Fixed(growth.dTolerance, 2)
            << "x that of std::map: " << Verdict(bRowMet);
        if (!bComplete) out << " (figures missing)";
        if (!bMet) out << " (exceeded from " << strWorst << ")";
        out << "\n";
    }
    return nMissed;
}

int CRatioTable::PrintQuantities(std::ostream& out) const {
    if (m_quantities.empty()) return 0;
    int nMissed = 0;
    out << "\n";
    for (const Quantity& row : m_quantities) {
        out << std::left << std::setw(52) << row.strWhat << std::right;
        double dValue = 0;
        if (!FindCounter(row.strBenchmark, row.strCounter, &dValue)) {
            // A target of zero or less marks a row shown for comparison only, which cannot be
            // missed, even without figures.
            if (row.dTarget > 0) ++nMissed;
            out << "  no figures: " << Absence(row.strBenchmark) << "\n";
            continue;
        }
        out << std::setw(10) << CTableFormat::Fixed(dValue, 1) << " " << row.strUnit;
        if (row.dTarget > 0) {
            bool bMet = dValue <= row.dTarget;
            if (!bMet) ++nMissed;
            out << "   target <= " << CTableFormat::Fixed(row.dTarget, 0) << " " << row.strUnit
                << "  " << Verdict(bMet);
        } else {
            out << "   for comparison";
        }
        out << "\n";
    }
    return nMissed;
}

// Adds nothing to the missed count: an error weighs there only through the rows that use its
// benchmark.
void CRatioTable::PrintErrors(std::ostream& out) const {
    if (m_errors.empty()) return;
    out << "\nbenchmarks whose own checks failed:\n";
    for (const auto& [strName, strMessage] : m_errors)
        out << "  " << strName << ": " << strMessage << "\n";
}

int CRatioTable::Print(std::ostream& out) const {
    // The text is built aside, so the alignment flags set on the way do not stick to the caller's
    // stream.
    std::ostringstream text;
    text << "\nsorvel against its baselines: CPU time per operation, module and baseline in\n"
            "alternate rounds; medians over the repetitions; ratio = module / baseline\n\n";
    int nMissed = PrintComparisons(text);
    nMissed += PrintGrowths(text);
    nMissed += PrintQuantities(text);
    PrintErrors(text);
    text << "\n"
         << (nMissed == 0 ? "every target met" : std::to_string(nMissed) + " missed") << "\n";
    out << text.str();
    return nMissed;
}
