// The streamed build: pieces of a large entry joined into one deflate stream,
// the same file from any number of threads, large entries stored or
// encrypted after the fact, entries of an archive copied from its file as
// the in-memory assembly writes them, and nothing left behind by a build
// that fails half-way.
#include <sys/stat.h>

#include <algorithm>

#include "builder/file_io.h"
#include "builder/finished/compressor.h"
#include "builder/finished/finished_file.h"
#include "builder/finished/finished_writer.h"
#include "builder/zip/zip_from_paths.h"
#include "builder_test_support.h"
#include "format/crc32.h"
#include "format/layout.h"

namespace buildertest {
namespace {

using ondrix::BuildError;
using ondrix::FinishedFile;
using ondrix::WriteOptions;
using ondrix::ZipArchive;

// Text that compresses, with matches reaching back across piece borders.
Bytes Prose(size_t size, uint32_t seed = 3) {
    // The eight words are picked by bits 16 and up of the generator state, so the same seed always
    // yields the same text and different seeds yield different orders of the same few words, which
    // deflate can match far back.
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta\n"};
    Bytes out;
    uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345;
        const char* w = words[(x >> 16) % 8];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // The last word is cut so the size is exact; Prose(33, 3) ends in the middle of a word.
    out.resize(size);
    return out;
}

// A 64-bit generator whose top byte is each output byte, giving bytes deflate cannot shrink; tests
// use it where a stored block or a stored entry is expected.
Bytes Noise(size_t size, uint32_t seed = 9) {
    Bytes out(size);
    uint64_t x = seed;
    for (uint8_t& b : out) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        b = static_cast<uint8_t>(x >> 56);
    }
    return out;
}

// Each case is fed piece by piece to one Deflater, and the joined output must inflate as a single
// raw stream that ends with its final block exactly where the bytes end.
TEST(BuilderPieces, OpenPiecesJoinIntoOneStream) {
    struct Case {
        const char* what;
        std::vector<Bytes> pieces;
    };
    const std::vector<Case> cases = {
        {"prose in three pieces", {Prose(70000, 1), Prose(50000, 2), Prose(33, 3)}},
        {"noise (stored blocks) then prose", {Noise(100000), Prose(40000)}},
        {"prose then noise", {Prose(40000), Noise(5000)}},
        {"single bytes", {B("a"), B("b"), B("c")}},
        {"zeros", {Bytes(200000, 0), Bytes(1, 0)}},
    };
    // Levels 1, 6 and 12 each take all five cases, so every kind of piece border is joined at a
    // fast, a middle and the highest level.
    for (const int level : {1, 6, 12}) {
        for (const Case& c : cases) {
            ondrix::Deflater deflater(level);
            Bytes stream, expected;
            for (size_t i = 0; i < c.pieces.size(); ++i) {
                // Only the last piece is compressed as final; every earlier piece must leave the
                // stream open for the next one.
                deflater.Compress(c.pieces[i].data(), c.pieces[i].size(), i + 1 == c.pieces.size(), stream);
                expected.insert(expected.end(), c.pieces[i].begin(), c.pieces[i].end());
            }
            // Asking for one byte more than expected lets output that is too long show up as a
            // mismatch instead of being cut to fit.
            const InflatedStream got = InflateRawStream(stream.data(), stream.size(), expected.size() + 1);
            EXPECT_TRUE(got.ended) << c.what << " at level " << level;
            // Nothing may follow the final block, so the pieces left no stray bytes behind.
            EXPECT_EQ(got.input_left, 0u) << c.what << " at level " << level;
            EXPECT_EQ(got.bytes, expected) << c.what << " at level " << level;
        }
    }
}

// A piece that is not the last is closed with an empty stored block, which aligns the output to a
// byte so the next piece's bytes can simply be appended.
TEST(BuilderPieces, AnOpenPieceEndsOnAByteBoundaryWithoutAFinalBlock) {
    ondrix::Deflater deflater(6);
    const Bytes text = Prose(10000);
    Bytes open;
    deflater.Compress(text.data(), text.size(), false, open);
    ASSERT_GE(open.size(), 4u);
    // An empty stored block ends with LEN 0x0000 and NLEN 0xFFFF, the same four bytes that a zlib
    // sync flush emits.
    EXPECT_EQ(Bytes(open.end() - 4, open.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF})) << "an empty stored block";
    const InflatedStream got = InflateRawStream(open.data(), open.size(), text.size() + 1);
    // The text is all there, yet the inflater is still waiting for more input.
    EXPECT_FALSE(got.ended) << "no final block";
    EXPECT_EQ(got.bytes, text);
}

