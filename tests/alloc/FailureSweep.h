// CFailureSweep: runs one operation on two stores once for every allocation it makes,
// with that allocation failing, and holds the stores against the states that the
// failure rules allow.
//
// The allowed states come from the model stores (CStoreModel): for each place where the
// rules take memory (CModelFaults), the model runs the operation with that place
// failing, which gives the results, whether std::bad_alloc comes out, and both stores
// afterwards. The real operation is first run whole to count its allocations; then for
// n = 1 to that count it runs on freshly built stores with the nth allocation failing.
// After each run:
// - the outcome must be one of the allowed ones, exactly: results, std::bad_alloc or
//   not, both stores' streams, directory shapes, current streams and flags;
// - the places matched may only move forward as n grows (a later allocation cannot
//   fail an earlier step), and every place must be matched by some allocation, but
//   for those that may pass with no allocation (CModelFaults::MayFail);
// - once the stores are gone, the allocations live are as many as before (nothing
//   leaked).
//
// REQUIRES: the allocation probe is active in the binary (the fixture skips otherwise).
#ifndef SORVEL_TESTS_ALLOC_FAILURESWEEP_H
#define SORVEL_TESTS_ALLOC_FAILURESWEEP_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/Sorvel.h"
#include "tests/support/model/StoreModel.h"
#include "tests/support/model/StoreProgram.h"

class CFailureSweep {
public:
    // What an operation returned, value by value, and whether std::bad_alloc came out.
    // Fixed storage: adding a result takes no memory while allocations fail.
    struct Results {
        std::array<int64_t, 16> m_an{};
        size_t m_nCount = 0;
        bool m_bRaised = false;
        void Add(int64_t n) noexcept {
            if (m_nCount < m_an.size()) m_an[m_nCount++] = n;
        }
        bool operator==(const Results& o) const noexcept {
            return m_bRaised == o.m_bRaised && m_nCount == o.m_nCount &&
                   std::equal(m_an.begin(), m_an.begin() + m_nCount, o.m_an.begin());
        }
        std::string Describe() const;
    };

    // Called by the real operation once its own preparations (files, archives) are made:
    // from then on allocations count, and one may fail.
    using Arm = std::function<void()>;
    using RealOp = std::function<void(CSorvel& a, CSorvel& b, const Arm& arm, Results& results)>;
    using ModelOp = std::function<void(CStoreModel& a, CStoreModel& b, Results& results)>;

    // The stores are built by setup (a program of calls on stores A and B).
    CFailureSweep(CStoreProgram setup, RealOp realOp, ModelOp modelOp)
        : m_setup(std::move(setup)), m_realOp(std::move(realOp)), m_modelOp(std::move(modelOp)) {}

    // Runs the sweep, reporting through GoogleTest.
    void Run();

    // After Run: the allocations the operation makes, and the places of the rules.
    uint64_t GetAllocationCount() const noexcept { return m_nAllocations; }
    const std::vector<CModelFaults::EPlace>& GetPlaces() const noexcept { return m_places; }

private:
    struct Outcome {
        CStoreModel m_a;
        CStoreModel m_b;
        Results m_results;
    };

    // The operation on copies of the models as setup leaves them.
    Outcome RunModel(CModelFaults* pFaults) const;
    // Which of the allowed outcomes, from nFirst on, the real stores match; -1 for none.
    int Match(CSorvel& a, CSorvel& b, const Results& results, size_t nFirst) const;

    CStoreProgram m_setup;
    RealOp m_realOp;
    ModelOp m_modelOp;
    CStoreModel m_a0, m_b0;          // the models as setup leaves them
    std::vector<Outcome> m_allowed;  // by place
    std::vector<CModelFaults::EPlace> m_places;
    std::vector<bool> m_optional;  // by place: may pass with no allocation
    uint64_t m_nAllocations = 0;
};

// Places print by name in GoogleTest's messages.
inline void PrintTo(CModelFaults::EPlace ePlace, std::ostream* pOut) {
    *pOut << CModelFaults::NameOf(ePlace);
}

// The fixture of the sweeps: skips when the allocation probe sees nothing, as under a
// tool that puts its own operator new in place (valgrind), where every sweep would hold
// vacuously.
class CFailureSweepTest : public ::testing::Test {
protected:
    void SetUp() override;
};

#endif  // SORVEL_TESTS_ALLOC_FAILURESWEEP_H
