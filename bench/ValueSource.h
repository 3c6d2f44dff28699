// OVValueSource: the least a table of operations can do per read value, one virtual
// call, as the baseline of the store's read slots.
#ifndef SORVEL_BENCH_VALUESOURCE_H
#define SORVEL_BENCH_VALUESOURCE_H

#include <cstdint>

class OVValueSource {
public:
    // Reads the 4-byte little-endian value at the cursor and moves past it.
    virtual void ReadDWord(uint32_t* pValue) = 0;

protected:
    ~OVValueSource() = default;
};

#endif  // SORVEL_BENCH_VALUESOURCE_H
