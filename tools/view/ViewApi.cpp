/*
 * Answers the viewer's requests with JSON about its files, or with raw bytes for two of the
 * routes. Answer picks the handler by route name and turns what it throws into an error answer, so
 * handlers simply throw CViewError for a bad parameter or a missing thing. A handler that looks
 * into a file takes a CRead, which holds the file's lock and its index, and keeps it while it
 * fetches names or bytes. The last comparison of two files is kept between requests, under a
 * mutex.
 */
#include "tools/view/ViewApi.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/text/JsonText.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"
#include "tools/text/TypedValue.h"
#include "tools/view/ViewError.h"

namespace {

using Json = nlohmann::ordered_json;

// The types of `sorvel read` that a value at an offset is shown as.
constexpr const char* kValueTypes[] = {"u8", "u16", "u32", "u64", "i32", "text", "counted"};

// The parameter strName as a number from 0 to nMax, nDefault when it is not given.
uint64_t Number(const httplib::Request& req, const char* pszName, uint64_t nDefault,
                uint64_t nMax) {
    if (!req.has_param(pszName)) return nDefault;
    const std::string str = req.get_param_value(pszName);
    uint64_t n = 0;
    // UINT64_MAX has 20 digits; a longer text is refused even when the extra digits are leading
    // zeros.
    bool bGood = !str.empty() && str.size() <= 20;
    for (char ch : str) {
        if (!bGood) break;
        // Tests n * 10 + digit before computing it. At n = 1844674407370955161 the digit 5 passes
        // and gives UINT64_MAX; for 6 the limit drops to 1844674407370955160 and the number is
        // refused.
        if (ch < '0' || ch > '9' || n > (UINT64_MAX - static_cast<uint64_t>(ch - '0')) / 10) {
            bGood = false;
            break;
        }
        n = n * 10 + static_cast<uint64_t>(ch - '0');
    }
    if (!bGood || n > nMax) {
        throw CViewError(
            CViewError::kBadParameter,
            std::string(pszName) + " must be a number from 0 to " + std::to_string(nMax));
    }
    return n;
}

// The parameter strName, one of the words given (the first when it is not given).
size_t Word(const httplib::Request& req, const char* pszName,
            const std::vector<const char*>& words) {
    if (!req.has_param(pszName)) return 0;
    const std::string str = req.get_param_value(pszName);
    std::string strWords;
    // The index is the result, and callers cast it to an enum or compare it with 1, so the order
    // of the words matters.
    for (size_t i = 0; i < words.size(); ++i) {
        if (str == words[i]) return i;
        strWords += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + std::string(words[i]);
    }
    throw CViewError(CViewError::kBadParameter, std::string(pszName) + " must be " + strWords);
}

void SendJson(httplib::Response& res, const Json& value) {
    res.set_content(CJsonText::Of(value) + "\n", "application/json");
}

// A name as the page shows it (escaped by the program's rule) and its bytes in hex.
void AddName(Json& item, const CViewFiles::CRead& read, const CViewIndex::CStream& stream) {
    // The name is asked for through the file's descriptor, so read must still hold the file.
    const std::string strName = read.m_pIndex->GetName(read.GetDescriptor(), stream);
    item["name"] = CTextForm::Escaped(strName);
    item["name_hex"] =
        CTextForm::Hex(reinterpret_cast<const uint8_t*>(strName.data()), strName.size());
}

// The stream field is the record number, which FindStream takes as the stream parameter of later
// requests.
Json StreamJson(const CViewFiles::CRead& read, const CViewIndex::CStream& stream) {
    Json item = {{"stream", stream.m_nRecord}};
    AddName(item, read, stream);
    item["version"] = stream.m_nVersion;
    item["size"] = stream.m_nSize;
    item["offset"] = CViewIndex::GetOffset(stream);
    item["data_offset"] = stream.m_nDataOffset;
    return item;
}

// The node at nNode of shape and nDepth levels under it; deeper nodes say "more".
Json NodeJson(const CViewFiles::CShape& shape, uint32_t nNode, uint32_t nDepth) {
    const CPreorderTree& tree = shape.m_tree;
    const CString& strName = tree.GetName(nNode);
    Json node;
    // m_records runs beside the tree's nodes: entry nNode is the record of node nNode, and kNone
    // there becomes null.
    if (shape.m_records[nNode] != CPreorderTree::kNone)
        node["stream"] = shape.m_records[nNode];
    else
        node["stream"] = nullptr;
    const std::string strBytes(strName.GetString(), strName.GetLength());
    node["name"] = CTextForm::Escaped(strBytes);
    node["name_hex"] =
        CTextForm::Hex(reinterpret_cast<const uint8_t*>(strBytes.data()), strBytes.size());
    node["height"] = tree.GetHeight(nNode);
    node["balance"] = tree.GetBalance(nNode);
    const uint32_t nLeft = tree.GetLeft(nNode), nRight = tree.GetRight(nNode);
    // A leaf is shown as one even at depth 0, so "more" stands only where there are children left
    // to ask for.
    if (nLeft == CPreorderTree::kNone && nRight == CPreorderTree::kNone) {
        node["children"] = Json::array({nullptr, nullptr});
    } else if (nDepth == 0) {
        node["more"] = true;
    } else {
        Json children = Json::array();
        // The place tells the side: left first, right second, null for a missing one. With depth 1
        // the node's children are given, and a child that has children itself says "more".
        for (uint32_t nChild : {nLeft, nRight}) {
            children.push_back(nChild == CPreorderTree::kNone
                                   ? Json(nullptr)
                                   : NodeJson(shape, nChild, nDepth - 1));
        }
        node["children"] = children;
    }
    return node;
}

}  // namespace

