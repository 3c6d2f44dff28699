/*
 * Builds consecutive numbered names and permutes them with a caller-seeded std::mt19937;
 * std::shuffle's order can still differ between standard library implementations.
 */
#include "bench/StreamNames.h"

#include <algorithm>
#include <cstdio>
#include <random>

CStreamNames::CStreamNames(uint32_t nFirst, uint32_t nCount, uint32_t nSeed) {
    m_names.reserve(nCount);
    for (uint32_t i = 0; i < nCount; ++i) m_names.push_back(NameOf(nFirst + i));
    std::mt19937 random(nSeed);
    std::shuffle(m_names.begin(), m_names.end(), random);
}

std::string CStreamNames::NameOf(uint32_t n) {
    char szName[32];
    std::snprintf(szName, sizeof szName, "stream%07u", n);
    return szName;
}
