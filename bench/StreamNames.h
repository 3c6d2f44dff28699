// CStreamNames: short stream names, "stream" and seven digits (13 characters, so they
// stay inside a CString and a std::string alike), in an order shuffled with a fixed
// seed, so every run and both sides of a comparison see the same sequence.
#ifndef SORVEL_BENCH_STREAMNAMES_H
#define SORVEL_BENCH_STREAMNAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CStreamNames {
public:
    // The names of the numbers nFirst to nFirst + nCount - 1, shuffled by nSeed.
    CStreamNames(uint32_t nFirst, uint32_t nCount, uint32_t nSeed);

    // The name of number n.
    static std::string NameOf(uint32_t n);

    size_t GetCount() const noexcept { return m_names.size(); }
    const std::string& operator[](size_t i) const noexcept { return m_names[i]; }
    const char* GetText(size_t i) const noexcept { return m_names[i].c_str(); }

private:
    std::vector<std::string> m_names;
};

#endif  // SORVEL_BENCH_STREAMNAMES_H
