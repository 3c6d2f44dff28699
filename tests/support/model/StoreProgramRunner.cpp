/*
 * Runs a byte program on two real stores and two models in step, and reports where they part. Run
 * repeats Step until the bytes are used up; Step decodes an operation, fills a CCall with its
 * parts and makes the same call on the store and on its model, with Write, Read, SaveLoad and Load
 * for the longer cases. Return values and data read are compared at once, the whole state of both
 * pairs after each call or at the end. Both sides must receive the same calls in the same order,
 * or later comparisons mean nothing.
 */
#include "tests/support/model/StoreProgramRunner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "sorvel/Archive.h"
#include "sorvel/ArchiveException.h"
#include "sorvel/MemFile.h"
#include "tests/support/model/Finding.h"
#include "tests/support/model/StoreCompare.h"
#include "tests/support/model/StoreImage.h"

// The program's bytes, read forward; past the end every byte is 0.
class CStoreProgramRunner::CReader {
public:
    CReader(const uint8_t* pb, size_t nSize) : m_pb(pb), m_nSize(nSize) {}
    bool AtEnd() const noexcept { return m_nOffset >= m_nSize; }
    uint8_t Byte() noexcept { return m_nOffset < m_nSize ? m_pb[m_nOffset++] : 0; }
    uint64_t Little(unsigned nWidth) noexcept {
        uint64_t n = 0;
        for (unsigned i = 0; i < nWidth; ++i) n |= static_cast<uint64_t>(Byte()) << (8 * i);
        return n;
    }
    // Gives nCount characters even when the program ends early, with 0 for the missing ones. An
    // operation cut short therefore still runs; AtEnd is asked only between operations.
    std::string Bytes(size_t nCount) {
        std::string str;
        for (size_t i = 0; i < nCount; ++i) str += static_cast<char>(Byte());
        return str;
    }

private:
    const uint8_t* m_pb;
    size_t m_nSize;
    size_t m_nOffset = 0;
};

namespace {

std::string Hex(uint64_t n) {
    std::ostringstream out;
    out << "0x" << std::hex << n;
    return out.str();
}

// The low byte comes first, so 34 12 gives 0x1234. Takes at most 8 bytes, since a shift of 64 or
// more is undefined.
uint64_t LittleOf(const std::vector<uint8_t>& bytes) {
    uint64_t n = 0;
    for (size_t i = 0; i < bytes.size(); ++i) n |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return n;
}

std::string Quoted(const std::string& str) {
    return CStoreCompare::Show(str);
}

}  // namespace

// One call of the program as its parts; Describe() puts it into words.
struct CStoreProgramRunner::CCall {
    // The form decides how Describe reads the shared fields: m_nNumber, for example, is a version,
    // a written value, a byte count or a buffer size.
    enum EForm : uint8_t {
        formBare,    // Slot()
        formName,    // Slot('name'): m_pName
        formText,    // Slot('text'): m_strText
        formNumber,  // Slot(n): m_nNumber
        formHex,     // Slot(0x...): m_nNumber
        formBytes,   // Slot(n bytes): m_nNumber, and whether the write was left out
        formStore,   // Slot(store X): m_nOther
        formWords,   // m_pszSlot alone
        formSave,    // the save of m_nNumber-byte buffers, loaded into store m_nOther
        formRecord,  // the load of a record m_strText, m_nVersion, m_nNumber bytes
    };
    // Of a save and load: the whole call, its save, or the load of what it saved.
    enum EPhase : uint8_t { phaseWhole, phaseSaving, phaseLoading };

    size_t m_nStep = 0;
    int m_nStore = 0;
    int m_nOther = 0;
    const char* m_pszSlot = "";
    EForm m_eForm = formWords;
    EPhase m_ePhase = phaseWhole;
    bool m_bLeftOut = false;
    const std::string* m_pName = nullptr;  // a name of the program's table
    std::string m_strText;                 // a text written or a record's name
    uint64_t m_nNumber = 0;
    int32_t m_nVersion = 0;

    std::string Describe() const;
};