// True means the route exists, even when its handler failed; false leaves res untouched for the
// caller.
bool CViewApi::Answer(const std::string& strRoute, const httplib::Request& req,
                      httplib::Response& res) {
    using Route = void (CViewApi::*)(const httplib::Request&, httplib::Response&);
    static const std::pair<const char*, Route> kRoutes[] = {
        {"files", &CViewApi::Files},       {"streams", &CViewApi::Streams},
        {"bytes", &CViewApi::Bytes},       {"values", &CViewApi::Values},
        {"download", &CViewApi::Download}, {"tree", &CViewApi::Tree},
        {"faults", &CViewApi::Faults},     {"diff", &CViewApi::Diff},
        {"state", &CViewApi::State},
    };
    for (const auto& route : kRoutes) {
        if (strRoute != route.first) continue;
        // std::bad_alloc is a std::exception, so its handler has to stand before the general one:
        // the first match wins.
        try {
            (this->*route.second)(req, res);
        } catch (const CViewError& e) {
            res.status = e.GetStatus();
            SendJson(res, {{"error", CTextForm::OneLine(e.what())}});
        } catch (const std::bad_alloc&) {
            res.status = 500;
            SendJson(res, {{"error", "out of memory"}});
        } catch (const std::exception& e) {
            res.status = 500;
            SendJson(res, {{"error", CTextForm::OneLine(e.what())}});
        }
        return true;
    }
    return false;
}

// The file parameter is an index into m_files, 0 when not given. The result holds the file's lock,
// so callers keep it for as long as they read.
CViewFiles::CRead CViewApi::ReadFile(const httplib::Request& req) {
    const uint64_t nFile = Number(req, "file", 0, UINT32_MAX);
    if (nFile >= m_files.GetCount()) throw CViewError(CViewError::kNotFound, "no such file");
    return m_files.Read(static_cast<size_t>(nFile));
}

