// Commands that run at the same time on one file: changing commands take turns and lose
// no update, readers see one whole version, and a command that meets another's lock
// waits for it up to the limit and then says so and changes nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FileWatch.h"
#include "tests/support/model/StoreImage.h"
#include "tests/tools/CliFixture.h"

namespace {

class ConcurrencyTest : public CliTest {
protected:
    // The runners write the programs' input from several threads at once; a broken
    // pipe must not end the test whichever thread last set its disposition.
    void SetUp() override {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &m_previous);
    }
    void TearDown() override { ::sigaction(SIGPIPE, &m_previous, nullptr); }

    // Runs every command at once, each on a thread of its own.
    std::vector<CProgramResult> RunAtOnce(const std::vector<std::vector<std::string>>& commands,
                                          const std::vector<std::string>& inputs) const {
        std::vector<CProgramResult> results(commands.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < commands.size(); ++i)
            threads.emplace_back([&, i] { results[i] = Run(commands[i], inputs[i]); });
        for (std::thread& thread : threads) thread.join();
        return results;
    }
    // The streams of the file by name.
    std::map<std::string, CStoreImage::Record> Streams(const std::string& strPath) const {
        std::string strImage = Contents(strPath);
        CStoreImage image =
            CStoreImage::Read(reinterpret_cast<const uint8_t*>(strImage.data()), strImage.size());
        EXPECT_EQ(image.GetFaultCause(), CStoreImage::kNoFault);
        EXPECT_EQ(image.GetLength(), strImage.size());
        std::map<std::string, CStoreImage::Record> streams;
        for (const CStoreImage::Record& record : image.GetRecords())
            streams[record.m_strName] = record;
        return streams;
    }
    static std::string Bytes(const CStoreImage::Record& record) {
        return std::string(record.m_bytes.begin(), record.m_bytes.end());
    }
    // The line of a command that gave up waiting at once.
    static std::string Busy(const std::string& strPath) {
        return "sorvel: " + strPath +
               ": is being changed by another command; nothing was changed (gave up at once; "
               "--wait SECONDS sets how long to wait)";
    }

    struct sigaction m_previous = {};
};

// Pairs of changing commands of every kind on one file, twenty pairs at a time: each
// pair's two changes must both be in the file at the end, whichever ran first.
TEST_F(ConcurrencyTest, TwoHundredPairsOfChangingCommandsOnOneFileLoseNoUpdate) {
    constexpr int kPairs = 200, kPairsAtOnce = 20;
    CImageBuilder start;
    for (int i = 0; i < kPairs; ++i) {
        start.Add("r" + std::to_string(i), 1, "to remove");
        start.Add("v" + std::to_string(i), 1, "to raise");
    }
    const std::string strPath = MakeFile("f.sv", start.String());
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> inputs;
    for (int i = 0; i < kPairs; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 3) {
            case 0:
                commands.push_back({"write", strPath, "a" + n, "u32:" + n});
                commands.push_back({"put", strPath, "b" + n, "-"});
                break;
            case 1:
                commands.push_back({"rm", strPath, "r" + n});
                commands.push_back({"version", strPath, "v" + n, std::to_string(i + 2)});
                break;
            default:
                commands.push_back({"merge", strPath,
                                    MakeFile("m" + n + ".sv",
                                             CImageBuilder().Add("m" + n, 3, "merged").String())});
                commands.push_back(
                    {"copy",
                     MakeFile("c" + n + ".sv", CImageBuilder().Add("c" + n, 1, "copied").String()),
                     strPath});
        }
        inputs.push_back("");
        inputs.push_back("put " + n);
    }
    // Forty commands queue on one lock: under valgrind the last of them waits longer
    // than the default 10 s. Waiting is not what this test is about.
    for (std::vector<std::string>& args : commands) args.insert(args.begin(), {"--wait", "3600"});
    for (size_t nFirst = 0; nFirst < commands.size(); nFirst += 2 * kPairsAtOnce) {
        size_t nEnd = std::min(commands.size(), nFirst + 2 * kPairsAtOnce);
        std::vector<CProgramResult> results =
            RunAtOnce({commands.begin() + nFirst, commands.begin() + nEnd},
                      {inputs.begin() + nFirst, inputs.begin() + nEnd});
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].m_nExitCode, 0)
                << commands[nFirst + i][2] << results[i].Describe();
            EXPECT_EQ(results[i].m_strErr, "") << commands[nFirst + i][2];
        }
    }

    std::map<std::string, CStoreImage::Record> streams = Streams(strPath);
    for (int i = 0; i < kPairs; ++i) {
        SCOPED_TRACE("pair " + std::to_string(i));
        const std::string n = std::to_string(i);
        switch (i % 3) {
            case 0: {
                ASSERT_EQ(streams.count("a" + n), 1u);
                std::string strValue = Bytes(streams["a" + n]);
                EXPECT_EQ(strValue, CImageBuilder::Int32(i));
                ASSERT_EQ(streams.count("b" + n), 1u);
                EXPECT_EQ(Bytes(streams["b" + n]), "put " + n);
                break;
            }
            case 1:
                EXPECT_EQ(streams.count("r" + n), 0u);
                EXPECT_EQ(streams["v" + n].m_nVersion, i + 2);
                break;
            default:
                EXPECT_EQ(Bytes(streams["m" + n]), "merged");
                EXPECT_EQ(streams["m" + n].m_nVersion, 3);
                EXPECT_EQ(Bytes(streams["c" + n]), "copied");
        }
    }
    size_t nSources = 0;
    for (int i = 0; i < kPairs; ++i) nSources += i % 3 == 2 ? 2 : 0;
    EXPECT_EQ(m_dir.List().size(), 1 + nSources) << "no temporary file is left";
}

