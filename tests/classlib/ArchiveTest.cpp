/*
 * Checks the bytes CArchive stores and loads, and what it does when data runs out, when the file
 * fails, in the wrong mode and after Close. The format tests compare the result of Stored with
 * bytes written out by hand and then load those same bytes, so a mistake made alike in both
 * directions still shows. LoadFault turns a loading exception into a value whose cause, offset and
 * text can be compared. Loops over buffer sizes demand the same result wherever the buffer splits
 * a value. An archive gets its file by pointer, so the file is declared first and outlives it.
 */
#include "sorvel/Archive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "sorvel/MemFile.h"
#include "tests/support/TestFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Buffer sizes that split 2- and 4-byte values across Flush and FillBuffer in every
// way, one that holds whole values, and the default.
const uint32_t kBufferSizes[] = {1, 2, 3, 4, 5, 7, 4096, CArchive::kDefaultBufferSize};

// The step 31 is odd, so the bytes run through all 256 values before they repeat, and a lost,
// doubled or misplaced byte shows up in a comparison. With seed 1 they begin 1, 32, 63.
Bytes Pattern(size_t n, uint8_t nSeed = 1) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + nSeed);
    return v;
}

// The length is passed with the pointer because longer texts hold zero bytes: with seed 'a' (97),
// index 129 gives 129 * 31 + 97 = 4096, which is 0 as a byte. Strings of 130 characters or more
// therefore also prove that nothing stops at a terminator.
CString StringOf(size_t n) {
    Bytes v = Pattern(n, 'a');
    return CString(reinterpret_cast<const char*>(v.data()), static_cast<uint32_t>(n));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes v;
    for (const Bytes& b : parts) v.insert(v.end(), b.begin(), b.end());
    return v;
}

// Goes by GetLength, so zero bytes inside the string are kept.
Bytes BytesOf(const CString& str) {
    return Bytes(str.GetString(), str.GetString() + str.GetLength());
}

