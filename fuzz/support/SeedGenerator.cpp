// sorvel_fuzz_seeds: writes the fuzzers' seed corpora, or checks that the committed ones
// are what it would write.
//
//     sorvel_fuzz_seeds CORPUS          rewrites CORPUS/NAME/ for every fuzzer NAME
//     sorvel_fuzz_seeds --check CORPUS  fails, naming each file, when they differ
//
// The store images are saved by real stores built through the interface (streams with
// long names at every string form's boundary, buffers grown in each way, raised
// versions, deep directories), plus a few written by hand that no save makes (duplicate
// names, names with 0 bytes, versions below 1) and a few damaged ones. The programs of
// the calls fuzzer each exercise one family of calls. Every seed is the same on every
// run; the folders belong to the generator, which removes files it did not write.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "sorvel/Archive.h"
#include "sorvel/MemFile.h"
#include "store/Sorvel.h"
#include "tests/support/model/StoreImage.h"
#include "tests/support/model/StoreProgram.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Seeds by file name, by fuzzer.
using Corpus = std::map<std::string, std::map<std::string, Bytes>>;

// Returns a copy of what the store serializes. The archive is closed before the file's bytes are
// taken, because it buffers what it writes and the tail could still be in it; the copy is made
// while the file that owns the bytes is alive.
Bytes Saved(CSorvel& store) {
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    static_cast<OVSorvel&>(store).Serialize(ar);
    ar.Close();
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// The image of a store that build fills through the interface.
Bytes ImageOf(const std::function<void(OVSorvel&)>& build) {
    CSorvel store;
    build(store);
    return Saved(store);
}

// Makes a repeatable pattern: byte i is i * 31 + nSeed modulo 256, so Run(4, 3) is 3, 34, 65, 96.
// As 31 is odd, a value comes back only after 256 bytes, and runs of different seeds differ from
// their first byte on. Changing the formula changes the committed seeds.
Bytes Run(size_t nCount, uint8_t nSeed) {
    Bytes bytes(nCount);
    for (size_t i = 0; i < nCount; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + nSeed);
    return bytes;
}

// Writes the pattern to the store's current stream, so a CreateStream has to come before it.
void WriteRun(OVSorvel& s, size_t nCount, uint8_t nSeed) {
    Bytes bytes = Run(nCount, nSeed);
    s.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Fills the load fuzzer's corpus, first with images saved by real stores, then with images put
// together record by record. AddStoreFileSeeds later takes several of these by file name, so a
// name changed here must change there too.
void AddLoadSeeds(std::map<std::string, Bytes>& seeds) {
    seeds["empty-store.img"] = ImageOf([](OVSorvel&) {});
    seeds["one-fresh-stream.img"] = ImageOf([](OVSorvel& s) { s.CreateStream("ab"); });
    seeds["typed-values.img"] = ImageOf([](OVSorvel& s) {
        s.CreateStream("values");
        s.WriteByte(0x7F)->WriteWord(0xBEEF)->WriteDWordA(0x01020304)->WriteDWordB(-2);
        s.WriteDWordC(0xFFFFFFFF)->WriteQWord(0x1122334455667788ull);
        s.WriteText("text")->WriteString("string");
        s.WriteCounted("counted");
        // The length is passed because the data starts with a 0 byte, where a text would end.
        s.WriteBytes("\0\1\2", 3);
    });
    seeds["grown-buffers.img"] = ImageOf([](OVSorvel& s) {
        s.CreateStream("exact-fit");  // 64 bytes into 64 grow to 128
        WriteRun(s, 64, 1);
        s.CreateStream("past-double");  // 200 bytes into 64 grow to 264
        WriteRun(s, 200, 2);
        s.CreateStream("doubled-often");  // 3000 bytes in small pieces: 4096
        // Pieces of 30 bytes never need more than a doubling, so the buffer goes from 64 through
        // 128, 256 and so on; 2048 is passed at piece 69 (2070 bytes), which gives the 4096.
        for (int i = 0; i < 100; ++i) WriteRun(s, 30, static_cast<uint8_t>(i));
        s.CreateStream("beyond-the-archive-buffer");  // more than one archive buffer
        WriteRun(s, 70000, 4);
        s.CreateStream("rewound");  // grown, then rewound and overwritten in part
        WriteRun(s, 100, 5);
        // Creating a name that is already there goes back to its start, so the four bytes below
        // land on the head of the 100-byte run.
        s.CreateStream("rewound");
        s.WriteDWordA(0xCAFEF00D);
    });
    seeds["many-streams.img"] = ImageOf([](OVSorvel& s) {
        // In order and then removed from inside, for a deep tree that has been rebalanced
        // both ways.
        for (int i = 0; i < 40; ++i) {
            char achName[16];
            // Two digits keep name order and number order the same: without the padding "s10"
            // would sort before "s2" and the names would not arrive in order.
            std::snprintf(achName, sizeof achName, "s%02d", i);
            s.CreateStream(achName);
            s.WriteDWordA(static_cast<uint32_t>(i));
        }
        // Takes out the lowest name and four that lie eight apart, which leaves 35 of the 40
        // streams in the image.
        for (const char* pszName : {"s15", "s07", "s31", "s00", "s23"}) s.RemoveStream(pszName);
    });
    seeds["name-forms.img"] = ImageOf([](OVSorvel& s) {
        for (size_t nLength : {0, 1, 15, 16, 254, 255, 65533}) {
            // The letter follows from the length, here a, b, p, q, u, v and n, so that no name is
            // the beginning of another, apart from the empty one. 254 and 255 lie on either side
            // of the one-byte length form, and 65533 is the last length before the 7-byte form of
            // the next seed.
            std::string strName(nLength, static_cast<char>('a' + nLength % 26));
            s.CreateStream(strName.c_str());
            // The stream's content is the length of its own name, which ties a record to its name
            // when an image is examined.
            s.WriteDWordA(static_cast<uint32_t>(nLength));
        }
    });
    seeds["longest-name-form.img"] = ImageOf([](OVSorvel& s) {
        // The temporary string lives until the whole call has returned, so the pointer stays valid
        // for as long as CreateStream uses it.
        s.CreateStream(std::string(65534, 'L').c_str());
        s.WriteText("the name takes the 7-byte length form");
    });
    seeds["raised-versions.img"] = ImageOf([](OVSorvel& s) {
        s.CreateStream("two");
        // A version is set on the current stream, so each call must directly follow its
        // CreateStream; "one" keeps the version it was created with.
        s.SetStreamVersion(2);
        s.CreateStream("max");
        s.SetStreamVersion(INT32_MAX);
        s.CreateStream("one");
    });
    // Names that the fuzzer's store already holds, so that records replace streams.
    seeds["replacing-streams.img"] = ImageOf([](OVSorvel& s) {
        s.CreateStream("a");
        s.SetStreamVersion(9);
        WriteRun(s, 10, 6);
        s.CreateStream("ab");
        s.CreateStream("");
        s.CreateStream(std::string(300, 'n').c_str());
        s.CreateStream("new");
    });

    using Record = CStoreImage::Record;
    // A store holds one stream to a name, so it cannot save this image. The two records named X
    // differ in version, size and bytes, which shows which of them a load has kept.
    seeds["duplicate-names.img"] =
        CStoreImage::Write({{"X", 1, Run(8, 1)}, {"Y", 1, {}}, {"X", 3, Run(70, 2)}});
    // The explicit lengths are needed: without them each literal would end at its 0 byte, and the
    // first two names would both be "a" instead of differing only after the 0.
    seeds["names-with-zero-bytes.img"] =
        CStoreImage::Write({{std::string("a\0x", 3), 1, Run(4, 3)},
                            {std::string("a\0y", 3), 2, Run(5, 4)},
                            {std::string(1, '\0'), 1, {}},
                            {std::string("long\0name-beyond-16", 19), 1, Run(3, 5)}});
    // Covers 0, -1 and the lowest version there is. The last record has a name that the fuzzer's
    // store already holds, so a version below 1 also meets an existing stream.
    seeds["low-versions.img"] = CStoreImage::Write({{"zero", 0, Run(64, 6)},
                                                    {"minus-one", -1, Run(10, 7)},
                                                    {"min", INT32_MIN, {}},
                                                    {"a", 0, Run(1, 8)}});
    // The second argument is written as the record count in place of the real number of records.
    seeds["negative-count.img"] = CStoreImage::Write({}, -1);
    Bytes whole =
        CStoreImage::Write({Record{"first", 1, Run(64, 9)}, Record{"second", 2, Run(300, 10)}});
    // The image has 397 bytes: 4 of count, 78 for the first record and 315 for the second. Cutting
    // 100 leaves 200 of the 300 bytes that the second record's size promises.
    seeds["cut-inside-bytes.img"] =
        Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size()) - 100);
    // The sum follows the layout: the count, then the first record's name length, its five
    // letters, version, size and 64 bytes. The last 3 reach into the second record, to its length
    // byte and two of its six letters.
    seeds["cut-inside-name.img"] = Bytes(whole.begin(), whole.begin() + 4 + 1 + 5 + 4 + 4 + 64 + 3);
    Bytes negative = CStoreImage::Write({Record{"first", 1, Run(10, 11)}});
    // Raises the count from 1 to 2 in its low byte, which comes first, to make room for the record
    // appended by hand below: a name, version 1 and size -5, with no bytes after it.
    negative[0] = 2;
    CStoreImage::AppendString(negative, "bad");
    CStoreImage::AppendInt32(negative, 1);
    CStoreImage::AppendInt32(negative, -5);
    seeds["negative-size.img"] = negative;
    // The count promises two records but only one is written; the bytes inserted next stand where
    // the second record's name should begin.
    Bytes marker = CStoreImage::Write({Record{"first", 1, Run(10, 12)}}, 2);
    marker.insert(marker.end(), {0xFF, 0xFE, 0xFF, 'x'});
    seeds["undefined-name-marker.img"] = marker;
    // Works on a copy, so the plain image stays as it is. That image must have been added before
    // this line, since operator[] would otherwise quietly supply an empty one.
    Bytes host = seeds["typed-values.img"];
    host.insert(host.end(), {'h', 'o', 's', 't', 0, 1, 2});
    seeds["host-data-after-the-image.img"] = host;
}