// The words are put together only in Fail, so a call that passes costs no text. Stores 0 and 1 are
// shown as A and B.
std::string CStoreProgramRunner::CCall::Describe() const {
    std::string str = "call " + std::to_string(m_nStep) + ", store " + "AB"[m_nStore] + ".";
    std::string strOther = std::string("store ") + "AB"[m_nOther];
    switch (m_eForm) {
        case formBare:
            return str + m_pszSlot + "()";
        case formName:
            return str + m_pszSlot + "(" + Quoted(*m_pName) + ")";
        case formText:
            return str + m_pszSlot + "(" + Quoted(m_strText) + ")";
        case formNumber:
            // m_nNumber holds a version sign-extended to 64 bits, so the signed cast prints -1
            // rather than a huge unsigned number.
            return str + m_pszSlot + "(" + std::to_string(static_cast<int64_t>(m_nNumber)) + ")";
        case formHex:
            return str + m_pszSlot + "(" + Hex(m_nNumber) + ")";
        case formBytes:
            return str + m_pszSlot + "(" + std::to_string(m_nNumber) + " bytes)" +
                   (m_bLeftOut ? ", left out" : "");
        case formStore:
            return str + m_pszSlot + "(" + strOther + ")";
        case formWords:
            return str + m_pszSlot;
        case formSave:
            if (m_ePhase == phaseSaving) return str + "Serialize, saving";
            if (m_ePhase == phaseLoading)
                return str + "Serialize, saving, then loading into " + strOther;
            return str + "Serialize, saving with a " + std::to_string(m_nNumber) +
                   "-byte buffer, into " + strOther;
        case formRecord:
            return str + "Serialize, loading a record " + Quoted(m_strText) + " of version " +
                   std::to_string(m_nVersion) + " and " + std::to_string(m_nNumber) + " bytes";
    }
    return str;
}

void CStoreProgramRunner::Fail(const std::string& strStep, const std::string& strWhat) const {
    ReportFinding(strStep + ": " + strWhat);
}

void CStoreProgramRunner::Fail(const CCall& call, const std::string& strWhat) const {
    Fail(call.Describe(), strWhat);
}

// Neither the stores, the models nor the step count is reset here, so a second program on the same
// runner goes on from the state the first one left.
void CStoreProgramRunner::Run(const uint8_t* pb, size_t nSize, ECheck eCheck) {
    CReader in(pb, nSize);
    while (Step(in, eCheck)) {
    }
    if (eCheck == checkAtEnd)
        CheckStores("after the program's " + std::to_string(m_nStep) + " calls");
}

void CStoreProgramRunner::CheckStores(const std::string& strStep) {
    for (int i = 0; i < 2; ++i) {
        std::string strDiff = CStoreCompare::Diff(m_stores[i], m_models[i]);
        if (!strDiff.empty()) Fail(strStep, std::string("store ") + "AB"[i] + ": " + strDiff);
    }
}

// Both pairs are compared although a call is made on one store, because transfers and saves with a
// load can change the other one too.
void CStoreProgramRunner::CheckStores(const CCall& call) {
    for (int i = 0; i < 2; ++i) {
        std::string strDiff = CStoreCompare::Diff(m_stores[i], m_models[i]);
        if (!strDiff.empty()) Fail(call, std::string("store ") + "AB"[i] + ": " + strDiff);
    }
}

