// CToolError: a failure of a command of the sorvel program, in one line of plain words.
//
// The message names the file and the fault ("data.sv: no stream 'alpha'"); the program
// prints it and exits with 1. Usage errors are the argument parser's and exit with 2.
#ifndef SORVEL_TOOLS_TEXT_TOOLERROR_H
#define SORVEL_TOOLS_TEXT_TOOLERROR_H

#include <stdexcept>
#include <string>

class CToolError : public std::runtime_error {
public:
    explicit CToolError(const std::string& strMessage) : std::runtime_error(strMessage) {}
};

// What the program adds to the host library's words for a lock not had in time, and for
// a file of several names that a change would split.
constexpr const char kHowToWait[] = "--wait SECONDS sets how long to wait";
constexpr const char kHowToSplitLinks[] = "--split-links changes it under this name only";

#endif  // SORVEL_TOOLS_TEXT_TOOLERROR_H