const CViewIndex::CStream& CViewApi::FindStream(const httplib::Request& req,
                                                const CViewFiles::CRead& read) {
    // Without this test Number would fall back to 0 and record 0 would be looked up for a request
    // that named none.
    if (!req.has_param("stream")) throw CViewError(CViewError::kBadParameter, "stream is missing");
    const uint64_t nStream = Number(req, "stream", 0, UINT32_MAX);
    const CViewIndex::CStream* pStream = read.m_pIndex->FindRecord(static_cast<uint32_t>(nStream));
    if (pStream == nullptr) throw CViewError(CViewError::kNotFound, "no such stream");
    return *pStream;
}

void CViewApi::Files(const httplib::Request& /*req*/, httplib::Response& res) {
    Json files = Json::array();
    for (size_t i = 0; i < m_files.GetCount(); ++i) {
        Json file = {{"index", i}, {"path", CTextForm::Escaped(m_files.GetPath(i))}};
        // A file that cannot be read becomes an entry with readable false and its error, so the
        // others are still listed.
        try {
            CViewFiles::CRead read = m_files.Read(i);
            file["generation"] = read.m_nGeneration;
            file["size"] = static_cast<uint64_t>(read.m_pLock->GetStatus().st_size);
            file["streams"] = read.m_pIndex->GetStreams().size();
            file["faults"] = read.m_pIndex->GetFaults().size();
            file["readable"] = true;
        } catch (const CViewError& e) {
            file["readable"] = false;
            file["error"] = CTextForm::OneLine(e.what());
        }
        files.push_back(file);
    }
    SendJson(res, {{"files", files}});
}

void CViewApi::Streams(const httplib::Request& req, httplib::Response& res) {
    const CViewFiles::CRead read = ReadFile(req);
    const CViewIndex& index = *read.m_pIndex;
    const uint64_t nOffset = Number(req, "offset", 0, UINT32_MAX);
    const uint64_t nLimit = Number(req, "limit", kDefaultLimit, kMaxLimit);
    // Word's index is cast straight to ESort, so these words must stand in the order of its
    // values.
    const auto eSort =
        static_cast<CViewIndex::ESort>(Word(req, "sort", {"order", "name", "version", "size"}));
    const bool bDescending = Word(req, "dir", {"asc", "desc"}) == 1;
    const std::string strFilter = req.get_param_value("filter");

    const std::vector<CViewIndex::CStream>& streams = index.GetStreams();
    static const std::vector<uint32_t> kNone;
    // An empty order stands for the order of GetStreams() itself, so that sort needs no list of
    // positions.
    const std::vector<uint32_t>& order =
        eSort == CViewIndex::ESort::order ? kNone : index.GetOrder(read.GetDescriptor(), eSort);
    Json list = Json::array();
    uint64_t nMatched = 0;
    const uint64_t nCount = streams.size();
    // Maps a place in the answer's order to a stream. Descending counts from the back: of 5
    // streams, place 0 is position 4. The place must be below nCount.
    auto at = [&](uint64_t i) -> const CViewIndex::CStream& {
        const uint64_t nAt = bDescending ? nCount - 1 - i : i;
        return streams[order.empty() ? nAt : order[nAt]];
    };
    if (strFilter.empty()) {
        nMatched = nCount;
        // Offset 200 and limit 100 list places 200 to 299; an offset past the end lists none.
        for (uint64_t i = nOffset; i < nCount && i - nOffset < nLimit; ++i)
            list.push_back(StreamJson(read, at(i)));
    } else {
        index.KeepNames(read.GetDescriptor());
        for (uint64_t i = 0; i < nCount; ++i) {
            const CViewIndex::CStream& stream = at(i);
            // The filter is sought in the escaped form, as the page shows names: a line feed in a
            // name is found by \x0a. Case counts.
            if (CTextForm::Escaped(index.GetName(read.GetDescriptor(), stream)).find(strFilter) ==
                std::string::npos)
                continue;
            // Counting goes on after the page is full, so matched covers the whole stream list.
            // Offset 10 and limit 5 list matches 10 to 14, counted from 0.
            if (nMatched >= nOffset && nMatched - nOffset < nLimit)
                list.push_back(StreamJson(read, stream));
            ++nMatched;
        }
    }
    SendJson(res, {{"generation", read.m_nGeneration},
                   {"total", streams.size()},
                   {"matched", nMatched},
                   {"offset", nOffset},
                   {"streams", list}});
}