// Records programs of calls as bytes; no store is run here. Each block starts a fresh program, and
// the calls can be chained. The first argument is the number of the store, 0 or 1, and the second
// of Create, Select and Remove is the index of a name.
void AddCallSeeds(std::map<std::string, Bytes>& seeds) {
    using P = CStoreProgram;
    {
        P p;
        p.Create(0, 1);
        p.WriteFixed(0, P::kindByte, 0x81)
            .WriteFixed(0, P::kindWord, 0x8001)
            .WriteFixed(0, P::kindDWordA, 0xDEADBEEF);
        p.WriteFixed(0, P::kindDWordB, 0x80000000u)
            .WriteFixed(0, P::kindDWordC, 7)
            .WriteFixed(0, P::kindQWord, 1ull << 63);
        p.WriteText(0, P::kindText, "text")
            .WriteText(0, P::kindString, "a string of more than 15")
            .WriteText(0, P::kindCounted, "cnt");
        p.WriteRun(0, 9, 3);
        // Goes back to the start of the stream, since after the writes there would be nothing left
        // to read; then one read of each kind follows.
        p.Select(0, 1);
        for (uint8_t k = 0; k < P::kKindCount; ++k) p.Read(0, static_cast<P::EKind>(k), 9);
        seeds["typed-writes-and-reads.prog"] = p.GetBytes();
    }
    {
        P p;
        p.Create(0, 2).WriteRun(0, 60, 0).WriteFixed(0, P::kindDWordA,
                                                     1);      // exact fit grows to 128
        // The stream holds 64 bytes in a buffer of 128, so 200 more make 264, which is beyond the
        // doubled 256.
        p.WriteRun(0, 200, 1).WriteRun(0, 0, 0);              // past double, then an empty run
        p.Create(0, 3).WriteRun(0, 64, 2).WriteRun(0, 0, 0);  // a full buffer grows on nothing
        p.Create(0, 9).WriteRun(0, 19999, 5).WriteRun(0, 19999, 6);
        // Stream 2 holds 60 + 4 + 200 = 264 bytes, fewer than the 400 asked for, and the second
        // read starts where the first one ended.
        p.Select(0, 2).Read(0, P::kindBytes, 400).Read(0, P::kindDWordA);  // reads stop at the end
        seeds["growth.prog"] = p.GetBytes();
    }
    {
        P p;
        p.GetVersion(0).SetVersion(0, 5);  // no current stream
        // Tries a higher version, then the same one again, then a lower one.
        p.Create(0, 1).SetVersion(0, 5).SetVersion(0, 5).SetVersion(0, 4).GetVersion(0);
        p.SetVersion(0, 0x7F).SetVersion(0, 0x80).GetVersion(0);
        // Name 7 is never created in this program, so the version, write and read after it follow
        // a selection that finds no stream.
        p.Select(0, 7).GetVersion(0).WriteFixed(0, P::kindByte, 1).Read(0, P::kindByte);
        p.Identity(0).Identity(1);
        seeds["versions-and-no-current-stream.prog"] = p.GetBytes();
    }
    {
        P p;
        for (uint8_t n = 0; n < P::kNameCount; ++n) p.Create(0, n).WriteFixed(0, P::kindByte, n);
        for (uint8_t n : {3, 0, 8, 5, 11, 1}) p.Remove(0, n);
        // Name 3 is already gone, so this removes a missing stream before creating it anew; later
        // the stream just selected is removed and then read from.
        p.Remove(0, 3).Create(0, 3).Select(0, 6).Remove(0, 6).Read(0, P::kindByte);
        // The counter is unsigned, so the test comes before the decrement: the body sees
        // kNameCount - 1 down to 0, and the loop ends without an n >= 0 test that would always
        // hold. Store 1 thus gets its names in the reverse order of store 0.
        for (uint8_t n = P::kNameCount; n-- > 0;) p.Create(1, n);
        for (uint8_t n = 0; n < P::kNameCount; n += 2) p.Remove(1, n);
        p.RemoveAll(1).RemoveAll(1);
        seeds["directory-shapes.prog"] = p.GetBytes();
    }
    {
        P p;
        p.Create(0, 1).SetVersion(0, 3).WriteRun(0, 10, 1);
        p.Create(0, 2).WriteRun(0, 100, 2);
        p.Create(0, 3).SetVersion(0, 2).WriteText(0, P::kindText, "three");
        // Together with the streams above, this gives a transfer each case: name 1 is newer in
        // store 0 (3 against 2), name 3 is newer in store 1 (5 against 2), name 2 is only in store
        // 0 and name 7 only in store 1.
        p.Create(1, 1).SetVersion(1, 2).Create(1, 3).SetVersion(1, 5).Create(1, 7);
        p.CopyTo(0, 1).Read(0, P::kindDWordA).CopyTo(1, 1).CopyTo(0, 0);
        p.MergeFrom(1, 0).MergeFrom(0, 0).Assign(1, 0).Assign(1, 1).Assign(0, 1);
        // Store 1 is emptied first, so that the merge and the assignment also meet an empty store.
        p.RemoveAll(1).MergeFrom(0, 1).Assign(0, 1);
        seeds["transfers.prog"] = p.GetBytes();
    }
    {
        P p;
        p.Create(0, 1).WriteRun(0, 300, 1).Create(0, 10).WriteText(0, P::kindCounted, "c");
        p.Create(0, 11).SetVersion(0, 4).Select(0, 1).Read(0, P::kindWord);
        for (uint8_t nBuffer = 0; nBuffer < 4; ++nBuffer) p.SaveLoad(0, 1, nBuffer);
        p.Create(1, 1).WriteFixed(1, P::kindQWord, 42).SaveLoad(1, 1, 2).SaveLoad(1, 0, 1);
        seeds["save-and-load.prog"] = p.GetBytes();
    }
    {
        P p;
        // Records are put in directly because these versions below 1, and a name with a 0 byte, do
        // not come from the interface.
        p.PutRecord(0, "low", -3, 16, 1).PutRecord(0, std::string("a\0x", 3), 0, 0, 2);
        p.PutRecord(0, "a", 7, 599, 3).PutRecord(0, "sixteen-chars-xy", 2, 70, 4);
        p.Create(0, 1).Read(0, P::kindText).Select(0, 1).Read(0, P::kindCounted);
        p.CopyTo(0, 1).MergeFrom(1, 0).Assign(1, 0).Create(0, 1).Remove(0, 1);
        seeds["loaded-records.prog"] = p.GetBytes();
    }
    {
        P p;
        p.Create(0, 4).WriteRun(0, 63, 9);  // no 0 byte may follow
        p.Select(0, 4).Read(0, P::kindText).Read(0, P::kindString).Read(0, P::kindCounted);
        // Overwrites the first four bytes with 1000 and rereads them as a counted text's length,
        // far more than the 59 bytes that follow.
        p.Select(0, 4).WriteFixed(0, P::kindDWordA, 1000).Select(0, 4).Read(0, P::kindCounted);
        p.Select(0, 4).Read(0, P::kindBytes, 70).Read(0, P::kindQWord).Read(0, P::kindText);
        seeds["reads-at-the-end.prog"] = p.GetBytes();
    }
}

