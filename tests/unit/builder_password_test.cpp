// Passwords in every language: the bytes a password takes by the rule of
// its file (UTF-8 with OPT_UTF8_PASSWORD, else the system's code page), the
// build's mark and its refusal of a password nobody could type, and the
// native commands, which take a password as the stub does on the Windows
// system they stand for.
#include <fstream>
#include <optional>

#include "builder/bytes.h"
#include "builder/commands/build_options.h"
#include "builder/commands/commands.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"
#include "builder/terminal/password_input.h"
#include "builder_test_support.h"
#include "format/layout.h"

namespace buildertest {
namespace {

using ondrix::UsageError;

// The bytes of `password` for a file with `flags` on a system of `code_page`;
// nullopt when the password cannot be had there.
std::optional<std::string> BytesOf(const std::string& password, uint32_t flags, uint32_t code_page) {
    try {
        return ondrix::PasswordBytes(password, flags, code_page);
    } catch (const UsageError&) {
        return std::nullopt;
    }
}

TEST(BuilderPassword, TheBytesFollowTheFilesRuleAndTheCodePage) {
    const struct {
        const char* what;
        std::string password;  // UTF-8, as typed or given
        uint32_t flags;
        uint32_t code_page;
        std::optional<std::string> bytes;
    } cases[] = {
        {"ASCII in a code page", "plain pw!", 0, 1252, "plain pw!"},
        {"ASCII in UTF-8", "plain pw!", OPT_UTF8_PASSWORD, 932, "plain pw!"},
        {"accents in UTF-8, whatever the code page", "caf\xC3\xA9", OPT_UTF8_PASSWORD, 932, "caf\xC3\xA9"},
        {"accents in 1252", "caf\xC3\xA9", 0, 1252, "caf\xE9"},
        {"accents in 850", "caf\xC3\xA9", 0, 850, "caf\x82"},
        {"the euro sign in 1252", "\xE2\x82\xAC", 0, 1252, "\x80"},
        {"kana and kanji in UTF-8", "\xE3\x83\x91\xE6\x97\xA5", OPT_UTF8_PASSWORD, 1252, "\xE3\x83\x91\xE6\x97\xA5"},
        {"kana and kanji in 932", "\xE3\x83\x91\xE6\x97\xA5", 0, 932, "\x83\x70\x93\xFA"},
        {"an emoji in UTF-8", "\xF0\x9F\x98\x80", OPT_UTF8_PASSWORD, 1252, "\xF0\x9F\x98\x80"},
        // Characters outside the code page have no bytes there: no stand-in
        // is made up for them.
        {"kana outside 1252", "\xE3\x83\x91", 0, 1252, std::nullopt},
        {"an accent outside 932", "caf\xC3\xA9", 0, 932, std::nullopt},
        {"an emoji outside 932", "\xF0\x9F\x98\x80", 0, 932, std::nullopt},
        {"Cyrillic outside 1252", "\xD0\x9F", 0, 1252, std::nullopt},
        {"Cyrillic in 1251", "\xD0\x9F", 0, 1251, "\xCF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BytesOf(c.password, c.flags, c.code_page), c.bytes) << c.what;
    }
}

TEST(BuilderPassword, ABuildMarksAPasswordOutsideAsciiAndRefusesOneNobodyCanType) {
    const struct {
        std::string password;
        bool marked;
    } accepted[] = {
        {"plain-pw", false},
        {"caf\xC3\xA9", true},
        {"\xE3\x83\x91\xE3\x82\xB9", true},
        {"with blanks and \"quotes\"", false},
    };
    for (const auto& c : accepted) {
        const ondrix::BuildOptions o = ondrix::ParseBuildArguments({"-o", "x.exe", "d", "--password", c.password});
        EXPECT_EQ(*o.password, c.password);
        EXPECT_EQ((o.settings.option_flags & OPT_UTF8_PASSWORD) != 0, c.marked) << c.password;
    }
    // Not UTF-8 (the stub makes UTF-8 of what is typed, so these bytes never
    // come out of it), and control characters the password field does not
    // take.
    for (const std::string refused :
         {"caf\xE9", "cut \xC3", "\xED\xA0\x80 surrogate", "tab\there", "bell\a", "del\x7F"}) {
        EXPECT_THROW(ondrix::ParseBuildArguments({"-o", "x.exe", "d", "--password", refused}), UsageError) << refused;
    }
    // A password file in another encoding than UTF-8.
    ScratchDir dir;
    const std::string file = (dir.path / "latin1.txt").string();
    std::ofstream(file) << "caf\xE9\n";
    EXPECT_THROW(ondrix::ParseBuildArguments({"-o", "x.exe", "d", "--password-file", file}), UsageError);
}

// The build and the native commands end to end over a fake stub.
class BuilderPasswordCommand : public testing::Test {
protected:
    ScratchDir dir;
    std::string stub, out;
    void SetUp() override {
        stub = (dir.path / "stub.exe").string();
        WriteBytes(stub, MakeFakeStub());
        out = (dir.path / "out.exe").string();
    }
    int Build(std::vector<std::string> args) {
        args.insert(args.begin(), {"--stub", stub, "-o", out, "--quiet"});
        return ondrix::RunBuildCommand(args);
    }
    int Test(std::vector<std::string> args) {
        args.insert(args.begin(), out);
        return ondrix::RunTestCommand(args);
    }
    // A ZIP made elsewhere, its one entry encrypted with the bytes `key`.
    std::string EncryptedZip(const std::string& key) {
        const Bytes text = B("made elsewhere\n");
        Bytes header = B("0123456789");
        header.push_back(0);
        header.push_back(static_cast<uint8_t>(Crc(text) >> 24));
        Bytes plain = header;
        plain.insert(plain.end(), text.begin(), text.end());
        RawEntry e = Stored("a.txt", text);
        e.data = ZipCipher(key).Encrypt(plain);
        e.flags = 1;
        const std::string zip = (dir.path / "elsewhere.zip").string();
        WriteBytes(zip, MakeZip({e}));
        return zip;
    }
};

TEST_F(BuilderPasswordCommand, TheBuildersPasswordOpensByItsCharactersUnderEveryCodePage) {
    WriteText(dir.path / "tree" / "a.txt", std::string(3000, 'a'));
    const std::string password = "Cr\xC3\xA8me \xE3\x83\x91\xE3\x82\xB9";
    ASSERT_EQ(Build({"--password", password, (dir.path / "tree").string()}), 0);
    EXPECT_EQ(
        ondrix::InspectFinishedFile(ondrix::ReadFile(out)).config.option_flags & (OPT_ENCRYPTED | OPT_UTF8_PASSWORD),
        OPT_ENCRYPTED | OPT_UTF8_PASSWORD);
    for (const char* code_page : {"1252", "932", "1251"}) {
        EXPECT_EQ(Test({"--password", password, "--name-encoding", code_page}), 0) << code_page;
    }
    // A wrong password is refused at its check byte (status 3), or, once in
    // 256 builds, passes that byte and fails the CRC: never extracted, and
    // of four at least one is told as wrong.
    int told_wrong = 0;
    for (const char* wrong : {"Creme", "Creme 1", "Creme 2", "Creme 3"}) {
        const int status = Test({"--password", wrong});
        EXPECT_NE(status, 0) << wrong;
        told_wrong += status == 3 ? 1 : 0;
    }
    EXPECT_GE(told_wrong, 1);
}

TEST_F(BuilderPasswordCommand, AFileWithoutTheMarkTakesThePasswordInTheSystemsCodePage) {
    // As a Windows tool writes it on a Western system (and 7-Zip for
    // Windows and the stub read it there): "café" in code page 1252.
    ASSERT_EQ(Build({"--zip", EncryptedZip("caf\xE9")}), 0);
    EXPECT_EQ(
        ondrix::InspectFinishedFile(ondrix::ReadFile(out)).config.option_flags & (OPT_ENCRYPTED | OPT_UTF8_PASSWORD),
        OPT_ENCRYPTED);
    EXPECT_EQ(Test({"--password", "caf\xC3\xA9"}), 0) << "1252, the default";
    EXPECT_EQ(Test({"--password", "caf\xC3\xA9", "--name-encoding", "932"}), 2) << "no such character";
    EXPECT_EQ(Test({"--password", "caf\xC3\xA9", "--name-encoding", "850"}), 3) << "other bytes";

    // On a Japanese system: "日本" in code page 932.
    ASSERT_EQ(Build({"--zip", EncryptedZip("\x93\xFA\x96\x7B")}), 0);
    EXPECT_EQ(Test({"--password", "\xE6\x97\xA5\xE6\x9C\xAC", "--name-encoding", "932"}), 0);
    EXPECT_EQ(Test({"--password", "\xE6\x97\xA5\xE6\x9C\xAC"}), 2) << "no such characters in 1252";
}

}  // namespace
}  // namespace buildertest
