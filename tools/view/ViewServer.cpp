/*
 * Serves the viewer's page and its API over HTTP on 127.0.0.1. Each request that the library
 * parses goes through Admit first, which either answers with a refusal or lets routing go on to
 * the API or to a page file. Refusals and failures are JSON objects with an "error" text, written
 * by SendError; the error handler adds one where a failed response has no body yet. Bind must come
 * before GetAddress and Serve, because the address and the Host check both use the port it stores.
 */
#include "tools/view/ViewServer.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tools/text/JsonText.h"
#include "tools/text/ToolError.h"
#include "tools/view/ViewPage.h"
#include "tools/view/ViewTaskQueue.h"

namespace {

// Starts from nothing allowed and opens only what the page needs: its own scripts, styles and
// images, data: images, and requests back to this server.
constexpr const char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Leaves a body in the response, which is how the error handler knows that the words are already
// chosen.
void SendError(httplib::Response& res, int nStatus, const std::string& strWords) {
    res.status = nStatus;
    res.set_content(CJsonText::Of({{"error", strWords}}) + "\n", "application/json");
}

// ASCII letters compared without case, as host names are.
bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, whatever the locale; digits, the colon and other bytes must
        // match exactly.
        char chA = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char chB = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (chA != chB) return false;
    }
    return true;
}

}  // namespace

// The handlers capture this, so the object has to stay where it is while the server runs.
CViewServer::CViewServer(CViewFiles& files, CViewToken token)
    : m_api(files), m_token(std::move(token)) {
    // The library takes ownership of the queue and deletes it when listening ends.
    m_server.new_task_queue = [] { return new CViewTaskQueue(kThreads, kQueued); };
    m_server.set_default_headers({{"Content-Security-Policy", kPolicy},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"Referrer-Policy", "no-referrer"},
                                  {"Cache-Control", "no-store"}});
    m_server.set_read_timeout(kTimeoutSeconds, 0);
    m_server.set_write_timeout(kTimeoutSeconds, 0);
    m_server.set_keep_alive_timeout(kIdleSeconds);
    // Requests have no body.
    m_server.set_payload_max_length(0);
    // The listening socket is not handed to programs started later (xdg-open).
    m_server.set_socket_options([](socket_t hSocket) {
        // This callback replaces the library's default socket options, so address reuse is set
        // here too. It lets a new run bind a port that still has old connections in TIME_WAIT.
        int nOn = 1;
        ::setsockopt(hSocket, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
        ::fcntl(hSocket, F_SETFD, FD_CLOEXEC);
    });
    m_server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return Admit(req, res); });
    m_server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        SendPageFile("index.html", res);
    });
    // Only lowercase letters match, and the route gets the last part alone: "/api/abc" asks m_api
    // for "abc".
    m_server.Get(R"(/api/([a-z]+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (!m_api.Answer(req.matches[1].str(), req, res)) SendError(res, 404, "no such route");
    });
    // The name holds no slash and does not start with a dot or a dash. "/app.js" looks up
    // "app.js", while "/a/b" matches no route and ends as a 404 in the error handler.
    m_server.Get(R"(/([A-Za-z0-9_][A-Za-z0-9_.-]*))",
                 [](const httplib::Request& req, httplib::Response& res) {
                     SendPageFile(req.matches[1].str(), res);
                 });
    m_server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            SendError(res, res.status,
                      res.status == 404
                          ? "no such page"
                          : "the request was refused (" + std::to_string(res.status) + ")");
        }
    });
    // The exception's own words are kept from the client.
    m_server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            SendError(res, 500, "the server failed");
        });
}

// Both ways of binding are brought to one result, a positive port or a failure. The error names
// the port only if the caller chose one.
int CViewServer::Bind(int nPort) {
    int nBound = nPort == 0 ? m_server.bind_to_any_port("127.0.0.1")
                            : (m_server.bind_to_port("127.0.0.1", nPort) ? nPort : -1);
    if (nBound <= 0) {
        throw CToolError("cannot listen on 127.0.0.1" +
                         (nPort != 0 ? ":" + std::to_string(nPort) : std::string()) + ": " +
                         std::strerror(errno));
    }
    // Stored before Serve starts any request thread, and only read from then on.
    m_nPort = nBound;
    return nBound;
}

