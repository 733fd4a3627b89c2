// UTF-8 checking, the Unicode Path extra field, and the conversion from the
// Windows code pages that the native build and the builder use.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "format/crc32.h"
#include "format/unicode.h"
#include "platform/posix/code_pages.h"

namespace {

TEST(Utf8, WellFormedAndMalformed) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    } const cases[] = {
        {"ASCII", "plain/name.txt", true},
        {"Latin-1",
         "Donn\xC3\xA9"
         "es/Caf\xC3\xA9 cr\xC3\xA8me",
         true},
        {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
        {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE8\xA1\xA8", true},
        {"emoji outside the BMP", "\xF0\x9F\x98\x80.txt", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"a lone continuation byte", "a\x80z", false},
        {"Latin-1 bytes, not UTF-8", "Caf\xE9", false},
        {"Shift-JIS bytes with a 0x5C trail", "\x95\x5C.txt", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong dot, three bytes", "\xE0\x80\xAE", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short", "ab\xE6\x97", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.text.data(), static_cast<uint32_t>(c.text.size())), c.valid) << c.what;
    }
}

// Bytes that lead no sequence must never pass: a system that turns each
// into U+FFFD makes two names one file, one that drops them makes
// ".\xF8\x90\x80\x80./x" the name "../x" and "CO\xF9\x80\x80\x80N" the device CON.
TEST(Utf8, BytesThatLeadNothingAreRefusedWhateverFollows) {
    std::vector<unsigned> leads = {0xC0, 0xC1};
    for (unsigned lead = 0xF5; lead <= 0xFF; ++lead) leads.push_back(lead);
    for (const unsigned lead : leads) {
        const char b = static_cast<char>(lead);
        // As many continuation bytes as any old form could take (up to six
        // bytes in all), and none.
        for (size_t follow = 0; follow <= 5; ++follow) {
            const std::string text = std::string("a") + b + std::string(follow, '\x80') + "z";
            EXPECT_FALSE(IsValidUtf8(text.data(), static_cast<uint32_t>(text.size())))
                << std::hex << lead << " followed by " << follow;
        }
    }
    const char* const names[] = {
        ".\xF8\x90\x80\x80./evil.txt",
        "CO\xF9\x80\x80\x80N.txt",
        "a\xFC\x80\x80\x80\x80\x80.txt",
        "\xC0\x80.txt",
        "\xC1\xBF.txt",
        "\xF5\x80\x80\x80",
        "\xFE",
        "\xFF\xFE",
    };
    for (const char* name : names) {
        EXPECT_FALSE(IsValidUtf8(name, static_cast<uint32_t>(std::strlen(name)))) << name;
    }
    // The last good sequences before each edge still pass.
    for (const char* name : {"\xC2\x80", "\xDF\xBF", "\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80"}) {
        EXPECT_TRUE(IsValidUtf8(name, static_cast<uint32_t>(std::strlen(name)))) << name;
    }
}

std::string UnicodePathField(const std::string& raw, const std::string& utf8, uint32_t crc_change = 0,
                             uint8_t version = 1) {
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()))) ^
        crc_change;
    std::string field;
    const size_t size = 5 + utf8.size();
    field += "\x75\x70";
    field += static_cast<char>(size & 0xFF);
    field += static_cast<char>(size >> 8);
    field += static_cast<char>(version);
    for (int i = 0; i < 4; ++i) field += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return field + utf8;
}

