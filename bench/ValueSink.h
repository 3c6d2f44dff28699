// OVValueSink: the least a table of operations can do per written value, one virtual
// call, as the baseline of the store's write slots.
#ifndef SORVEL_BENCH_VALUESINK_H
#define SORVEL_BENCH_VALUESINK_H

#include <cstdint>

class OVValueSink {
public:
    // Appends the 4-byte little-endian image of nValue.
    virtual void AppendDWord(uint32_t nValue) = 0;

protected:
    ~OVValueSink() = default;
};

#endif  // SORVEL_BENCH_VALUESINK_H
