// CViewToken: the secret that every request to the viewer must bring, 128 bits from the
// system's random source, in hex.
//
// The bits come from getrandom(2), or from /dev/urandom read through a descriptor where
// that call is missing; a failure of both raises CToolError, since a guessable token would
// open the files to every local program. Matches() takes the same time whatever the text
// given and wherever it first differs, so that the token cannot be found a digit at a time.
#ifndef SORVEL_TOOLS_VIEW_VIEWTOKEN_H
#define SORVEL_TOOLS_VIEW_VIEWTOKEN_H

#include <cstddef>
#include <string>

class CViewToken {
public:
    static constexpr size_t kBytes = 16;

    // A new token. Raises CToolError when no random bytes can be had.
    CViewToken();
    // A token of the given text, for tests.
    explicit CViewToken(std::string strText) : m_strText(std::move(strText)) {}

    const std::string& GetText() const noexcept { return m_strText; }
    // strGiven is the token.
    bool Matches(const std::string& strGiven) const noexcept;

private:
    std::string m_strText;  // lower-case hex, 2 * kBytes digits
};

#endif  // SORVEL_TOOLS_VIEW_VIEWTOKEN_H
