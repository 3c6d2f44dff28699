/*
 * Computes from the model stores the outcome allowed for each place where memory is taken, then
 * drives the real stores through one failing allocation after another and compares. Run leads: it
 * replays the setup for a base state, has RunModel fill m_allowed by place, and asks Match which
 * of those outcomes each real run produced. The index of the last match is carried from run to run
 * as the lower bound of the next search. The fixture's SetUp keeps tests from running when the
 * probe counts nothing.
 */
#include "tests/alloc/FailureSweep.h"

#include <gtest/gtest.h>

#include <new>

#include "tests/support/AllocationProbe.h"
#include "tests/support/model/StoreCompare.h"
#include "tests/support/model/StoreProgramRunner.h"

std::string CFailureSweep::Results::Describe() const {
    std::string str = "results (";
    // Values 1 and -1 followed by an exception read "results (1, -1) and then std::bad_alloc".
    for (size_t i = 0; i < m_nCount; ++i) str += (i != 0 ? ", " : "") + std::to_string(m_an[i]);
    return str + (m_bRaised ? ") and then std::bad_alloc" : ")");
}

// Works on copies of m_a0 and m_b0, so each call starts from the same state. Both stores share one
// pFaults, which numbers the places across the two in the order the operation reaches them.
CFailureSweep::Outcome CFailureSweep::RunModel(CModelFaults* pFaults) const {
    Outcome o{m_a0, m_b0, Results()};
    o.m_a.SetFaults(pFaults);
    o.m_b.SetFaults(pFaults);
    try {
        m_modelOp(o.m_a, o.m_b, o.m_results);
    } catch (const std::bad_alloc&) {
        // Results added before the exception stay, so a comparison also shows how far the
        // operation got.
        o.m_results.m_bRaised = true;
    }
    // The outcome outlives the caller's CModelFaults, a local of Run, so the copies must not keep
    // pointing to it.
    o.m_a.SetFaults(nullptr);
    o.m_b.SetFaults(nullptr);
    return o;
}

// Returns the lowest matching index, so among equal outcomes the search bound advances as little
// as possible.
int CFailureSweep::Match(CSorvel& a, CSorvel& b, const Results& results, size_t nFirst) const {
    for (size_t i = nFirst; i < m_allowed.size(); ++i) {
        const Outcome& o = m_allowed[i];
        if (o.m_results == results && CStoreCompare::Diff(a, o.m_a).empty() &&
            CStoreCompare::Diff(b, o.m_b).empty())
            return static_cast<int>(i);
    }
    return -1;
}

