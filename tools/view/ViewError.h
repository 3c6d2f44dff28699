// CViewError: a request the viewer cannot answer, with the HTTP status that says why and
// plain words for the page ({"error": WORDS}): 400 a bad parameter, 404 no such file
// index or stream, 409 a file that could not be read (locked too long, vanished).
#ifndef SORVEL_TOOLS_VIEW_VIEWERROR_H
#define SORVEL_TOOLS_VIEW_VIEWERROR_H

#include <stdexcept>
#include <string>

class CViewError : public std::runtime_error {
public:
    static constexpr int kBadParameter = 400;
    static constexpr int kNotFound = 404;
    static constexpr int kUnreadable = 409;

    CViewError(int nStatus, const std::string& strWords)
        : std::runtime_error(strWords), m_nStatus(nStatus) {}
    int GetStatus() const noexcept { return m_nStatus; }

private:
    int m_nStatus;
};

#endif  // SORVEL_TOOLS_VIEW_VIEWERROR_H
