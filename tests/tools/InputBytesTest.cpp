/*
 * Checks how CInputBytes takes its input from a path or, for "-", from an open descriptor, under a
 * limit on the size. BytesOf() moves an accepted input into a piece file and reads it back;
 * ErrorOf() gives the message of a refused one. Files are judged by their size, pipes by reading,
 * and other kinds are refused apart from /dev/null.
 */
#include "tools/files/InputBytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sorvel/FileException.h"
#include "tests/support/Pipe.h"
#include "tests/support/ScratchDir.h"
#include "tools/files/PieceFile.h"
#include "tools/text/ToolError.h"

namespace {

// All the bytes the input hands over.
std::string BytesOf(CInputBytes& input) {
    CPieceFile image;
    input.MoveInto(image);
    std::string str(input.GetSize(), '\0');
    EXPECT_EQ(image.Read(&str[0], input.GetSize()), input.GetSize());
    char ch;
    // One more read must give nothing, or bytes beyond the stated size would go unnoticed.
    EXPECT_EQ(image.Read(&ch, 1), 0u) << "exactly the input";
    return str;
}

std::string ErrorOf(const std::string& strSource, int hInput, uint32_t nLimit) {
    try {
        // Construction alone is tried: a refusal has to come before anyone asks for the bytes.
        CInputBytes input("f.sv", strSource, hInput, nLimit);
    } catch (const std::exception& e) {
        return e.what();
    }
    // Returned as text, so that a missing refusal fails the comparison and shows what happened.
    return "(no error)";
}

TEST(InputBytesTest, AFileIsMeasuredAtOnceAndRefusedFromItsSize) {
    CScratchDir dir;
    const std::string strPath = dir / "in.bin";
    CScratchDir::WriteFile(strPath, "0123456789");
    CInputBytes input("f.sv", strPath, -1, 10);
    EXPECT_EQ(input.GetSize(), 10u);
    EXPECT_EQ(BytesOf(input), "0123456789");
    // The same ten bytes pass with a limit of 10 and fail with 9, so the limit itself is still
    // allowed.
    EXPECT_EQ(ErrorOf(strPath, -1, 9),
              "f.sv: '" + strPath +
                  "' holds 10 bytes, more than a stream can (9 bytes); nothing "
                  "was changed");

    // Standard input that is a file is taken from where it stands.
    int hFile = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    // With the position at 4, only the last six of the ten bytes are the input.
    ASSERT_EQ(::lseek(hFile, 4, SEEK_SET), 4);
    CInputBytes rest("f.sv", "-", hFile, 10);
    EXPECT_EQ(BytesOf(rest), "456789");
    ::close(hFile);
}

TEST(InputBytesTest, APipeStopsAtTheFirstByteOverTheLimit) {
    {
        CPipe pipe;
        pipe.Write(std::string(100, 'p'));
        // Without this the reader would wait for more bytes instead of seeing the end.
        pipe.CloseWrite();
        CInputBytes input("f.sv", "-", pipe.GetRead(), 100);
        EXPECT_EQ(BytesOf(input), std::string(100, 'p')) << "the limit itself is taken";
    }
    CPipe pipe;
    pipe.Write(std::string(5000, 'p'));
    pipe.CloseWrite();
    EXPECT_EQ(ErrorOf("-", pipe.GetRead(), 1000),
              "f.sv: the input holds more than a stream can (1000 bytes); it was read no "
              "further, and nothing was changed");
    char ach[5000];
    // A pipe has no size to ask for, so one byte over the limit must be read to know that it is
    // too long: 1001 are gone and 3999 remain.
    EXPECT_EQ(::read(pipe.GetRead(), ach, sizeof ach), 5000 - 1001) << "read no further";
}

TEST(InputBytesTest, WhatIsNeitherAFileNorAPipeIsRefused) {
    CScratchDir dir;
    EXPECT_EQ(ErrorOf("/dev/zero", -1, 10),
              "f.sv: '/dev/zero' is a device, not a file or a pipe; nothing was changed");
    EXPECT_EQ(
        ErrorOf(dir.GetPath(), -1, 10),
        "f.sv: '" + dir.GetPath() + "' is a folder, not a file or a pipe; nothing was changed");
    EXPECT_EQ(ErrorOf(dir / "missing", -1, 10),
              "cannot open '" + dir / "missing" + "': No such file or directory");
    int hZero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(ErrorOf("-", hZero, 10),
              "f.sv: the input is a device, not a file or a pipe (give a file, or pipe the bytes "
              "in); nothing was changed");
    ::close(hZero);
    int hNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    CInputBytes empty("f.sv", "-", hNull, 10);
    EXPECT_EQ(empty.GetSize(), 0u) << "/dev/null is an empty input";
    ::close(hNull);
    // Descriptor 1000 is expected not to be open, so the system's own error is passed on.
    EXPECT_EQ(ErrorOf("-", 1000, 10), "cannot read the input: Bad file descriptor");
}

}  // namespace
