// The built-in message table and the two dialog templates: layout of the
// inflated table, the texts that are quoted elsewhere, and the templates'
// bytes read back field by field.
#include <string>
#include <vector>

#include "tests/unit/raw_deflate.h"
#include "tests/unit/startup_test_support.h"

namespace startuptest {
namespace {

class MessageTableTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        LoadTable();
    }
    const uint8_t* Table() const { return reinterpret_cast<const uint8_t*>(MessageTable()); }
};

TEST_F(MessageTableTest, EveryTextEndsRightBeforeTheNextOffset) {
    ASSERT_NE(MessageTable(), nullptr);
    for (int i = 0; i < MSG_MAIN_DIALOG; ++i) {
        ASSERT_LT(kMessageOffsets[i], kMessageOffsets[i + 1]) << "message " << i;
        const char* text = GetMessageText(i);
        EXPECT_EQ(text, MessageTable() + kMessageOffsets[i]);
        EXPECT_EQ(std::strlen(text) + 1, kMessageOffsets[i + 1] - kMessageOffsets[i]) << "message " << i;
    }
    // Entry 52 is the template; the byte before it ends message 51.
    EXPECT_EQ(GetMessageText(MSG_MAIN_DIALOG)[-1], '\0');
}

TEST_F(MessageTableTest, SentinelsSurviveAndTheRestIsZero) {
    const uint8_t* t = Table();
    EXPECT_EQ(t[5617], 0xDE);
    EXPECT_EQ(t[5618], 0xAD);
    // The template's end: parse it, then everything up to the sentinels is 0.
    const uint8_t* tmpl = reinterpret_cast<const uint8_t*>(GetMessageText(MSG_MAIN_DIALOG));
    size_t end = 5617;
    while (end > 0 && t[end - 1] == 0) --end;
    EXPECT_LT(end, 5617u);
    EXPECT_GT(end, static_cast<size_t>(tmpl - t));
    // The 1024 bytes copied for the dialog lie inside the block.
    EXPECT_LE(kMessageOffsets[MSG_MAIN_DIALOG] + 1024, kMessageTableSize);
}