Bytes Text(const std::string& str) {
    return Bytes(str.begin(), str.end());
}

// Each seed is tried both as a value to write and as a type to read. Read as "text", the 18 stream
// bytes give five texts, two of them empty, and then a lone 0x80 with no 0 byte to end it; read as
// "i32" they give four values and leave two bytes over.
void AddTypedValueSeeds(std::map<std::string, Bytes>& seeds) {
    // A value to write on the first line; the stream's bytes to decode after it.
    const Bytes stream = {0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00,
                          0x00, 'h',  'i',  't',  'e',  'x',  't',  0x00, 0x80};
    struct Seed {
        const char* pszFile;
        std::string strLine;
    };
    // Limits come in pairs, such as u8:256 just past u8:255. A bare type name has no colon and so
    // is no value, but it is a type to read; "hex:5" likewise has an odd digit count as a value,
    // yet as a type asks for five bytes at a time.
    const Seed lines[] = {
        {"u8.val", "u8:255"},
        {"u16-hex.val", "u16:0xFFff"},
        {"u32.val", "u32:4294967295"},
        {"u64.val", "u64:18446744073709551615"},
        {"i32-min.val", "i32:-2147483648"},
        {"i32-max.val", "i32:2147483647"},
        {"text.val", "text:hello: world"},
        {"counted.val", "counted:counted"},
        {"hex.val", "hex:00ff7F"},
        {"u8-too-large.val", "u8:256"},
        {"u16-too-large.val", "u16:0x10000"},
        {"u32-too-large.val", "u32:4294967296"},
        {"i32-too-small.val", "i32:-2147483649"},
        {"i32-too-large.val", "i32:0x80000000"},
        {"u64-too-large.val", "u64:18446744073709551616"},
        {"odd-hex.val", "hex:abc"},
        {"no-colon.val", "text"},
        {"read-counted.val", "counted"},
        {"read-hex.val", "hex:5"},
        {"read-i32.val", "i32"},
        {"read-u16.val", "u16"},
        {"read-text.val", "text"},
    };
    for (const Seed& seed : lines) {
        Bytes bytes = Text(seed.strLine + "\n");
        bytes.insert(bytes.end(), stream.begin(), stream.end());
        seeds[seed.pszFile] = bytes;
    }
}

