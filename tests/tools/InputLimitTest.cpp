// Inputs at the program's limits: a file too large for a stream, what is no file or
// pipe, an input that never ends, and memory that runs out. Each ends in one line that
// names the file and what was wrong, and changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/tools/CliFixture.h"

namespace {

class InputLimitTest : public CliTest {
protected:
    // A sparse file of nSize bytes: no disk space, and zeros when read.
    std::string MakeSparse(const std::string& strName, uint64_t nSize) const {
        // ftruncate lengthens the new file without writing to it, which lets a test have gigabytes
        // at no cost.
        std::string strPath = Path(strName);
        int hFile = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(hFile, 0);
        EXPECT_EQ(::ftruncate(hFile, static_cast<off_t>(nSize)), 0);
        ::close(hFile);
        return strPath;
    }
    // Runs a shell line; PROGRAM stands for the program.
    CProgramResult Shell(std::string strLine) const {
        // The program's path goes in between single quotes, so that a space in it does not split
        // the command.
        for (size_t n; (n = strLine.find("PROGRAM")) != std::string::npos;)
            strLine.replace(n, 7, "'" + m_strProgram + "'");
        // SORVEL_MODULE is taken out of the environment, so that a value set where the tests run
        // does not reach the program. The time limit ends a command that would otherwise hang.
        CProgramRunner runner("/bin/sh");
        runner.RemoveVariable("SORVEL_MODULE").SetTimeLimit(60);
        return runner.Run({"-c", strLine});
    }
};

TEST_F(InputLimitTest, AFileTooLargeForAStreamIsRefusedFromItsSizeBeforeItIsRead) {
    const std::string strPath = MakeFile("f.sv", CImageBuilder().Add("s", 1, "old").String());
    const std::string strBefore = Contents(strPath);
    // One byte more than the largest signed 32-bit number, 2147483647, and so the smallest size
    // that must be refused.
    const std::string strLarge = MakeSparse("large.bin", 2147483648u);
    CProgramResult result = Run({"put", strPath, "s", strLarge});
    ExpectFailure(result, 1,
                  "sorvel: " + strPath + ": '" + strLarge +
                      "' holds 2147483648 bytes, more than a stream can (2147483647 bytes); "
                      "nothing was changed");
    // Had the 2 GiB been read into memory, the peak would be far above these 64 MiB.
    EXPECT_LT(result.m_nMaxRssKiB, 64 * 1024) << "not read";
    // The same file as standard input: its size can still be asked for, but there is no name to
    // show, so the message says "the input".
    ExpectFailure(Shell("PROGRAM put '" + strPath + "' s < '" + strLarge + "'"), 1,
                  "sorvel: " + strPath +
                      ": the input holds 2147483648 bytes, more than a stream can (2147483647 "
                      "bytes); nothing was changed");
    EXPECT_EQ(Contents(strPath), strBefore);
}

TEST_F(InputLimitTest, WhatIsNeitherAFileNorAPipeIsRefused) {
    const std::string strPath = MakeFile("f.sv", CImageBuilder().Add("s", 1, "old").String());
    const std::string strBefore = Contents(strPath);
    const std::string& strFolder = m_dir.GetPath();
    const struct {
        std::vector<std::string> args;
        std::string strLine;
    } cases[] = {
        {{"put", strPath, "s", "/dev/zero"},
         strPath + ": '/dev/zero' is a device, not a file or a pipe; nothing was changed"},
        {{"ls", "/dev/zero"}, "/dev/zero: not a store file: it is a device"},
        {{"check", "/dev/zero"}, "/dev/zero: not a store file: it is a device"},
        {{"cat", strFolder, "s"}, strFolder + ": not a store file: it is a folder"},
        {{"write", strFolder, "s", "u8:1"}, strFolder + ": not a store file: it is a folder"},
        {{"merge", strPath, "/dev/zero"}, "/dev/zero: not a store file: it is a device"},
    };
    // The store is compared after every case, also where it is not an operand, so a stray write is
    // tied to its command.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ExpectFailure(Run(c.args), 1, "sorvel: " + c.strLine);
        EXPECT_EQ(Contents(strPath), strBefore);
    }
    // "0<&-" closes standard input before the program starts, so reading "-" meets a descriptor
    // that is not open.
    ExpectFailure(Shell("PROGRAM put '" + strPath + "' s - 0<&-"), 1,
                  "sorvel: cannot read the input: Bad file descriptor");