TEST_F(MessageTableTest, QuotedTextsAreExact) {
    const std::pair<int, const char*> cases[] = {
        {0, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
        {1, "Please insert disk %d in drive %s."},
        {4, "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d."},
        {5, "No password specified"},
        {6, "Incorrect password specified"},
        {7, "NOAUTO"},
        {8, "Setup"},
        {9, "AUTO"},
        {10, "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"},
        {11, "Abort unzip operation?"},
        {13, "Unzip Aborted"},
        {15, "Error changing to \"Unzip To\" folder"},
        {16, "File %s already exists.  Overwrite file?"},
        {17, "No folder specified."},
        {18, "\\TEMP"},
        {21, "%d file(s) unzipped successfully"},
        {22, "To unzip all files in %s to the specified folder press the Unzip button."},
        {26, "Unsafe file name %s - unzip operation cancelled."},
        {28, "Can't create output file: %s"},
        {29, "Unsupported compression method"},
        {30, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error."},
        {31, "Invalid ZIP header.  Possible cause: file transfer error."},
        {32, "Could not create \"%s\" - unzip operation cancelled."},
        {34, "Unzipping %s"},
        {35, "Error writing to %s.  Possible cause: disk full."},
        {36, "Error reading %s.  Possible cause: bad disk or file transfer error."},
        {37, "I/O error on file.  Possible cause: file transfer error."},
        {38, "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder "
             "specified in the \"Unzip To Folder\" field. This folder will be created if it does not exist.\n\n"
             "You can also unzip this file with a standard zip utility like Ondrix or PKUNZIP."},
        {39, "Zip file is damaged, truncated, or has been changed since it was created.   "
             "If you downloaded this file, try downloading again."},
        {41, ""},
        {42, ""},
        {45, "Drive %s is not a valid drive, unzip operation cancelled."},
        {48, "Unzip to Folder:"},
        {49, "TEMP"},
        {50, "Zip contains filenames longer than are allowed by\nWindows. Ondrix Self-Extractor cannot process this\nZip file."},
        {51, "this self-extractor file"},
    };
    for (const auto& [index, text] : cases) EXPECT_STREQ(GetMessageText(index), text) << "message " << index;
}

TEST_F(MessageTableTest, OwnWordingHasItsShape) {
    const std::string not_found = GetMessageText(MSG_ARCHIVER_NOT_FOUND);
    const std::string first = "Ondrix not found on your system.\n\n";
    ASSERT_EQ(not_found.compare(0, first.size(), first), 0) << not_found;
    EXPECT_EQ(not_found.find('\n', first.size()), std::string::npos) << "one paragraph after the empty line";
    EXPECT_GT(not_found.size(), first.size() + 20);
    EXPECT_STREQ(GetMessageText(43), GetMessageText(44));
    EXPECT_NE(std::string(GetMessageText(43)).find("Ondrix Self-Extractor"), std::string::npos);
    EXPECT_NE(std::string(GetMessageText(40)).find("Ondrix Self-Extractor"), std::string::npos);
}

// Reads a classic dialog template back.
struct Control {
    uint32_t style;
    int16_t x, y, cx, cy;
    uint16_t id;
    std::string cls;   // "#128" style for atoms
    std::string text;
};
struct Dialog {
    uint32_t style, exstyle;
    int16_t x, y, cx, cy;
    std::string title;
    uint16_t points;
    std::string face;
    std::vector<Control> controls;
    size_t size;
};

class TemplateReader {
public:
    explicit TemplateReader(const uint8_t* p) : base_(p), p_(p) {}
    uint16_t U16() { uint16_t v = static_cast<uint16_t>(p_[0] | p_[1] << 8); p_ += 2; return v; }
    uint32_t U32() { uint32_t v = U16(); return v | static_cast<uint32_t>(U16()) << 16; }
    int16_t S16() { return static_cast<int16_t>(U16()); }
    std::string Wide() {
        std::string s;
        for (uint16_t c; (c = U16()) != 0;) {
            EXPECT_LT(c, 128u);
            s.push_back(static_cast<char>(c));
        }
        return s;
    }
    std::string ClassOrText() {
        if (p_[0] == 0xFF && p_[1] == 0xFF) {
            U16();
            return "#" + std::to_string(U16());
        }
        return Wide();
    }
    void Align() {
        while ((p_ - base_) % 4) ++p_;
    }
    size_t Offset() const { return static_cast<size_t>(p_ - base_); }

private:
    const uint8_t* base_;
    const uint8_t* p_;
};

Dialog ReadDialog(const uint8_t* bytes) {
    TemplateReader r(bytes);
    Dialog d{};
    d.style = r.U32();
    d.exstyle = r.U32();
    const uint16_t count = r.U16();
    d.x = r.S16(); d.y = r.S16(); d.cx = r.S16(); d.cy = r.S16();
    EXPECT_EQ(r.U16(), 0) << "menu";
    EXPECT_EQ(r.U16(), 0) << "class";
    d.title = r.Wide();
    d.points = r.U16();
    d.face = r.Wide();
    for (uint16_t i = 0; i < count; ++i) {
        r.Align();
        Control c{};
        c.style = r.U32();
        EXPECT_EQ(r.U32(), 0u) << "extended style of control " << i;
        c.x = r.S16(); c.y = r.S16(); c.cx = r.S16(); c.cy = r.S16();
        c.id = r.U16();
        c.cls = r.ClassOrText();
        c.text = r.ClassOrText();
        EXPECT_EQ(r.U16(), 0) << "creation data of control " << i;
        d.controls.push_back(c);
    }
    d.size = r.Offset();
    return d;
}

void ExpectControls(const Dialog& d, const std::vector<Control>& expected) {
    ASSERT_EQ(d.controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Control& a = d.controls[i];
        const Control& e = expected[i];
        EXPECT_EQ(a.id, e.id) << "control " << i;
        EXPECT_EQ(a.style, e.style) << "control " << e.id;
        EXPECT_EQ(a.cls, e.cls) << "control " << e.id;
        EXPECT_EQ(a.x, e.x) << "control " << e.id;
        EXPECT_EQ(a.y, e.y) << "control " << e.id;
        EXPECT_EQ(a.cx, e.cx) << "control " << e.id;
        EXPECT_EQ(a.cy, e.cy) << "control " << e.id;
        EXPECT_EQ(a.text, e.text) << "control " << e.id;
    }
}

const char* const kButton = "#128";
const char* const kEdit = "#129";
const char* const kStatic = "#130";

TEST_F(MessageTableTest, MainDialogTemplate) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(GetMessageText(MSG_MAIN_DIALOG));
    const Dialog d = ReadDialog(bytes);
    EXPECT_EQ(d.style, 0x90C800C4u);
    EXPECT_EQ(d.exstyle, 0u);
    EXPECT_EQ(d.x, 94); EXPECT_EQ(d.y, 23); EXPECT_EQ(d.cx, 230); EXPECT_EQ(d.cy, 114);
    EXPECT_EQ(d.title, "");
    EXPECT_EQ(d.points, 8);
    EXPECT_EQ(d.face, "MS Sans Serif");
    ExpectControls(d, {
        {0x50020080, 6, 6, 162, 24, 101, kStatic, ""},
        {0x50020000, 6, 32, 74, 8, 105, kStatic, "Unzip to &folder: "},
        {0x50810080, 6, 40, 108, 12, 106, kEdit, ""},
        {0x50010000, 118, 39, 50, 14, 115, kButton, "&Browse..."},
        {0x50010003, 6, 56, 161, 10, 102, kButton, "&Overwrite files without prompting"},
        {0x50010003, 6, 70, 166, 10, 111, kButton, ""},
        {0x50010001, 174, 6, 50, 14, 1, kButton, "&Unzip"},
        {0x50010000, 174, 24, 50, 14, 113, kButton, "Run &Ondrix"},
        {0x50010000, 174, 42, 50, 14, 2, kButton, "&Close"},
        {0x50010000, 174, 60, 50, 14, 112, kButton, "&About"},
        {0x50010000, 174, 78, 50, 14, 104, kButton, "&Help"},
        {0x50020080, 17, 82, 153, 8, 103, kStatic, ""},
        {0x50020081, 0, 101, 230, 8, 109, kStatic, ""},
        {0x50800000, 6, 98, 218, 12, 201, "meter", ""},
    });
    // The template fits its 1024-byte block and the table ends with it.
    EXPECT_LE(d.size, 1024u);
    const size_t end = kMessageOffsets[MSG_MAIN_DIALOG] + d.size;
    for (size_t i = end; i < 5617; ++i) ASSERT_EQ(Table()[i], 0) << "byte " << i;
}

TEST(PasswordDialog, TemplateFromItsOwnStream) {
    const InflatedStream out = InflateRawStream(kPasswordStream, kPasswordStreamSize, 600);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.input_left, 0u) << "the stream ends in its last byte";

    const Dialog d = ReadDialog(out.bytes.data());
    EXPECT_EQ(d.size, out.bytes.size());
    EXPECT_EQ(d.style, 0x90C800C4u);
    EXPECT_EQ(d.x, 71); EXPECT_EQ(d.y, 71); EXPECT_EQ(d.cx, 186); EXPECT_EQ(d.cy, 76);
    EXPECT_EQ(d.title, "Ondrix Self-Extractor - Password");
    EXPECT_EQ(d.points, 8);
    EXPECT_EQ(d.face, "MS Sans Serif");
    ExpectControls(d, {
        {0x50020000, 6, 6, 174, 24, 401, kStatic,
         "This self-extracting Zip file is password protected.\n\nPlease type the &password:"},
        {0x508100A0, 6, 38, 174, 12, 402, kEdit, ""},
        {0x50010001, 35, 56, 50, 14, 1, kButton, "OK"},
        {0x50010000, 101, 56, 50, 14, 2, kButton, "Cancel"},
    });
}