// The images must be the load fuzzer's finished seeds: at() throws when a name is not among them.
void AddStoreFileSeeds(std::map<std::string, Bytes>& seeds,
                       const std::map<std::string, Bytes>& images) {
    // The whole images that a save writes, and one of each fault that the scan names.
    for (const char* pszName :
         {"empty-store.img", "typed-values.img", "grown-buffers.img", "many-streams.img",
          "name-forms.img", "duplicate-names.img", "names-with-zero-bytes.img",
          "negative-count.img", "cut-inside-bytes.img", "cut-inside-name.img", "negative-size.img",
          "undefined-name-marker.img", "host-data-after-the-image.img"})
        seeds[pszName] = images.at(pszName);
    // Unlike empty-store.img, which still holds a count of 0, this has no bytes at all; the next
    // has two of the count's four.
    seeds["empty-file.img"] = Bytes();
    seeds["cut-inside-count.img"] = Bytes{1, 0};
}

void AddManifestSeeds(std::map<std::string, Bytes>& seeds) {
    // Ends inside an open object after a comma, so whatever is appended must add a member and the
    // closing brace.
    const std::string strHead = "{\"format\": \"sorvel-export\", \"format_version\": 1, ";
    seeds["exported.json"] =
        Text(strHead +
             "\"store\": \"data.sv\", \"streams\": [\n"
             "  {\"file\": \"readme\", \"name\": \"readme\", \"name_hex\": "
             "\"726561646d65\", \"version\": 1, \"size\": 5, \"crc32c\": \"9a71bb4c\"},\n"
             "  {\"file\": \"%\", \"name\": \"\", \"name_hex\": \"\", \"version\": "
             "-2147483648, \"size\": 0, \"crc32c\": \"00000000\"},\n"
             "  {\"file\": \"a%00b\", \"name\": \"a\\u0000b\", \"name_hex\": \"610062\", "
             "\"version\": 2147483647, \"size\": 3}\n]}\n");
    // Puts "format" after the streams, leaves out optional-looking members, adds an unknown one
    // and writes a character as a surrogate pair.
    seeds["by-hand.json"] = Text(
        "{\"streams\": [{\"file\": \"x\", \"name\": \"caf\\u00e9 \\ud83d\\ude00\"}, "
        "{\"file\": \"a%2fb\", \"version\": -7}], \"format\": \"sorvel-export\", "
        "\"extra\": [null, true, false, 1.5e-3, {}]}");
    seeds["empty.json"] = Text(strHead + "\"streams\": []}");
    // The version is one more than the highest 32-bit signed value.
    seeds["bad-version.json"] =
        Text(strHead + "\"streams\": [{\"file\": \"x\", \"version\": 2147483648}]}");
    // A low surrogate with no high one before it, then \q, which JSON does not define.
    seeds["bad-escape.json"] = Text("{\"a\": \"\\udc00\\q\"}");
    seeds["deep.json"] = Text(std::string(70, '[') + std::string(70, ']'));
}