// Readers beside writers that rewrite the file, reorder its records (streams come and
// go, which reshapes the directory) and change the size of the stream read: every cat
// and every read gives the bytes of one version of the named stream, whole.
TEST_F(ConcurrencyTest, ReadersBesideWritersSeeOneWholeVersionOfTheStreamTheyName) {
    // Version g of stream sK: its name and g, then a filler of g's own, of g's own length.
    auto Content = [](int nStream, int nGeneration) {
        std::string str = "s" + std::to_string(nStream) + ":" + std::to_string(nGeneration) + ":";
        size_t nLength = 40 + static_cast<size_t>(nGeneration * 37 + nStream * 11) % 900;
        str.append(nLength - str.size(), static_cast<char>('a' + (nGeneration + nStream) % 26));
        return str;
    };
    // The bytes are version g of stream sK, whole or (bStart) its start.
    auto IsAVersionOf = [&](const std::string& strBytes, int nStream, bool bStart) {
        std::string strPrefix = "s" + std::to_string(nStream) + ":";
        if (strBytes.compare(0, strPrefix.size(), strPrefix) != 0) return false;
        std::string strVersion = Content(nStream, std::atoi(strBytes.c_str() + strPrefix.size()));
        return bStart ? strVersion.compare(0, strBytes.size(), strBytes) == 0
                      : strBytes == strVersion;
    };
    CImageBuilder start;
    for (int k = 0; k < 4; ++k) start.Add("s" + std::to_string(k), 1, Content(k, 0));
    const std::string strPath = MakeFile("f.sv", start.String());

    constexpr int kRounds = 60;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int g = 1; g <= kRounds; ++g)
            EXPECT_EQ(Run({"put", strPath, "s" + std::to_string(g % 4), "-"}, Content(g % 4, g))
                          .m_nExitCode,
                      0);
    });
    threads.emplace_back([&] {
        for (int g = 1; g <= kRounds; ++g) {
            const std::string strExtra = "e" + std::to_string(g % 7);
            Run({"write", strPath, strExtra, "u8:1"});
            if (g % 2 == 0) Run({"rm", strPath, "e" + std::to_string((g + 3) % 7)});
        }
    });
    for (int nReader = 0; nReader < 2; ++nReader) {
        threads.emplace_back([&, nReader] {
            for (int i = 0; i < kRounds; ++i) {
                int k = (i + nReader) % 4;
                CProgramResult result =
                    nReader == 0 ? Run({"cat", strPath, "s" + std::to_string(k)})
                                 : Run({"read", strPath, "s" + std::to_string(k), "hex:40"});
                EXPECT_EQ(result.m_nExitCode, 0) << result.Describe();
                std::string strBytes = result.m_strOut;
                if (nReader == 1) {
                    std::string strHex = strBytes.substr(0, 80);
                    strBytes.clear();
                    for (size_t j = 0; j + 1 < strHex.size(); j += 2)
                        strBytes += static_cast<char>(std::stoi(strHex.substr(j, 2), nullptr, 16));
                }
                EXPECT_TRUE(IsAVersionOf(strBytes, k, nReader == 1))
                    << "stream s" << k << ": " << strBytes;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ExpectSuccess(Run({"check", strPath}));
}

// Another command's lock, held here as a command would hold it.
class CLockHolder {
public:
    CLockHolder(const std::string& strPath, int nOperation)
        : m_hFile(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(m_hFile, nOperation), 0) << strPath;
    }
    ~CLockHolder() { Release(); }
    void Release() {
        if (m_hFile >= 0) ::close(m_hFile);
        m_hFile = -1;
    }

private:
    int m_hFile;
};

TEST_F(ConcurrencyTest, ACommandThatMeetsALockGivesUpAfterTheWaitAndChangesNothing) {
    const std::string strPath = MakeFile("f.sv", CImageBuilder().Add("s", 1, "bytes").String());
    const std::string strOther = MakeFile("o.sv", CImageBuilder().Add("o", 1, "other").String());
    const std::string strBefore = Contents(strPath);
    const struct {
        int nHeld;  // what another command holds on f.sv
        std::vector<std::string> args;
        bool bWaits;  // the command must wait for it
    } cases[] = {
        {LOCK_EX, {"write", strPath, "s", "u8:1"}, true},
        {LOCK_EX, {"put", strPath, "s", "-"}, true},
        {LOCK_EX, {"new", "--force", strPath}, true},
        {LOCK_EX, {"merge", strOther, strPath}, true},
        {LOCK_EX, {"ls", strPath}, true},
        {LOCK_EX, {"cat", strPath, "s"}, true},
        {LOCK_EX, {"check", strPath}, true},
        {LOCK_EX, {"version", strPath, "s"}, true},
        {LOCK_SH, {"rm", strPath, "s"}, true},
        {LOCK_SH, {"copy", strOther, strPath}, true},
        {LOCK_SH, {"dump", strPath}, false},
        {LOCK_SH, {"read", strPath, "s", "u8"}, false},
        {LOCK_SH, {"copy", strPath, strOther}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.nHeld == LOCK_EX ? " beside a writer" : " beside a reader"));
        CLockHolder holder(strPath, c.nHeld);
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, {"--wait", "0"});
        CProgramResult result = Run(args, "input");
        if (c.bWaits) {
            ExpectFailure(result, 1, Busy(strPath));
            EXPECT_EQ(result.m_strOut, "");
        } else {
            ExpectSuccess(result);
        }
        EXPECT_EQ(Contents(strPath), strBefore);
    }
    // Without --wait 0 the command waits, and goes on once the other is done.
    CLockHolder holder(strPath, LOCK_EX);
    CFileWatch watch(m_dir.GetPath(), IN_CLOSE_NOWRITE);
    int aDone[2];
    ASSERT_EQ(::pipe2(aDone, O_CLOEXEC), 0);
    CProgramResult result;
    std::thread waiter([&] {
        result = Run({"write", strPath, "t", "u8:7"});
        ::close(aDone[1]);
    });
    // A try that met the held lock closes the file again, and the command waits.
    EXPECT_EQ(watch.Await(IN_CLOSE_NOWRITE, "f.sv", aDone[0]), "f.sv")
        << "the command did not wait: " << result.Describe();
    holder.Release();
    waiter.join();
    ::close(aDone[0]);
    ExpectSuccess(result);
    EXPECT_EQ(Run({"cat", strPath, "t"}).m_strOut, "\x07");
}

