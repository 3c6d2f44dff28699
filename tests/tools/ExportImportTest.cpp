// sorvel export and import: a file a stream with a manifest, names of every kind, folders
// with and without a manifest, the version rule, every refusal leaving everything as it
// was (a file that differs from its manifest, a report that cannot be written), a store
// imported from its own folder, and export then import giving random stores back as diff
// sees them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"

namespace {

class ExportImportTest : public CliTest {
protected:
    std::string Folder(const std::string& strName) const {
        const std::string strPath = Path(strName);
        EXPECT_EQ(::mkdir(strPath.c_str(), 0755), 0) << strPath;
        return strPath;
    }
    static std::vector<std::string> Listing(const std::string& strDir) {
        CProgramResult result = CProgramRunner("/bin/sh").Run(
            {"-c", "cd '" + strDir + "' && find . -mindepth 1 | LC_ALL=C sort"});
        std::vector<std::string> names;
        size_t nStart = 0;
        for (size_t nEnd; (nEnd = result.m_strOut.find('\n', nStart)) != std::string::npos;
             nStart = nEnd + 1) {
            names.push_back(result.m_strOut.substr(nStart, nEnd - nStart));
        }
        return names;
    }
};

TEST_F(ExportImportTest, ExportWritesAFileAStreamAndTheManifest) {
    const std::string strName300(300, 'L');
    const std::string strPath = MakeFile("data.sv", CImageBuilder()
                                                        .Add("readme", 1, "hello")
                                                        .Add("", -4, "empty name")
                                                        .Add("../up", 2, "dots")
                                                        .Add(std::string("a\0b", 3), 3, "nul")
                                                        .Add("dir/file", 0, "")
                                                        .Add(strName300, 5, "long")
                                                        .String());
    const std::string strDir = Path("out");
    CProgramResult result = Run({"export", strPath, strDir});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut,
              strDir + ": 6 streams of " + strPath + ", 26 bytes, and sorvel-export.json\n");
    const std::string strCut = std::string(200, 'L') + "~";
    std::string strHex300;
    for (int i = 0; i < 300; ++i) strHex300 += "4c";
    std::vector<std::string> files = Listing(strDir);
    ASSERT_EQ(files.size(), 7u);
    EXPECT_EQ(files[0], "./%");
    EXPECT_EQ(files[1], "./%2e.%2fup");
    EXPECT_EQ(files[2], "./" + strCut + files[2].substr(2 + strCut.size()));
    EXPECT_EQ(files[3], "./a%00b");
    EXPECT_EQ(files[4], "./dir%2ffile");
    EXPECT_EQ(files[5], "./readme");
    EXPECT_EQ(files[6], "./sorvel-export.json");
    EXPECT_EQ(Contents(strDir + "/readme"), "hello");
    EXPECT_EQ(Contents(strDir + "/%"), "empty name");
    EXPECT_EQ(Contents(strDir + "/a%00b"), "nul");
    EXPECT_EQ(Contents(strDir + "/dir%2ffile"), "");
    EXPECT_EQ(Contents(strDir + "/sorvel-export.json"),
              "{\"format\": \"sorvel-export\", \"format_version\": 1, \"store\": \"" + strPath +
                  "\", \"streams\": [\n"
                  "  {\"file\": \"readme\", \"name\": \"readme\", \"name_hex\": \"726561646d65\", "
                  "\"version\": 1, \"size\": 5, \"crc32c\": \"9a71bb4c\"},\n"
                  "  {\"file\": \"%\", \"name\": \"\", \"name_hex\": \"\", \"version\": -4, "
                  "\"size\": 10, \"crc32c\": \"6a0f854b\"},\n"
                  "  {\"file\": \"%2e.%2fup\", \"name\": \"../up\", \"name_hex\": \"2e2e2f7570\", "
                  "\"version\": 2, \"size\": 4, \"crc32c\": \"b65d029b\"},\n"
                  "  {\"file\": \"a%00b\", \"name\": \"a\\u0000b\", \"name_hex\": \"610062\", "
                  "\"version\": 3, \"size\": 3, \"crc32c\": \"615161fb\"},\n"
                  "  {\"file\": \"dir%2ffile\", \"name\": \"dir/file\", \"name_hex\": "
                  "\"6469722f66696c65\", \"version\": 0, \"size\": 0, \"crc32c\": \"00000000\"},\n"
                  "  {\"file\": \"" +
                  files[2].substr(2) + "\", \"name\": \"" + strName300 + "\", \"name_hex\": \"" +
                  strHex300 + "\", \"version\": 5, \"size\": 4, \"crc32c\": \"124933da\"}\n]}\n");