Corpus MakeCorpus() {
    Corpus corpus;
    AddLoadSeeds(corpus["sorvel_load_fuzzer"]);
    AddCallSeeds(corpus["sorvel_calls_fuzzer"]);
    AddTypedValueSeeds(corpus["sorvel_typed_value_fuzzer"]);
    // The load seeds must be made before this call, which reads them. Adding the new fuzzer's
    // entry does not disturb the reference to theirs, because a std::map keeps its elements in
    // place.
    AddStoreFileSeeds(corpus["sorvel_store_file_fuzzer"], corpus["sorvel_load_fuzzer"]);
    AddManifestSeeds(corpus["sorvel_manifest_fuzzer"]);
    return corpus;
}

// False means that the file could not be opened; an empty file is read as no bytes and gives true,
// which empty-file.img relies on.
bool ReadFile(const std::filesystem::path& path, Bytes& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Compares in both directions: each seed must be on disk with the same bytes, and each entry in a
// fuzzer's folder must be a seed. It goes on after a difference so that one run names them all,
// and changes nothing on disk.
int Check(const Corpus& corpus, const std::filesystem::path& root) {
    int nDiffering = 0;
    for (const auto& fuzzer : corpus) {
        std::filesystem::path dir = root / fuzzer.first;
        for (const auto& seed : fuzzer.second) {
            Bytes bytes;
            if (!ReadFile(dir / seed.first, bytes)) {
                std::fprintf(stderr, "%s: missing\n", (dir / seed.first).string().c_str());
                ++nDiffering;
            } else if (bytes != seed.second) {
                std::fprintf(stderr, "%s: differs from what the generator writes\n",
                             (dir / seed.first).string().c_str());
                ++nDiffering;
            }
        }
        // With an error code, a missing folder gives an empty iteration instead of an exception;
        // its seeds were already counted as missing above.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            if (fuzzer.second.count(entry.path().filename().string()) == 0) {
                std::fprintf(stderr, "%s: not written by the generator\n",
                             entry.path().string().c_str());
                ++nDiffering;
            }
        }
    }
    if (nDiffering != 0)
        std::fprintf(
            stderr,
            "%d seed files are out of date: build the target sorvel_fuzz_corpus to rewrite them\n",
            nDiffering);
    // Gives 1 rather than the count, since an exit status may keep only its low 8 bits and 256
    // differences would then look like success.
    return nDiffering == 0 ? 0 : 1;
}