// Decodes and runs one call. The operation's four bits are taken modulo 14, so 14 is read as
// opCreate and 15 as opSelect. Byte 0x29 is opCopyTo from store 0 to store 1, and 0x09 is the same
// call with store 0 on both sides.
bool CStoreProgramRunner::Step(CReader& in, ECheck eCheck) {
    if (in.AtEnd()) return false;
    uint8_t nOpByte = in.Byte();
    auto eOp = static_cast<CStoreProgram::EOp>((nOpByte & 0x0F) % CStoreProgram::kOpCount);
    int nStore = (nOpByte >> 4) & 1;
    int nOther = (nOpByte >> 5) & 1 ? 1 - nStore : nStore;
    OVSorvel& slots = m_stores[nStore];
    OVSorvel& other = m_stores[nOther];
    CStoreModel& model = m_models[nStore];
    CCall call;
    call.m_nStep = m_nStep;
    call.m_nStore = nStore;
    call.m_nOther = nOther;
    // The store's and the model's call are often written as the two arguments, whose evaluation
    // order is not fixed. That does no harm because each works on its own object.
    auto expectEqual = [&](int64_t nGot, int64_t nExpected) {
        if (nGot != nExpected)
            Fail(call,
                 "returned " + std::to_string(nGot) + ", expected " + std::to_string(nExpected));
    };
    auto expectSelf = [&](const OVSorvel* pResult) {
        if (pResult != &slots) Fail(call, "returned another object than the store");
    };
    // Keeps the address of strName, so it has to be a string that outlives the call, as the
    // entries of the name table do.
    auto named = [&call](const char* pszSlot, const std::string& strName) {
        call.m_pszSlot = pszSlot;
        call.m_eForm = CCall::formName;
        call.m_pName = &strName;
    };
    auto bare = [&call](const char* pszSlot) {
        call.m_pszSlot = pszSlot;
        call.m_eForm = CCall::formBare;
    };
    auto withStore = [&call](const char* pszSlot) {
        call.m_pszSlot = pszSlot;
        call.m_eForm = CCall::formStore;
    };

    switch (eOp) {
        case CStoreProgram::opCreate:
        case CStoreProgram::opSelect:
        case CStoreProgram::opRemove: {
            const std::string& strName = CStoreProgram::NameOf(in.Byte());
            // Table names hold no 0 bytes, so the C string and the std::string name the same
            // stream.
            const char* pszName = strName.c_str();
            if (eOp == CStoreProgram::opCreate) {
                named("CreateStream", strName);
                expectEqual(slots.CreateStream(pszName), model.CreateStream(strName));
            } else if (eOp == CStoreProgram::opSelect) {
                named("SelectStream", strName);
                expectEqual(slots.SelectStream(pszName), model.SelectStream(strName));
            } else {
                named("RemoveStream", strName);
                expectEqual(slots.RemoveStream(pszName), model.RemoveStream(strName));
            }
            break;
        }
        case CStoreProgram::opRemoveAll:
            bare("RemoveAllStreams");
            expectEqual(slots.RemoveAllStreams(), model.RemoveAllStreams());
            break;
        case CStoreProgram::opGetVersion:
            bare("GetStreamVersion");
            expectEqual(slots.GetStreamVersion(), model.GetStreamVersion());
            break;
        case CStoreProgram::opSetVersion: {
            int32_t nVersion = CStoreProgram::VersionOf(in.Byte());
            call.m_pszSlot = "SetStreamVersion";
            call.m_eForm = CCall::formNumber;
            // Sign-extended first, so that Describe can turn it back into the signed version.
            call.m_nNumber = static_cast<uint64_t>(static_cast<int64_t>(nVersion));
            expectEqual(slots.SetStreamVersion(nVersion), model.SetStreamVersion(nVersion));
            break;
        }
        case CStoreProgram::opWrite:
            Write(in, call);
            break;
        case CStoreProgram::opRead:
            Read(in, call);
            break;
        case CStoreProgram::opSaveLoad: {
            uint32_t nBufferSize = CStoreProgram::BufferSizeOf(in.Byte());
            call.m_eForm = CCall::formSave;
            call.m_nNumber = nBufferSize;
            SaveLoad(call, nStore, nOther, nBufferSize);
            break;
        }
        case CStoreProgram::opCopyTo:
            withStore("CopyTo");
            // When bit 5 is clear, other is the same object as slots, and the model gets the same
            // transfer to itself.
            expectSelf(slots.CopyTo(&other));
            model.CopyTo(m_models[nOther]);
            break;
        case CStoreProgram::opMergeFrom:
            withStore("MergeFrom");
            expectSelf(slots.MergeFrom(&other));
            model.MergeFrom(m_models[nOther]);
            break;
        case CStoreProgram::opAssign:
            withStore("Assign");
            expectSelf(slots.Assign(&other));
            model.Assign(m_models[nOther]);
            break;
        case CStoreProgram::opPutRecord: {
            CStoreImage::Record rec;
            // 0 bytes stay in the name, so a record named 'a', 0, 'b' keeps its full name in the
            // model but is found by the key "a".
            rec.m_strName = in.Bytes(in.Byte() % 24);
            rec.m_nVersion = static_cast<int32_t>(static_cast<uint32_t>(in.Little(4)));
            uint32_t nSize = static_cast<uint32_t>(in.Little(2) % 600);
            // The run ends at most 255 + 599 bytes into the pattern, far below its size.
            const uint8_t* pb = CStoreProgram::Pattern() + in.Byte();
            rec.m_bytes.assign(pb, pb + nSize);
            call.m_eForm = CCall::formRecord;
            call.m_strText = rec.m_strName;
            call.m_nVersion = rec.m_nVersion;
            call.m_nNumber = nSize;
            // Goes through the same Load as a saved image, so the record joins the streams the
            // store already has, or replaces the one with its key.
            Load(call, nStore, CStoreImage::Write({rec}), CArchive::kDefaultBufferSize);
            break;
        }
        case CStoreProgram::opIdentity:
            call.m_pszSlot = "QueryInterface, AddRef and Reserved";
            if (slots.QueryInterface(OVID_SORVEL) != &slots)
                Fail(call, "QueryInterface(OVID_SORVEL) is not the store");
            for (int32_t nId : {OVID_SORVELFAC, OVID_REGISTRY, 0})
                if (slots.QueryInterface(nId) != nullptr)
                    Fail(call, "QueryInterface(" + std::to_string(nId) + ") is not null");
            expectEqual(slots.AddRef(), 1);
            // Reserved gets the operation byte as a changing argument and must return 0 for each
            // value.
            expectEqual(slots.Reserved(nOpByte), 0);
            break;
        case CStoreProgram::kOpCount:
            break;
    }
    // Raised after the call, so messages number a call by the count before it, while the report at
    // the end gives how many were run.
    ++m_nStep;
    if (eCheck == checkEveryCall) CheckStores(call);
    return true;
}