    // Into the new file, exactly the store that was exported.
    const std::string strBack = Path("back.sv");
    result = Run({"import", strBack, strDir});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, strBack + ": made with 6 streams from " + strDir + ", 26 bytes\n");
    CProgramResult diff = Run({"diff", strPath, strBack});
    EXPECT_EQ(diff.m_nExitCode, 0) << diff.Describe();
}

TEST_F(ExportImportTest, ExportGoesOnlyIntoANewOrEmptyFolder) {
    const std::string strPath = MakeFile("data.sv", CImageBuilder().Add("s", 1, "x").String());
    const std::string strFull = Folder("full");
    MakeFile("full/other", "mine");
    ExpectFailure(
        Run({"export", strPath, strFull}), 1,
        "sorvel: " + strFull + ": the folder is not empty (export into a new or empty folder)");
    EXPECT_EQ(Listing(strFull), std::vector<std::string>{"./other"});
    ExpectFailure(Run({"export", strPath, strPath}), 1, "sorvel: " + strPath + ": not a folder");
    ExpectFailure(
        Run({"export", strPath, Path("no/such")}), 1,
        "sorvel: cannot make the folder '" + Path("no/such") + "': No such file or directory");
    // A corrupt file makes no folder.
    const std::string strCut = MakeFile("cut.sv", Contents(strPath).substr(0, 12));
    ExpectFailure(
        Run({"export", strCut, Path("made")}), 1,
        "sorvel: " + strCut + ": the data ends inside the size of stream 's' (at byte 10)");
    EXPECT_FALSE(CScratchDir::Exists(Path("made")));
    // The folder is put in place by its name, which "." and ".." are not.
    const std::string strEmpty = Folder("empty");
    for (const std::string& strDir : {strEmpty + "/.", strEmpty + "/sub/..", std::string("/")}) {
        ExpectFailure(Run({"export", strPath, strDir}), 1,
                      "sorvel: " + strDir +
                          ": name the folder by its own name, not by \".\" or \"..\" (export makes "
                          "it anew and renames it into place)");
    }
    ExpectSuccess(Run({"export", strPath, strEmpty}));
}

// A link at DIR would send the files wherever it points (a user's link in a shared
// folder, root's export): refused, and nothing written or made through it. Links on the
// way to DIR are followed.
TEST_F(ExportImportTest, ExportRefusesALinkAtTheFolderButFollowsLinksOnTheWay) {
    const std::string strPath = MakeFile("data.sv", CImageBuilder().Add("s", 1, "x").String());
    const std::string strElsewhere = Folder("elsewhere");
    MakeFile("file", "f");
    for (const char* psz : {"elsewhere", "nowhere", "file"}) {
        SCOPED_TRACE(psz);
        const std::string strLink = Path(std::string("to-") + psz);
        ASSERT_EQ(::symlink(psz, strLink.c_str()), 0);
        const std::vector<std::string> before = m_dir.List();
        for (const std::string& strDir : {strLink, strLink + "/"}) {
            ExpectFailure(Run({"export", strPath, strDir}), 1,
                          "sorvel: " + strDir +
                              ": is a symbolic link; export writes into a new or empty folder, "
                              "not through a link");
        }
        EXPECT_EQ(m_dir.List(), before);
        EXPECT_EQ(Listing(strElsewhere), std::vector<std::string>{});
    }
    ASSERT_EQ(::symlink("elsewhere", Path("via").c_str()), 0);
    ExpectSuccess(Run({"export", strPath, Path("via/made")}));
    EXPECT_EQ(Contents(strElsewhere + "/made/s"), "x");
}