void CViewApi::Bytes(const httplib::Request& req, httplib::Response& res) {
    const CViewFiles::CRead read = ReadFile(req);
    const CViewIndex::CStream& stream = FindStream(req, read);
    const uint64_t nOffset = Number(req, "offset", 0, UINT32_MAX);
    const uint64_t nLength = Number(req, "length", 4096, kMaxBytes);
    // An offset equal to the size passes and gives an empty body. A larger one would make the
    // subtraction below wrap.
    if (nOffset > stream.m_nSize) {
        throw CViewError(CViewError::kBadParameter, "offset is beyond the stream's end at byte " +
                                                        std::to_string(stream.m_nSize));
    }
    const uint64_t nCount = std::min<uint64_t>(nLength, stream.m_nSize - nOffset);
    std::string strBytes(nCount, '\0');
    // The request's offset counts from the start of the stream's data, so m_nDataOffset is added
    // for the read.
    read.ReadAt(stream.m_nDataOffset + nOffset, strBytes.data(), nCount);
    res.set_header("X-Stream-Size", std::to_string(stream.m_nSize));
    res.set_header("X-Generation", std::to_string(read.m_nGeneration));
    res.set_content(strBytes, "application/octet-stream");
}

void CViewApi::Values(const httplib::Request& req, httplib::Response& res) {
    const CViewFiles::CRead read = ReadFile(req);
    const CViewIndex::CStream& stream = FindStream(req, read);
    const uint64_t nOffset = Number(req, "offset", 0, UINT32_MAX);
    if (nOffset > stream.m_nSize) {
        throw CViewError(CViewError::kBadParameter, "offset is beyond the stream's end at byte " +
                                                        std::to_string(stream.m_nSize));
    }
    // The bytes from the offset, up to the stream's end or the most a value here is
    // decoded from, whichever comes first.
    const uint64_t nCount = std::min<uint64_t>(stream.m_nSize - nOffset, kMaxBytes);
    // True when the window stops before the stream does, which decides the words for a value that
    // fails to decode.
    const bool bCut = nCount < stream.m_nSize - nOffset;
    std::vector<uint8_t> bytes(nCount);
    read.ReadAt(stream.m_nDataOffset + nOffset, bytes.data(), nCount);
    Json values = Json::array();
    for (const char* pszType : kValueTypes) {
        Json value = {{"type", pszType}};
        // A type that fails does not stop the rest: with 1 byte left, u8 has a value while u16
        // gets an error.
        try {
            size_t nAt = 0;
            std::string strValue =
                CTypedValue::ParseType(pszType).Decode(bytes.data(), bytes.size(), &nAt);
            value["value"] = CTextForm::Escaped(strValue);
            // Text is escaped as names are; its bytes stand beside it.
            if (std::strcmp(pszType, "text") == 0 || std::strcmp(pszType, "counted") == 0)
                value["value_hex"] = CTextForm::Hex(
                    reinterpret_cast<const uint8_t*>(strValue.data()), strValue.size());
        } catch (const CToolError&) {
            // Decode's own message is not passed on, since its positions count from the window's
            // start and not the stream's.
            value["value"] = nullptr;
            value["error"] =
                bCut ? "longer than the " + std::to_string(kMaxBytes) + " bytes the viewer decodes"
                     : "does not fit before the stream's end at byte " +
                           std::to_string(stream.m_nSize);
        }
        values.push_back(value);
    }
    SendJson(res, {{"generation", read.m_nGeneration}, {"offset", nOffset}, {"values", values}});
}

