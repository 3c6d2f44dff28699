// CChildRun: this benchmark program run again as a child process, with its output
// gathered.
//
// Benchmarks that need a process of their own (one whose allocator keeps its default
// rules, or whose peak memory is the measure) start the program's own executable with
// arguments that select the child's work, and read what it prints. Run() spawns it, reads
// its standard output to the end and waits for it.
#ifndef SORVEL_BENCH_CHILDRUN_H
#define SORVEL_BENCH_CHILDRUN_H

#include <string>
#include <vector>

class CChildRun {
public:
    CChildRun() = delete;

    // Runs this program with args after its own path; true when it exited with 0. The
    // child's standard output is in *pstrOutput either way; when no child could be
    // started, *pstrOutput says why.
    static bool Run(const std::vector<std::string>& args, std::string* pstrOutput);
};

#endif  // SORVEL_BENCH_CHILDRUN_H