TEST_F(ExportImportTest, AFolderWithoutAManifestGivesEveryRegularFileUnderIt) {
    const std::string strDir = Folder("docs");
    Folder("docs/sub");
    Folder("docs/sub/deeper");
    MakeFile("docs/readme", "top");
    MakeFile("docs/.hidden", "h");
    MakeFile("docs/sub/deeper/notes.txt", "deep");
    ASSERT_EQ(::symlink("/etc/hostname", (strDir + "/link").c_str()), 0);
    const std::string strPath = Path("docs.sv");
    CProgramResult result = Run({"import", strPath, strDir});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, strPath + ": made with 3 streams from " + strDir +
                                   ", 8 bytes; left out: 1 entry that is neither a regular file "
                                   "nor a folder\n");
    EXPECT_EQ(Run({"cat", strPath, "sub/deeper/notes.txt"}).m_strOut, "deep");
    EXPECT_EQ(Run({"cat", strPath, ".hidden"}).m_strOut, "h");

    // Again into the file: a stream it has keeps its version and takes the file's bytes, a
    // new one comes at version 1, and the file's other streams stay.
    ExpectSuccess(Run({"version", strPath, "readme", "6"}));
    ExpectSuccess(Run({"put", strPath, "mine"}, "kept"));
    MakeFile("docs/readme", "changed");
    MakeFile("docs/new", "n");
    ::unlink((strDir + "/link").c_str());
    result = Run({"import", strPath, strDir});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, strPath + ": 4 streams from " + strDir +
                                   ": 4 carried over (1 of them new), 0 kept\n");
    EXPECT_EQ(Run({"version", strPath, "readme"}).m_strOut, "6\n");
    EXPECT_EQ(Run({"cat", strPath, "readme"}).m_strOut, "changed");
    EXPECT_EQ(Run({"version", strPath, "new"}).m_strOut, "1\n");
    EXPECT_EQ(Run({"cat", strPath, "mine"}).m_strOut, "kept");
}

TEST_F(ExportImportTest, AManifestsVersionsGoUnderTheVersionRuleIntoAFileThatExists) {
    const std::string strSource = MakeFile("src.sv", CImageBuilder()
                                                         .Add("older", 2, "src")
                                                         .Add("newer", 5, "src")
                                                         .Add("low", 0, "src")
                                                         .String());
    ExpectSuccess(Run({"export", strSource, Path("out")}));
    const std::string strPath = MakeFile(
        "dest.sv", CImageBuilder().Add("older", 3, "dest").Add("newer", 4, "dest").String());
    CProgramResult result = Run({"import", strPath, Path("out")});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, strPath + ": 3 streams from " + Path("out") +
                                   ": 1 carried over (0 of them new), 2 kept\n"
                                   "  kept 'older': version 3 in " +
                                   strPath + " is higher than 2 in " + Path("out") +
                                   "\n"
                                   "  kept 'low': new at version 1, higher than 0 in " +
                                   Path("out") +
                                   ", so it holds the 64 zero bytes of a new stream\n");
    EXPECT_EQ(Run({"cat", strPath, "older"}).m_strOut, "dest");
    EXPECT_EQ(Run({"cat", strPath, "newer"}).m_strOut, "src");
    EXPECT_EQ(Run({"cat", strPath, "low"}).m_strOut, std::string(64, '\0'));
}

