// The finished file's own icon: icon files read strictly, the resources
// rebuilt around the new icon group, and finished files made from both real
// stubs with another icon, read back and checked as the extractor does.
#include <filesystem>

#include "builder/commands/commands.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"
#include "builder/finished/icon_file.h"
#include "builder/finished/pe_resources.h"
#include "builder/finished/stub_layout.h"
#include "builder_test_support.h"
#include "format/layout.h"

namespace buildertest {
namespace {

using ondrix::BuildError;
using ondrix::IconFile;
using ondrix::Resource;
using ondrix::ResourceKey;
using ondrix::StubSettings;

// ---- Icon files made byte by byte --------------------------------------------

// A bitmap image as icons hold it: the header, `size` rows of colours, the
// mask; twice as high in the header.
Bytes BitmapImage(uint32_t size, uint16_t bits, uint8_t fill = 0x5A) {
    // The 40-byte header holds its own size, the width, a height of twice the rows (the colour
    // rows plus the mask's), one plane and the bits per pixel.
    Bytes b(40, 0);
    Set32(b, 0, 40);
    Set32(b, 4, size);
    Set32(b, 8, size * 2);
    Set16(b, 12, 1);
    Set16(b, 14, bits);
    // Rows are padded to 4 bytes. For size 24 at 4 bits a colour row is (96+31)/32*4 = 12 bytes
    // and a mask row (24+31)/32*4 = 4, so 288 and 96 bytes follow the header.
    const uint32_t row = (size * bits + 31) / 32 * 4, mask_row = (size + 31) / 32 * 4;
    b.resize(b.size() + row * size, fill);
    b.resize(b.size() + mask_row * size, 0);
    return b;
}

// PNG fields are big-endian, unlike the little-endian fields of the icon directory.
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A PNG's signature and header chunk (and a stand-in for the rest).
Bytes PngImage(uint32_t size, uint8_t depth = 8, uint8_t color_type = 6) {
    // After the 8-byte signature come the chunk length (13), "IHDR", width at offset 16, height at
    // 20, depth at 24 and colour type at 25; the tests below change bytes at these offsets.
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    AppendBytes(b, Be32(13));
    AppendBytes(b, B("IHDR"));
    AppendBytes(b, Be32(size));
    AppendBytes(b, Be32(size));
    AppendBytes(b, Bytes{depth, color_type, 0, 0, 0});
    AppendBytes(b, Be32(0x12345678));  // the chunk's CRC, not checked
    AppendBytes(b, B("IDAT and the rest"));
    return b;
}

// One directory entry and its image; a width or height of 0 stands for 256, as the three-size file
// shows.
struct IconSpec {
    uint8_t width, height;
    uint16_t bit_count;
    Bytes image;
};

// A 6-byte header (0, the type, the count), then 16 bytes per image: width, height, two zero
// bytes, one plane, bits, size at +8 and offset at +12. The images follow the directory in order,
// the first at 6 + 16 × count.
Bytes MakeIco(const std::vector<IconSpec>& images, uint16_t type = 1) {
    Bytes f;
    Append16(f, 0);
    Append16(f, type);
    Append16(f, static_cast<uint16_t>(images.size()));
    uint32_t at = 6 + 16 * static_cast<uint32_t>(images.size());
    for (const IconSpec& s : images) {
        f.push_back(s.width);
        f.push_back(s.height);
        f.push_back(0);
        f.push_back(0);
        Append16(f, 1);
        Append16(f, s.bit_count);
        Append32(f, static_cast<uint32_t>(s.image.size()));
        Append32(f, at);
        at += static_cast<uint32_t>(s.image.size());
    }
    for (const IconSpec& s : images) AppendBytes(f, s.image);
    return f;
}

// Three sizes: two bitmaps and a PNG for 256x256 (0 in the directory).
Bytes ThreeSizeIco() {
    return MakeIco(
        {{48, 48, 32, BitmapImage(48, 32)}, {24, 24, 4, BitmapImage(24, 4, 0x33)}, {0, 0, 32, PngImage(256)}});
}

// The bytes of each image are kept exactly. The facts come from the image's own header, so the PNG
// whose entry says width 0 reads as 256x256, and colour type 6 at depth 8 as 32 bits.
TEST(BuilderIconFile, ReadsEachImageAsItIsWithItsFacts) {
    const Bytes ico = ThreeSizeIco();
    const IconFile icon = ondrix::ParseIconFile(ico);
    ASSERT_EQ(icon.images.size(), 3u);
    EXPECT_EQ(icon.images[0].bytes, BitmapImage(48, 32));
    EXPECT_EQ(icon.images[2].bytes, PngImage(256));
    EXPECT_EQ(icon.images[1].bit_count, 4);
    EXPECT_EQ(icon.images[2].width, 0);
    struct Expect {
        bool png;
        uint32_t width, height, bits;
        const char* text;
    } const expected[] = {{false, 48, 48, 32, "48x48, 32 bits per pixel, bitmap"},
                          {false, 24, 24, 4, "24x24, 4 bits per pixel, bitmap"},
                          {true, 256, 256, 32, "256x256, 32 bits per pixel, PNG"}};
    for (size_t i = 0; i < 3; ++i) {
        const ondrix::IconImageFacts& f = icon.images[i].facts;
        EXPECT_EQ(f.png, expected[i].png) << i;
        EXPECT_EQ(f.width, expected[i].width) << i;
        EXPECT_EQ(f.height, expected[i].height) << i;
        EXPECT_EQ(f.bits_per_pixel, expected[i].bits) << i;
        EXPECT_EQ(ondrix::IconImageText(f), expected[i].text);
    }
    // PNG depths by colour type: grey, palette, grey and alpha.
    for (auto [depth, type, bits] : {std::tuple{16, 0, 16u}, {4, 3, 4u}, {8, 4, 16u}}) {
        ondrix::IconImageFacts f;
        ASSERT_TRUE(ondrix::DescribeIconImage(PngImage(16, uint8_t(depth), uint8_t(type)), &f));
        EXPECT_EQ(f.bits_per_pixel, bits) << depth << "/" << type;
    }
}

TEST(BuilderIconFile, RefusesWhatIsNoIconFile) {
    const Bytes one = MakeIco({{16, 16, 4, BitmapImage(16, 4)}});
    // A copy of b with one 32-bit field overwritten.
    auto with = [](Bytes b, size_t at, uint32_t v) {
        Set32(b, at, v);
        return b;
    };
    Bytes truncated_directory = MakeIco({{16, 16, 4, BitmapImage(16, 4)}, {32, 32, 4, BitmapImage(32, 4)}});
    // The header, the first entry and half of the second: 30 bytes where the directory needs 38.
    truncated_directory.resize(6 + 16 + 8);
    Bytes short_image = one;
    short_image.pop_back();
    Bytes bad_png = PngImage(32);
    bad_png[25] = 5;  // no such colour type
    Bytes bad_bitmap = BitmapImage(16, 4);
    Set16(bad_bitmap, 14, 3);  // no such depth
    // Two entries naming the same bytes, and one starting inside another.
    Bytes same_image = MakeIco({{16, 16, 4, BitmapImage(16, 4)}, {16, 16, 4, BitmapImage(16, 4)}});
    // The second entry's offset is set to the first's, so both entries name the same bytes.
    Set32(same_image, 6 + 16 + 12, ReadLe32(&same_image[6 + 12]));
    Bytes inside = MakeIco({{16, 16, 4, BitmapImage(16, 4)}, {16, 16, 4, BitmapImage(16, 4)}});
    // The second entry now starts 8 bytes into the first image and is 8 bytes shorter than it, so
    // it ends where the first does and lies wholly inside it.
    Set32(inside, 6 + 16 + 12, ReadLe32(&inside[6 + 12]) + 8);
    Set32(inside, 6 + 16 + 8, ReadLe32(&inside[6 + 8]) - 8);
    // Headers that claim more than an icon's 256 pixels a side.
    Bytes wide_bitmap = BitmapImage(16, 4);
    // The width field alone claims 2^31-1 pixels.
    Set32(wide_bitmap, 4, 0x7FFFFFFF);
    Bytes tall_bitmap = BitmapImage(16, 4);
    // The height counts the colour rows and the mask, so 2 × 257 claims 257 pixels.
    Set32(tall_bitmap, 8, 2 * 257);
    Bytes huge_png = PngImage(32);
    // Offset 16 is the PNG width.
    std::copy_n(Be32(0x7FFFFFFF).begin(), 4, huge_png.begin() + 16);
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    } const cases[] = {
        {"empty", {}, "not an icon file"},
        {"a program", B("MZ\x90\0\3\0\0\0\4\0\0\0"), "not an icon file"},
        {"a text", B("icon\n"), "not an icon file"},
        {"reserved field set",
         [&] {
             Bytes b = one;
             b[0] = 1;
             return b;
         }(),
         "not an icon file"},
        {"header only", Bytes{0, 0, 1, 0}, "not an icon file"},
        {"a cursor", MakeIco({{16, 16, 4, BitmapImage(16, 4)}}, 2), "a cursor file"},
        {"count 0", Bytes{0, 0, 1, 0, 0, 0}, "without images"},
        {"directory cut short", truncated_directory, "directory of 2 images runs past its end"},
        {"image one byte past the end", short_image, "image 1 of the icon file runs past the end"},
        {"image far past the end", with(one, 6 + 12, 0xFFFFFFF0u), "image 1 of the icon file runs past the end"},
        {"empty image", with(one, 6 + 8, 0), "image 1 of the icon file is empty"},
        {"image inside the directory", with(one, 6 + 12, 4), "overlaps its directory"},
        {"image neither bitmap nor PNG", MakeIco({{16, 16, 4, B(std::string(64, 'x'))}}), "neither a bitmap nor a PNG"},
        {"PNG with a bad header", MakeIco({{32, 32, 32, bad_png}}), "neither a bitmap nor a PNG"},
        {"bitmap with a bad depth", MakeIco({{16, 16, 4, bad_bitmap}}), "neither a bitmap nor a PNG"},
        {"second image bad", MakeIco({{16, 16, 4, BitmapImage(16, 4)}, {16, 16, 4, B("GIF89a and more bytes")}}),
         "image 2 of the icon file"},
        {"two entries, one image", same_image, "images 1 and 2 of the icon file overlap"},
        {"an image inside another", inside, "images 1 and 2 of the icon file overlap"},
        {"bitmap 2^31-1 pixels wide", MakeIco({{0, 0, 4, wide_bitmap}}), "at most 256 pixels a side"},
        {"bitmap 257 pixels high", MakeIco({{0, 0, 4, tall_bitmap}}), "at most 256 pixels a side"},
        {"PNG 2^31-1 pixels wide", MakeIco({{0, 0, 32, huge_png}}), "at most 256 pixels a side"},
        {"PNG 257 pixels a side", MakeIco({{0, 0, 32, PngImage(257)}}), "is 257x257 pixels"},
    };
    // Each file must be refused with a BuildError whose message holds the case's text; any other
    // exception fails the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)ondrix::ParseIconFile(c.file);
            ADD_FAILURE() << "accepted";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// ---- The resources around the new group --------------------------------------

Resource MakeResource(uint16_t type, uint16_t id, Bytes data, uint32_t language = 0x409) {
    // Numeric type and name; 0x409 unless a language is given.
    Resource r;
    r.type.id = type;
    r.name.id = id;
    r.language = language;
    r.data = std::move(data);
    return r;
}

Bytes Group(std::vector<uint16_t> ids) {
    std::vector<ondrix::IconGroupEntry> entries;
    // Every entry has the same sizes; only the image numbers differ.
    for (uint16_t id : ids) entries.push_back({16, 16, 0, 1, 4, 100, id});
    return ondrix::BuildIconGroup(entries);
}

TEST(BuilderIconResources, TheShownGroupIsReplacedAndOnlyItsOwnImagesDropped) {
    // Group 5 (shown: the lowest number) names images 1 and 2; group 9 names
    // 2 and 3, which stay; a named resource and the manifest stay too.
    std::vector<Resource> resources = {
        MakeResource(ondrix::kRtIcon, 1, B("old one")),
        MakeResource(ondrix::kRtIcon, 2, B("shared")),
        MakeResource(ondrix::kRtIcon, 3, B("other's")),
        MakeResource(ondrix::kRtGroupIcon, 5, Group({1, 2}), 0x407),
        MakeResource(ondrix::kRtGroupIcon, 9, Group({2, 3})),
        MakeResource(24, 1, B("<manifest/>")),
    };
    Resource named = MakeResource(10, 0, B("named data"));
    named.name = ResourceKey{true, 0, u"CONFIG"};
    // A resource whose name is a string, not a number.
    resources.push_back(named);
    const IconFile icon = ondrix::ParseIconFile(ThreeSizeIco());
    ondrix::ReplaceShownIcon(resources, icon);

    std::vector<uint16_t> icon_ids;
    for (const Resource& r : resources) {
        if (r.type.Is(ondrix::kRtIcon)) icon_ids.push_back(r.name.id);
    }
    std::sort(icon_ids.begin(), icon_ids.end());
    // Image 1 was used by group 5 alone and is dropped; 2 and 3 stay for group 9. The three new
    // images take the lowest free numbers, 1, 4 and 5.
    EXPECT_EQ(icon_ids, (std::vector<uint16_t>{1, 2, 3, 4, 5})) << "1 is free again; 2 and 3 are taken";
    const ondrix::ShownIcon shown = ondrix::FindShownIcon(resources);
    ASSERT_TRUE(shown.present);
    // The group keeps its number and the old group's language 0x407.
    EXPECT_EQ(shown.group, (ResourceKey{false, 5, {}}));
    EXPECT_EQ(shown.language, 0x407u) << "the old group's language";
    EXPECT_TRUE(shown.problem.empty()) << shown.problem;
    ASSERT_EQ(shown.images.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(shown.images[i].bytes, icon.images[i].bytes) << i;
    EXPECT_EQ(shown.images[2].entry.bit_count, 32) << "from the file's directory";
    EXPECT_EQ(shown.images[2].entry.width, 0) << "256 stays 0";
    std::vector<ondrix::IconGroupEntry> entries;
    // The test reads the last resource as the new group; its entries name images 1, 4 and 5 in the
    // file's order.
    ASSERT_TRUE(ondrix::ParseIconGroup(resources.back().data, &entries));
    EXPECT_EQ(entries[0].id, 1);
    EXPECT_EQ(entries[1].id, 4);
    EXPECT_EQ(entries[2].id, 5);
    EXPECT_EQ(entries[1].size, icon.images[1].bytes.size());
    size_t groups = 0;
    for (const Resource& r : resources) {
        if (r.type.Is(ondrix::kRtGroupIcon)) ++groups;
        if (r.type.Is(24)) {
            EXPECT_EQ(r.data, B("<manifest/>"));
        }
        if (r.name.named) {
            EXPECT_EQ(r.data, B("named data"));
        }
    }
    // Group 5 replaced, group 9 kept: still two groups.
    EXPECT_EQ(groups, 2u);

    // A file without an icon gets group 1.
    std::vector<Resource> bare = {MakeResource(24, 1, B("<manifest/>"))};
    ondrix::ReplaceShownIcon(bare, icon);
    EXPECT_EQ(ondrix::FindShownIcon(bare).group, (ResourceKey{false, 1, {}}));
}

// A fake stub whose one section holds only `directory`, at 0x1000.
Bytes ImageWithDirectory(const Bytes& directory) {
    // The image is cut to 0x400 bytes and the directory appended there, the file padded to 0x200.
    // The offsets read the headers at 0x80: 24 bytes of signature and file header, the data
    // directory 96 bytes into the optional header with the resources as entry 2, and the section
    // header after the 224-byte optional header, its virtual size at +8 and raw size at +16.
    Bytes f = MakeFakeStub();
    f.resize(0x400);
    AppendBytes(f, directory);
    f.resize(ondrix::AlignUp(f.size(), 0x200), 0);
    const uint32_t section = 0x80 + 24 + 224, resource_entry = 0x80 + 24 + 96 + 2 * 8;
    Set32(f, section + 8, static_cast<uint32_t>(directory.size()));
    Set32(f, section + 16, static_cast<uint32_t>(f.size() - 0x400));
    Set32(f, resource_entry, 0x1000);
    Set32(f, resource_entry + 4, static_cast<uint32_t>(directory.size()));
    return f;
}

TEST(BuilderIconResources, ADirectoryIsWrittenInTheOrderTheSystemSearchesIt) {
    Resource named_type = MakeResource(0, 7, B("typed by name"));
    named_type.type = ResourceKey{true, 0, u"MYTYPE"};
    Resource named = MakeResource(10, 0, B("named"), 0);
    named.name = ResourceKey{true, 0, u"CONFIG"};
    const std::vector<Resource> given = {
        MakeResource(24, 1, B("<manifest/>")),
        MakeResource(3, 9, Sample(301), 0x409),
        MakeResource(3, 2, Sample(17), 0x407),
        MakeResource(3, 2, Sample(18), 0x409),
        named,
        named_type,
        MakeResource(10, 4, B("four"), 0),
    };
    // The directory is built for the section address 0x1000 that ImageWithDirectory gives it.
    const Bytes directory = ondrix::BuildResourceDirectory(given, 0x1000);
    const Bytes image = ImageWithDirectory(directory);
    const std::vector<Resource> read = ondrix::ReadResources(image, ondrix::ParsePe(image));
    // Named types and names first, then numbers ascending; languages ascending.
    const size_t order[] = {5, 2, 3, 1, 4, 6, 0};
    ASSERT_EQ(read.size(), given.size());
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        const Resource& want = given[order[i]];
        EXPECT_EQ(read[i].type, want.type);
        EXPECT_EQ(read[i].name, want.name);
        EXPECT_EQ(read[i].language, want.language);
        EXPECT_EQ(read[i].data, want.data);
    }
    // Building again from what was read gives the same bytes: the directory is fixed by its
    // contents, not by the order the resources came in.
    const Bytes again = ondrix::BuildResourceDirectory(read, 0x1000);
    EXPECT_EQ(again, directory) << "rebuilding what was read changes nothing";

    // A damaged directory is refused, not read past.
    for (const uint32_t cut : {8u, 20u, 40u}) {
        Bytes damaged = image;
        // The resource directory's size is cut to 8, 20 or 40 bytes, so the tables it holds run
        // past it.
        Set32(damaged, 0x80 + 24 + 96 + 2 * 8 + 4, cut);
        EXPECT_THROW((void)ondrix::ReadResources(damaged, ondrix::ParsePe(damaged)), BuildError) << cut;
    }
}

// A directory written table by table: each table's entries as (name field,
// target) pairs, a target with the high bit naming another table.
struct RawTable {
    uint32_t at;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
};
Bytes RawDirectory(const std::vector<RawTable>& tables, size_t size) {
    Bytes d(size, 0);
    for (const RawTable& t : tables) {
        // All entries are counted in the table's number field at +14; the entries start at +16, 8
        // bytes each.
        Set16(d, t.at + 14, static_cast<uint16_t>(t.entries.size()));
        for (size_t i = 0; i < t.entries.size(); ++i) {
            Set32(d, t.at + 16 + 8 * i, t.entries[i].first);
            Set32(d, t.at + 16 + 8 * i + 4, t.entries[i].second);
        }
    }
    return d;
}

// A directory from a file nobody vouches for (`info` reads such files): a
// table is read once, so tables shared or in a cycle are refused at once
// rather than followed again and again, and no more bytes are copied out
// than the file holds, however many entries name the same data.
TEST(BuilderIconResources, AHostileDirectoryIsRefusedNotFollowedAgainAndAgain) {
    // The high bit of a target marks another table, not a data entry.
    constexpr uint32_t kTable = 0x80000000u;
    // One data entry at 0x100 for 0x200 bytes of the section.
    auto with_data = [](Bytes d, uint32_t size = 0x200) {
        // The data entry: an address 0x120 into the section, and the size.
        Set32(d, 0x100, 0x1000 + 0x120);
        Set32(d, 0x104, size);
        return d;
    };
    // A type, a name and a language table in a chain, ending in the data.
    const RawTable type_3{0, {{3, kTable | 0x20}}}, name_1{0x20, {{1, kTable | 0x40}}},
        language{0x40, {{0x409, 0x100}}};
    std::vector<RawTable> fan_out = {type_3, {0x20, {}}};
    // Each language table takes 16 bytes plus one entry, 24 bytes; the last starts at 0x400 + 0x18
    // × 39 = 0x7A8 and ends by 0x7C0, inside the 0x800-byte directory.
    for (uint32_t i = 0; i < 40; ++i) {
        // Forty names, each with a language table of its own, all naming the
        // same data: more bytes than the file holds.
        fan_out[1].entries.push_back({i + 1, kTable | (0x400 + 0x18 * i)});
        fan_out.push_back({0x400 + 0x18 * i, {{0x409, 0x100}}});
    }
    struct Case {
        const char* what;
        Bytes directory;
        const char* message;
    } const cases[] = {
        {"the root names itself", with_data(RawDirectory({{0, {{3, kTable | 0}}}}, 0x400)), "a table reached twice"},
        {"a name table names the root", with_data(RawDirectory({type_3, {0x20, {{1, kTable | 0}}}}, 0x400)),
         "a table reached twice"},
        {"two types share a name table",
         with_data(RawDirectory({{0, {{3, kTable | 0x20}, {14, kTable | 0x20}}}, name_1, language}, 0x400)),
         "a table reached twice"},
        {"two names share a language table",
         with_data(RawDirectory({type_3, {0x20, {{1, kTable | 0x40}, {2, kTable | 0x40}}}, language}, 0x400)),
         "a table reached twice"},
        {"forty names, one data", with_data(RawDirectory(fan_out, 0x800), 0x600), "more bytes than the file holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes image = ImageWithDirectory(c.directory);
        try {
            (void)ondrix::ReadResources(image, ondrix::ParsePe(image));
            ADD_FAILURE() << "read";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // The chain alone is read: one resource.
    const Bytes good = ImageWithDirectory(with_data(RawDirectory({type_3, name_1, language}, 0x400)));
    EXPECT_EQ(ondrix::ReadResources(good, ondrix::ParsePe(good)).size(), 1u);
}

// The icon group the shell shows, naming one image again and again: each
// image is read once.
TEST(BuilderIconResources, AGroupNamingAnImageTwiceIsShownAsDamaged) {
    // Type 3 holds the images and 14 the groups, as kRtIcon and kRtGroupIcon are used above; the
    // group names image 1 three times.
    const std::vector<Resource> resources = {MakeResource(3, 1, BitmapImage(16, 4)),
                                             MakeResource(14, 1, Group({1, 1, 1}))};
    const ondrix::ShownIcon icon = ondrix::FindShownIcon(resources);
    EXPECT_TRUE(icon.present);
    // The image is listed once, and the icon is still present but carries a problem.
    EXPECT_EQ(icon.images.size(), 1u);
    EXPECT_NE(icon.problem.find("names image 1 twice"), std::string::npos) << icon.problem;
}

// ---- Finished files from the real stubs ---------------------------------------

class BuilderIconStub : public testing::TestWithParam<bool> {
protected:
    ScratchDir dir;
    std::string stub_path, ico, source, out;
    Bytes stub;
    void SetUp() override {
        // The parameter picks the x86_64 stub or the i686 one; a stub that was not built skips the
        // test.
        stub_path = std::string(ONDRIX_BIN_DIR) + (GetParam() ? "/ondrix-stub-x64.exe" : "/ondrix-stub.exe");
        if (!std::filesystem::exists(stub_path)) GTEST_SKIP() << "no stub at " << stub_path;
        stub = ondrix::ReadFile(stub_path);
        ico = (dir.path / "app.ico").string();
        WriteBytes(ico, ThreeSizeIco());
        source = (dir.path / "src").string();
        // One 3000-byte file as the only thing packed.
        WriteText(dir.path / "src" / "hello.txt", std::string(3000, 'h'));
        out = (dir.path / "out.exe").string();
    }
    int Build(std::vector<std::string> args) {
        args.insert(args.begin(), {"--stub", stub_path, "-o", out, "--quiet"});
        // The source folder goes last, after every option.
        args.push_back(source);
        return ondrix::RunBuildCommand(args);
    }
};

TEST_P(BuilderIconStub, TheFinishedFileCarriesExactlyTheIconsImages) {
    const ondrix::PeImage stub_pe = ondrix::ParsePe(stub);
    const std::vector<Resource> stub_resources = ondrix::ReadResources(stub, stub_pe);
    const ondrix::ShownIcon stub_icon = ondrix::FindShownIcon(stub_resources);
    ASSERT_TRUE(stub_icon.present);
    // The stub's own icon is recognised as the stub's, which is what info reports on an output
    // built without --icon.
    EXPECT_TRUE(ondrix::IsStubIcon(stub_icon));
    const IconFile icon = ondrix::ParseIconFile(ThreeSizeIco());

    // One run with --crc-from-sections and one without; the checksum check below expects the
    // computed sum only on the first and 0 otherwise.
    for (const bool from_sections : {false, true}) {
        SCOPED_TRACE(from_sections ? "--crc-from-sections" : "self-check over the headers");
        std::vector<std::string> options = {"--icon", ico};
        if (from_sections) options.push_back("--crc-from-sections");
        ASSERT_EQ(Build(options), 0);
        const Bytes f = ondrix::ReadFile(out);
        const ondrix::PeImage pe = ondrix::ParsePe(f);
        const std::vector<Resource> resources = ondrix::ReadResources(f, pe);

        // Exactly the file's images as RT_ICON, the group under the stub's
        // number and language, everything else byte for byte.
        std::vector<Bytes> images;
        for (const Resource& r : resources) {
            if (r.type.Is(ondrix::kRtIcon)) images.push_back(r.data);
        }
        // The count matches the file's, so none of the stub's old images stays behind.
        ASSERT_EQ(images.size(), icon.images.size());
        for (size_t i = 0; i < images.size(); ++i) EXPECT_EQ(images[i], icon.images[i].bytes) << i;
        const ondrix::ShownIcon shown = ondrix::FindShownIcon(resources);
        EXPECT_EQ(shown.group, stub_icon.group);
        EXPECT_EQ(shown.language, stub_icon.language);
        EXPECT_TRUE(shown.problem.empty()) << shown.problem;
        ASSERT_EQ(shown.images.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(shown.images[i].bytes, icon.images[i].bytes) << i;
        // Each resource of the stub other than icons and groups must be found under the same type,
        // name and language with the same data and code page; the stub holds exactly one, and the
        // total is that one, three images and one group.
        size_t others = 0;
        for (const Resource& r : stub_resources) {
            if (r.type.Is(ondrix::kRtIcon) || r.type.Is(ondrix::kRtGroupIcon)) continue;
            ++others;
            const auto same = std::find_if(resources.begin(), resources.end(), [&](const Resource& n) {
                return n.type == r.type && n.name == r.name && n.language == r.language;
            });
            ASSERT_NE(same, resources.end());
            EXPECT_EQ(same->data, r.data) << "kept byte for byte";
            EXPECT_EQ(same->code_page, r.code_page);
        }
        EXPECT_EQ(others, 1u) << "the manifest";
        EXPECT_EQ(resources.size(), others + 3 + 1);

        // The headers match the new resources: the resource directory's
        // entry, the section's sizes, the image's size; the resources stay
        // the last section, and the Preamble follows them, outside the image.
        ASSERT_EQ(pe.sections.size(), stub_pe.sections.size());
        const ondrix::PeSection& rsrc = pe.sections.back();
        EXPECT_EQ(rsrc.name, ".rsrc");
        EXPECT_EQ(Get32(f, pe.DataDirectoryAt(ondrix::kResourceDirectory)), rsrc.virtual_address);
        EXPECT_EQ(Get32(f, pe.DataDirectoryAt(ondrix::kResourceDirectory) + 4), rsrc.virtual_size);
        EXPECT_GE(rsrc.raw_size, rsrc.virtual_size);
        EXPECT_EQ(rsrc.raw_size % pe.file_alignment, 0u);
        // The image size is the end of the last section rounded up to the section alignment.
        EXPECT_EQ(pe.size_of_image, ondrix::AlignUp(rsrc.virtual_address + rsrc.virtual_size, pe.section_alignment));
        EXPECT_EQ(pe.RawEnd(), rsrc.raw_pointer + rsrc.raw_size);
        // The field 16 bytes into the configuration block holds the preamble's offset, the end of
        // the sections' raw data.
        EXPECT_EQ(Get32(f, ondrix::FindUnconfiguredBlock(stub, stub_pe) + 16), pe.RawEnd()) << "preamble_offset";
        uint32_t initialized = 0;
        for (const ondrix::PeSection& s : pe.sections) {
            if (s.characteristics & ondrix::kScnInitializedData) initialized += s.raw_size;
        }
        // What SizeOfInitializedData holds beyond the initialised sections' raw sizes is the same
        // in stub and output, so the field changes exactly as the sections' sizes do.
        EXPECT_EQ(
            ReadLe32(&f[pe.SizeOfInitializedDataAt()]) - initialized,
            ReadLe32(&stub[stub_pe.SizeOfInitializedDataAt()]) -
                [&] {
                    uint32_t sum = 0;
                    for (const ondrix::PeSection& s : stub_pe.sections) {
                        if (s.characteristics & ondrix::kScnInitializedData) sum += s.raw_size;
                    }
                    return sum;
                }())
            << "SizeOfInitializedData follows the sections' sizes";
        EXPECT_EQ(pe.checksum, from_sections ? ondrix::ComputePeChecksum(f, pe.CheckSumAt()) : 0u);
        // The code and data before the resources are the stub's, but for
        // the configuration block.
        const uint32_t block = ondrix::FindUnconfiguredBlock(stub, stub_pe);
        // Every byte from the end of the headers to the resources is the stub's, except the
        // configuration block.
        for (uint32_t i = stub_pe.size_of_headers; i < rsrc.raw_pointer; ++i) {
            if (i >= block && i < block + sizeof(StubConfig)) continue;
            ASSERT_EQ(f[i], stub[i]) << "byte " << i;
        }

        // The extractor's checks over the result, and a test run.
        const ondrix::FinishedFileReport report = ondrix::InspectFinishedFile(f);
        EXPECT_TRUE(report.AllChecksPass());
        EXPECT_NE(report.config.stub_crc, 0u);
        EXPECT_EQ(report.config.entry_point, pe.entry_point);
        EXPECT_FALSE(report.icon_is_stubs);
        EXPECT_EQ(report.icon.images.size(), 3u);
        EXPECT_EQ(ondrix::RunTestCommand({out}), 0);
    }

    // Without --icon the stub's own icon stays, and info says so.
    ASSERT_EQ(Build({}), 0);
    const ondrix::FinishedFileReport plain = ondrix::InspectFinishedFile(ondrix::ReadFile(out));
    EXPECT_TRUE(plain.icon_is_stubs);
    EXPECT_EQ(plain.icon.images.size(), stub_icon.images.size());
}

TEST_P(BuilderIconStub, ABadIconIsRefusedWithNothingLeftBehind) {
    const std::string bad = (dir.path / "bad.ico").string();
    // Type 2 makes a cursor file, refused with status 1 and a message naming the option and the
    // path.
    WriteBytes(bad, MakeIco({{16, 16, 4, BitmapImage(16, 4)}}, 2));
    const std::vector<std::string> before = ListFolder(dir.path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Build({"--icon", bad}), 1);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("--icon " + bad + ": a cursor file"), std::string::npos) << message;
    EXPECT_EQ(ListFolder(dir.path), before) << "no output, no temporary file";

    testing::internal::CaptureStderr();
    EXPECT_EQ(Build({"--icon", (dir.path / "missing.ico").string()}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("--icon"), std::string::npos);
    EXPECT_EQ(ListFolder(dir.path), before);

    testing::internal::CaptureStderr();
    // --icon given twice is an argument error, status 2; the stderr is captured only to keep it
    // out of the test's output.
    EXPECT_EQ(Build({"--icon", ico, "--icon", ico}), 2);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(ListFolder(dir.path), before);
}

// The suites are named after the stub chosen, x86_64 for true and i686 for false.
INSTANTIATE_TEST_SUITE_P(I686AndX86_64, BuilderIconStub, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "x86_64" : "i686"; });

// Stubs whose resources cannot be rebuilt in place.
TEST(BuilderIconStubs, RefusesAStubWhoseResourcesAreNotItsLastSection) {
    StubSettings settings;
    // With an icon set, the finished file needs the stub's resources rebuilt.
    settings.icon = ondrix::ParseIconFile(ThreeSizeIco());
    const uint32_t resource_entry = 0x80 + 24 + 96 + 2 * 8;
    struct Case {
        const char* what;
        uint32_t rva;
        const char* message;
    } const cases[] = {
        {"no resources", 0, "carries no resources"},
        {"resources inside the data section", 0x1100, "not its last section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stub = MakeFakeStub();
        // An address of 0 with size 0 gives a stub with no resources; 0x1100 places them inside
        // the data section rather than in the last section.
        Set32(stub, resource_entry, c.rva);
        Set32(stub, resource_entry + 4, c.rva ? 0x40 : 0);
        // Assembled with an empty archive: the stub is refused before the archive is needed.
        try {
            (void)ondrix::AssembleFinishedFile(stub, ondrix::ZipArchive{}, settings);
            ADD_FAILURE() << "accepted";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace buildertest
