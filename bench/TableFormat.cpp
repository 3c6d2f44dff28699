/*
 * Turns raw measurements into short text for the tables, through stateless functions.
 */
#include "bench/TableFormat.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

double CTableFormat::Median(std::vector<double> values) {
    // The vector came by value, so sorting leaves the caller's order alone.
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string CTableFormat::Seconds(double dSeconds) {
    static const struct {
        double dScale;
        const char* pszUnit;
    } aUnits[] = {{1e-9, "ns"}, {1e-6, "us"}, {1e-3, "ms"}, {1, "s"}};
    // Climbs while the figure reaches 1000 of the current unit: 0.00123 passes ns and us, stops at
    // ms and prints "1.23 ms".
    size_t i = 0;
    while (i + 1 < std::size(aUnits) && dSeconds >= 1000 * aUnits[i].dScale) ++i;
    double dValue = dSeconds / aUnits[i].dScale;
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.*f %s",
                  dValue < 10    ? 2
                  : dValue < 100 ? 1
                                 : 0,
                  dValue, aUnits[i].pszUnit);
    return sz;
}

std::string CTableFormat::Fixed(double dValue, int nDecimals) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.*f", nDecimals, dValue);
    return sz;
}