// Each refusal is one line, and the store file is as it was (or not made at all).
TEST_F(ExportImportTest, AManifestThatReachesNoFileOrLeadsOutIsRefusedAndNothingChanges) {
    const std::string strDir = Folder("in");
    MakeFile("in/a", "A");
    MakeFile("outside", "secret");
    Folder("inx");
    MakeFile("inx/secret", "secret");
    ASSERT_EQ(::symlink("../outside", (strDir + "/out-link").c_str()), 0);
    ASSERT_EQ(::symlink("../inx/secret", (strDir + "/prefix-link").c_str()), 0);
    ASSERT_EQ(::symlink("a", (strDir + "/in-link").c_str()), 0);
    const std::string strManifest = strDir + "/sorvel-export.json";
    auto Manifest = [](const std::string& strStreams) {
        return "{\"format\": \"sorvel-export\", \"streams\": [" + strStreams + "]}";
    };
    const std::string strStore = MakeFile("store.sv", CImageBuilder().Add("keep", 1, "k").String());
    const std::string strBefore = Contents(strStore);
    const std::string strHead = "sorvel: " + strManifest + ": stream 1 ('x'): ";
    const std::string strEnd = "; nothing was imported";
    const struct {
        std::string strStreams, strLine;
    } cases[] = {
        {"{\"file\": \"missing\", \"name\": \"x\"}",
         strHead + "no file 'missing' in " + strDir + strEnd},
        {"{\"file\": \"../outside\", \"name\": \"x\"}",
         strHead + "the file '../outside' is not a path inside " + strDir +
             " (no \"..\", \".\", empty part or leading \"/\")" + strEnd},
        {"{\"file\": \"" + Path("outside") + "\", \"name\": \"x\"}",
         strHead + "the file '" + Path("outside") + "' is not a path inside " + strDir +
             " (no \"..\", \".\", empty part or leading \"/\")" + strEnd},
        {"{\"file\": \"out-link\", \"name\": \"x\"}",
         strHead + "the file 'out-link' leads out of " + strDir + " (to " + Path("outside") + ")" +
             strEnd},
        // A sibling whose name begins with the folder's is outside it too.
        {"{\"file\": \"prefix-link\", \"name\": \"x\"}",
         strHead + "the file 'prefix-link' leads out of " + strDir + " (to " + Path("inx/secret") +
             ")" + strEnd},
        {"{\"file\": \"a\", \"name\": \"y\"}, {\"file\": \"in-link\", \"name\": \"y\\u0000z\"}",
         "sorvel: " + strManifest +
             ": stream 2 ('y\\x00z'): names the stream that stream 1 "
             "names, since names compare up to their first 0 byte" +
             strEnd},
        {"{\"file\": 7}", "sorvel: " + strManifest +
                              ": stream 1 (at byte 40): \"file\" is not the name of a file" +
                              strEnd},
    };
    for (const auto& c : cases) {
        MakeFile("in/sorvel-export.json", Manifest(c.strStreams));
        for (const std::string& strInto : {strStore, Path("new.sv")}) {
            SCOPED_TRACE(c.strStreams + " into " + strInto);
            std::vector<std::string> files = m_dir.List();
            CProgramResult result = Run({"import", strInto, strDir});
            ExpectFailure(result, 1, c.strLine);
            EXPECT_EQ(Contents(strStore), strBefore);
            EXPECT_EQ(m_dir.List(), files) << "a file was made or left behind";
        }
    }
    // A link that stays inside is a file of the folder like any other.
    MakeFile("in/sorvel-export.json",
             Manifest("{\"file\": \"in-link\", \"name\": \"x\", \"version\": 4}"));
    ExpectSuccess(Run({"import", strStore, strDir}));
    EXPECT_EQ(Run({"cat", strStore, "x"}).m_strOut, "A");
}

// import changes FILE as the other changing commands do: under its exclusive lock, not
// through a second name of the file, not over duplicates unless --keep-later, and it
// removes what a killed save of FILE left.
TEST_F(ExportImportTest, ImportChangesAFileAsTheOtherChangingCommandsDo) {
    Folder("in");
    MakeFile("in/x", "X");
    const std::string strDir = Path("in");
    const std::string strPath = MakeFile("f.sv", CImageBuilder().Add("a", 1, "a").String());
    const std::string strDebris = MakeFile(".f.sv.sorvel-Kil1ed", "half a save");
    ASSERT_EQ(::link(strPath.c_str(), Path("g.sv").c_str()), 0);
    const std::string strBefore = Contents(strPath);
    ExpectFailure(Run({"import", strPath, strDir}), 1,
                  "sorvel: " + strPath +
                      ": the file has 2 names (hard links), and a change would reach this one "
                      "alone; nothing was changed (--split-links changes it under this name only)");
    EXPECT_EQ(Contents(strPath), strBefore);
    ExpectSuccess(Run({"import", "--split-links", strPath, strDir}));
    EXPECT_EQ(Run({"cat", strPath, "x"}).m_strOut, "X");
    EXPECT_EQ(Contents(Path("g.sv")), strBefore) << "the other name keeps the old content";
    EXPECT_FALSE(CScratchDir::Exists(strDebris));

    const std::string strTwice =
        MakeFile("twice.sv", CImageBuilder().Add("a", 1, "1").Add("a", 2, "2").String());
    CProgramResult refused = Run({"import", strTwice, strDir});
    EXPECT_EQ(refused.m_nExitCode, 1) << refused.Describe();
    EXPECT_NE(refused.m_strErr.find("name one stream"), std::string::npos) << refused.m_strErr;
    ExpectSuccess(Run({"import", "--keep-later", strTwice, strDir}));
    EXPECT_EQ(Run({"cat", strTwice, "a"}).m_strOut, "2");
    EXPECT_EQ(Run({"cat", strTwice, "x"}).m_strOut, "X");
}

