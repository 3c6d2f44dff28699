// CToolError: a failure of a command of the sorvel program, in one line of plain words.
//
// The message names the file and the fault ("data.sv: no stream 'alpha'"); the program
// prints it and exits with 1. Usage errors are the argument parser's and exit with 2.
// A fault of a file is made from the path and the fault apart, and the path is escaped
// here (CTextForm::Escaped), so that no path given by a user can split the line or reach
// the terminal as a control; a name inside the fault is the caller's to quote
// (CTextForm::Quoted).
#ifndef SORVEL_TOOLS_TEXT_TOOLERROR_H
#define SORVEL_TOOLS_TEXT_TOOLERROR_H

#include <stdexcept>
#include <string>

#include "tools/text/TextForm.h"

class CToolError : public std::runtime_error {
public:
    // A fault that belongs to no one file, in the program's own words.
    explicit CToolError(const std::string& strMessage) : std::runtime_error(strMessage) {}
    // "PATH: FAULT", the path escaped by the rule.
    CToolError(const std::string& strPath, const std::string& strFault)
        : std::runtime_error(CTextForm::Escaped(strPath) + ": " + strFault) {}
};

// What the program adds to the host library's words for a lock not had in time, and for
// a file of several names that a change would split.
constexpr const char kHowToWait[] = "--wait SECONDS sets how long to wait";
constexpr const char kHowToSplitLinks[] = "--split-links changes it under this name only";

#endif  // SORVEL_TOOLS_TEXT_TOOLERROR_H
