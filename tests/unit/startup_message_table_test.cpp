// The built-in message table and the two dialog templates: layout of the
// inflated table, every text and template as its source under resources/
// gives it, and what a user sees of the dialogs.
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "builder/commands/commands.h"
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

// ---- The sources under resources/ ------------------------------------------------
std::string SourcePath(const char* name) { return std::string(ONDRIX_SOURCE_DIR) + "/resources/" + name; }

// Reads a quoted text with its \n, \" and \\ from at (just past the
// opening quote); at ends past the closing quote.
std::string QuotedAt(const std::string& line, size_t& at) {
    std::string text;
    while (at < line.size() && line[at] != '"') {
        if (line[at] == '\\' && at + 1 < line.size()) {
            ++at;
            text.push_back(line[at] == 'n' ? '\n' : line[at]);
        } else {
            text.push_back(line[at]);
        }
        ++at;
    }
    ++at;
    return text;
}

std::vector<std::string> SourceLines(const char* name) {
    std::ifstream in(SourcePath(name));
    EXPECT_TRUE(in) << SourcePath(name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

// messages.txt: "NUMBER TEXT" per line.
std::vector<std::string> SourceMessages() {
    std::vector<std::string> texts;
    for (const std::string& line : SourceLines("messages.txt")) {
        const size_t quote = line.find('"');
        EXPECT_NE(quote, std::string::npos) << line;
        EXPECT_EQ(std::stoul(line), texts.size()) << line;
        size_t at = quote + 1;
        std::string text = QuotedAt(line, at);
        for (size_t v; (v = text.find("@VERSION@")) != std::string::npos;) text.replace(v, 9, kProductVersion);
        texts.push_back(text);
    }
    return texts;
}

// One "dialog" or "control" line of a template source: its key=value pairs.
using Fields = std::map<std::string, std::string>;
struct SourceDialog {
    Fields dialog;
    std::vector<Fields> controls;
};

SourceDialog SourceTemplate(const char* name) {
    SourceDialog d;
    for (const std::string& line : SourceLines(name)) {
        Fields fields;
        size_t at = line.find(' ');
        while (at < line.size()) {
            while (at < line.size() && line[at] == ' ') ++at;
            if (at >= line.size()) break;
            const size_t eq = line.find('=', at);
            const std::string key = line.substr(at, eq - at);
            at = eq + 1;
            if (line[at] == '"') {
                ++at;
                fields[key] = QuotedAt(line, at);
            } else {
                const size_t end = std::min(line.find(' ', at), line.size());
                fields[key] = line.substr(at, end - at);
                at = end;
            }
        }
        if (line.rfind("dialog ", 0) == 0)
            d.dialog = fields;
        else
            d.controls.push_back(fields);
    }
    return d;
}

long Number(const Fields& f, const char* key) { return std::stol(f.at(key), nullptr, 0); }

TEST_F(MessageTableTest, EveryTextEndsRightBeforeTheNextOffset) {
    ASSERT_NE(MessageTable(), nullptr);
    for (int i = 0; i < MSG_MAIN_DIALOG; ++i) {
        ASSERT_LT(kMessageOffsets[i], kMessageOffsets[i + 1]) << "message " << i;
        const char* text = GetMessageText(i);
        EXPECT_EQ(text, MessageTable() + kMessageOffsets[i]);
        EXPECT_EQ(std::strlen(text) + 1, kMessageOffsets[i + 1] - kMessageOffsets[i]) << "message " << i;
    }
    // The last entry is the template; the byte before it ends the last message.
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

TEST_F(MessageTableTest, EveryTextIsTheSources) {
    const std::vector<std::string> texts = SourceMessages();
    ASSERT_EQ(texts.size(), static_cast<size_t>(MSG_MAIN_DIALOG));
    for (int i = 0; i < MSG_MAIN_DIALOG; ++i) {
        EXPECT_EQ(GetMessageText(i), texts[static_cast<size_t>(i)]) << "message " << i;
    }
}

// Texts that the program's code compares with or builds into its own are
// the table's.
TEST_F(MessageTableTest, TextsTheCodeQuotesAreTheTables) {
    EXPECT_STREQ(GetMessageText(MSG_ABORT_QUESTION), "Abort unzip operation?");
    EXPECT_STREQ(GetMessageText(MSG_NOAUTO), "NOAUTO");
    EXPECT_STREQ(GetMessageText(MSG_AUTO), "AUTO");
    EXPECT_STREQ(GetMessageText(MSG_SETUP), "Setup");
    EXPECT_STREQ(GetMessageText(MSG_TEMP), "TEMP");
    EXPECT_STREQ(GetMessageText(MSG_UNZIPPING), "Unzipping %s");
    EXPECT_STREQ(GetMessageText(MSG_UNSAFE_NAME), "Unsafe file name %s - unzip operation cancelled.");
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

// The About box and ondrix-sfx --version name one version: the number the
// About texts carry is the one the builder prints.
TEST_F(MessageTableTest, AboutShowsTheVersionTheBuilderPrints) {
    const std::string printed = ondrix::VersionText();
    const std::string prefix = "ondrix-sfx ";
    ASSERT_EQ(printed.compare(0, prefix.size(), prefix), 0) << printed;
    const std::string version = printed.substr(prefix.size());
    for (const int about : {40, 43, 44}) {
        SCOPED_TRACE(about);
        const std::string text = GetMessageText(about);
        const size_t at = text.find("version ");
        ASSERT_NE(at, std::string::npos) << text;
        const size_t end = text.find_first_not_of("0123456789.", at + 8);
        std::string shown = text.substr(at + 8, end - (at + 8));
        if (!shown.empty() && shown.back() == '.') shown.pop_back();  // the sentence's full stop
        EXPECT_EQ(shown, version) << text;
    }
}

// Reads a classic dialog template back.
struct Control {
    uint32_t style;
    int16_t x, y, cx, cy;
    uint16_t id;
    std::string cls;  // "#128" style for atoms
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
    uint16_t U16() {
        uint16_t v = static_cast<uint16_t>(p_[0] | p_[1] << 8);
        p_ += 2;
        return v;
    }
    uint32_t U32() {
        uint32_t v = U16();
        return v | static_cast<uint32_t>(U16()) << 16;
    }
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
    d.x = r.S16();
    d.y = r.S16();
    d.cx = r.S16();
    d.cy = r.S16();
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
        c.x = r.S16();
        c.y = r.S16();
        c.cx = r.S16();
        c.cy = r.S16();
        c.id = r.U16();
        c.cls = r.ClassOrText();
        c.text = r.ClassOrText();
        EXPECT_EQ(r.U16(), 0) << "creation data of control " << i;
        d.controls.push_back(c);
    }
    d.size = r.Offset();
    return d;
}

// The template is its source: the dialog's fields, then every control with
// the id, class, style, place and text the source gives, in its order.
void ExpectTheSources(const Dialog& d, const char* source) {
    const SourceDialog e = SourceTemplate(source);
    EXPECT_EQ(d.style, static_cast<uint32_t>(Number(e.dialog, "style"))) << source;
    EXPECT_EQ(d.exstyle, static_cast<uint32_t>(Number(e.dialog, "exstyle"))) << source;
    EXPECT_EQ(d.x, Number(e.dialog, "x")) << source;
    EXPECT_EQ(d.y, Number(e.dialog, "y")) << source;
    EXPECT_EQ(d.cx, Number(e.dialog, "cx")) << source;
    EXPECT_EQ(d.cy, Number(e.dialog, "cy")) << source;
    EXPECT_EQ(d.title, e.dialog.at("title")) << source;
    EXPECT_EQ(d.points, Number(e.dialog, "font")) << source;
    EXPECT_EQ(d.face, e.dialog.at("face")) << source;
    const std::map<std::string, std::string> atoms = {{"button", "#128"}, {"edit", "#129"}, {"static", "#130"}};
    ASSERT_EQ(d.controls.size(), e.controls.size()) << source;
    for (size_t i = 0; i < e.controls.size(); ++i) {
        const Control& a = d.controls[i];
        const Fields& c = e.controls[i];
        const std::string& cls = c.at("class");
        EXPECT_EQ(a.id, Number(c, "id")) << source << " control " << i;
        EXPECT_EQ(a.cls, atoms.count(cls) ? atoms.at(cls) : cls) << source << " control " << a.id;
        EXPECT_EQ(a.style, static_cast<uint32_t>(Number(c, "style"))) << source << " control " << a.id;
        EXPECT_EQ(a.x, Number(c, "x")) << source << " control " << a.id;
        EXPECT_EQ(a.y, Number(c, "y")) << source << " control " << a.id;
        EXPECT_EQ(a.cx, Number(c, "cx")) << source << " control " << a.id;
        EXPECT_EQ(a.cy, Number(c, "cy")) << source << " control " << a.id;
        EXPECT_EQ(a.text, c.at("text")) << source << " control " << a.id;
    }
}

// Every control id is used once, and each key letter (&X) leads to one
// control only, but for the clashes given: key letter -> the controls that
// share it.
void ExpectUniqueAccessKeysAndIds(const Dialog& d, const std::map<char, std::set<uint16_t>>& clashes = {}) {
    std::map<char, std::set<uint16_t>> keys;
    std::set<uint16_t> ids;
    for (const Control& c : d.controls) {
        EXPECT_TRUE(ids.insert(c.id).second) << "id " << c.id;
        for (size_t at = c.text.find('&'); at != std::string::npos && at + 1 < c.text.size();
             at = c.text.find('&', at + 2)) {
            if (c.text[at + 1] == '&') continue;
            keys[static_cast<char>(std::tolower(static_cast<unsigned char>(c.text[at + 1])))].insert(c.id);
        }
    }
    std::map<char, std::set<uint16_t>> shared;
    for (const auto& [key, owners] : keys) {
        if (owners.size() > 1) shared[key] = owners;
    }
    EXPECT_EQ(shared, clashes);
}

TEST_F(MessageTableTest, MainDialogTemplateIsItsSource) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(GetMessageText(MSG_MAIN_DIALOG));
    const Dialog d = ReadDialog(bytes);
    ExpectTheSources(d, "main_dialog.txt");
    // The one clash the dialog has always had: Alt+O toggles between the
    // check box "&Overwrite files..." and the button "Run &Ondrix".
    ExpectUniqueAccessKeysAndIds(d, {{'o', {102, 113}}});
    // The template fits its 1024-byte block and the table ends with it.
    EXPECT_LE(d.size, 1024u);
    const size_t end = kMessageOffsets[MSG_MAIN_DIALOG] + d.size;
    for (size_t i = end; i < 5617; ++i) ASSERT_EQ(Table()[i], 0) << "byte " << i;
}

TEST(PasswordDialog, TemplateFromItsOwnStreamIsItsSource) {
    const InflatedStream out = InflateRawStream(kPasswordStream, kPasswordStreamSize, 600);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.input_left, 0u) << "the stream ends in its last byte";

    const Dialog d = ReadDialog(out.bytes.data());
    EXPECT_EQ(d.size, out.bytes.size());
    ExpectTheSources(d, "password_dialog.txt");
    ExpectUniqueAccessKeysAndIds(d);
}

TEST(MessageStream, EndsInItsLastByteAndFitsBeforeTheSentinels) {
    const InflatedStream out = InflateRawStream(kMessageStream, kMessageStreamSize, 8192);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.input_left, 0u);
    EXPECT_LE(out.bytes.size(), 5617u);
}

// The texts are used as they come out of the decoder: they must be ASCII,
// the same in every code page and in UTF-8.
TEST_F(MessageTableTest, TextsArePlainAscii) {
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
        const Outcome result = LoadMessageTableFrom(stream.data(), static_cast<uint32_t>(stream.size()));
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
    stream.resize(stream.size() / 2);  // cut before its final block
    EXPECT_FALSE(LoadMessageTableFrom(stream.data(), static_cast<uint32_t>(stream.size())).aborted());
    EXPECT_NE(MessageTable(), nullptr);
    EXPECT_TRUE(Script().boxes.empty());
}

}  // namespace
}  // namespace startuptest