// Reads the kind and its operands first, then writes the same bytes to the store and the model.
// Three paths follow: fixed widths, raw runs, and texts.
void CStoreProgramRunner::Write(CReader& in, CCall& call) {
    OVSorvel& slots = m_stores[call.m_nStore];
    CStoreModel& model = m_models[call.m_nStore];
    auto eKind = static_cast<CStoreProgram::EKind>(in.Byte() % CStoreProgram::kKindCount);
    uint32_t nWidth = CStoreProgram::WidthOf(eKind);
    OVSorvel* pResult = &slots;
    if (nWidth != 0) {
        uint64_t nValue = in.Little(nWidth);
        uint8_t ab[8];
        // Splitting by shifts puts the low byte first on any host. All eight are filled, and
        // WriteValue takes the first nWidth.
        for (uint32_t i = 0; i < 8; ++i) ab[i] = static_cast<uint8_t>(nValue >> (8 * i));
        static const char* const apszSlots[] = {"WriteByte",   "WriteWord",   "WriteDWordA",
                                                "WriteDWordB", "WriteDWordC", "WriteQWord"};
        // The table follows the first six values of EKind, so a change to that order has to be
        // made here and in Read as well.
        call.m_pszSlot = apszSlots[eKind];
        call.m_eForm = CCall::formHex;
        call.m_nNumber = nValue;
        uint32_t nDWord = static_cast<uint32_t>(nValue);
        switch (eKind) {
            case CStoreProgram::kindByte:
                pResult = slots.WriteByte(static_cast<uint8_t>(nValue));
                break;
            case CStoreProgram::kindWord:
                pResult = slots.WriteWord(static_cast<uint16_t>(nValue));
                break;
            case CStoreProgram::kindDWordA:
                pResult = slots.WriteDWordA(nDWord);
                break;
            case CStoreProgram::kindDWordB:
                pResult = slots.WriteDWordB(static_cast<int32_t>(nDWord));
                break;
            case CStoreProgram::kindDWordC:
                pResult = slots.WriteDWordC(nDWord);
                break;
            default:
                pResult = slots.WriteQWord(nValue);
                break;
        }
        model.WriteValue(ab, nWidth);
    } else if (eKind == CStoreProgram::kindBytes) {
        uint32_t nCount = static_cast<uint32_t>(in.Little(2) % CStoreProgram::kMaxRun);
        const uint8_t* pb = CStoreProgram::Pattern() + in.Byte();
        call.m_pszSlot = "WriteBytes";
        call.m_eForm = CCall::formBytes;
        call.m_nNumber = nCount;
        // Bounds how far raw runs can grow a stream. The operands are already read, so the next
        // operation still starts at its own byte, and neither side is written. The test looks at
        // the size before the write, so one run can still carry a buffer past the limit.
        if (model.HasCurrent() && model.GetCurrent().m_bytes.size() >= kMaxStreamBytes) {
            call.m_bLeftOut = true;
            return;
        }
        int32_t nGot = slots.WriteBytes(pb, nCount);
        int32_t nExpected = model.WriteBytes(pb, nCount);
        if (nGot != nExpected)
            Fail(call,
                 "returned " + std::to_string(nGot) + ", expected " + std::to_string(nExpected));
    } else {
        call.m_strText = in.Bytes(in.Byte() % 64);
        call.m_eForm = CCall::formText;
        std::string& strText = call.m_strText;
        // The slots take a C string, which would end at a 0, while the model would write the
        // characters after it too. Replacing them keeps both sides on the same text.
        for (char& ch : strText)
            if (ch == '\0') ch = '.';
        const char* pszText = strText.c_str();
        if (eKind == CStoreProgram::kindText) {
            call.m_pszSlot = "WriteText";
            pResult = slots.WriteText(pszText);
            model.WriteText(strText);
        } else if (eKind == CStoreProgram::kindString) {
            call.m_pszSlot = "WriteString";
            pResult = slots.WriteString(pszText);
            model.WriteString(strText);
        } else {
            call.m_pszSlot = "WriteCounted";
            int32_t nGot = slots.WriteCounted(pszText);
            int32_t nExpected = model.WriteCounted(strText);
            if (nGot != nExpected)
                Fail(call, "returned " + std::to_string(nGot) + ", expected " +
                               std::to_string(nExpected));
        }
    }
    // For the two calls that return a count, pResult still holds its initial &slots and this
    // passes.
    if (pResult != &slots) Fail(call, "returned another object than the store");
}