// JoinCrc(crc_a, crc_b, len_b) must give the CRC of a followed by b without reading the bytes
// again. The pieces of a large entry are joined this way.
TEST(BuilderPieces, CrcsOfPiecesJoin) {
    const Bytes a = Prose(3000), b = Noise(5000);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(ondrix::JoinCrc(Crc(a), Crc(b), b.size()), Crc(both));
    // Crc32Update started from 0 over the whole buffer must agree with the Crc helper.
    EXPECT_EQ(Crc32Update(0, both.data(), static_cast<uint32_t>(both.size())), Crc(both));
}

// A tree with a large entry of several pieces, small ones and a folder.
class BuilderStream : public testing::Test {
protected:
    ScratchDir dir;
    std::string out;
    // Two full pieces plus 12345 bytes, so the entry is compressed in three pieces and the last
    // one is short.
    const Bytes large = Prose(2 * ondrix::kPieceSize + 12345);
    void SetUp() override {
        out = (dir.path / "out.exe").string();
        WriteBytes(dir.path / "src" / "large.txt", large);
        WriteBytes(dir.path / "src" / "noise.bin", Noise(3000));
        // Forty small files of i * 97 bytes, from the empty f0 up to 3783 bytes for f39, each with
        // its own seed.
        for (uint32_t i = 0; i < 40; ++i)
            WriteBytes(dir.path / "src" / "many" / ("f" + std::to_string(i)), Prose(i * 97, i));
        // An empty folder, which becomes a directory entry with no data.
        std::filesystem::create_directories(dir.path / "src" / "empty");
    }
    // The tree is walked again on each call, so a test that rewrites a file before building gets
    // the new content. The output always goes to the same path.
    FinishedFile Build(const WriteOptions& options, const ondrix::StubSettings& settings = {}) {
        ZipArchive archive = ondrix::ZipFromPaths({(dir.path / "src").string()}, nullptr);
        return ondrix::WriteFinishedFile(out, MakeFakeStub(), archive, settings, options);
    }
    // Reads the file back from disk, not from the returned FinishedFile, so what is checked is
    // what was written; the walk must report no error.
    std::vector<WalkedEntry> Walk(const FinishedFile& f) {
        std::vector<WalkedEntry> walked;
        EXPECT_EQ(WalkLikeExtractor(ondrix::ReadFile(out), f.archive_offset, &walked), "");
        return walked;
    }
    // Throws when no entry has the name, so a missing entry fails the test instead of
    // dereferencing end().
    static const WalkedEntry& Named(const std::vector<WalkedEntry>& walked, const std::string& name) {
        const auto it =
            std::find_if(walked.begin(), walked.end(), [&](const WalkedEntry& e) { return e.name == name; });
        if (it == walked.end()) throw std::runtime_error("no entry " + name);
        return *it;
    }
    // A sorted listing of the scratch folder, compared before and after a failed build to find
    // leftovers.
    std::vector<std::string> Listing() { return ListFolder(dir.path); }
};

// The output may not depend on how many threads compress: every count must write identical bytes.
TEST_F(BuilderStream, EveryThreadCountWritesTheSameFile) {
    struct Case {
        int level;
        std::vector<unsigned> threads;  // the first one is compared with the others
    };
    // Level 0 stores, 1 and 12 deflate; the first thread count of each list is the one the others
    // are compared with.
    for (const Case& c : std::vector<Case>{{0, {1, 3}}, {1, {1, 2, 8}}, {12, {1, 3}}}) {
        Build({.level = c.level, .threads = c.threads[0]});
        const Bytes first = ondrix::ReadFile(out);
        for (size_t i = 1; i < c.threads.size(); ++i) {
            Build({.level = c.level, .threads = c.threads[i]});
            EXPECT_EQ(ondrix::ReadFile(out), first) << c.threads[i] << " threads at level " << c.level;
        }
        // Only the first build of each level is inspected, since the others equal it byte for
        // byte.
        EXPECT_TRUE(ondrix::InspectFinishedFile(first).AllChecksPass()) << "level " << c.level;
    }
}

// previous carries the file size of the level before, and it is compared only when level 12
// follows level 6.
TEST_F(BuilderStream, EachLevelRoundTrips) {
    uint64_t previous = 0;
    for (const int level : {0, 1, 6, 12}) {
        const FinishedFile f = Build({.level = level});
        const std::vector<WalkedEntry> walked = Walk(f);
        const WalkedEntry& e = Named(walked, "src/large.txt");
        EXPECT_EQ(e.method, level == 0 ? kMethodStored : kMethodDeflated) << level;
        EXPECT_EQ(e.crc, Crc(large));
        EXPECT_EQ(e.usize, large.size());
        // Method 0 means stored, so the data is compared as it is; otherwise it is inflated first.
        EXPECT_EQ(e.method == 0 ? e.data : RawInflate(e.data, large.size()), large) << "level " << level;
        // This covers every entry, including the empty f0 and the folder, where both sizes are 0.
        for (const WalkedEntry& w : walked) EXPECT_LE(w.csize, w.usize) << w.name << " never larger than stored";
        if (level == 12) {
            EXPECT_LT(f.file_size, previous) << "level 12 is smaller than level 6";
        }
        previous = f.file_size;
    }
}

