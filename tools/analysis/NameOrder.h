// CNameOrder: how the store tells stream names apart, for the program to see names as
// loading does.
//
// The store's directory compares names as NUL-terminated texts of unsigned bytes, a
// proper prefix first (the order of strcmp), so two names that differ only after a 0
// byte are one name: of the records 'a' and 'a\x00b' in one file, loading keeps the
// later. Every comparison of names in the program goes through Compare(); the call
// operator orders the keys of maps and sets by it.
#ifndef SORVEL_TOOLS_ANALYSIS_NAMEORDER_H
#define SORVEL_TOOLS_ANALYSIS_NAMEORDER_H

#include "sorvel/String.h"

class CNameOrder {
public:
    // Negative, 0 or positive as a sorts before, with or after b.
    static int Compare(const CString& a, const CString& b) noexcept {
        return a.Compare(b.GetString());
    }
    // a and b name one stream.
    static bool Same(const CString& a, const CString& b) noexcept { return Compare(a, b) == 0; }

    bool operator()(const CString& a, const CString& b) const noexcept { return Compare(a, b) < 0; }
};

#endif  // SORVEL_TOOLS_ANALYSIS_NAMEORDER_H