TEST_F(ConcurrencyTest, TwoCommandsThatMakeOneFileTakeTurns) {
    // A file that does not exist yet is made under its folder's lock.
    const std::string strPath = Path("new.sv");
    {
        CLockHolder folder(m_dir.GetPath(), LOCK_EX);
        ExpectFailure(Run({"new", "--wait", "0", strPath}), 1, Busy(strPath));
        ExpectFailure(
            Run({"--wait", "0", "copy", MakeFile("src.sv", CImageBuilder().String()), strPath}), 1,
            Busy(strPath));
        EXPECT_FALSE(CScratchDir::Exists(strPath));
    }
    const std::string strA = MakeFile("a.sv", CImageBuilder().Add("a", 1, "A").String());
    const std::string strB = MakeFile("b.sv", CImageBuilder().Add("b", 1, "B").String());
    for (int nRound = 0; nRound < 20; ++nRound) {
        ::unlink(strPath.c_str());
        std::vector<CProgramResult> results =
            RunAtOnce({{"copy", strA, strPath}, {"copy", strB, strPath}}, {"", ""});
        ExpectSuccess(results[0]);
        ExpectSuccess(results[1]);
        std::map<std::string, CStoreImage::Record> streams = Streams(strPath);
        EXPECT_EQ(streams.size(), 2u) << "the second copy found the file the first made";
    }
}

}  // namespace
