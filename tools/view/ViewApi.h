// CViewApi: the answers of the viewer's routes under /api/ (tools/view/API.md gives each
// route's parameters and JSON), read from the files given through CViewFiles.
//
// Each answer is made while the files it concerns are locked shared and carries their
// generations; a stream's bytes are read by range from the locked file. Parameters are
// checked strictly: a number is decimal digits within its bounds, anything else is 400;
// a file index or stream that is not there is 404; a file that cannot be read is 409.
// Every answer is JSON ({"error": WORDS} for a failure) but those of /api/bytes and
// /api/download, which are the stream's bytes.
//
// Thread-safe; the comparison of the two files is kept for the generations it was made
// for, so that paging through it reads the files' bytes once.
#ifndef SORVEL_TOOLS_VIEW_VIEWAPI_H
#define SORVEL_TOOLS_VIEW_VIEWAPI_H

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/view/ViewDiff.h"
#include "tools/view/ViewFiles.h"

class CViewApi {
public:
    // Bytes of a stream that /api/bytes gives at most, and /api/values decodes from.
    static constexpr uint32_t kMaxBytes = 64 * 1024;
    // Streams or differences a page of a list holds at most, and by default.
    static constexpr uint32_t kMaxLimit = 1000;
    static constexpr uint32_t kDefaultLimit = 100;
    // Levels of the tree an answer goes down at most, and by default.
    static constexpr uint32_t kMaxDepth = 12;
    static constexpr uint32_t kDefaultDepth = 6;

    // REQUIRES: files outlives the object.
    explicit CViewApi(CViewFiles& files) noexcept : m_files(files) {}
    CViewApi(const CViewApi&) = delete;
    CViewApi& operator=(const CViewApi&) = delete;

    // Answers the route strRoute ("files", "streams", ...) into res; false when there is
    // no such route. Failures are answered too, with their status.
    bool Answer(const std::string& strRoute, const httplib::Request& req, httplib::Response& res);

private:
    void Files(const httplib::Request& req, httplib::Response& res);
    void Streams(const httplib::Request& req, httplib::Response& res);
    void Bytes(const httplib::Request& req, httplib::Response& res);
    void Values(const httplib::Request& req, httplib::Response& res);
    void Download(const httplib::Request& req, httplib::Response& res);
    void Tree(const httplib::Request& req, httplib::Response& res);
    void Faults(const httplib::Request& req, httplib::Response& res);
    void Diff(const httplib::Request& req, httplib::Response& res);
    void State(const httplib::Request& req, httplib::Response& res);

    // The file the parameter "file" names, read.
    CViewFiles::CRead ReadFile(const httplib::Request& req);
    // The stream the parameter "stream" names in read's index.
    static const CViewIndex::CStream& FindStream(const httplib::Request& req,
                                                 const CViewFiles::CRead& read);
    // The comparison of reads' generations, made when it is not kept.
    std::shared_ptr<const CViewDiff> GetDiff(const std::vector<CViewFiles::CRead>& reads);

    CViewFiles& m_files;
    std::mutex m_diffMutex;                    // guards m_pDiff and its making
    std::shared_ptr<const CViewDiff> m_pDiff;  // the last comparison made, or null
};

#endif  // SORVEL_TOOLS_VIEW_VIEWAPI_H
