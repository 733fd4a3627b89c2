// Entry names in every form an archive may carry them: flagged UTF-8, a
// Unicode Path extra field, or the system's code page.  Each is created with
// exactly its characters, and the name rules see the converted name.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/unit/engine_test_support.h"

namespace enginetest {
namespace {

using EngineNameForms = EngineTest;

// A time stamp field, then the Unicode Path field for `crc_of` naming `utf8`.
Bytes AfterATimeStamp(const std::string& crc_of, const std::string& utf8) {
    Bytes extra = {0x55, 0x54, 0x05, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44};
    AppendBytes(extra, UnicodePathExtra(crc_of, utf8));
    return extra;
}

TEST_F(EngineNameForms, EachFormIsCreatedWithExactlyItsCharacters) {
    const std::string sjis = "\x93\xfa\x96\x7b\x8c\xea\x83\x74\x83\x48\x83\x8b\x83\x5f/\x95\x5c\x83\x5c.txt";
    const std::string sjis_utf8 =
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80/"
        "\xE8\xA1\xA8\xE3\x82\xBD.txt";  // 日本語フォルダ/表ソ.txt
    struct Case {
        const char* what;
        uint32_t code_page;  // the system's OEM code page
        TestEntry entry;
        std::string created;
    } const cases[] = {
        {"flagged Latin-1",
         932,
         {.name = "Donn\xC3\xA9"
                  "es/Caf\xC3\xA9.txt",
          .utf8 = true},
         "Donn\xC3\xA9"
         "es/Caf\xC3\xA9.txt"},
        {"flagged Cyrillic",
         1252,
         {.name = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", .utf8 = true},
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"},
        {"flagged CJK", 1252, {.name = sjis_utf8, .utf8 = true}, sjis_utf8},
        {"flagged emoji outside the BMP",
         1252,
         {.name = "\xF0\x9F\x98\x80/x.txt", .utf8 = true},
         "\xF0\x9F\x98\x80/x.txt"},
        {"Latin-1 in code page 1252", 1252, {.name = "Caf\xE9 cr\xE8me.txt"}, "Caf\xC3\xA9 cr\xC3\xA8me.txt"},
        // DOS and Windows archivers store names in the OEM code page.
        {"Latin-1 in code page 850", 850, {.name = "\x90t\x82/Caf\x82.txt"}, "\xC3\x89t\xC3\xA9/Caf\xC3\xA9.txt"},
        {"Latin-1 in code page 437", 437, {.name = "Caf\x82 cr\x8Ame.txt"}, "Caf\xC3\xA9 cr\xC3\xA8me.txt"},
        // Archivers on Unix and macOS store UTF-8 without the flag.
        {"UTF-8 without the flag, Western",
         850,
         {.name = "\xE4\xB8\x96\xE7\x95\x8C/Caf\xC3\xA9.txt", .host = kHostUnix},
         "\xE4\xB8\x96\xE7\x95\x8C/Caf\xC3\xA9.txt"},
        {"UTF-8 without the flag, Japanese",
         932,
         {.name = "\xE4\xB8\x96\xE7\x95\x8C.txt", .host = kHostUnix},
         "\xE4\xB8\x96\xE7\x95\x8C.txt"},
        // ...but a name from DOS or Windows is in the OEM code page, even
        // where its bytes happen to be well-formed UTF-8 (\xC3\xA9: "├®").
        {"well-formed UTF-8 from Windows, code page 850",
         850,
         {.name = "\xC3\xA9t\xC3\xA9.txt", .host = kHostNtfs},
         "\xE2\x94\x9C\xC2\xAEt\xE2\x94\x9C\xC2\xAE.txt"},
        // Readers take the Unicode Path field from the central record.
        {"a Unicode Path field in the central record only",
         932,
         {.name = sjis, .central_extra = AfterATimeStamp(sjis, sjis_utf8)},
         sjis_utf8},
        {"Unicode Path fields that differ: the central one",
         1252,
         {.name = "_.txt",
          .extra = UnicodePathExtra("_.txt", "local.txt"),
          .central_extra = UnicodePathExtra("_.txt", "\xE4\xB8\x96.txt")},
         "\xE4\xB8\x96.txt"},
        {"Cyrillic in code page 1251", 1251, {.name = "\xCF\xF0\xE8.txt"}, "\xD0\x9F\xD1\x80\xD0\xB8.txt"},
        // The trail bytes 0x5C are no separators: one folder, one file.
        {"Shift-JIS in code page 932", 932, {.name = sjis}, sjis_utf8},
        {"a Unicode Path field that matches",
         1252,
         {.name = sjis, .extra = AfterATimeStamp(sjis, sjis_utf8)},
         sjis_utf8},
        {"a Unicode Path field of another name",
         932,
         {.name = "\x95\x5C.txt", .extra = AfterATimeStamp("other", "wrong.txt")},
         "\xE8\xA1\xA8.txt"},
    };
    for (const Case& c : cases) {
        ResetScript();
        std::filesystem::remove_all(out_);
        Script().name_code_page = c.code_page;
        TestEntry entry = c.entry;
        entry.data = ToBytes(c.what);
        ASSERT_EQ(Run({entry}), 0) << c.what << ": " << (Script().boxes.empty() ? "" : Script().boxes[0].text);
        EXPECT_EQ(ReadFileBytes(Out(c.created)), ToBytes(c.what)) << c.what;
        // Nothing else was made: no folder cut out of a double-byte character.
        size_t files = 0;
        for (const auto& item : std::filesystem::recursive_directory_iterator(out_)) files += item.is_regular_file();
        EXPECT_EQ(files, 1u) << c.what;
    }
}

TEST_F(EngineNameForms, RulesRunOnTheConvertedNameAndMalformedUtf8IsRefused) {
    struct Case {
        const char* what;
        uint32_t code_page;
        TestEntry entry;
        std::string shown;  // the name in the box
    } const cases[] = {
        {"flagged, not UTF-8", 1252, {.name = "Caf\xE9.txt", .utf8 = true}, "Caf\xE9.txt"},
        {"flagged, an overlong slash", 1252, {.name = "a\xC0\xAF..\xC0\xAFx", .utf8 = true}, "a\xC0\xAF..\xC0\xAFx"},
        // Bytes that lead nothing: a system that drops them would make
        // "../evil.txt" and the device CON.txt of these.
        {"flagged, a five-byte form between dots",
         1252,
         {.name = ".\xF8\x90\x80\x80./evil.txt", .utf8 = true},
         ".\xF8\x90\x80\x80./evil.txt"},
        {"flagged, a six-byte form in a device name",
         1252,
         {.name = "CO\xF9\x80\x80\x80N.txt", .utf8 = true},
         "CO\xF9\x80\x80\x80N.txt"},
        {"a superscript port in code page 1252", 1252, {.name = "COM\xB9.txt"}, "COM\xC2\xB9.txt"},
        {"a superscript port in code page 850", 850, {.name = "LPT\xFD.txt"}, "LPT\xC2\xB2.txt"},
        {"a Unicode Path field that leads out",
         1252,
         {.name = "safe\xE9.txt", .extra = AfterATimeStamp("safe\xE9.txt", "../evil.txt")},
         "../evil.txt"},
    };
    for (const Case& c : cases) {
        ResetScript();
        std::filesystem::remove_all(out_);
        Script().name_code_page = c.code_page;
        TestEntry entry = c.entry;
        entry.data = ToBytes("x");
        ASSERT_EQ(Run({entry}), ABORT_FATAL) << c.what;
        EXPECT_EQ(OnlyBox(), Formatted(MSG_UNSAFE_NAME, c.shown.c_str())) << c.what;
        EXPECT_EQ(LastFailure().kind, KIND_REFUSED) << c.what;
        EXPECT_FALSE(std::filesystem::exists(out_) && !std::filesystem::is_empty(out_)) << c.what;
    }
}

// Bytes that Windows reads as characters of their own (1252 leaves 0x81,
// 0x8D, 0x8F, 0x90 and 0x9D unassigned, and reads them as U+0081 and the
// like) make files of their own natively too, never one file for two.
TEST_F(EngineNameForms, ADirectoryThatNamesAnEntryOtherwiseEndsTheRunBeforeItIsMade) {
    // Other readers list the directory's names: an entry whose central
    // record names it otherwise would be one file to them and another here.
    const std::vector<std::vector<TestEntry>> archives = {
        {{.name = "safe.txt", .central_name = "../evil.txt"}},
        {{.name = "first.txt"}, {.name = "local.txt", .central_name = "central.txt"}},
        {{.name = "a.txt", .central_name = "a.txt.txt"}},
    };
    for (const std::vector<TestEntry>& entries : archives) {
        ResetScript();
        std::filesystem::remove_all(out_);
        EXPECT_EQ(Run(entries), ABORT_FATAL) << entries.back().name;
        EXPECT_EQ(OnlyBox(), MessageFormat(MSG_INVALID_HEADER));
        EXPECT_FALSE(Exists(Out(entries.back().name)));
        EXPECT_FALSE(Exists(Out(*entries.back().central_name)));
        if (entries.size() > 1) {
            EXPECT_TRUE(Exists(Out("first.txt")));
        }
    }
}

TEST_F(EngineNameForms, EveryByteOfACodePageMakesANameOfItsOwn) {
    Script().name_code_page = 1252;
    std::vector<TestEntry> entries;
    for (const char byte : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
        entries.push_back({.name = std::string("a") + byte + ".txt", .data = ToBytes(std::string(1, byte))});
    }
    ASSERT_EQ(Run(entries), 0) << (Script().boxes.empty() ? "" : Script().boxes[0].text);
    EXPECT_TRUE(Script().boxes.empty()) << "no overwrite question: " << Script().boxes[0].text;
    for (const char byte : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
        const std::string name = std::string("a\xC2") + byte + ".txt";
        EXPECT_EQ(ReadFileBytes(Out(name)), ToBytes(std::string(1, byte))) << name;
    }
}

}  // namespace
}  // namespace enginetest
