/*
 * Implements the interface slots as one-line bodies that pass their own name to one of two
 * helpers: Record for slots that return a pointer, RecordZero for those that return an integer.
 * Both append to the same m_calls, so the order is kept across the two kinds. The slots leave
 * their parameters unnamed and unused: read destinations keep what the caller put there, and
 * source pointers are not followed. The names are plain literals, so renaming a slot means
 * changing its string by hand.
 */
#include "tests/store/RecordingStore.h"

// Returning the object itself lets a chain run on: WriteWord(1)->WriteByte(2) leaves "WriteWord",
// "WriteByte" in the list. The text is copied into a std::string, so pszSlot must not be null.
OVSorvel* CRecordingStore::Record(const char* pszSlot) {
    m_calls.emplace_back(pszSlot);
    return this;
}

int32_t CRecordingStore::RecordZero(const char* pszSlot) {
    m_calls.emplace_back(pszSlot);
    return 0;
}

// Answers any id with this object and never with null, so a caller cannot learn from it which
// interfaces are supported.
OVUnknown* CRecordingStore::QueryInterface(int32_t) {
    return Record("QueryInterface");
}
// No count is kept; the result stays 0 however often it is called.
int32_t CRecordingStore::AddRef() {
    return RecordZero("AddRef");
}
int32_t CRecordingStore::SelectStream(const char*) {
    return RecordZero("SelectStream");
}
int32_t CRecordingStore::CreateStream(const char*) {
    return RecordZero("CreateStream");
}
int32_t CRecordingStore::RemoveStream(const char*) {
    return RecordZero("RemoveStream");
}
int32_t CRecordingStore::RemoveAllStreams() {
    return RecordZero("RemoveAllStreams");
}
int32_t CRecordingStore::Reserved(uint32_t) {
    return RecordZero("Reserved");
}
int32_t CRecordingStore::GetStreamVersion() {
    return RecordZero("GetStreamVersion");
}
int32_t CRecordingStore::SetStreamVersion(int32_t) {
    return RecordZero("SetStreamVersion");
}
int32_t CRecordingStore::Serialize(CArchive&) {
    return RecordZero("Serialize");
}
OVSorvel* CRecordingStore::CopyTo(OVSorvel*) {
    return Record("CopyTo");
}
OVSorvel* CRecordingStore::ReadString(CString&) {
    return Record("ReadString");
}
OVSorvel* CRecordingStore::ReadText(char*) {
    return Record("ReadText");
}
OVSorvel* CRecordingStore::ReadQWord(uint64_t*) {
    return Record("ReadQWord");
}
OVSorvel* CRecordingStore::ReadDWordA(uint32_t*) {
    return Record("ReadDWordA");
}
OVSorvel* CRecordingStore::ReadDWordB(int32_t*) {
    return Record("ReadDWordB");
}
OVSorvel* CRecordingStore::ReadDWordC(uint32_t*) {
    return Record("ReadDWordC");
}
OVSorvel* CRecordingStore::ReadWord(uint16_t*) {
    return Record("ReadWord");
}
OVSorvel* CRecordingStore::ReadByte(uint8_t*) {
    return Record("ReadByte");
}
int32_t CRecordingStore::ReadBytes(void*, uint32_t) {
    return RecordZero("ReadBytes");
}
int32_t CRecordingStore::ReadCounted(char*) {
    return RecordZero("ReadCounted");
}
OVSorvel* CRecordingStore::MergeFrom(OVSorvel*) {
    return Record("MergeFrom");
}
OVSorvel* CRecordingStore::WriteString(const char*) {
    return Record("WriteString");
}
OVSorvel* CRecordingStore::WriteText(const char*) {
    return Record("WriteText");
}
OVSorvel* CRecordingStore::WriteQWord(uint64_t) {
    return Record("WriteQWord");
}
OVSorvel* CRecordingStore::WriteDWordA(uint32_t) {
    return Record("WriteDWordA");
}
OVSorvel* CRecordingStore::WriteDWordB(int32_t) {
    return Record("WriteDWordB");
}
OVSorvel* CRecordingStore::WriteDWordC(uint32_t) {
    return Record("WriteDWordC");
}
OVSorvel* CRecordingStore::WriteWord(uint16_t) {
    return Record("WriteWord");
}
OVSorvel* CRecordingStore::WriteByte(uint8_t) {
    return Record("WriteByte");
}
int32_t CRecordingStore::WriteBytes(const void*, uint32_t) {
    return RecordZero("WriteBytes");
}
int32_t CRecordingStore::WriteCounted(const char*) {
    return RecordZero("WriteCounted");
}
OVSorvel* CRecordingStore::Assign(OVSorvel*) {
    return Record("Assign");
}
// Asking is itself recorded, so a test that calls this sees the entry in the list afterwards.
int32_t CRecordingStore::IsModified() {
    return RecordZero("IsModified");
}