void CFailureSweep::Run() {
    {
        CStoreProgramRunner base;
        base.Run(m_setup);
        m_a0 = base.GetModel(0);
        m_b0 = base.GetModel(1);
    }
    CModelFaults counter;
    Outcome whole = RunModel(&counter);
    m_places = counter.GetPlaces();
    m_optional = counter.GetOptional();
    m_allowed.clear();
    for (size_t i = 0; i < m_places.size(); ++i) {
        CModelFaults faults;
        faults.Arm(i);
        m_allowed.push_back(RunModel(&faults));
    }

    // Whole, to count the allocations; it must do what the rules say when nothing fails.
    {
        CStoreProgramRunner runner;
        runner.Run(m_setup);
        Results results;
        uint64_t nStart = CAllocationProbe::GetAllocationCount();
        // Arming restarts the count, which leaves the operation's own preparations out of it.
        Arm arm = [&nStart] { nStart = CAllocationProbe::GetAllocationCount(); };
        try {
            m_realOp(runner.GetStore(0), runner.GetStore(1), arm, results);
        } catch (const std::bad_alloc&) {
            results.m_bRaised = true;
        }
        // Read before the checks below, whose strings may allocate too.
        m_nAllocations = CAllocationProbe::GetAllocationCount() - nStart;
        EXPECT_EQ(results, whole.m_results)
            << results.Describe() << ", expected " << whole.m_results.Describe();
        EXPECT_EQ(CStoreCompare::Diff(runner.GetStore(0), whole.m_a), "")
            << "store A, nothing failing";
        EXPECT_EQ(CStoreCompare::Diff(runner.GetStore(1), whole.m_b), "")
            << "store B, nothing failing";
    }

    std::vector<bool> matched(m_allowed.size(), false);
    size_t nFirst = 0;
    for (uint64_t nth = 1; nth <= m_nAllocations; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(m_nAllocations) +
                     " fails");
        // Taken after the trace message is built and before the stores are, so that only what the
        // run leaves behind can change it.
        int64_t nLive = CAllocationProbe::GetLiveCount();
        {
            CStoreProgramRunner runner;
            runner.Run(m_setup);
            CSorvel& a = runner.GetStore(0);
            CSorvel& b = runner.GetStore(1);
            Results results;
            Arm arm = [nth] { CAllocationProbe::FailNth(nth); };
            try {
                m_realOp(a, b, arm, results);
            } catch (const std::bad_alloc&) {
                results.m_bRaised = true;
            }
            bool bFailed = CAllocationProbe::HasFailed();
            // Disarmed before Match and the messages, which may allocate themselves.
            CAllocationProbe::FailNth(0);
            EXPECT_TRUE(bFailed) << "fewer allocations than when nothing fails";
            int nMatch = Match(a, b, results, nFirst);
            if (nMatch < 0) {
                std::string strWhy = "no state that the rules allow";
                if (nFirst < m_allowed.size()) {
                    const Outcome& o = m_allowed[nFirst];
                    std::string strA = CStoreCompare::Diff(a, o.m_a);
                    std::string strB = CStoreCompare::Diff(b, o.m_b);
                    strWhy += "; against a failure at place " + std::to_string(nFirst) + " (" +
                              CModelFaults::NameOf(m_places[nFirst]) + "), expecting " +
                              o.m_results.Describe() + ": " +
                              (strA.empty() ? "" : "store A: " + strA + " ") +
                              (strB.empty() ? "" : "store B: " + strB);
                }
                ADD_FAILURE() << results.Describe() << ": " << strWhy;
            } else {
                // Not one past the match, since several allocations may belong to one place. After
                // matches 0, 0, 2 the next search starts at 2, and place 1 is left to the final
                // loop.
                nFirst = static_cast<size_t>(nMatch);
                matched[nFirst] = true;
            }
        }
        // GoogleTest keeps failure messages in memory, which would count as live, so after a
        // test's first failure this check stays off.
        if (!::testing::Test::HasFailure()) {
            EXPECT_EQ(CAllocationProbe::GetLiveCount(), nLive) << "leaked";
        }
    }

    // Every place where the rules take memory must have been met by a failing
    // allocation (places that leave the same state count as one).
    for (size_t i = 0; i < m_allowed.size(); ++i) {
        if (matched[i] || m_optional[i]) continue;
        bool bSeen = false;
        for (size_t j = 0; j < m_allowed.size() && !bSeen; ++j)
            bSeen = matched[j] && m_allowed[j].m_results == m_allowed[i].m_results &&
                    m_allowed[j].m_a.HasSameState(m_allowed[i].m_a) &&
                    m_allowed[j].m_b.HasSameState(m_allowed[i].m_b);
        EXPECT_TRUE(bSeen) << "no failing allocation gave the outcome of a failure at place " << i
                           << " (" << CModelFaults::NameOf(m_places[i]) << ")";
    }
}

void CFailureSweepTest::SetUp() {
    // Calls the allocation functions directly because a compiler may leave out the allocation of a
    // new-expression.
    uint64_t nBefore = CAllocationProbe::GetAllocationCount();
    ::operator delete(::operator new(1));
    if (CAllocationProbe::GetAllocationCount() == nBefore)
        GTEST_SKIP() << "the allocation probe is not active";
}