// What an archive of the given buffer size stores when put runs on it.
Bytes Stored(uint32_t nBufSize, const std::function<void(CArchive&)>& put) {
    CMemFile file;
    CArchive ar(&file, CArchive::store, nBufSize);
    put(ar);
    // Must come before the file is read: until then the last bytes may still sit in the archive's
    // buffer, and the result would be too short.
    ar.Close();
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// The archive exception that get raises on an archive loading data, or cause none.
CArchiveException LoadFault(const Bytes& data, uint32_t nBufSize,
                            const std::function<void(CArchive&)>& get) {
    CMemFile file(data.data(), data.size());
    CArchive ar(&file, CArchive::load, nBufSize);
    try {
        get(ar);
    } catch (const CArchiveException& e) {
        // Returned by value, so the caller can examine it after the archive and the file are gone.
        // An exception of another type is not caught here and fails the calling test.
        return e;
    }
    return CArchiveException(CArchiveException::none, 0, "nothing raised");
}

TEST(ArchiveTest, IntegersAreLittleEndianTwosComplement) {
    // The sizes add up to 1 + 2 + 4 + 4 + 4 = 15 bytes. 0x1234 becomes 34 12, -2 becomes FE FF FF
    // FF and INT32_MIN becomes 00 00 00 80, which fixes both the byte order and the place of the
    // sign bit.
    const Bytes expected = {0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0xFE,
                            0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80};
    for (uint32_t nBuf : kBufferSizes) {
        SCOPED_TRACE("buffer " + std::to_string(nBuf));
        Bytes got = Stored(nBuf, [](CArchive& ar) {
            ar << uint8_t{0xAB} << uint16_t{0x1234} << uint32_t{0xDEADBEEF} << int32_t{-2}
               << INT32_MIN;
            // Asked before Close, so the position has to include bytes that are buffered but not
            // yet in the file.
            EXPECT_EQ(ar.GetPosition(), 15u);
        });
        EXPECT_EQ(got, expected);

        CMemFile file(expected.data(), expected.size());
        CArchive ar(&file, CArchive::load, nBuf);
        uint8_t n8;
        uint16_t n16;
        uint32_t n32;
        int32_t nA, nB;
        ar >> n8 >> n16 >> n32 >> nA >> nB;
        EXPECT_EQ(n8, 0xAB);
        EXPECT_EQ(n16, 0x1234);
        EXPECT_EQ(n32, 0xDEADBEEFu);
        EXPECT_EQ(nA, -2);
        EXPECT_EQ(nB, INT32_MIN);
        EXPECT_EQ(ar.GetPosition(), 15u);
    }
}

TEST(ArchiveTest, StringFormByLength) {
    struct Case {
        uint32_t nLength;
        Bytes marker;
    };
    // The rows sit on both sides of each change of form. Up to 254 the length is one byte; from
    // 255 it is 0xFF and two bytes; from 65534 it is 0xFF 0xFFFF and four bytes. 65534 cannot use
    // the two-byte form although it would fit, because FF FE FF is the undefined marker. 70000 is
    // 0x11170, stored as 70 11 01 00.
    const Case cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {256, {0xFF, 0x00, 0x01}},
        {65533, {0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        CString str = StringOf(c.nLength);
        const Bytes expected = Concat({c.marker, BytesOf(str)});
        for (uint32_t nBuf : kBufferSizes) {
            SCOPED_TRACE("length " + std::to_string(c.nLength) + ", buffer " +
                         std::to_string(nBuf));
            EXPECT_EQ(Stored(nBuf, [&](CArchive& ar) { ar << str; }), expected);
            CMemFile file(expected.data(), expected.size());
            CArchive ar(&file, CArchive::load, nBuf);
            // Starts with other text, so that loading must replace the old value even when the
            // stored string is empty.
            CString strBack("something else");
            ar >> strBack;
            EXPECT_EQ(strBack, str);
            EXPECT_EQ(ar.GetPosition(), expected.size());
        }
    }
}

TEST(ArchiveTest, ANonCanonicalButDefinedMarkerStillReads) {
    // A short string behind the 4-byte marker is what it says.
    const Bytes data = {0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 'h', 'i'};
    CMemFile file(data.data(), data.size());
    CArchive ar(&file, CArchive::load);
    CString str;
    ar >> str;
    EXPECT_EQ(str, CString("hi"));
}

TEST(ArchiveTest, MixedValuesGiveTheSameBytesWhateverTheBufferSize) {
    const Bytes run = Pattern(10000, 9);
    const CString strName = StringOf(300);
    // Mixes small values, which gather in the buffer, with a raw run longer than any of the small
    // buffers. The order in the file must still be the order of the calls, so whatever is buffered
    // has to go out ahead of the run.
    auto put = [&](CArchive& ar) {
        ar << uint8_t{7} << int32_t{-1} << strName;
        ar.Write(run.data(), static_cast<uint32_t>(run.size()));
        ar << uint16_t{0xBEEF};
        ar.Write("xyz", 3);
        ar << CString() << uint32_t{42};
    };
    const Bytes expected = Concat({{7, 0xFF, 0xFF, 0xFF, 0xFF},
                                   {0xFF, 0x2C, 0x01},
                                   BytesOf(strName),
                                   run,
                                   {0xEF, 0xBE, 'x', 'y', 'z', 0x00, 42, 0, 0, 0}});
    for (uint32_t nBuf : kBufferSizes) {
        SCOPED_TRACE("buffer " + std::to_string(nBuf));
        EXPECT_EQ(Stored(nBuf, put), expected);

        CMemFile file(expected.data(), expected.size());
        CArchive ar(&file, CArchive::load, nBuf);
        uint8_t n8;
        int32_t n32;
        CString str;
        ar >> n8 >> n32 >> str;
        EXPECT_EQ(n8, 7);
        EXPECT_EQ(n32, -1);
        EXPECT_EQ(str, strName);
        // One byte, four bytes, a 3-byte marker and 300 characters make 308.
        EXPECT_EQ(ar.GetPosition(), 308u);
        Bytes back(run.size());
        // A single Read has to join the bytes already buffered with those still in the file, and
        // to report the full 10000 however many refills that takes.
        EXPECT_EQ(ar.Read(back.data(), static_cast<uint32_t>(back.size())), run.size());
        EXPECT_EQ(back, run);
        uint16_t n16;
        ar >> n16;
        EXPECT_EQ(n16, 0xBEEF);
        char ach[3];
        EXPECT_EQ(ar.Read(ach, 3), 3u);
        EXPECT_EQ(std::string(ach, 3), "xyz");
        uint32_t nLast;
        ar >> str >> nLast;
        EXPECT_TRUE(str.IsEmpty());
        EXPECT_EQ(nLast, 42u);
        EXPECT_EQ(ar.GetPosition(), expected.size());
        EXPECT_EQ(ar.Read(ach, 3), 0u);  // at the end, a raw read delivers nothing
    }
}

// The reported offset is where the value began, not where the data stopped. In the "characters"
// row the length 5 at byte 1 promises more than the two characters present; the data stops at byte
// 4, yet the fault names byte 1. For a string the marker counts as part of the value, so a cut in
// the marker and a cut in the text give the same offset and message.
TEST(ArchiveTest, DataEndingInsideAValueIsEndOfFileAtTheValuesFirstByte) {
    struct Case {
        const char* pszWhat;
        Bytes data;
        std::function<void(CArchive&)> get;
        uint64_t nOffset;
        const char* pszMessage;
    };
    uint8_t n8;
    uint16_t n16;
    int32_t n32;
    // Shared by all rows and never reset, so a change made by one failed load would also fail the
    // check in every later row.
    CString str("untouched");
    const Case cases[] = {
        {"no data",
         {},
         [&](CArchive& ar) { ar >> n8; },
         0,
         "the data ends inside a value (at byte 0)"},
        {"3 bytes of a 4-byte value",
         {1, 2, 3, 4},
         [&](CArchive& ar) { ar >> n8 >> n32; },
         1,
         "the data ends inside a value (at byte 1)"},
        {"1 byte of a 2-byte value",
         {1, 2, 3},
         [&](CArchive& ar) { ar >> n16 >> n16; },
         2,
         "the data ends inside a value (at byte 2)"},
        {"no marker",
         {9},
         [&](CArchive& ar) { ar >> n8 >> str; },
         1,
         "the data ends inside a string (at byte 1)"},
        {"half a 2-byte marker",
         {9, 0xFF, 0x10},
         [&](CArchive& ar) { ar >> n8 >> str; },
         1,
         "the data ends inside a string (at byte 1)"},
        {"half a 4-byte marker",
         {9, 0xFF, 0xFF, 0xFF, 0x10, 0x00},
         [&](CArchive& ar) { ar >> n8 >> str; },
         1,
         "the data ends inside a string (at byte 1)"},
        {"characters",
         {9, 5, 'a', 'b'},
         [&](CArchive& ar) { ar >> n8 >> str; },
         1,
         "the data ends inside a string (at byte 1)"},
        {"long characters", Concat({{9, 0xFF, 0x00, 0x01}, Pattern(255)}),
         [&](CArchive& ar) { ar >> n8 >> str; }, 1, "the data ends inside a string (at byte 1)"},
    };
    for (const Case& c : cases) {
        for (uint32_t nBuf : kBufferSizes) {
            SCOPED_TRACE(std::string(c.pszWhat) + ", buffer " + std::to_string(nBuf));
            // The lambdas write into the locals above, which therefore have to outlive the table.
            CArchiveException e = LoadFault(c.data, nBuf, c.get);
            EXPECT_EQ(e.m_cause, CArchiveException::endOfFile) << e.what();
            EXPECT_EQ(e.m_nOffset, c.nOffset);
            EXPECT_STREQ(e.what(), c.pszMessage);
            EXPECT_EQ(str, CString("untouched"))
                << "a string that cannot be read is left as it was";
        }
    }
}

TEST(ArchiveTest, TheUndefinedLengthMarkerIsBadFormat) {
    // The four leading zeros move the marker to byte 4, so the offset cannot be right by accident.
    // The bytes after the marker look like a 4-byte length of 1 and the character 'x': a loader
    // that took FF FE FF for the long form would return "x" instead of raising.
    const Bytes data = {0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0x01, 0x00, 0x00, 0x00, 'x'};
    for (uint32_t nBuf : kBufferSizes) {
        SCOPED_TRACE("buffer " + std::to_string(nBuf));
        CString str("untouched");
        CArchiveException e = LoadFault(data, nBuf, [&](CArchive& ar) {
            uint32_t nHost;
            ar >> nHost >> str;
        });
        EXPECT_EQ(e.m_cause, CArchiveException::badFormat);
        EXPECT_EQ(e.m_nOffset, 4u);
        EXPECT_STREQ(e.what(), "undefined string length marker 0xFF 0xFFFE (at byte 4)");
        EXPECT_EQ(str, CString("untouched"));
    }
}

TEST(ArchiveTest, FillBufferMakesTheBytesAvailableOrRaises) {
    const Bytes data = {1, 2, 3, 4, 5};
    CMemFile file(data.data(), data.size());
    // The buffer holds exactly four bytes. After one is taken, three of the first four are left,
    // and FillBuffer(4) has to keep those three, make room and fetch the fifth; dropping or
    // reordering them would change the value read below.
    CArchive ar(&file, CArchive::load, 4);
    uint8_t n8;
    ar >> n8;
    ar.FillBuffer(4);  // 2, 3, 4, 5
    uint32_t n32;
    ar >> n32;
    EXPECT_EQ(n32, 0x05040302u);
    try {
        ar.FillBuffer(1);
        ADD_FAILURE() << "nothing raised";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
        // All five bytes have been consumed, so the fault lies at offset 5, the end of the data.
        EXPECT_EQ(e.m_nOffset, 5u);
    }
}

TEST(ArchiveTest, RawRunsLargerThanTheBufferGoStraightToTheFile) {
    const Bytes run = Pattern(1000);
    // Records the pointer and the count of each transfer, which is how the test tells a direct
    // transfer from one that went through the archive's buffer. It lives outside the block because
    // its contents feed the loading half.
    CRecordingFile file;
    {
        CArchive ar(&file, CArchive::store, 16);
        ar.Write("abc", 3);
        ar.Write(run.data(), static_cast<uint32_t>(run.size()));
        ar.Write("de", 2);
        ar.Close();
    }
    ASSERT_EQ(file.m_writes.size(), 3u);
    EXPECT_EQ(file.m_writes[0].n, 3u);  // the buffer goes first, keeping the order
    EXPECT_EQ(file.m_writes[1].p, run.data()) << "the run was copied";
    EXPECT_EQ(file.m_writes[1].n, run.size());
    EXPECT_EQ(file.m_writes[2].n, 2u);

    CRecordingFile in(file.GetData(), file.GetLength());
    CArchive ar(&in, CArchive::load, 16);
    char ach[3];
    ar.Read(ach, 3);  // fills the buffer with the first 16 bytes
    Bytes back(run.size());
    // The first fill took 16 bytes and the read above used 3, so 13 bytes of the run come from the
    // buffer. The other 1000 - 13 = 987 are read in one call directly to their place at back + 13.
    EXPECT_EQ(ar.Read(back.data(), static_cast<uint32_t>(back.size())), run.size());
    EXPECT_EQ(back, run);
    ASSERT_EQ(in.m_reads.size(), 2u);
    EXPECT_EQ(in.m_reads[1].p, back.data() + 13) << "the run was copied through the buffer";
    EXPECT_EQ(in.m_reads[1].n, 987u);
    EXPECT_EQ(ar.GetPosition(), 1003u);
    // After the direct read the buffer is empty, so these two bytes need a new fill; they come out
    // right only if the direct read stopped exactly at the end of the run.
    ar.Read(ach, 2);
    EXPECT_EQ(std::string(ach, 2), "de");
}

TEST(ArchiveTest, SkipPassesOverBufferedAndUnbufferedBytes) {
    const Bytes data = Pattern(100);
    // The three sizes give three situations: with 1 nothing is left buffered after the first byte,
    // with 8 the second skip starts in the buffer and goes on in the file, and with 4096 all 100
    // bytes are buffered.
    for (uint32_t nBuf : {1u, 8u, 4096u}) {
        SCOPED_TRACE("buffer " + std::to_string(nBuf));
        CMemFile file(data.data(), data.size());
        CArchive ar(&file, CArchive::load, nBuf);
        uint8_t n8;
        ar >> n8;
        EXPECT_EQ(ar.Skip(3), 3u);
        EXPECT_EQ(ar.Skip(50), 50u);
        // 1 + 3 + 50 = 54. The next extract takes byte 54, which leaves 100 - 55 = 45 bytes for
        // the last skip, so Skip returns the number passed over and not the number asked for.
        EXPECT_EQ(ar.GetPosition(), 54u);
        ar >> n8;
        EXPECT_EQ(n8, data[54]);
        EXPECT_EQ(ar.Skip(1000), 45u);
        EXPECT_EQ(ar.GetPosition(), 100u);
    }
}

TEST(ArchiveTest, AnUnclosedArchiveHandsOverWhatItsBufferHolds) {
    CMemFile file;
    {
        // The inner block ends the archive's life before the file's, so the bytes handed over by
        // its destructor can be examined afterwards.
        CArchive ar(&file, CArchive::store);
        ar << uint32_t{1} << CString("kept");
        EXPECT_EQ(file.GetLength(), 0u) << "small values wait in the buffer";
    }
    EXPECT_EQ(Bytes(file.GetData(), file.GetData() + file.GetLength()),
              (Bytes{1, 0, 0, 0, 4, 'k', 'e', 'p', 't'}));
}

TEST(ArchiveTest, CloseRaisesTheFilesErrorAndTheDestructorSwallowsIt) {
    {
        CFullFile file;
        CArchive ar(&file, CArchive::store);
        // Leaves four bytes in the buffer, so that Close has something to write and the file's
        // failure can surface.
        ar << uint32_t{1};
        EXPECT_THROW(ar.Close(), CFileException);
        // A Close that raised still leaves the archive closed: the second call neither raises nor
        // tries the write again, as the count of 1 shows.
        EXPECT_NO_THROW(ar.Close());
        EXPECT_EQ(file.m_nWrites, 1);
    }
    CFullFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar << uint32_t{1};
    }  // must not throw out of the destructor
    // Shows that the destructor did attempt the write, so the error was met and swallowed rather
    // than avoided.
    EXPECT_EQ(file.m_nWrites, 1);
}

TEST(ArchiveTest, UseAgainstTheModeOrAfterCloseIsRaised) {
    struct Case {
        const char* pszWhat;
        uint32_t nMode;
        bool bClose;
        std::function<void(CArchive&)> use;
        int nCause;
    };
    uint32_t n32 = 0;
    CString str;
    char ach[4] = {};
    // The wrong direction gives readOnly or writeOnly, while use after Close gives none as its
    // cause. LoadFault could not tell that last kind from no exception, since its own quiet result
    // also carries none; the loop therefore fails explicitly when nothing is raised.
    const Case cases[] = {
        {"insert while loading", CArchive::load, false, [&](CArchive& ar) { ar << n32; },
         CArchiveException::readOnly},
        {"string insert while loading", CArchive::load, false, [&](CArchive& ar) { ar << str; },
         CArchiveException::readOnly},
        {"raw write while loading", CArchive::load, false, [&](CArchive& ar) { ar.Write(ach, 4); },
         CArchiveException::readOnly},
        {"extract while storing", CArchive::store, false, [&](CArchive& ar) { ar >> n32; },
         CArchiveException::writeOnly},
        {"string extract while storing", CArchive::store, false, [&](CArchive& ar) { ar >> str; },
         CArchiveException::writeOnly},
        {"raw read while storing", CArchive::store, false, [&](CArchive& ar) { ar.Read(ach, 4); },
         CArchiveException::writeOnly},
        {"fill while storing", CArchive::store, false, [&](CArchive& ar) { ar.FillBuffer(1); },
         CArchiveException::writeOnly},
        {"insert after close", CArchive::store, true, [&](CArchive& ar) { ar << n32; },
         CArchiveException::none},
        {"raw write after close", CArchive::store, true, [&](CArchive& ar) { ar.Write(ach, 1); },
         CArchiveException::none},
        {"extract after close", CArchive::load, true, [&](CArchive& ar) { ar >> n32; },
         CArchiveException::none},
    };
    const Bytes data = {1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CMemFile file(data.data(), data.size());
        CArchive ar(&file, c.nMode);
        if (c.bClose) ar.Close();
        try {
            c.use(ar);
            ADD_FAILURE() << "nothing raised";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, c.nCause) << e.what();
        }
        EXPECT_EQ(file.GetLength(), 4u) << "nothing reached the file";
    }
}