void CViewApi::Download(const httplib::Request& req, httplib::Response& res) {
    // Shared, because the provider below runs after this method has returned and must still hold
    // the lock then.
    auto pRead = std::make_shared<CViewFiles::CRead>(ReadFile(req));
    const CViewIndex::CStream& stream = FindStream(req, *pRead);
    // Named by the record number, so no byte of a stream's name gets into the header.
    res.set_header("Content-Disposition",
                   "attachment; filename=\"stream-" + std::to_string(stream.m_nRecord) + ".bin\"");
    res.set_header("X-Generation", std::to_string(pRead->m_nGeneration));
    const uint64_t nDataOffset = stream.m_nDataOffset;
    // The file stays locked until the last byte went out (or the client went away).
    res.set_content_provider(
        stream.m_nSize, "application/octet-stream",
        [pRead, nDataOffset](size_t nOffset, size_t nLength, httplib::DataSink& sink) {
            // One call sends at most kMaxBytes. The server calls again with a later nOffset until
            // the size is reached, so a large stream is not held whole in this buffer.
            std::vector<char> piece(std::min<size_t>(nLength, kMaxBytes));
            // Answer's handlers are no longer around this call, so a failed read has to be caught
            // here.
            try {
                pRead->ReadAt(nDataOffset + nOffset, piece.data(), piece.size());
            } catch (const std::exception&) {
                return false;  // the connection ends short of the length it was told
            }
            return sink.write(piece.data(), piece.size());
        });
}

void CViewApi::Tree(const httplib::Request& req, httplib::Response& res) {
    const CViewFiles::CRead read = ReadFile(req);
    const bool bLoaded = Word(req, "which", {"saved", "loaded"}) == 1;
    const uint64_t nDepth = Number(req, "depth", kDefaultDepth, kMaxDepth);
    const std::string strPath = req.get_param_value("node");
    const std::shared_ptr<const CViewFiles::CShape> pShape = m_files.GetShape(read, bLoaded);
    const CPreorderTree& tree = pShape->m_tree;
    Json answer = {{"generation", read.m_nGeneration},
                   {"height", tree.GetHeight()},
                   {"count", tree.GetCount()}};
    // A tree without a shape is a regular answer: the reason in no_shape and a null root, with the
    // node path not looked at.
    if (!pShape->m_strNoShape.empty()) {
        answer["no_shape"] = CTextForm::OneLine(pShape->m_strNoShape);
        answer["root"] = nullptr;
        SendJson(res, answer);
        return;
    }
    uint32_t nNode = tree.GetCount() != 0 ? 0 : CPreorderTree::kNone;
    // Walks down from the root, which is node 0: lr is the right child of the root's left child.
    for (char ch : strPath) {
        if (ch != 'l' && ch != 'r')
            throw CViewError(CViewError::kBadParameter, "node must be a path of 'l' and 'r'");
        // Stepping off the tree ends the walk before kNone is used as a node number.
        if (nNode == CPreorderTree::kNone) break;
        nNode = ch == 'l' ? tree.GetLeft(nNode) : tree.GetRight(nNode);
    }
    // An empty tree answers with a null root when no path was given; a path that leads to no node
    // is an error.
    if (nNode == CPreorderTree::kNone) {
        if (!strPath.empty()) throw CViewError(CViewError::kNotFound, "no such node");
        answer["root"] = nullptr;
    } else {
        answer["root"] = NodeJson(*pShape, nNode, static_cast<uint32_t>(nDepth));
    }
    SendJson(res, answer);
}

void CViewApi::Faults(const httplib::Request& req, httplib::Response& res) {
    const CViewFiles::CRead read = ReadFile(req);
    Json faults = Json::array();
    for (const CViewIndex::CFault& fault : read.m_pIndex->GetFaults()) {
        // A fault without a record has a null stream, which the page can tell from record 0.
        faults.push_back({{"offset", fault.m_nOffset},
                          {"message", CTextForm::OneLine(fault.m_strMessage)},
                          {"stream", fault.m_nRecord ? Json(*fault.m_nRecord) : Json(nullptr)}});
    }
    SendJson(res, {{"generation", read.m_nGeneration}, {"faults", faults}});
}

