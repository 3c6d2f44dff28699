// CStoreProgramRunner: runs a program of calls (CStoreProgram) on two real stores and on
// their models side by side, and after every call holds each store against its model.
//
// Every result is compared as it comes (results of slots, values and texts read, the
// bytes of every saved image), and after every call the whole of both stores: their
// directories' shapes, every stream, the current streams and the modified flags. A
// difference is reported as a finding (ReportFinding), naming the call by its number and
// what it was. A call is kept as its parts, and put into words only for a finding: the
// words of every call would cost more than the call itself.
//
// Raw writes are left out once the stream they go to holds kMaxStreamBytes, so that a
// program's memory stays small whatever it asks for.
#ifndef SORVEL_TESTS_SUPPORT_MODEL_STOREPROGRAMRUNNER_H
#define SORVEL_TESTS_SUPPORT_MODEL_STOREPROGRAMRUNNER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/Sorvel.h"
#include "tests/support/model/StoreModel.h"
#include "tests/support/model/StoreProgram.h"

class CStoreProgramRunner {
public:
    static constexpr size_t kMaxStreamBytes = 256 * 1024;

    CStoreProgramRunner() = default;
    CStoreProgramRunner(const CStoreProgramRunner&) = delete;
    CStoreProgramRunner& operator=(const CStoreProgramRunner&) = delete;

    // How often the stores are held against their models while a program runs.
    enum ECheck { checkEveryCall, checkAtEnd };

    void Run(const uint8_t* pb, size_t nSize, ECheck eCheck = checkEveryCall);
    void Run(const CStoreProgram& program, ECheck eCheck = checkEveryCall) {
        Run(program.GetBytes().data(), program.GetBytes().size(), eCheck);
    }

    CSorvel& GetStore(int i) noexcept { return m_stores[i & 1]; }
    CStoreModel& GetModel(int i) noexcept { return m_models[i & 1]; }

    // Holds both stores against their models; a difference is a finding about strStep.
    void CheckStores(const std::string& strStep);

private:
    class CReader;
    struct CCall;

    // Runs the next operation; false at the end of the program.
    bool Step(CReader& in, ECheck eCheck);
    void Write(CReader& in, CCall& call);
    void Read(CReader& in, CCall& call);
    void SaveLoad(const CCall& call, int nFrom, int nTo, uint32_t nBufferSize);
    void Load(const CCall& call, int nStore, const std::vector<uint8_t>& image,
              uint32_t nBufferSize);
    void CheckStores(const CCall& call);
    [[noreturn]] void Fail(const std::string& strStep, const std::string& strWhat) const;
    [[noreturn]] void Fail(const CCall& call, const std::string& strWhat) const;

    CSorvel m_stores[2];
    CStoreModel m_models[2];
    size_t m_nStep = 0;  // operations run so far
};

#endif  // SORVEL_TESTS_SUPPORT_MODEL_STOREPROGRAMRUNNER_H