// The model is read first, since its result sets what is expected and how large the text buffers
// are. Its reads need a current stream, so without one they are skipped and the destination is
// expected to keep its former content.
void CStoreProgramRunner::Read(CReader& in, CCall& call) {
    OVSorvel& slots = m_stores[call.m_nStore];
    CStoreModel& model = m_models[call.m_nStore];
    auto eKind = static_cast<CStoreProgram::EKind>(in.Byte() % CStoreProgram::kKindCount);
    bool bCurrent = model.HasCurrent();
    auto expectSelf = [&](const OVSorvel* pResult) {
        if (pResult != &slots) Fail(call, "returned another object than the store");
    };
    uint32_t nWidth = CStoreProgram::WidthOf(eKind);
    if (nWidth != 0) {
        static const char* const apszSlots[] = {"ReadByte",   "ReadWord",   "ReadDWordA",
                                                "ReadDWordB", "ReadDWordC", "ReadQWord"};
        call.m_pszSlot = apszSlots[eKind];
        call.m_eForm = CCall::formBare;
        // A read without a current stream leaves the destination as it was.
        const uint64_t nUntouched = 0xA5A5A5A5A5A5A5A5ull;
        // Near the end of the stream ReadRaw fills up with zeros: with a single byte 7F left, a
        // dword read is expected to give 0x7F.
        uint64_t nExpected = bCurrent ? LittleOf(model.ReadRaw(nWidth)) : nUntouched;
        uint64_t nGot = 0;
        switch (eKind) {
            case CStoreProgram::kindByte: {
                uint8_t n = static_cast<uint8_t>(nUntouched);
                expectSelf(slots.ReadByte(&n));
                nGot = n;
                break;
            }
            case CStoreProgram::kindWord: {
                uint16_t n = static_cast<uint16_t>(nUntouched);
                expectSelf(slots.ReadWord(&n));
                nGot = n;
                break;
            }
            case CStoreProgram::kindDWordA:
            case CStoreProgram::kindDWordC: {
                uint32_t n = static_cast<uint32_t>(nUntouched);
                expectSelf(eKind == CStoreProgram::kindDWordA ? slots.ReadDWordA(&n)
                                                              : slots.ReadDWordC(&n));
                nGot = n;
                break;
            }
            case CStoreProgram::kindDWordB: {
                int32_t n = static_cast<int32_t>(static_cast<uint32_t>(nUntouched));
                expectSelf(slots.ReadDWordB(&n));
                // Goes through uint32_t, or a negative value would be sign-extended to 64 bits and
                // fail to match the 32-bit expectation.
                nGot = static_cast<uint32_t>(n);
                break;
            }
            default: {
                uint64_t n = nUntouched;
                expectSelf(slots.ReadQWord(&n));
                nGot = n;
                break;
            }
        }
        // Cuts the untouched pattern to the width read, to 0xA5A5 for 2 bytes. Width 8 is left out
        // because a shift by 64 is undefined.
        if (nWidth < 8) nExpected &= (uint64_t{1} << (8 * nWidth)) - 1;
        if (nGot != nExpected) Fail(call, "read " + Hex(nGot) + ", expected " + Hex(nExpected));
        return;
    }
    const std::string strUntouched = "keep";
    switch (eKind) {
        case CStoreProgram::kindText: {
            call.m_pszSlot = "ReadText";
            call.m_eForm = CCall::formBare;
            std::string strExpected = bCurrent ? model.ReadText() : strUntouched;
            // Exactly as large as the text read needs, so that a longer one overruns it.
            std::unique_ptr<char[]> pBuf(new char[strExpected.size() + 1]);
            // Writes "keep" as far as it fits. Without a current stream the expected text is
            // "keep" itself, so an untouched buffer passes. For an expected "ab" the three bytes
            // are "kee" with no closing 0, which is why the message below bounds its search with
            // strnlen.
            std::memcpy(pBuf.get(), strUntouched.c_str(),
                        std::min(strExpected.size(), strUntouched.size()) + 1);
            expectSelf(slots.ReadText(pBuf.get()));
            if (std::memcmp(pBuf.get(), strExpected.c_str(), strExpected.size() + 1) != 0)
                Fail(call, "read " +
                               Quoted(std::string(pBuf.get(),
                                                  strnlen(pBuf.get(), strExpected.size() + 1))) +
                               ", expected " + Quoted(strExpected));
            break;
        }
        case CStoreProgram::kindString: {
            call.m_pszSlot = "ReadString";
            call.m_eForm = CCall::formBare;
            std::string strExpected = bCurrent ? model.ReadText() : strUntouched;
            CString str(strUntouched.c_str());
            expectSelf(slots.ReadString(str));
            // Taken by length, so a 0 byte inside the string would show up as a difference.
            std::string strGot(str.GetString(), str.GetLength());
            if (strGot != strExpected)
                Fail(call, "read " + Quoted(strGot) + ", expected " + Quoted(strExpected));
            break;
        }
        case CStoreProgram::kindBytes: {
            uint32_t nCount = static_cast<uint32_t>(in.Little(2) % CStoreProgram::kMaxRun);
            call.m_pszSlot = "ReadBytes";
            call.m_eForm = CCall::formBytes;
            call.m_nNumber = nCount;
            std::vector<uint8_t> expected =
                bCurrent ? model.ReadRaw(nCount) : std::vector<uint8_t>(nCount, 0xA5);
            // Filled like the expectation for no current stream, so a read that touches nothing
            // passes in that case.
            std::vector<uint8_t> got(nCount, 0xA5);
            int32_t nGot = slots.ReadBytes(got.data(), nCount);
            // The full count is expected even when the stream ends earlier; the rest of the
            // destination is then zeros.
            int32_t nExpected = bCurrent ? static_cast<int32_t>(nCount) : 0;
            if (nGot != nExpected)
                Fail(call, "returned " + std::to_string(nGot) + ", expected " +
                               std::to_string(nExpected));
            for (uint32_t i = 0; i < nCount; ++i)
                if (got[i] != expected[i])
                    Fail(call, "byte " + std::to_string(i) + " read is " + std::to_string(got[i]) +
                                   ", expected " + std::to_string(expected[i]));
            break;
        }
        default: {
            call.m_pszSlot = "ReadCounted";
            call.m_eForm = CCall::formBare;
            // The characters may include 0 bytes, because the cursor can stand anywhere when the
            // length is read. The checks below therefore go by size, and the last byte compared is
            // the closing 0.
            std::string strExpected = bCurrent ? model.ReadCounted() : strUntouched;
            std::unique_ptr<char[]> pBuf(new char[strExpected.size() + 1]);
            std::memcpy(pBuf.get(), strUntouched.c_str(),
                        std::min(strExpected.size(), strUntouched.size()) + 1);
            int32_t nGot = slots.ReadCounted(pBuf.get());
            int32_t nExpected = bCurrent ? static_cast<int32_t>(strExpected.size()) : 0;
            if (nGot != nExpected)
                Fail(call, "returned " + std::to_string(nGot) + ", expected " +
                               std::to_string(nExpected));
            if (std::memcmp(pBuf.get(), strExpected.c_str(), strExpected.size() + 1) != 0)
                Fail(call, "read " + Quoted(std::string(pBuf.get(), strExpected.size())) +
                               ", expected " + Quoted(strExpected));
            break;
        }
    }
}