    // /dev/null is an empty input, and a named pipe is read as it comes.
    ExpectSuccess(Run({"put", strPath, "s", "/dev/null"}));
    // The stream stays, with its version 1, and only its bytes are gone: an empty input is not an
    // error and does not remove it.
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add("s", 1, "").String());
    const std::string strFifo = Path("fifo");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    // Opening a FIFO to write blocks until a reader opens it, so the writer needs a thread of its
    // own while the program runs. It can be joined only after the program has had its turn as
    // reader.
    std::thread writer([&] { CScratchDir::WriteFile(strFifo, "through a pipe"); });
    ExpectSuccess(Run({"put", strPath, "s", strFifo}));
    writer.join();
    EXPECT_EQ(Run({"cat", strPath, "s"}).m_strOut, "through a pipe");
}

TEST_F(InputLimitTest, AnInputThatNeverEndsIsCutOff) {
    // The shell gives the exit code of the last command in the pipeline, which is the program's.
    // cat is stopped by the broken pipe once the program no longer reads.
    CProgramResult result = Shell("cat /dev/zero | PROGRAM check /dev/stdin");
    EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
    // The first four zero bytes are a count of 0, so the image ends at byte 4 and all that follows
    // is surplus. Reading on to the end is impossible, so the report gives a lower bound, 1 MiB.
    EXPECT_EQ(result.m_strOut,
              "/dev/stdin: bytes after the image: more than 1048576 bytes from byte 4 follow the "
              "last of 0 records (the input was read no further)\n");
}

TEST_F(InputLimitTest, MemoryThatRunsOutIsALineThatNamesTheFileAndWhatWasBeingDone) {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit leaves";
#endif
#endif
    const std::string strPath = MakeFile("f.sv", CImageBuilder().Add("s", 1, "old").String());
    const std::string strBefore = Contents(strPath);
    // 536870912 bytes are well within what a stream can hold, so put passes the size check and
    // fails on memory instead.
    const std::string strLarge = MakeSparse("large.bin", 512u << 20);
    // A store file whose one record has a name of 400 MiB (of zeros, in a sparse file).
    const std::string strNamed = MakeSparse("named.sv", 4 + 7 + (400u << 20) + 8);
    {
        // Opened without O_TRUNC, so that the sparse length and its zeros stay while only the two
        // ends are filled in.
        int hFile = ::open(strNamed.c_str(), O_WRONLY | O_CLOEXEC);
        std::string strHeader =
            CImageBuilder::Int32(1) + "\xff\xff\xff" + CImageBuilder::Int32(400 << 20);
        // Eleven bytes come before the name: 4 for the count, 3 for the marker of the u32 form and
        // 4 for the length.
        EXPECT_EQ(::pwrite(hFile, strHeader.data(), strHeader.size(), 0), 11);
        std::string strTail = CImageBuilder::Int32(1) + CImageBuilder::Int32(0);
        // Version 1 and size 0 follow the name and end where the file ends, so the image is well
        // formed and only its memory need can make it fail.
        EXPECT_EQ(::pwrite(hFile, strTail.data(), 8, 11 + (400 << 20)), 8);
        ::close(hFile);
    }
    // ulimit counts in KiB, so about 293 MiB of address space are left: enough to start the
    // program, too little for the name of 400 MiB or the input of 512 MiB. exec puts the program
    // in the shell's place under that limit.
    const std::string strLimit = "ulimit -v 300000; exec PROGRAM ";
    const struct {
        std::string strCommand;
        std::string strLine;
    } cases[] = {
        {"put '" + strPath + "' s '" + strLarge + "'",
         strPath +
             ": out of memory while putting 536870912 bytes into stream 's'; nothing was changed"},
        {"ls '" + strNamed + "'", strNamed + ": out of memory while listing it"},
        {"check '" + strNamed + "'", strNamed + ": out of memory while checking it"},
        {"merge '" + strPath + "' '" + strNamed + "'",
         strPath + ": out of memory while merging '" + strNamed + "' into it; nothing was changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strCommand);
        ExpectFailure(Shell(strLimit + c.strCommand), 1, "sorvel: " + c.strLine);
    }
    // put and merge both had this file as their target, so running out of memory must come before
    // anything is written to it.
    EXPECT_EQ(Contents(strPath), strBefore);
}

}  // namespace