// large.txt is replaced with noise of one piece plus 777 bytes. Its pieces do not compress, so the
// whole entry has to come out stored, holding the raw bytes.
TEST_F(BuilderStream, ALargeEntryThatDoesNotCompressIsStored) {
    const Bytes noise = Noise(ondrix::kPieceSize + 777);
    WriteBytes(dir.path / "src" / "large.txt", noise);
    const std::vector<WalkedEntry> walked = Walk(Build({}));
    const WalkedEntry& e = Named(walked, "src/large.txt");
    EXPECT_EQ(e.method, kMethodStored);
    EXPECT_EQ(e.data, noise);
    EXPECT_EQ(e.crc, Crc(noise));
}

// The writer tells its caller of every file and every byte of content it
// writes, a large entry's bytes piece by piece, and of nothing else.
TEST_F(BuilderStream, ProgressCountsEveryFileAndByteWritten) {
    // expected_bytes adds up the size of every regular file under src; folders add nothing.
    uint64_t files = 0, bytes = 0, calls = 0, expected_bytes = 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path / "src")) {
        if (f.is_regular_file()) expected_bytes += f.file_size();
    }
    WriteOptions options;
    options.progress = [&](uint64_t more_files, uint64_t more_bytes) {
        files += more_files;
        bytes += more_bytes;
        ++calls;
    };
    (void)Build(options);
    // Folders are not counted as files.
    EXPECT_EQ(files, 42u);  // large.txt, noise.bin and the 40 in many/
    EXPECT_EQ(bytes, expected_bytes);
    // Each piece of the large entry is reported on its own, so there are more calls than files.
    EXPECT_GT(calls, files) << "the large entry is told of piece by piece";
}

TEST_F(BuilderStream, EncryptsLargeAndSmallEntriesWithTheirCrcKnown) {
    const Bytes noise = Noise(ondrix::kPieceSize + 5);
    WriteBytes(dir.path / "src" / "stored-large.bin", noise);
    // The random source fills byte i with i * 3, so the encryption headers and the whole output
    // are the same on every run.
    const FinishedFile f = Build({.password = "pw", .random = [](uint8_t* bytes, size_t n) {
                                      for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 3);
                                  }});
    const std::vector<WalkedEntry> walked = Walk(f);
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"src/large.txt", large}, {"src/stored-large.bin", noise}, {"src/noise.bin", Noise(3000)}};
    for (const auto& [name, content] : files) {
        const WalkedEntry& e = Named(walked, name);
        // Bit 0 of the flags marks an encrypted entry.
        EXPECT_EQ(e.flags & 1, 1) << name;
        // After decryption the data starts with the 12-byte encryption header. Its last byte must
        // equal the high byte of the CRC, which needs the CRC known before the data is written.
        Bytes plain = ZipCipher("pw").Decrypt(e.data);
        ASSERT_GE(plain.size(), 12u);
        EXPECT_EQ(plain[11], static_cast<uint8_t>(e.crc >> 24)) << name << ": the check byte";
        // With the header removed, what is left is the stored or compressed content.
        plain.erase(plain.begin(), plain.begin() + 12);
        EXPECT_EQ(e.method == 0 ? plain : RawInflate(plain, content.size()), content) << name;
    }
    // A folder has no data, and it keeps flag bit 0 clear.
    EXPECT_EQ(Named(walked, "src/empty/").flags & 1, 0) << "folders stay plain";
}