// Saves the store and the model and compares the images byte for byte, then loads into store nTo.
// With nFrom equal to nTo the store takes its own image back; otherwise its streams are merged
// into the other store.
void CStoreProgramRunner::SaveLoad(const CCall& call, int nFrom, int nTo, uint32_t nBufferSize) {
    CCall saving = call;
    saving.m_ePhase = CCall::phaseSaving;
    OVSorvel& slots = m_stores[nFrom];
    CMemFile file;
    CArchive ar(&file, CArchive::store, nBufferSize);
    if (slots.Serialize(ar) != 1) Fail(saving, "did not return 1");
    // Closed before the file is looked at, because the archive writes through its own buffer.
    ar.Close();
    // Also clears the model's modified flag, which the next state comparison then expects of the
    // store.
    std::vector<uint8_t> expected = m_models[nFrom].Save();
    const uint8_t* pbImage = file.GetData();
    size_t nImage = file.GetLength();
    if (nImage != expected.size() ||
        (nImage != 0 && std::memcmp(pbImage, expected.data(), nImage) != 0)) {
        // Finds the first differing byte. When one image is the beginning of the other, i stops at
        // the shorter length.
        size_t i = 0;
        while (i < nImage && i < expected.size() && pbImage[i] == expected[i]) ++i;
        Fail(saving, "the image of " + std::to_string(nImage) +
                         " bytes differs from the expected " + std::to_string(expected.size()) +
                         " from byte " + std::to_string(i) + " on");
    }
    // The image is the expected one, byte for byte, so that is what is loaded.
    CCall loading = call;
    loading.m_ePhase = CCall::phaseLoading;
    loading.m_nOther = nTo;
    Load(loading, nTo, expected, nBufferSize);
}

void CStoreProgramRunner::Load(const CCall& call, int nStore, const std::vector<uint8_t>& image,
                               uint32_t nBufferSize) {
    OVSorvel& slots = m_stores[nStore];
    // The temporary image picks the Load that moves the records out. It stands outside the try
    // block because the images passed in are whole, so the model is not expected to raise.
    int32_t nExpected = m_models[nStore].Load(CStoreImage::Read(image.data(), image.size()));
    CMemFile file(image.data(), image.size());
    CArchive ar(&file, CArchive::load, nBufferSize);
    int32_t nGot = -1;
    try {
        nGot = slots.Serialize(ar);
    } catch (const CArchiveException& e) {
        Fail(call, std::string("raised: ") + e.what());
    }
    if (nGot != nExpected)
        Fail(call, "returned " + std::to_string(nGot) + ", expected " + std::to_string(nExpected));
    // A matching return is not enough: the store must have consumed the whole image, no less and
    // no more.
    if (ar.GetPosition() != image.size())
        Fail(call, "stopped at byte " + std::to_string(ar.GetPosition()) + " of " +
                       std::to_string(image.size()));
}
