// CViewServer: the viewer's HTTP server (cpp-httplib, Debian's libcpp-httplib-dev) on the
// loopback interface, and the rules every request passes before a route sees it.
//
// Why this library: a small server for one user on 127.0.0.1 needs threads, bounds on the
// request line and headers, timeouts for slow clients, HEAD answered from the GET routes
// and no TLS; cpp-httplib gives all of these with a few calls (its request line and each
// header line are bounded at 8 KiB, its body here at none), its thread pool can be
// replaced by a bounded one (CViewTaskQueue), and the routes stay a few lines of C++.
//
// The rules, in order: the Host header must be 127.0.0.1:PORT or localhost:PORT (a page
// of another site that renames itself to the loopback address, DNS rebinding, is refused
// with 403); only GET and HEAD are served (405 with Allow: GET, HEAD), without a body
// (413, and the connection closed); the token must
// come as ?token= or as the cookie sorvel_view, else 403 and no data; a token in the query
// that matches sets the cookie (HttpOnly, SameSite=Strict, Path=/). Every answer carries a
// strict content security policy, nosniff, no referrer and no caching, and no header of
// cross-origin sharing. Routes: the page's files (CViewPage) at / and /NAME, and the API
// (CViewApi) at /api/ROUTE; nothing else, and nothing that names a path of the file system.
//
// Bind() then Serve() on one thread; Stop() from another ends Serve(), which returns once
// every connection accepted was served and closed.
#ifndef SORVEL_TOOLS_VIEW_VIEWSERVER_H
#define SORVEL_TOOLS_VIEW_VIEWSERVER_H

#include <httplib.h>

#include <string>

#include "tools/view/ViewApi.h"
#include "tools/view/ViewFiles.h"
#include "tools/view/ViewToken.h"

class CViewServer {
public:
    // Threads that serve connections, and connections queued for them, at most.
    static constexpr size_t kThreads = 8;
    static constexpr size_t kQueued = 32;
    // Seconds a client may take to send a request or to take an answer, and that an idle
    // connection is kept (the page asks for the state each second; a stop waits for idle
    // connections to end).
    static constexpr time_t kTimeoutSeconds = 5;
    static constexpr time_t kIdleSeconds = 2;
    // The cookie that carries the token after the first visit.
    static constexpr const char* kCookie = "sorvel_view";

    // REQUIRES: files outlives the server.
    CViewServer(CViewFiles& files, CViewToken token);
    CViewServer(const CViewServer&) = delete;
    CViewServer& operator=(const CViewServer&) = delete;

    // Listens on 127.0.0.1:nPort, a port the system picks for 0, and returns the port.
    // Raises CToolError when it cannot.
    int Bind(int nPort);
    // The address with the token, "http://127.0.0.1:PORT/?token=TOKEN". REQUIRES: Bind().
    std::string GetAddress() const;
    // Serves until Stop(); false when the server failed.
    bool Serve();
    void Stop();

private:
    // The rules above; Handled when the request was refused.
    httplib::Server::HandlerResponse Admit(const httplib::Request& req, httplib::Response& res);
    bool IsOwnHost(const std::string& strHost) const;
    // The token of the request's cookie, "" when there is none.
    static std::string CookieToken(const httplib::Request& req);
    // A page file, or 404.
    static void SendPageFile(const std::string& strName, httplib::Response& res);

    CViewApi m_api;
    CViewToken m_token;
    httplib::Server m_server;
    int m_nPort = 0;
};

#endif  // SORVEL_TOOLS_VIEW_VIEWSERVER_H