// Clears each fuzzer's folder of regular files before writing, so seeds dropped from the generator
// do not linger and fail a later check. Stops with 1 at the first file that fails, leaving the
// folders written so far.
int Write(const Corpus& corpus, const std::filesystem::path& root) {
    for (const auto& fuzzer : corpus) {
        std::filesystem::path dir = root / fuzzer.first;
        std::filesystem::create_directories(dir);
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file()) std::filesystem::remove(entry.path());
        for (const auto& seed : fuzzer.second) {
            // Binary mode keeps a system that translates line ends from altering the bytes, which
            // Check compares exactly.
            std::ofstream out(dir / seed.first, std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.second.data()),
                      static_cast<std::streamsize>(seed.second.size()));
            if (!out) {
                std::fprintf(stderr, "%s: cannot be written\n",
                             (dir / seed.first).string().c_str());
                return 1;
            }
        }
        std::printf("%s: %zu seeds\n", dir.string().c_str(), fuzzer.second.size());
    }
    return 0;
}

}  // namespace

// Exits with 0 on success, 1 when seeds differ or cannot be written, and 2 for wrong usage.
int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is compared only when it is there.
    bool bCheck = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !bCheck) {
        std::fprintf(stderr, "usage: %s [--check] CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    Corpus corpus = MakeCorpus();
    return bCheck ? Check(corpus, argv[2]) : Write(corpus, argv[1]);
}
