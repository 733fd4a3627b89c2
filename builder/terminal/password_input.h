// Passwords for every command: from the command line, a file or pipe, an
// environment variable named on the command line, or the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ondrix {

// True for the options that give a password: --password, --password-file
// and --password-env.
bool IsPasswordOption(const std::string& option);

// The password that `option` (one of the above) gives with `value`: the text
// itself, the first line of a file (also a pipe, e.g. "<(command)"), or the
// value of the environment variable named.  Checked as CheckPassword does.
// UsageError when it cannot be had or is not usable: a variable that is not
// set or is empty never leaves the archive unencrypted.
std::string ReadPasswordOption(const std::string& option, const std::string& value);

// A password the extractor can take: 1 to 254 bytes of UTF-8 text (as
// every password is given here), no NUL.  UsageError otherwise.
void CheckPassword(const std::string& password);

// A password a person can type into the extractor's password field: no
// control character (a tab moves on to the next button there).  UsageError
// otherwise, so that no archive is made that nobody can open.
void CheckTypablePassword(const std::string& password);

// The option bits a build with `password` sets: OPT_UTF8_PASSWORD when it is
// not ASCII (the same bytes either way otherwise).
uint32_t PasswordOptionFlags(const std::string& password);

// The bytes the extractor takes `password` (UTF-8, as typed on a terminal or
// given) as, for a file with `option_flags`, on a system whose ANSI code
// page is `code_page` (format/layout.h, PasswordInUtf8): the same bytes when
// the file's password is UTF-8, else its characters in the code page.
// UsageError when a character has no bytes there.
std::string PasswordBytes(const std::string& password, uint32_t option_flags, uint32_t code_page);

// Overwrites a copy of a password that is no longer needed.
void WipePassword(std::string& password);

// Asks for a password on the terminal without echo.  nullopt when standard
// input or standard error is no terminal, or the user gave an empty line or
// ended the input.
std::optional<std::string> AskPasswordOnTerminal(const char* prompt);

}  // namespace ondrix
