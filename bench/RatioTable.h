// CRatioTable: the figures of one benchmark run, set against their targets.
//
// The reporter hands in the counters of every repetition of every benchmark. A paired
// benchmark (CPairedRun) measures a module operation and its baseline round by round
// and counts module_ns and baseline_ns, CPU nanoseconds per operation, and their ratio.
// A figure is the median over the repetitions, so that one noisy sample does not
// decide; the ratio is the median of the repetitions' own ratios. Three kinds of rows:
//   - a comparison: one paired benchmark; its ratio against a target (at most);
//   - a growth: a paired benchmark family at several sizes, with the growth of the time
//     per operation from one size to the next, the module's against the baseline's;
//   - a quantity: a counter of one benchmark, against a target (at most) or for
//     comparison.
// A row whose benchmark did not run, or reported an error, is shown as such and counts
// as missed.
#ifndef SORVEL_BENCH_RATIOTABLE_H
#define SORVEL_BENCH_RATIOTABLE_H

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class CRatioTable {
public:
    struct Comparison {
        std::string strWhat;       // what is measured, as the table says it
        std::string strBenchmark;  // the paired benchmark, "BM_Name[/args]"
        std::string strAgainst;    // the baseline, as the table says it
        double dTarget;            // module time / baseline time, at most
    };
    struct Growth {
        std::string strWhat;       // the operation
        std::string strBenchmark;  // the paired family, "BM_Name"; sizes as /args
        std::vector<int64_t> sizes;
        // Met when, from each size to the next, the module's time per operation grows
        // by at most this factor times the baseline's growth (the baseline being a
        // balanced tree of the standard library on the same machine and caches).
        double dTolerance;
    };
    struct Quantity {
        std::string strWhat;
        std::string strBenchmark;
        std::string strCounter;
        std::string strUnit;
        double dTarget;  // at most
    };

    void AddComparison(Comparison comparison) { m_comparisons.push_back(std::move(comparison)); }
    void AddGrowth(Growth growth) { m_growths.push_back(std::move(growth)); }
    void AddQuantity(Quantity quantity) { m_quantities.push_back(std::move(quantity)); }

    // The counters of one repetition of a benchmark.
    void AddRun(const std::string& strName, const std::map<std::string, double>& counters);
    void AddError(const std::string& strName, const std::string& strMessage);

    // Prints every row; returns the number of rows that missed their target or have no
    // figures.
    int Print(std::ostream& out) const;
    // True when any benchmark reported an error.
    bool HasErrors() const noexcept { return !m_errors.empty(); }

private:
    struct Samples {
        std::map<std::string, std::vector<double>> counters;
    };
    struct Pair {
        double dModule;  // seconds per operation
        double dBaseline;
        double dRatio;
    };

    // The median of a counter over the repetitions; false when it has no figures.
    bool FindCounter(const std::string& strName, const std::string& strCounter,
                     double* pdValue) const;
    // The medians of a paired benchmark; false when it has no figures.
    bool FindPair(const std::string& strName, Pair* pPair) const;
    // Why a benchmark has no figures.
    std::string Absence(const std::string& strName) const;

    int PrintComparisons(std::ostream& out) const;
    int PrintGrowths(std::ostream& out) const;
    int PrintQuantities(std::ostream& out) const;
    void PrintErrors(std::ostream& out) const;

    std::vector<Comparison> m_comparisons;
    std::vector<Growth> m_growths;
    std::vector<Quantity> m_quantities;
    std::map<std::string, Samples> m_samples;     // by benchmark name
    std::map<std::string, std::string> m_errors;  // by benchmark name
};

#endif  // SORVEL_BENCH_RATIOTABLE_H