// Entries copied from an archive's file make the very bytes the in-memory
// assembly makes of the same archive, head and PE checksum included.
TEST_F(BuilderStream, CopiesArchiveEntriesAsTheAssemblyWritesThem) {
    // An input archive with a deflated text, stored noise, a folder and a comment, written to disk
    // so the streamed path can copy its entries as ranges of the file.
    const Bytes zip =
        MakeZip({Deflated("a/text.txt", Prose(300000)), Stored("a/raw.bin", Noise(5000)), Stored("a/folder/", {})},
                {.comment = B("the comment")});
    const std::string zip_path = (dir.path / "in.zip").string();
    WriteBytes(zip_path, zip);
    struct Case {
        const char* what;
        uint32_t flags;
        bool crc_check;
    };
    // The same archive is checked with three self-check configurations, since each changes bytes
    // of the head and the PE checksum.
    for (const Case& c : std::vector<Case>{{"self-check over the whole head", 0, true},
                                           {"self-check from the sections", OPT_CRC_FROM_SECTIONS, true},
                                           {"no self-check", 0, false}}) {
        ondrix::StubSettings settings;
        settings.option_flags = c.flags;
        settings.crc_check = c.crc_check;
        settings.preamble.caption = "odd length";
        // The expected bytes come from the in-memory assembly of the archive read from the bytes.
        const FinishedFile expected = ondrix::AssembleFinishedFile(MakeFakeStub(), ondrix::ReadZip(zip), settings);
        // Read through an InputFile, the entries point at ranges of the file on disk and hold no
        // data.
        ZipArchive streamed = ondrix::ReadZip(std::make_shared<ondrix::InputFile>(zip_path));
        // Checks that the copy from the file is really the path being exercised.
        ASSERT_EQ(streamed.entries[0].source.kind, ondrix::EntrySource::Kind::kArchiveRange);
        const FinishedFile f = ondrix::WriteFinishedFile(out, MakeFakeStub(), streamed, settings, {});
        // The whole file must match byte for byte, and the file size and the end record offset
        // must match as well.
        EXPECT_EQ(ondrix::ReadFile(out), expected.bytes) << c.what;
        EXPECT_EQ(f.file_size, expected.bytes.size());
        EXPECT_EQ(f.end_record_offset, expected.end_record_offset);
    }
}

TEST_F(BuilderStream, AFailureHalfWayLeavesNothingBehind) {
    // Taken before any build, so a listing that differs afterwards means output or a temporary
    // file was left behind.
    const auto before = Listing();
    struct Case {
        const char* what;
        std::function<void()> spoil;  // after the walk, before the writing
        ondrix::StubSettings settings;
        const char* message;
    };
    // The 0x3000 limit sends the archive into a file beside the program, so the third case fails
    // after that choice has been made.
    ondrix::StubSettings small;
    small.max_file_size = 0x3000;
    const std::vector<Case> cases = {
        {"a file gone", [&] { std::filesystem::remove(dir.path / "src" / "many" / "f7"); }, {}, "cannot open"},
        {"a large file cut short",
         [&] { std::filesystem::resize_file(dir.path / "src" / "large.txt", 100); },
         {},
         "shrank"},
        {"a file gone after the archive went beside the program",
         [&] { std::filesystem::remove(dir.path / "src" / "many" / "f7"); }, small, "cannot open"},
    };
    for (const Case& c : cases) {
        ZipArchive archive = ondrix::ZipFromPaths({(dir.path / "src").string()}, nullptr);
        // The damage comes after ZipFromPaths, so the archive still lists a file that is gone or
        // holds fewer bytes than it had.
        c.spoil();
        try {
            // Two threads, so the failure happens while compression work is running alongside the
            // writing.
            ondrix::WriteFinishedFile(out, MakeFakeStub(), archive, c.settings, {.threads = 2});
            // Reaching this line means the build did not throw.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const BuildError& e) {
            // Each error must name its cause: "cannot open" for a missing file, "shrank" for a cut
            // one.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
        // Neither out.exe, nor an archive beside it, nor a temporary file may remain.
        EXPECT_EQ(Listing(), before) << c.what << ": no output and no temporary file";
        // SetUp writes the tree again, bringing back f7 and the full large.txt for the next case.
        SetUp();  // mend the tree
    }
}

// An OutputFile's bytes reach the path only through Commit. Until then it can be read, overwritten
// and cut back.
TEST(BuilderOutputFile, WritesOnlyOnCommit) {
    ScratchDir dir;
    const std::string path = (dir.path / "o.bin").string();
    {
        ondrix::OutputFile f(path);
        f.Append(B("0123456789"));
        // Overwrites bytes 2 and 3 in place, so the start reads "01ab".
        f.WriteAt(2, "ab", 2);
        Bytes back(4);
        f.ReadAt(0, back.data(), 4);
        EXPECT_EQ(back, B("01ab"));
        // Rewind(5) keeps "01ab4" and drops the rest; appending "xyz" makes 8 bytes.
        f.Rewind(5);
        f.Append(B("xyz"));
        EXPECT_EQ(f.Position(), 8u);
    }
    // The scope ended without Commit, and the destructor left nothing in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "abandoned: removed";
    ondrix::OutputFile f(path);
    f.Append(B("01ab4xyz"));
    // Commit gives the file mode 0644; only after this does the path hold "01ab4xyz".
    f.Commit(0644);
    EXPECT_EQ(ondrix::ReadFile(path), B("01ab4xyz"));
}

}  // namespace
}  // namespace buildertest
