// CKeptStream: the record that loading keeps for a stream's name, found in a store file
// as the reader commands read it, and its bytes.
//
// A record that a later one of the same name replaces is no stream, and a name finds the
// last record that holds it. The whole file is checked first, so that a corrupt file
// gives its fault and nothing else; the bytes are then read on a second pass from the
// file's first byte, a piece at a time.
#ifndef SORVEL_TOOLS_COMMANDS_KEPTSTREAM_H
#define SORVEL_TOOLS_COMMANDS_KEPTSTREAM_H

#include <cstdint>
#include <functional>
#include <string>

#include "sorvel/RecordHeader.h"
#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/StoreFileReader.h"

class CKeptStream {
public:
    CKeptStream() = delete;

    // Receives a record's bytes, a piece at a time.
    using CPieceSink = std::function<void(const uint8_t* pb, uint32_t nCount)>;
    // Bytes handed on at a time.
    static constexpr uint32_t kPiece = 64 * 1024;

    // Scans the whole file and returns the header of the record that loading keeps for
    // strName; raises "no stream" when there is none.
    static CRecordHeader Find(CStoreFileReader& reader, const std::string& strName);
    // Scans the file again up to the record of header and hands its bytes to fnSink.
    static void Read(CStoreFileReader& reader, const CRecordHeader& header,
                     const CPieceSink& fnSink);
    // Every record of the file into kept, as loading keeps them.
    static void ScanAll(CStoreFileReader& reader, CKeptRecords& kept);
};

#endif  // SORVEL_TOOLS_COMMANDS_KEPTSTREAM_H
