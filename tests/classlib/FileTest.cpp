/*
 * Runs CFile against real files, a directory, a device, a pipe and a packet socket, and checks the
 * bytes, counts, positions and CFileException contents it gives. The fixture makes a scratch
 * directory before each test and removes it afterwards, so tests share no files. File contents are
 * checked by opening the path again, which is why writers sit in inner blocks: the block's end
 * closes them before the next open. Tests that need something the platform may lack skip
 * themselves.
 */
#include "sorvel/File.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/Platform.h"

namespace {

// A scratch directory of its own per test, removed with what the test left in it.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override { m_strDir = CTestPlatform::MakeTempFolder("sorvel_file_"); }
    // Runs after a failed or skipped test body too, so the directory does not stay behind.
    void TearDown() override { CTestPlatform::RemoveTree(m_strDir); }
    std::string PathOf(const char* pszName) { return m_strDir + "/" + pszName; }
    // The step 7 is odd, so the bytes repeat only after 256 and a piece read from the wrong place
    // is noticed.
    static std::vector<uint8_t> Pattern(size_t n) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
        return v;
    }
    // The whole file as written so far.
    static std::vector<uint8_t> Contents(const std::string& strPath) {
        // Opens the path by itself and reads as much as GetLength reports, so a writer should be
        // closed first. The count is checked with EXPECT because the ASSERT forms only work in
        // functions that return void.
        CFile file(strPath.c_str(), CFile::modeRead);
        std::vector<uint8_t> v(static_cast<size_t>(file.GetLength()));
        EXPECT_EQ(file.Read(v.data(), static_cast<uint32_t>(v.size())), v.size());
        return v;
    }

    std::string m_strDir;
};

TEST_F(FileTest, OpenFailuresCarryTheSystemErrorAndThePath) {
    struct Case {
        std::string strPath;
        uint32_t nFlags;
        int nErrno;
    };
    // The rows fail for different reasons: the file is missing and creation was not asked for; the
    // parent directory is missing, which modeCreate does not make up for; a directory is opened
    // for writing; and the flags ask for no access at all.
    const Case cases[] = {
        {m_strDir + "/missing.sv", CFile::modeRead, ENOENT},
        {m_strDir + "/no/such/dir.sv", CFile::modeWrite | CFile::modeCreate, ENOENT},
        {m_strDir, CFile::modeWrite, EISDIR},
        {m_strDir + "/x.sv", 0, EINVAL},  // neither reading nor writing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strPath);
        try {
            // The constructor itself raises, so no object exists afterwards and there is nothing
            // to close.
            CFile file(c.strPath.c_str(), c.nFlags);
            ADD_FAILURE() << "opened";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_lOsError, c.nErrno);
            EXPECT_STREQ(e.m_strFileName.GetString(), c.strPath.c_str());
            // The text is put together from the path and the system's own wording for the error
            // number, so the check does not depend on the platform's messages.
            std::string strExpected = "cannot open '" + c.strPath + "': " + std::strerror(c.nErrno);
            EXPECT_STREQ(e.what(), strExpected.c_str());
        }
    }
}

TEST_F(FileTest, WrittenBytesReadBackAndReadsDeliverFewerOnlyAtTheEnd) {
    std::string strPath = PathOf("data.sv");
    std::vector<uint8_t> data = Pattern(100000);
    {
        CFile file(strPath.c_str(), CFile::modeWrite | CFile::modeCreate);
        file.Write(data.data(), 10);
        file.Write(data.data() + 10, static_cast<uint32_t>(data.size() - 10));
        EXPECT_EQ(file.GetPosition(), data.size());
        file.Flush();
        file.Close();
        file.Close();  // a second close does nothing
    }
    CFile file(strPath.c_str(), CFile::modeRead);
    EXPECT_EQ(file.GetLength(), data.size());
    // The 50 extra bytes are exactly the room the second read may ask for: 99990 + 60 = 100050.
    // Only 10 bytes are left in the file by then, so that read returns 10 and the next one 0.
    std::vector<uint8_t> got(data.size() + 50, 0xEE);
    EXPECT_EQ(file.Read(got.data(), 99990), 99990u);
    EXPECT_EQ(file.Read(got.data() + 99990, 60), 10u);
    // Aimed at the start of the buffer on purpose of the check below: bytes delivered here would
    // overwrite the first ones and the final comparison would fail.
    EXPECT_EQ(file.Read(got.data(), 60), 0u);
    got.resize(data.size());
    EXPECT_EQ(got, data);
}

TEST_F(FileTest, ModeCreateEmptiesAnExistingFile) {
    std::string strPath = PathOf("data.sv");
    {
        CFile file(strPath.c_str(), CFile::modeWrite | CFile::modeCreate);
        file.Write("0123456789", 10);
    }
    {
        // Opening puts the position at 0, so the two bytes replace '0' and '1' and do not go to
        // the end.
        CFile file(strPath.c_str(), CFile::modeReadWrite);
        file.Write("ab", 2);  // without modeCreate the rest stays
    }
    EXPECT_EQ(Contents(strPath),
              (std::vector<uint8_t>{'a', 'b', '2', '3', '4', '5', '6', '7', '8', '9'}));
    {
        CFile file(strPath.c_str(), CFile::modeWrite | CFile::modeCreate);
        file.Write("xy", 2);
    }
    EXPECT_EQ(Contents(strPath), (std::vector<uint8_t>{'x', 'y'}));
}