std::shared_ptr<const CViewDiff> CViewApi::GetDiff(const std::vector<CViewFiles::CRead>& reads) {
    // Held while the comparison is built too, so requests at the same time wait and share one
    // result instead of building it twice.
    std::lock_guard<std::mutex> guard(m_diffMutex);
    // Built anew when either file's generation differs. A request still using the old comparison
    // keeps it alive through its own shared_ptr.
    if (!m_pDiff || m_pDiff->GetLeftGeneration() != reads[0].m_nGeneration ||
        m_pDiff->GetRightGeneration() != reads[1].m_nGeneration)
        m_pDiff = std::make_shared<CViewDiff>(reads[0], reads[1]);
    return m_pDiff;
}

void CViewApi::Diff(const httplib::Request& req, httplib::Response& res) {
    if (m_files.GetCount() < 2)
        throw CViewError(CViewError::kNotFound, "no second file to compare");
    const uint64_t nOffset = Number(req, "offset", 0, UINT32_MAX);
    const uint64_t nLimit = Number(req, "limit", kDefaultLimit, kMaxLimit);
    const bool bDifferent = Word(req, "only", {"all", "different"}) == 1;
    // The files stay locked while their names are read for the answer.
    const std::vector<CViewFiles::CRead> reads = m_files.ReadAll();
    const std::shared_ptr<const CViewDiff> pDiff = GetDiff(reads);
    // Indexed by the value of EState, so the words must stand in the enum's order.
    static const char* const kStates[] = {"same", "different", "only-left", "only-right"};
    // nStream is a position in GetStreams(), not a record number; kNone, for a side without the
    // stream, gives null.
    auto side = [](const CViewIndex& index, uint32_t nStream) {
        if (nStream == CViewDiff::kNone) return Json(nullptr);
        const CViewIndex::CStream& stream = index.GetStreams()[nStream];
        return Json({{"stream", stream.m_nRecord},
                     {"version", stream.m_nVersion},
                     {"size", stream.m_nSize}});
    };
    Json list = Json::array();
    uint64_t nTotal = 0;
    for (const CViewDiff::CEntry& entry : pDiff->GetEntries()) {
        // Skipped before counting, so total and offset count just the entries that the choice
        // leaves.
        if (bDifferent && entry.m_eState == CViewDiff::EState::same) continue;
        if (nTotal >= nOffset && nTotal - nOffset < nLimit) {
            Json item;
            // An entry missing on the left takes its name from the second file. GetDiff has
            // matched the generations, so the entry's streams fit the files held in reads.
            if (entry.m_nLeft != CViewDiff::kNone)
                AddName(item, reads[0], pDiff->GetLeft().GetStreams()[entry.m_nLeft]);
            else
                AddName(item, reads[1], pDiff->GetRight().GetStreams()[entry.m_nRight]);
            item["state"] = kStates[static_cast<int>(entry.m_eState)];
            item["left"] = side(pDiff->GetLeft(), entry.m_nLeft);
            item["right"] = side(pDiff->GetRight(), entry.m_nRight);
            item["first_difference"] =
                entry.m_nFirstDifference ? Json(*entry.m_nFirstDifference) : Json(nullptr);
            list.push_back(item);
        }
        ++nTotal;
    }
    // The generation is a pair here, left then right, where the routes for one file give a single
    // number.
    SendJson(res, {{"generation", {pDiff->GetLeftGeneration(), pDiff->GetRightGeneration()}},
                   {"total", nTotal},
                   {"streams", list}});
}

void CViewApi::State(const httplib::Request& /*req*/, httplib::Response& res) {
    Json generations = Json::array();
    for (size_t i = 0; i < m_files.GetCount(); ++i) {
        try {
            generations.push_back(m_files.GetGeneration(i));
        } catch (const CViewError&) {
            // The null keeps the later generations at their files' indexes when one file cannot be
            // read.
            generations.push_back(nullptr);
        }
    }
    SendJson(res, {{"generation", generations}});
}