TEST(UnicodePathField, UsedOnlyWhenItsCrcMatchesTheStoredName) {
    MakeCrcTable();
    const std::string raw = "\x95\x5C.txt";                               // Shift-JIS
    const std::string utf8 = "\xE8\xA1\xA8.txt";                          // the same name in UTF-8
    const std::string other = std::string("UT\x05\x00\x03", 5) + "abcd";  // a time stamp field first
    struct Case {
        const char* what;
        std::string extra;
        bool found;
    } const cases[] = {
        {"alone", UnicodePathField(raw, utf8), true},
        {"after another field", other + UnicodePathField(raw, utf8), true},
        {"a CRC of another name", UnicodePathField(raw, utf8, 1), false},
        {"version 2", UnicodePathField(raw, utf8, 0, 2), false},
        {"a name that is not UTF-8", UnicodePathField(raw, "\xE8\xA1"), false},
        {"an empty name", UnicodePathField(raw, ""), false},
        {"cut short", UnicodePathField(raw, utf8).substr(0, 10), false},
        {"none", other, false},
    };
    for (const Case& c : cases) {
        const char* name = nullptr;
        uint32_t length = 0;
        const bool found =
            FindUnicodePath(reinterpret_cast<const uint8_t*>(c.extra.data()), static_cast<uint32_t>(c.extra.size()),
                            raw.data(), static_cast<uint32_t>(raw.size()), &name, &length);
        EXPECT_EQ(found, c.found) << c.what;
        if (found && c.found) {
            EXPECT_EQ(std::string(name, length), utf8) << c.what;
        }
    }
}

TEST(CodePages, NamesConvertAsWindowsReadsThem) {
    struct Case {
        uint32_t code_page;
        std::string text;
        std::string utf8;
    } const cases[] = {
        {1252, "Caf\xE9 cr\xE8me \x80", "Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC"},
        {437, "Caf\x82", "Caf\xC3\xA9"},
        {850, "\x90t\x82", "\xC3\x89t\xC3\xA9"},
        {866, "\x8F\xE0\xA8", "\xD0\x9F\xD1\x80\xD0\xB8"},
        {1251, "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
        // The trail byte 0x5C of a double-byte character is no separator.
        {932, "\x95\x5C\\\x83\x5C", "\xE8\xA1\xA8\\\xE3\x82\xBD"},
        {936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
        {949, "\xC7\xD1", "\xED\x95\x9C"},
        {950, "\xA4\xA4", "\xE4\xB8\xAD"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(CodePageToUtf8(c.code_page, c.text, &out)) << c.code_page;
        EXPECT_EQ(out, c.utf8) << c.code_page;
        EXPECT_TRUE(IsValidUtf8(out.data(), static_cast<uint32_t>(out.size())));
    }
    std::string out;
    EXPECT_FALSE(CodePageToUtf8(12345, "a", &out));
    EXPECT_FALSE(CodePageToUtf8(932, "\x95", &out)) << "a double-byte character cut short";
    ASSERT_TRUE(CodePageToUtf8(932, "a\x95", &out, true));
    EXPECT_EQ(out, "a\xEF\xBF\xBD");
}

// Windows reads every byte of its single-byte code pages as a character of
// its own (1252's unassigned 0x81, 0x8D, 0x8F, 0x90 and 0x9D as U+0081 and the
// like): two names of distinct bytes are never one file.
TEST(CodePages, EveryByteIsReadAsWindowsReadsIt) {
    for (const uint32_t code_page : {437u, 850u, 852u, 866u, 1250u, 1251u, 1252u, 1254u}) {
        std::set<std::string> seen;
        for (int byte = 1; byte <= 0xFF; ++byte) {
            std::string out;
            ASSERT_TRUE(CodePageToUtf8(code_page, std::string(1, static_cast<char>(byte)), &out))
                << code_page << " byte " << byte;
            EXPECT_TRUE(seen.insert(out).second) << code_page << " byte " << byte << " reads as another byte does";
        }
    }
    struct Case {
        uint32_t code_page;
        std::string text;
        std::string utf8;
    } const cases[] = {
        {1252, "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {1252, "a\x81z\x80", "a\xC2\x81z\xE2\x82\xAC"},
        {1250, "\x81\x83", "\xC2\x81\xC2\x83"},
        {kCodePageUtf8, "caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(CodePageToUtf8(c.code_page, c.text, &out)) << c.code_page;
        EXPECT_EQ(out, c.utf8) << c.code_page;
    }
    std::string out;
    EXPECT_FALSE(CodePageToUtf8(kCodePageUtf8, "caf\xE9", &out)) << "UTF-8 takes no Latin-1";
}

}  // namespace