TEST_F(ExportImportTest, ImportShowsProgressOnATerminal) {
    const std::string strDir = Folder("big");
    MakeFile("big/blob", std::string(5 << 20, 'b'));
    CProgramRunner runner = Program();
    runner.SetErrorToTerminal(true);
    CProgramResult result = runner.Run({"import", Path("big.sv"), strDir});
    EXPECT_EQ(result.m_nExitCode, 0) << result.Describe();
    // The last redraw of the reading bar. Its label is the folder, cut in the middle
    // when the rate and the time left make the line too long (under valgrind the rate
    // takes a digit more).
    const size_t nBar = result.m_strErr.find(" [################] 100% 5.0 of 5.0 MiB");
    ASSERT_NE(nBar, std::string::npos) << result.m_strErr.substr(0, 300);
    const size_t nLine = result.m_strErr.rfind('\r', nBar);
    ASSERT_NE(nLine, std::string::npos) << result.m_strErr.substr(0, 300);
    const std::string strLabel = result.m_strErr.substr(nLine + 1, nBar - nLine - 1);
    EXPECT_TRUE(strLabel == "reading " + strDir ||
                (strLabel.rfind("reading ...", 0) == 0 && strLabel.size() - 11 <= strDir.size() &&
                 strDir.compare(strDir.size() - (strLabel.size() - 11), std::string::npos, strLabel,
                                11) == 0))
        << strLabel;
    EXPECT_EQ(Run({"import", Path("big2.sv"), strDir}).m_strErr, "") << "not on a pipe";
}

// A file cut short, grown or changed since the export, or a manifest that says another
// size or gives a key twice, is refused naming the file, and the store is as it was. What
// an older export's manifest leaves out (the checksum) is not checked.
TEST_F(ExportImportTest, AFileThatDiffersFromItsManifestIsRefusedAndNothingChanges) {
    const std::string strSource = MakeFile(
        "src.sv", CImageBuilder().Add("readme", 2, "hello").Add(".config", 3, "dot").String());
    const std::string strStore = MakeFile("store.sv", CImageBuilder().Add("keep", 1, "k").String());
    const std::string strBefore = Contents(strStore);
    const std::string strEnd = "; nothing was imported";
    const struct {
        std::string strName;
        std::string strReadme;       // the file readme's bytes
        std::string strFrom, strTo;  // the first strFrom of the manifest becomes strTo
        std::string strFault;        // after "sorvel: DIR/"
    } cases[] = {
        {"changed", "hellO", "", "",
         "readme: the manifest says CRC-32C 9a71bb4c, the file's bytes give bacc3592" + strEnd},
        {"cut", "hell", "", "", "readme: the manifest says 5 bytes, the file holds 4" + strEnd},
        {"grown", "hello!", "", "", "readme: the manifest says 5 bytes, the file holds 6" + strEnd},
        {"said", "hello", "\"size\": 5,", "\"size\": 99,",
         "readme: the manifest says 99 bytes, the file holds 5" + strEnd},
        {"negative", "hello", "\"size\": 5,", "\"size\": -1,",
         "sorvel-export.json: stream 1 (at byte @): \"size\" is not a whole number from 0 to "
         "2147483647" +
             strEnd},
        {"twice", "hello", "{\"file\": \"readme\",", "{\"file\": \"readme\", \"file\": \"../x\",",
         "sorvel-export.json: at byte @: the member \"file\" is given twice in one object" +
             strEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strName);
        const std::string strDir = Path(c.strName);
        ExpectSuccess(Run({"export", strSource, strDir}));
        MakeFile(c.strName + "/readme", c.strReadme);
        std::string strManifest = Contents(strDir + "/sorvel-export.json");
        std::string strFault = c.strFault;
        if (!c.strFrom.empty()) {
            const size_t nAt = strManifest.find(c.strFrom);
            ASSERT_NE(nAt, std::string::npos);
            strManifest.replace(nAt, c.strFrom.size(), c.strTo);
            MakeFile(c.strName + "/sorvel-export.json", strManifest);
            // The fault's offset: the stream's object, or the key given again.
            const size_t nFault =
                c.strName == "twice" ? nAt + c.strFrom.size() + 1 : strManifest.rfind('{', nAt);
            if (strFault.find('@') != std::string::npos)
                strFault.replace(strFault.find('@'), 1, std::to_string(nFault));
        }
        for (const std::string& strInto : {strStore, Path("new.sv")}) {
            SCOPED_TRACE(strInto);
            ExpectFailure(Run({"import", strInto, strDir}), 1,
                          "sorvel: " + strDir + "/" + strFault);
            EXPECT_EQ(Contents(strStore), strBefore);
            EXPECT_FALSE(CScratchDir::Exists(Path("new.sv")));
        }
    }
    // Without the checksums, as an older export wrote: the sizes alone are checked.
    const std::string strOld = Path("old");
    ExpectSuccess(Run({"export", strSource, strOld}));
    std::string strManifest = Contents(strOld + "/sorvel-export.json");
    for (size_t nAt; (nAt = strManifest.find(", \"crc32c\"")) != std::string::npos;)
        strManifest.erase(nAt, strManifest.find('}', nAt) - nAt);
    ASSERT_EQ(strManifest.find("crc32c"), std::string::npos);
    MakeFile("old/sorvel-export.json", strManifest);
    ExpectSuccess(Run({"import", Path("back.sv"), strOld}));
    EXPECT_EQ(Run({"diff", "--quiet", strSource, Path("back.sv")}).m_nExitCode, 0);
    MakeFile("old/readme", "hell");
    ExpectFailure(
        Run({"import", Path("again.sv"), strOld}), 1,
        "sorvel: " + strOld + "/readme: the manifest says 5 bytes, the file holds 4" + strEnd);
}

