// How the fuzzers and the program runner report what they find: a line on standard
// error and an abort, which libFuzzer takes for a crash and saves the input of, and
// which fails a replay or a test.
#ifndef SORVEL_TESTS_SUPPORT_MODEL_FINDING_H
#define SORVEL_TESTS_SUPPORT_MODEL_FINDING_H

#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void ReportFinding(const std::string& strWhat) {
    std::fprintf(stderr, "finding: %s\n", strWhat.c_str());
    std::fflush(stderr);
    std::abort();
}

#endif  // SORVEL_TESTS_SUPPORT_MODEL_FINDING_H
