// CTableFormat: the figures of the benchmark tables, formatted one way for all of them.
#ifndef SORVEL_BENCH_TABLEFORMAT_H
#define SORVEL_BENCH_TABLEFORMAT_H

#include <cstdint>
#include <string>
#include <vector>

class CTableFormat {
public:
    CTableFormat() = delete;

    // The median of the values; REQUIRES at least one.
    static double Median(std::vector<double> values);
    // Three significant digits in the unit that suits the value: "1.23 ms".
    static std::string Seconds(double dSeconds);
    static std::string Fixed(double dValue, int nDecimals);
};

#endif  // SORVEL_BENCH_TABLEFORMAT_H