// FILE inside DIR is left out, as tar leaves out its archive: a store imported again and
// again from its own folder does not grow by itself. So is a temporary file of its save
// that a live save holds; a manifest that lists FILE is refused.
TEST_F(ExportImportTest, AStoreImportedFromItsOwnFolderLeavesItselfOut) {
    const std::string strDir = Folder("d");
    MakeFile("d/a", "A");
    const std::string strStore = Path("d/d.sv");
    ExpectSuccess(Run({"import", strStore, strDir}));
    const std::string strLive = MakeFile("d/.d.sv.sorvel-Live00", "a live save's");
    const int hLive = ::open(strLive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(hLive, LOCK_EX), 0);
    CProgramResult result = Run({"import", strStore, strDir});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, strStore + ": 1 stream from " + strDir +
                                   ": 1 carried over (0 of them new), 0 kept; left out: the store "
                                   "file itself, 1 temporary file of its saves\n");
    ::close(hLive);
    ::unlink(strLive.c_str());
    EXPECT_EQ(Run({"ls", strStore}).m_strOut, "'a'  1  1\ntotal: 1 stream, 1 byte\n");
    // Another name of the same file is the file itself too.
    ASSERT_EQ(::link(strStore.c_str(), Path("d/again.sv").c_str()), 0);
    result = Run({"import", "--split-links", strStore, strDir});
    ExpectSuccess(result);
    EXPECT_NE(result.m_strOut.find("left out: 2 names of the store file itself"), std::string::npos)
        << result.m_strOut;
    ::unlink(Path("d/again.sv").c_str());

    const std::string strBefore = Contents(strStore);
    MakeFile(
        "d/sorvel-export.json",
        "{\"format\": \"sorvel-export\", \"streams\": [{\"file\": \"d.sv\", \"name\": \"x\"}]}");
    ExpectFailure(
        Run({"import", strStore, strDir}), 1,
        "sorvel: " + strDir +
            "/sorvel-export.json: stream 1 ('x'): the file 'd.sv' is the store file being "
            "imported into; nothing was imported");
    EXPECT_EQ(Contents(strStore), strBefore);
}

// The report is written before the new file is put in place: when it cannot be (standard
// output is a full disk), FILE is as it was, or not made.
TEST_F(ExportImportTest, AReportThatCannotBeWrittenLeavesTheFileAsItWas) {
    const std::string strDir = Folder("in");
    MakeFile("in/x", "X");
    const std::string strStore = MakeFile("store.sv", CImageBuilder().Add("keep", 1, "k").String());
    const std::string strBefore = Contents(strStore);
    for (const std::string& strInto : {strStore, Path("new.sv")}) {
        SCOPED_TRACE(strInto);
        CProgramResult result = CProgramRunner("/bin/sh")
                                    .RemoveVariable("SORVEL_MODULE")
                                    .Run({"-c", "exec \"$0\" import \"$1\" \"$2\" >/dev/full",
                                          m_strProgram, strInto, strDir});
        ExpectFailure(result, 1,
                      "sorvel: cannot write to the output: No space left on device; nothing was "
                      "imported");
        EXPECT_EQ(Contents(strStore), strBefore);
        EXPECT_FALSE(CScratchDir::Exists(Path("new.sv")));
        EXPECT_EQ(m_dir.List(), (std::vector<std::string>{"in", "store.sv"}));
    }
}