std::string CViewServer::GetAddress() const {
    return "http://127.0.0.1:" + std::to_string(m_nPort) + "/?token=" + m_token.GetText();
}

// Blocks the calling thread until the server ends, so Stop has to come from another one.
bool CViewServer::Serve() {
    return m_server.listen_after_bind();
}

void CViewServer::Stop() {
    m_server.stop();
}

// The port is part of the match, so a bare "localhost" is refused, while "LOCALHOST:8080" passes
// when the port is 8080.
bool CViewServer::IsOwnHost(const std::string& strHost) const {
    const std::string strPort = ":" + std::to_string(m_nPort);
    return strHost == "127.0.0.1" + strPort || SameNoCase(strHost, "localhost" + strPort);
}

// In "a=1; sorvel_view=XYZ" the second pass starts at 4, skips the space to 5, matches the 12
// bytes of "sorvel_view=" and returns the 3 bytes from 17. The first cookie of that name wins.
std::string CViewServer::CookieToken(const httplib::Request& req) {
    const std::string strName = std::string(kCookie) + "=";
    const size_t nCount = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < nCount; ++i) {
        const std::string strCookies = req.get_header_value("Cookie", i);
        size_t nStart = 0;
        while (nStart < strCookies.size()) {
            size_t nEnd = strCookies.find(';', nStart);
            if (nEnd == std::string::npos) nEnd = strCookies.size();
            size_t nFirst = strCookies.find_first_not_of(' ', nStart);
            // When only spaces are left, nFirst is npos and the test fails. The name sought holds
            // no ';', so a match ends by nEnd and the length cannot go below zero.
            if (nFirst < nEnd && strCookies.compare(nFirst, strName.size(), strName) == 0)
                return strCookies.substr(nFirst + strName.size(), nEnd - nFirst - strName.size());
            nStart = nEnd + 1;
        }
    }
    return std::string();
}

httplib::Server::HandlerResponse CViewServer::Admit(const httplib::Request& req,
                                                    httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    // A missing Host header is refused, and so is a repeated one, where it would be unclear which
    // value counts.
    if (req.get_header_value_count("Host") != 1 || !IsOwnHost(req.get_header_value("Host"))) {
        SendError(res, 403,
                  "this server answers only to 127.0.0.1:" + std::to_string(m_nPort) +
                      " and localhost:" + std::to_string(m_nPort));
        return R::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        SendError(res, 405, "only GET and HEAD are served");
        return R::Handled;
    }
    if (req.target.empty() || req.target[0] != '/') {
        SendError(res, 400, "a request names a path of this server");
        return R::Handled;
    }
    // A body is not read; what follows the headers would be taken for the next request,
    // so the connection ends with the refusal.
    if (req.has_header("Transfer-Encoding") ||
        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")) {
        res.set_header("Connection", "close");
        SendError(res, 413, "requests have no body");
        return R::Handled;
    }
    // Either proof is enough, but both are checked, because the cookie is set only when the query
    // alone carried the token.
    const bool bQuery = req.has_param("token") && m_token.Matches(req.get_param_value("token"));
    const bool bCookie = m_token.Matches(CookieToken(req));
    if (!bQuery && !bCookie) {
        SendError(res, 403, "the address with the token that sorvel view printed is needed");
        return R::Handled;
    }
    // After the first visit the page's own requests get in by cookie, without the token in their
    // addresses. A cookie with another token is replaced in the same way.
    if (!bCookie) {
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + m_token.GetText() +
                                         "; HttpOnly; SameSite=Strict; Path=/");
    }
    return R::Unhandled;
}

void CViewServer::SendPageFile(const std::string& strName, httplib::Response& res) {
    const CViewPage::CFile* pFile = CViewPage::Find(strName);
    if (pFile == nullptr) {
        SendError(res, 404, "no such page");
        return;
    }
    // The size is passed along, so the data may hold zero bytes and needs no terminator.
    res.set_content(reinterpret_cast<const char*>(pFile->m_pbData), pFile->m_nSize,
                    pFile->m_pszType);
}