TEST(MessageStream, EndsInItsLastByteAndFitsBeforeTheSentinels) {
    const InflatedStream out = InflateRawStream(kMessageStream, kMessageStreamSize, 8192);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.input_left, 0u);
    EXPECT_LE(out.bytes.size(), 5617u);
}

// The texts are ASCII, so the conversion from the OEM code page changes
// nothing; it runs once, over the texts only, never over the template.
TEST_F(MessageTableTest, ConversionCoversTheTextsOnly) {
    ASSERT_EQ(Script().oem_conversions.size(), 1u);
    EXPECT_EQ(Script().oem_conversions[0], kMessageOffsets[MSG_MAIN_DIALOG]);
    for (uint32_t i = 0; i < kMessageOffsets[MSG_MAIN_DIALOG]; ++i) ASSERT_LT(Table()[i], 0x80) << "byte " << i;
}

class OtherStreamTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        ASSERT_TRUE(AllocateWorkBuffers());
    }
};

// A table of up to 5617 bytes always passes, whatever the decoder says; one
// byte more, or a changed sentinel, is the header-corrupt box.  The block is
// never written past its end.
TEST_F(OtherStreamTest, DecodedSizeAgainstTheSentinels) {
    struct Case {
        size_t size;
        uint8_t fill;
        bool passes;
    } const cases[] = {
        {0, 0, true},
        {4295, 'x', true},
        {5617, 'x', true},
        {5618, 'x', false},
        {5619, 'x', false},
        {40000, 'x', false},
        // Bytes that equal the sentinels are still too many.
        {5619, 0xDE, false},
    };
    for (const Case& c : cases) {
        Bytes data(c.size, c.fill);
        if (c.fill == 0xDE && c.size == 5619) data[5618] = 0xAD;
        const Bytes stream = RawDeflate(data);
        Script().boxes.clear();
        const AbortContext result = LoadMessageTableFrom(stream.data(), static_cast<uint32_t>(stream.size()));
        EXPECT_EQ(result.aborted(), !c.passes) << "size " << c.size;
        if (c.passes) {
            ASSERT_NE(MessageTable(), nullptr);
            // An empty vector's data() may be null, which memcmp must not get.
            if (!data.empty()) {
                EXPECT_EQ(std::memcmp(MessageTable(), data.data(), data.size()), 0);
            }
            EXPECT_EQ(static_cast<uint8_t>(MessageTable()[5617]), 0xDE);
            EXPECT_EQ(static_cast<uint8_t>(MessageTable()[5618]), 0xAD);
            FreeMessageTable();
        } else {
            EXPECT_EQ(result.code, ABORT_FATAL);
            EXPECT_EQ(MessageTable(), nullptr);
            ASSERT_EQ(Script().boxes.size(), 1u) << "size " << c.size;
            EXPECT_EQ(Script().boxes[0].text, kHeaderCorrupt);
            EXPECT_EQ(Script().boxes[0].style & 0xF0, kBoxIconError);
        }
    }
}

TEST_F(OtherStreamTest, MalformedStreamIsNotExaminedOnlyTheSentinels) {
    Bytes stream = RawDeflate(Bytes(3000, 'y'));
    stream.resize(stream.size() / 2);   // cut before its final block
    EXPECT_FALSE(LoadMessageTableFrom(stream.data(), static_cast<uint32_t>(stream.size())).aborted());
    EXPECT_NE(MessageTable(), nullptr);
    EXPECT_TRUE(Script().boxes.empty());
}

}  // namespace
}  // namespace startuptest