// A save that fails after the report went out says the report did not take effect.
TEST_F(ExportImportTest, AFailedSaveSaysTheReportDidNotTakeEffect) {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's own write interceptor takes the place of the preloaded one";
#endif
#endif
    const std::string strDir = Folder("in");
    MakeFile("in/x", "X");
    const std::string strStore = MakeFile("store.sv", CImageBuilder().Add("keep", 1, "k").String());
    const std::string strBefore = Contents(strStore);
    CProgramRunner runner = Program();
    runner.SetVariable("LD_PRELOAD", SORVEL_TEST_DISK_FULL_PATH);
    runner.SetVariable("SORVEL_TEST_DISK_FULL_AFTER", "10");
    CProgramResult result = runner.Run({"import", strStore, strDir});
    EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
    EXPECT_EQ(result.m_strOut, strStore + ": 1 stream from " + strDir +
                                   ": 1 carried over (1 of them new), 0 kept\n");
    EXPECT_EQ(result.m_strErr.rfind("sorvel: " + strStore + ": not saved: ", 0), 0u)
        << result.m_strErr;
    const std::string strEnd = "; the file is unchanged; the lines above did not take effect\n";
    ASSERT_GT(result.m_strErr.size(), strEnd.size());
    EXPECT_EQ(result.m_strErr.substr(result.m_strErr.size() - strEnd.size()), strEnd);
    EXPECT_EQ(Contents(strStore), strBefore);
    EXPECT_EQ(m_dir.List(), (std::vector<std::string>{"in", "store.sv"}));
}

// Random stores with names of every length form and 0 bytes, versions of every sign and
// empty streams: export, import into a new file, and diff finds them the same.
TEST_F(ExportImportTest, ExportThenImportGivesRandomStoresBack) {
    for (uint32_t nSeed = 1; nSeed <= 5; ++nSeed) {
        SCOPED_TRACE("seed " + std::to_string(nSeed));
        std::mt19937 random(nSeed);
        auto Below = [&random](size_t n) { return static_cast<size_t>(random() % n); };
        CImageBuilder image;
        std::vector<std::string> names;
        for (size_t n = Below(30); n-- > 0;) {
            std::string strName(Below(5) == 0 ? 250 + Below(300) : Below(12), '\0');
            for (char& ch : strName) ch = "ab./%\0\xff\n~"[Below(10)];
            // Later names that compare as an earlier one would be dropped by loading.
            bool bNew = true;
            for (const std::string& strOld : names)
                bNew = bNew && strOld.c_str() != std::string(strName.c_str());
            if (!bNew) continue;
            names.push_back(strName);
            std::string strBytes(Below(4) == 0 ? 0 : Below(3000), '\0');
            for (char& ch : strBytes) ch = static_cast<char>(random());
            image.Add(strName, static_cast<int32_t>(random()), strBytes);
        }
        const std::string strStore = MakeFile("s" + std::to_string(nSeed) + ".sv", image.String());
        const std::string strDir = Path("x" + std::to_string(nSeed));
        ExpectSuccess(Run({"export", strStore, strDir}));
        const std::string strBack = Path("back" + std::to_string(nSeed) + ".sv");
        ExpectSuccess(Run({"import", strBack, strDir}));
        CProgramResult diff = Run({"diff", strStore, strBack});
        EXPECT_EQ(diff.m_nExitCode, 0) << diff.Describe();
        // Into a copy of the store, every stream comes back at its own version.
        const std::string strCopy = MakeFile("c" + std::to_string(nSeed) + ".sv", image.String());
        ExpectSuccess(Run({"import", strCopy, strDir}));
        EXPECT_EQ(Run({"diff", "--quiet", strStore, strCopy}).m_nExitCode, 0);
    }
}

}  // namespace