TEST_F(FileTest, AReadCollectsPiecesUntilTheCountOrTheEnd) {
    // Each read of a packet socket delivers one packet: a Read that stopped at the first
    // short transfer would return 10.
    int fds[2];
    if (!CTestPlatform::MakePacketPair(fds)) GTEST_SKIP() << "no packet sockets here";
    for (char ch : {'a', 'b', 'c'}) {
        std::string strPacket(10, ch);
        ASSERT_EQ(::write(fds[1], strPacket.data(), strPacket.size()), 10);
    }
    ::close(fds[1]);
    // The writing end is closed by now, so a read after the last packet meets the end of the data;
    // with it open, the last Read below would wait for more.
    CFile file(fds[0], "packets");
    char ach[40] = {};
    // 25 takes two whole packets and 5 bytes of the third: 10 + 10 + 5.
    EXPECT_EQ(file.Read(ach, 25), 25u);
    EXPECT_EQ(std::string(ach, 25),
              std::string(10, 'a') + std::string(10, 'b') + std::string(5, 'c'));
    // The rest of the third packet went with its read; the end gives 0.
    EXPECT_EQ(file.Read(ach, 40), 0u);
}

TEST_F(FileTest, FailuresOfReadWriteAndLengthAreRaised) {
    struct Case {
        const char* pszWhat;
        std::function<void()> run;
        int nErrno;
        std::string strStart;
    };
    // The file is created empty and closed at once; the rows only need it to exist.
    std::string strPath = PathOf("data.sv");
    { CFile file(strPath.c_str(), CFile::modeWrite | CFile::modeCreate); }
    // Each row opens its own CFile inside the lambda, so an exception from the constructor is
    // caught the same way as one from the call. A directory may be refused on opening or on
    // reading, depending on the platform; the error number is the same and only the start of the
    // message differs. The rows that use a closed file show that it still knows its path for the
    // message.
    const Case cases[] = {
        {"write to a file opened for reading",
         [&] {
             CFile file(strPath.c_str(), CFile::modeRead);
             file.Write("x", 1);
         },
         EBADF, "cannot write to '" + strPath + "'"},
        {"read of a directory",
         [&] {
             CFile file(m_strDir.c_str(), CFile::modeRead);
             char ch;
             file.Read(&ch, 1);
         },
         EISDIR,
         (CTestPlatform::FoldersOpen() ? "cannot read from '" : "cannot open '") + m_strDir + "'"},
        {"read after close",
         [&] {
             CFile file(strPath.c_str(), CFile::modeRead);
             file.Close();
             char ch;
             file.Read(&ch, 1);
         },
         EBADF, "cannot read from '" + strPath + "'"},
        {"length after close",
         [&] {
             CFile file(strPath.c_str(), CFile::modeRead);
             file.Close();
             file.GetLength();
         },
         EBADF, "cannot get the length of '" + strPath + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        try {
            c.run();
            ADD_FAILURE() << "nothing raised";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_lOsError, c.nErrno);
            // rfind with position 0 can match only at the start, so this tests a prefix; the
            // system's error text that follows is left out.
            EXPECT_EQ(std::string(e.what()).rfind(c.strStart, 0), 0u) << e.what();
        }
    }
}

TEST_F(FileTest, AFullDiskIsRaised) {
    // Writing to this device fails as if the disk were full, which gives ENOSPC without filling
    // anything.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    CFile file("/dev/full", CFile::modeWrite);
    try {
        // The error has to come from Write itself: the file is declared outside the try, so one
        // raised only on closing would not be caught here.
        file.Write("x", 1);
        ADD_FAILURE() << "nothing raised";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_lOsError, ENOSPC);
        EXPECT_EQ(std::string(e.what()),
                  std::string("cannot write to '/dev/full': ") + std::strerror(ENOSPC));
    }
}

TEST_F(FileTest, SkipSeeksInARegularFileAndReadsThroughAPipe) {
    std::string strPath = PathOf("data.sv");
    std::vector<uint8_t> data = Pattern(10000);
    {
        CFile file(strPath.c_str(), CFile::modeWrite | CFile::modeCreate);
        file.Write(data.data(), static_cast<uint32_t>(data.size()));
    }
    {
        CFile file(strPath.c_str(), CFile::modeRead);
        EXPECT_EQ(file.Skip(9000), 9000u);
        EXPECT_EQ(file.GetPosition(), 9000u);
        uint8_t b;
        EXPECT_EQ(file.Read(&b, 1), 1u);
        EXPECT_EQ(b, data[9000]);
        // 9000 skipped and 1 read leave 10000 - 9001 = 999. A plain seek would go past the end
        // without complaint, so the count and the position must be limited to the file's length.
        EXPECT_EQ(file.Skip(5000), 999u);  // only to the end
        EXPECT_EQ(file.GetPosition(), 10000u);
    }
    int fds[2];
    CTestPlatform::MakePipe(fds);
    // Nobody reads yet, so all 10000 bytes have to fit into the pipe's own buffer; a much larger
    // pattern would block here.
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    CFile pipe(fds[0], "pipe");
    // A pipe cannot seek, so the bytes have to be read and dropped; the counts must equal those of
    // the regular file above.
    EXPECT_EQ(pipe.Skip(9000), 9000u);
    uint8_t b;
    EXPECT_EQ(pipe.Read(&b, 1), 1u);
    EXPECT_EQ(b, data[9000]);
    EXPECT_EQ(pipe.Skip(5000), 999u);
    pipe.Flush();  // nothing to make durable in a pipe; no error
}

}  // namespace
