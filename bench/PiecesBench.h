// The stream grown by large pieces, against a buffer that realloc grows: each side runs
// in a child process of its own, whose allocator keeps its default rules.
//
// This program otherwise keeps every freed block for the next request (main.cpp), which
// hides what this benchmark is for: how each growth gets its memory from the system, and
// what that costs in a process as a host starts it.
#ifndef SORVEL_BENCH_PIECESBENCH_H
#define SORVEL_BENCH_PIECESBENCH_H

// The first argument that makes this program the pieces benchmark's child, followed by
// "store" or "baseline".
constexpr const char* kPiecesChild = "--pieces-child";

// The child: writes the rows of one side and prints the median CPU nanoseconds of a row;
// exits 0, or 1 with the reason printed, or 2 for arguments it does not know.
int RunPiecesChild(int argc, char** argv);

#endif  // SORVEL_BENCH_PIECESBENCH_H
