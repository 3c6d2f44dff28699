// CToolError: a failure of a command of the sorvel program, in one line of plain words.
//
// The message names the file and the fault ("data.sv: no stream 'alpha'"); the program
// prints it and exits with 1. Usage errors are the argument parser's and exit with 2.
#ifndef SORVEL_TOOLS_TOOLERROR_H
#define SORVEL_TOOLS_TOOLERROR_H

#include <stdexcept>
#include <string>

class CToolError : public std::runtime_error {
public:
    explicit CToolError(const std::string& strMessage) : std::runtime_error(strMessage) {}
};

#endif  // SORVEL_TOOLS_TOOLERROR_H
