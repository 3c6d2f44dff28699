// CHostError: a failure of the host library (the module cannot be found or loaded, is
// not the sorvel module, has no memory for a store), in one line of plain words that
// name the module's path. A host prints it as it is.
#ifndef SORVEL_HOST_HOSTERROR_H
#define SORVEL_HOST_HOSTERROR_H

#include <stdexcept>
#include <string>

class CHostError : public std::runtime_error {
public:
    explicit CHostError(const std::string& strMessage) : std::runtime_error(strMessage) {}
};

#endif  // SORVEL_HOST_HOSTERROR_H
