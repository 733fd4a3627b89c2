// Archives from other tools: parsing through the central directory, the
// normalisation of data descriptors, rebasing, the refusals of what the
// extractor cannot handle, and traditional encryption.
#include "builder/checks/extractor_checks.h"
#include "builder/commands/build_options.h"
#include "builder/zip/zip_crypto.h"
#include "builder/zip/zip_model.h"
#include "builder_test_support.h"
#include "tests/unit/unsafe_names.h"

namespace buildertest {
namespace {

using ondrix::BuildError;
using ondrix::ReadZip;
using ondrix::WriteZip;
using ondrix::ZipArchive;

// Runs the same steps the builder applies to an archive: read it, check it for the stub, then
// verify each entry's data. It returns the message of the first BuildError, or an empty string if
// every step passes. Exceptions of any other type are not caught and still reach the test.
std::string RefusalOf(const Bytes& zip) {
    try {
        ZipArchive a = ReadZip(zip);
        ondrix::CheckArchiveForStub(a);
        for (const ondrix::ZipEntry& e : a.entries) ondrix::VerifyEntryData(e);
    } catch (const BuildError& e) {
        return e.what();
    }
    return "";
}

// Bit 3 of the flags (value 8) means the CRC and sizes follow the data in a descriptor. The
// descriptor comes in two layouts: 12 bytes, or 16 bytes when it starts with its own signature.
// The reader must accept both, for a deflated file, a stored file and an empty folder.
TEST(BuilderZip, NormalisesDataDescriptorsOf12And16Bytes) {
    const Bytes text = B(std::string(5000, 'x') + "tail");
    for (int descriptor : {12, 16}) {
        RawEntry a = Deflated("dir/a.txt", text);
        a.flags = 8;
        a.descriptor = descriptor;
        a.local_zero = true;
        RawEntry b = Stored("dir/b.bin", Sample(333));
        b.flags = 8;
        b.descriptor = descriptor;
        b.local_zero = true;
        RawEntry d = Stored("dir/sub/", {});
        d.flags = 8;
        d.descriptor = descriptor;
        d.local_zero = true;
        const ZipArchive archive = ReadZip(MakeZip({a, b, d}, {.comment = B("note")}));
        ASSERT_EQ(archive.entries.size(), 3u);
        for (const ondrix::ZipEntry& e : archive.entries) ondrix::VerifyEntryData(e);

        // The archive is written as if it begins 0x1234 bytes into a larger file. That many zero
        // bytes are placed in front, so every offset the writer stores must count from the start
        // of the whole file.
        const uint32_t base = 0x1234;
        const ondrix::WrittenZip out = WriteZip(archive, base);
        Bytes file(base, 0);
        file.insert(file.end(), out.bytes.begin(), out.bytes.end());
        std::vector<WalkedEntry> walked;
        ASSERT_EQ(WalkLikeExtractor(file, base, &walked), "") << descriptor;
        ASSERT_EQ(walked.size(), 3u);
        EXPECT_EQ(walked[0].flags & 8, 8) << "bit 3 stays set";
        EXPECT_EQ(walked[0].crc, Crc(text));
        EXPECT_EQ(walked[0].usize, text.size());
        EXPECT_EQ(RawInflate(walked[0].data, text.size()), text);
        EXPECT_EQ(walked[1].data, Sample(333));
        EXPECT_EQ(walked[1].crc, Crc(Sample(333)));
        EXPECT_EQ(CheckAbsoluteOffsets(file, base + out.end_record_at), "");
        // The archive comment sits at the very end of the end record, so the last four bytes of
        // the file show that "note" survived the rewrite.
        EXPECT_EQ(Bytes(file.end() - 4, file.end()), B("note"));
    }
}

TEST(BuilderZip, FollowsTheCentralDirectoryPastAPrefixAndKeepsLocalOrder) {
    RawZipOptions options;
    // The 777 bytes in front make every offset in the central directory larger than a position
    // counted from the archive's first byte. The reader has to find entries through the directory
    // rather than scanning from offset zero.
    options.prefix = Sample(777);  // e.g. another program in front
    const Bytes zip = MakeZip({Stored("one", B("1")), Deflated("two", B(std::string(900, '2')))}, options);
    const ZipArchive archive = ReadZip(zip);
    ASSERT_EQ(archive.entries.size(), 2u);
    EXPECT_EQ(archive.entries[0].name, "one");
    EXPECT_EQ(archive.entries[1].name, "two");
    // The output is written at base 0, so the prefix, which is not part of the model, cannot
    // reappear.
    const ondrix::WrittenZip out = WriteZip(archive, 0);
    EXPECT_EQ(Get32(out.bytes, 0), kSigLocal) << "the prefix is not carried over";
    EXPECT_EQ(CheckAbsoluteOffsets(out.bytes, out.end_record_at), "");
}

TEST(BuilderZip, DropsZip64ExtrasThatHoldNothingNeeded) {
    RawEntry e = Stored("a.txt", B("abc"));
    // This is an extra field with id 0x0001 and a declared data length of 0x0010, which is 16.
    // Resizing to 20 bytes gives 4 header bytes plus 16 zero bytes of data.
    Bytes zip64{0x01, 0x00, 0x10, 0x00};
    zip64.resize(20, 0);
    // This is a second extra field with a declared length of 1 and one data byte. It must survive
    // next to the dropped ZIP64 field.
    Bytes other{0x55, 0x54, 0x01, 0x00, 0x07};
    e.local_extra = zip64;
    e.local_extra.insert(e.local_extra.end(), other.begin(), other.end());
    e.central_extra = zip64;
    const ZipArchive archive = ReadZip(MakeZip({e}));
    // The sizes fit in 32 bits, so the ZIP64 field holds nothing needed. Only the other field is
    // left locally, and the central extra, which held nothing else, becomes empty.
    EXPECT_EQ(archive.entries[0].local_extra, other);
    EXPECT_TRUE(archive.entries[0].central_extra.empty());
}

TEST(BuilderZip, RefusesWhatTheExtractorCannotHandle) {
    // Builds a one-entry archive from a stored "ok.txt" after the given change is applied to it,
    // so each case differs from an accepted entry by one field.
    auto entry = [](auto change) {
        RawEntry e = Stored("ok.txt", B("hello"));
        change(e);
        return MakeZip({e});
    };
    struct Case {
        const char* what;
        Bytes zip;
        const char* message_part;
    };
    auto pair = [](const std::string& first, const std::string& second) {
        // A name ending in '/' gets no content, because a directory entry with data is refused on
        // its own. That would hide the refusal the pair is meant to trigger.
        auto content = [](const std::string& name) { return name.back() == '/' ? Bytes{} : B(name); };
        return MakeZip({Stored(first, content(first)), Stored(second, content(second))});
    };
    RawZipOptions locator;
    locator.zip64_locator = true;
    RawZipOptions disk;
    disk.disk = 1;
    RawZipOptions zip64_count;
    // 0xFFFF in the end record's entry count is the ZIP64 marker, even though only one entry is
    // present.
    zip64_count.count_override = 0xFFFF;
    // Each case gives a label for failure output, the archive to read, and a part of the refusal
    // message it must produce.
    const Case cases[] = {
        {"method 12", entry([](RawEntry& e) { e.method = 12; }), "method 12"},
        {"method 99 (AES)", entry([](RawEntry& e) { e.method = 99; }), "method 99"},
        {"name too long", entry([](RawEntry& e) { e.name = std::string(kMaxNameLength + 1, 'n'); }), "32768 bytes"},
        {"empty name", entry([](RawEntry& e) { e.name = ""; }), "empty name"},
        {"question mark", entry([](RawEntry& e) { e.name = "what?.txt"; }), "does not allow"},
        {"control character", entry([](RawEntry& e) { e.name = "line\nbreak"; }), "does not allow"},
        {"ZIP64 size marker", entry([](RawEntry& e) { e.central_usize = 0xFFFFFFFFu; }), "ZIP64"},
        {"ZIP64 locator", MakeZip({Stored("a", B("a"))}, locator), "ZIP64"},
        {"ZIP64 entry count", MakeZip({Stored("a", B("a"))}, zip64_count), "ZIP64"},
        {"spanned set", MakeZip({Stored("a", B("a"))}, disk), "several disks"},
        {"entry on another disk", entry([](RawEntry& e) { e.disk_start = 1; }), "several disks"},
        {"strong encryption", entry([](RawEntry& e) { e.flags = 0x41; }), "strong encryption"},
        {"directory with content", entry([](RawEntry& e) { e.name = "dir/"; }), "directory entry"},
        {"duplicate names", MakeZip({Stored("Same.txt", B("1")), Stored("same.TXT", B("2"))}), "same file"},
        {"names in other case beyond ASCII",
         [] {
             RawEntry a = Stored("\xC3\xA9t\xC3\xA9/\xD0\x9F\xD1\x80\xD0\xB8.txt", B("1"));  // été/При.txt
             RawEntry b = Stored("\xC3\x89T\xC3\x89/\xD0\x9F\xD0\xA0\xD0\x98.TXT", B("2"));  // ÉTÉ/ПРИ.TXT
             // With the UTF-8 flag set, the names are taken as Unicode. Only then can case folding
             // beyond ASCII make them collide.
             a.flags = b.flags = kFlagUtf8;
             return MakeZip({a, b});
         }(),
         "same file"},
        // Windows drops dots and blanks at the end of each component: such
        // a name is refused on its own, before it could fold onto another.
        {"trailing dot", pair("a.txt", "a.txt."), "ending in a dot or a blank"},
        {"trailing blank", pair("b.txt", "b.txt "), "ending in a dot or a blank"},
        {"trailing dots and blanks", pair("c", "C. .."), "ending in a dot or a blank"},
        {"folder with a trailing dot", pair("d/x", "d./x"), "ending in a dot or a blank"},
        {"folder with a trailing blank", pair("d \\x", "D/X"), "ending in a dot or a blank"},
        {"folder entry and file", pair("e/", "e."), "ending in a dot or a blank"},
        {"folder entry with a trailing dot", pair("f./", "g"), "ending in a dot or a blank"},
        {"a trailing dot alone", entry([](RawEntry& e) { e.name = "setup.exe."; }), "ending in a dot or a blank"},
        // A name that is a file and a folder at once.
        {"file, then a file inside it", pair("a", "a/b"), "needs a folder"},
        {"file inside, then the file", pair("a/b/c", "a/b"), "needs a folder"},
        {"file and folder in other case", pair("Docs", "docs/readme"), "needs a folder"},
        {"file and folder with a trailing dot", pair("a.", "a/b"), "ending in a dot or a blank"},
        {"file and folder with a trailing blank", pair("x/a", "x/a /b"), "ending in a dot or a blank"},
        {"file and backslash folder", pair("a", "a\\b"), "needs a folder"},
        {"folder attribute with content",
         [] {
             RawEntry e = Stored("dir", B("content"));
             // The host is in the high byte of made_by, so 0x0014 is read with MS-DOS attributes.
             // External value 0x10 is the directory attribute bit.
             e.made_by = 0x0014;  // MS-DOS host
             e.external = 0x10;
             return MakeZip({e});
         }(),
         "marked as a folder"},
        {"wrong CRC", entry([](RawEntry& e) { e.crc ^= 1; }), "CRC"},
        {"stream shorter than its size",
         [] {
             RawEntry e = Deflated("d.txt", B(std::string(100, 'd')));
             e.data.push_back(0);  // one byte the decoder never reads
             return MakeZip({e});
         }(),
         "ends 1 bytes before"},
        {"not a ZIP", B("plain text that is long enough to hold an end record"), "not a ZIP"},
        {"central directory points outside",
         [] {
             Bytes z = MakeZip({Stored("a", B("a"))});
             // With no comment, the last six bytes of the end record are the 4-byte central
             // directory offset and the 2-byte comment length. Writing 0x7FFF there points the
             // directory far past the end of this small archive.
             Set32(z, z.size() - 6, 0x7FFF);
             return z;
         }(),
         "damaged"},
    };
    // An accepted archive gives an empty refusal, where find of a non-empty part returns npos. So
    // a case that is not refused fails here too.
    for (const Case& c : cases) {
        const std::string refusal = RefusalOf(c.zip);
        EXPECT_NE(refusal.find(c.message_part), std::string::npos) << c.what << ": \"" << refusal << "\"";
    }
    EXPECT_EQ(RefusalOf(entry([](RawEntry& e) { e.name = std::string(200, 'n'); })), "") << "200 bytes are fine";
    EXPECT_EQ(RefusalOf(entry([](RawEntry& e) { e.name = "a/..b/c..d/.x"; })), "") << "dots inside names are fine";
    // These pairs only look alike. They involve a prefix that is not a folder, a dot inside a
    // component, a folder entry with a file inside it (in either case), and a leading dot. None of
    // them folds onto the other, so all must be accepted.
    for (const auto& [first, second] : {std::pair{"a", "ab/c"},
                                        {"a.b", "a/b"},
                                        {"a", "a.b/c"},
                                        {"d/", "d/x"},
                                        {"d/", "D/x"},
                                        {"x..y", "x.y"},
                                        {".a", "a"}}) {
        EXPECT_EQ(RefusalOf(pair(first, second)), "") << first << " with " << second << " are two things";
    }
}

TEST(BuilderZip, RefusesUnsafeNamesAndNamesWithALeadingSeparator) {
    // The tested name follows an ordinary first entry, so the refusal comes from the name itself
    // and not from an archive with a single entry. A name ending in '/' is stored empty as a
    // folder.
    auto named = [](const char* name) {
        const std::string text = name;
        return MakeZip({Stored("first.txt", B("1")), Stored(text, text.back() == '/' ? Bytes{} : B("hello"))});
    };
    // No particular message is required here, only that some refusal is given.
    for (const char* name : unsafe_names::kRefusedEverywhere) {
        EXPECT_NE(RefusalOf(named(name)), "") << name;
    }
    // What the engine refuses as Windows cannot make it as given, the
    // builder refuses with a reason.
    for (const char* name : unsafe_names::kNotMadeAsGiven) {
        const std::string refusal = RefusalOf(named(name));
        const bool reason = refusal.find("does not allow") != std::string::npos ||
                            refusal.find("ending in a dot or a blank") != std::string::npos;
        EXPECT_TRUE(reason) << name << ": \"" << refusal << "\"";
    }
    // The engine would extract these under the destination; the builder
    // still refuses them.
    for (const char* name : unsafe_names::kOneLeadingSeparator) {
        const std::string refusal = RefusalOf(named(name));
        EXPECT_NE(refusal.find("unsafe"), std::string::npos) << name << ": \"" << refusal << "\"";
    }
}

// The high byte of made_by is the host system: 0 is MS-DOS, 3 Unix, 7 Macintosh, 11 NTFS and 14
// VFAT. For Unix, the high 16 bits of external are the file mode. 0x41ED is a directory and 0x81A4
// a regular file, so the mode decides even when the low directory bit is set.
TEST(BuilderZip, WritesAnEntryMarkedAsAFolderAsAFolder) {
    struct Case {
        const char* what;
        uint16_t made_by;
        uint32_t external;
        bool folder;
    };
    const Case cases[] = {
        {"MS-DOS host, directory bit", 0x0014, 0x10, true},
        {"NTFS host, directory bit", 0x0B3F, 0x30, true},
        {"VFAT host, directory bit", 0x0E14, 0x10, true},
        {"Unix host, directory mode", 0x031E, 0x41ED0010, true},
        {"Unix host, directory bit but file mode", 0x031E, 0x81A40010, false},
        {"MS-DOS host, archive bit only", 0x0014, 0x20, false},
        {"Macintosh host, directory bit", 0x0714, 0x10, false},
    };
    for (const Case& c : cases) {
        RawEntry dir = Stored("Dir", {});
        dir.made_by = c.made_by;
        dir.external = c.external;
        const Bytes zip = MakeZip({dir, Stored("Dir/inside.txt", B("in"))});
        ZipArchive archive = ReadZip(zip);
        ASSERT_EQ(archive.entries.size(), 2u) << c.what;
        // An entry taken as a folder gets a trailing '/'. Otherwise "Dir" stays a file, and with
        // "Dir/inside.txt" beside it the archive is refused as needing a folder. That is why
        // acceptance matches c.folder.
        EXPECT_EQ(archive.entries[0].name, c.folder ? "Dir/" : "Dir") << c.what;
        EXPECT_EQ(RefusalOf(zip).empty(), c.folder) << c.what << ": a folder, or a file where one is needed";
        // Refused archives are not written, so only folders continue to the writer.
        if (!c.folder) continue;
        const ondrix::WrittenZip out = WriteZip(archive, 0);
        std::vector<WalkedEntry> walked;
        ASSERT_EQ(WalkLikeExtractor(out.bytes, 0, &walked), "") << c.what;
        EXPECT_EQ(walked[0].name, "Dir/");
        EXPECT_TRUE(walked[0].data.empty());
        EXPECT_EQ(CheckAbsoluteOffsets(out.bytes, out.end_record_at), "");
    }
    // An empty deflated entry (two bytes of stream) loses its data too.
    RawEntry deflated = Deflated("empty-dir", {});
    deflated.made_by = 0x0014;
    deflated.external = 0x10;
    // Deflating nothing still yields a short non-empty stream. The reader must drop it and switch
    // the entry to stored when the entry becomes a folder.
    ASSERT_FALSE(deflated.data.empty());
    const ZipArchive archive = ReadZip(MakeZip({deflated}));
    EXPECT_EQ(archive.entries[0].name, "empty-dir/");
    EXPECT_TRUE(archive.entries[0].data.empty());
    EXPECT_EQ(archive.entries[0].method, kMethodStored);
}

TEST(BuilderZip, TheLastEndRecordDecides) {
    // A complete archive, then another whose end record's comment is cut:
    // other readers take the last end record, so the earlier one, which
    // fits, must not be read in its place.
    const Bytes first = MakeZip({Stored("first.txt", B("1"))});
    Bytes cut = MakeZip({Stored("second.txt", B("2"))}, {.comment = B("comment")});
    // Removing 3 of the 7 comment bytes leaves the end record declaring more comment than the file
    // holds.
    cut.resize(cut.size() - 3);
    Bytes zip = first;
    zip.insert(zip.end(), cut.begin(), cut.end());
    EXPECT_NE(RefusalOf(zip).find("damaged"), std::string::npos) << RefusalOf(zip);
    // A comment that fits, with other bytes after it, is still read.
    Bytes trailing = MakeZip({Stored("a.txt", B("a"))}, {.comment = B("note")});
    // One stray byte after a comment that fits does not stop the end record from being read.
    trailing.push_back('x');
    const ZipArchive archive = ReadZip(trailing);
    EXPECT_EQ(archive.entries.size(), 1u);
    EXPECT_EQ(archive.comment, B("note"));
    // A lone end record whose comment is longer than the file.
    Bytes lone = MakeZip({Stored("a.txt", B("a"))});
    // The last two bytes of a comment-less end record are the comment length. Setting it to 1
    // claims a byte that is not there.
    Set16(lone, lone.size() - 2, 1);
    EXPECT_NE(RefusalOf(lone).find("damaged"), std::string::npos) << RefusalOf(lone);
}

TEST(BuilderZip, TakesTotalsOf4GiBOrMore) {
    ZipArchive a;
    // Three entries of 0x80000000 bytes (2 GiB each) add up to 0x180000000, which is 6 GiB. The
    // total only comes out right if it is summed in 64 bits.
    for (int i = 0; i < 3; ++i) {
        ondrix::ZipEntry e;
        e.name = "big" + std::to_string(i);
        e.uncompressed_size = 0x80000000u;
        a.entries.push_back(e);
    }
    EXPECT_NO_THROW(ondrix::CheckArchiveForStub(a));
    EXPECT_EQ(ondrix::TotalUncompressedSize(a), 0x180000000ull);
}

// Fixed "random" bytes, so that the header is known.
void CountingRandom(uint8_t* out, size_t count) {
    // Writes 0xA0, 0xA1 and so on, so the first 11 bytes of each 12-byte encryption header are
    // known. The cast wraps past 0xFF for counts above 96.
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
}

TEST(BuilderZip, EncryptionRoundTripsThroughTheCipher) {
    const Bytes text = B(std::string(2500, 'e') + "end");
    for (bool descriptor : {false, true}) {
        RawEntry raw = Deflated("secret.txt", text);
        if (descriptor) {
            raw.flags = 8;
            raw.descriptor = 16;
        }
        // The folder entry is there to show that PrepareArchive skips entries with no data.
        ZipArchive archive = ReadZip(MakeZip({raw, Stored("folder/", {})}));
        const std::optional<std::string> password = "pässwörd 1";
        EXPECT_TRUE(ondrix::PrepareArchive(archive, password, true, CountingRandom));
        const ondrix::ZipEntry& e = archive.entries[0];
        EXPECT_TRUE(e.IsEncrypted());
        EXPECT_FALSE(archive.entries[1].IsEncrypted()) << "folders stay plain";
        // Traditional encryption puts a 12-byte header in front of the compressed data.
        ASSERT_EQ(e.data.size(), raw.data.size() + 12);

        const Bytes plain = ZipCipher(*password).Decrypt(e.data);
        for (size_t i = 0; i < 11; ++i) EXPECT_EQ(plain[i], 0xA0 + i);
        // The last header byte lets a reader check the password. With a data descriptor (bit 3) it
        // is the high byte of the modification time, because the CRC is not known when the header
        // is read. Otherwise it is the top byte of the CRC.
        EXPECT_EQ(plain[11], descriptor ? raw.time >> 8 : Crc(text) >> 24) << "check byte";
        EXPECT_EQ(RawInflate(Bytes(plain.begin() + 12, plain.end()), text.size()), text);

        // Written out, the sizes count the header.
        const ondrix::WrittenZip out = WriteZip(archive, 0);
        std::vector<WalkedEntry> walked;
        ASSERT_EQ(WalkLikeExtractor(out.bytes, 0, &walked), "");
        EXPECT_EQ(walked[0].csize, raw.data.size() + 12);
        // Bit 0 marks encryption and bit 3 the descriptor. Masking with 9 checks both at once.
        EXPECT_EQ(walked[0].flags & 9, descriptor ? 9 : 1);
    }
}

TEST(BuilderZip, KeepsAnEncryptedArchiveAndChecksAGivenPassword) {
    ZipArchive plain = ReadZip(MakeZip({Stored("a.txt", B("alpha")), Stored("b.txt", B("beta"))}));
    // This only produces an encrypted archive to read back, so the return value is not checked.
    ondrix::PrepareArchive(plain, std::string("right"), true, CountingRandom);
    const Bytes encrypted_zip = WriteZip(plain, 0).bytes;

    ZipArchive kept = ReadZip(encrypted_zip);
    // An archive that is already encrypted is reported as encrypted even with no password, and its
    // data is kept unchanged.
    EXPECT_TRUE(ondrix::PrepareArchive(kept, std::nullopt, true)) << "marked encrypted without a password";
    EXPECT_EQ(kept.entries[0].data, plain.entries[0].data) << "left as it was";

    ZipArchive again = ReadZip(encrypted_zip);
    // With a fitting password, entries already encrypted are not encrypted a second time.
    EXPECT_TRUE(ondrix::PrepareArchive(again, std::string("right"), true));
    EXPECT_EQ(again.entries[1].data, plain.entries[1].data) << "not encrypted twice";

    ZipArchive wrong = ReadZip(encrypted_zip);
    // "wrong" happens not to produce the check byte of these entries.
    ASSERT_FALSE(ondrix::PasswordFits(wrong.entries[0], "wrong"));
    EXPECT_THROW(ondrix::PrepareArchive(wrong, std::string("wrong"), true), BuildError);

    ZipArchive none = ReadZip(MakeZip({Stored("a.txt", B("alpha"))}));
    // False means nothing is encrypted: there is no password and no encrypted entry.
    EXPECT_FALSE(ondrix::PrepareArchive(none, std::nullopt, true));
}

}  // namespace
}  // namespace buildertest