// Flush hands a storing archive's buffer to the file; on a loading archive, and on one
// that was closed, it does nothing: no file call, no change of place, no fault.
TEST(ArchiveTest, FlushOnALoadingOrClosedArchiveDoesNothing) {
    const Bytes data = {1, 0, 0, 0, 2, 0, 0, 0};
    CRecordingFile in(data.data(), data.size());
    CArchive loading(&in, CArchive::load);
    uint32_t n = 0;
    loading >> n;
    // Counted before Flush and compared after it, so the check does not depend on how many reads
    // the first extract needed.
    size_t nReads = in.m_reads.size();
    loading.Flush();
    EXPECT_EQ(in.m_reads.size(), nReads);
    EXPECT_EQ(loading.GetPosition(), 4u);
    loading >> n;
    EXPECT_EQ(n, 2u) << "the buffered bytes are still there";

    CRecordingFile out;
    CArchive storing(&out, CArchive::store);
    storing << uint32_t{7};
    storing.Flush();
    ASSERT_EQ(out.m_writes.size(), 1u);
    // The buffer was emptied by the Flush before, so Close adds no second write, and the position
    // stays at the 4 bytes stored.
    storing.Close();
    storing.Flush();
    EXPECT_EQ(out.m_writes.size(), 1u) << "a closed archive hands nothing on again";
    EXPECT_EQ(storing.GetPosition(), 4u);
    EXPECT_EQ(out.GetLength(), 4u);
}

}  // namespace
