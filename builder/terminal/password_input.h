// Passwords for every command: from the command line, a file or pipe, an
// environment variable named on the command line, or the terminal.
#pragma once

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

// A password the extractor can take: 1 to 254 bytes, no NUL.  UsageError
// otherwise.
void CheckPassword(const std::string& password);

// Asks for a password on the terminal without echo.  nullopt when standard
// input or standard error is no terminal, or the user gave an empty line or
// ended the input.
std::optional<std::string> AskPasswordOnTerminal(const char* prompt);

}  // namespace ondrix
