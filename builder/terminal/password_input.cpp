#include "builder/terminal/password_input.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "builder/bytes.h"
#include "format/cipher.h"
#include "format/layout.h"
#include "format/unicode.h"
#include "platform/posix/code_pages.h"

namespace ondrix {
namespace {

constexpr size_t kLineLimit = 4096;

std::string FirstLine(std::string text) {
    const size_t line_end = text.find('\n');
    if (line_end != std::string::npos) text.resize(line_end);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Reads up to the first line feed from a descriptor: a file, a pipe or a
// terminal alike.
std::string ReadLine(int fd, const std::string& what) {
    std::string text;
    char buffer[512];
    while (text.size() < kLineLimit && text.find('\n') == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw UsageError("cannot read " + what + ": " + std::strerror(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return FirstLine(std::move(text));
}

std::string ReadPasswordFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw UsageError("cannot open the password file " + path + ": " + std::strerror(errno));
    try {
        std::string text = ReadLine(fd, "the password file " + path);
        close(fd);
        return text;
    } catch (...) {
        close(fd);
        throw;
    }
}

// The terminal's settings while echo is off at the prompt, for a signal that
// ends the program there: the handler puts them back, then lets the signal
// end the program as it would have.
struct termios prompt_saved;
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreTerminalAndResignal(int signal_number) {
    (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &prompt_saved);
    (void)signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

// Handlers for kPromptSignals from construction to destruction.
class PromptSignals {
public:
    PromptSignals() {
        struct sigaction restore {};
        restore.sa_handler = RestoreTerminalAndResignal;
        sigemptyset(&restore.sa_mask);
        for (const int s : kPromptSignals) sigaddset(&restore.sa_mask, s);
        for (size_t i = 0; i < std::size(kPromptSignals); ++i) {
            (void)sigaction(kPromptSignals[i], nullptr, &before_[i]);
            // A signal ignored before stays ignored.
            if (before_[i].sa_handler != SIG_IGN) (void)sigaction(kPromptSignals[i], &restore, nullptr);
        }
    }
    ~PromptSignals() {
        for (size_t i = 0; i < std::size(kPromptSignals); ++i) (void)sigaction(kPromptSignals[i], &before_[i], nullptr);
    }
    PromptSignals(const PromptSignals&) = delete;
    PromptSignals& operator=(const PromptSignals&) = delete;

private:
    struct sigaction before_[std::size(kPromptSignals)]{};
};

}  // namespace

bool IsPasswordOption(const std::string& option) {
    return option == "--password" || option == "--password-file" || option == "--password-env";
}

void CheckPassword(const std::string& password) {
    if (password.empty()) throw UsageError("the password is empty");
    if (password.size() > kMaxPasswordLength) {
        throw UsageError("the password is longer than " + std::to_string(kMaxPasswordLength) +
                         " bytes, more than the extractor's password field takes");
    }
    if (password.find('\0') != std::string::npos) throw UsageError("the password holds a NUL byte");
    if (!IsValidUtf8(password.data(), static_cast<uint32_t>(password.size()))) {
        throw UsageError("the password is not valid UTF-8 text (a password file in another encoding?)");
    }
}

void CheckTypablePassword(const std::string& password) {
    for (const char c : password) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            throw UsageError(
                "the password holds a control character, which cannot be typed into the "
                "extractor's password field");
        }
    }
}

uint32_t PasswordOptionFlags(const std::string& password) {
    for (const char c : password) {
        if (static_cast<unsigned char>(c) >= 0x80) return OPT_UTF8_PASSWORD;
    }
    return 0;
}

std::string PasswordBytes(const std::string& password, uint32_t option_flags, uint32_t code_page) {
    if (PasswordInUtf8(option_flags)) return password;
    std::string bytes;
    if (!Utf8ToCodePage(code_page, password, &bytes)) {
        throw UsageError("the password has characters that code page " + std::to_string(code_page) +
                         " lacks, and this file takes its password in the system's code page, as an "
                         "extractor on such a Windows system would (--name-encoding CP names another)");
    }
    return bytes;
}

void WipePassword(std::string& password) {
    WipeSecret(password.data(), password.size());
    password.clear();
}

std::string ReadPasswordOption(const std::string& option, const std::string& value) {
    std::string password;
    if (option == "--password-file") {
        password = ReadPasswordFile(value);
        if (password.empty()) throw UsageError("the password file " + value + " holds no password");
    } else if (option == "--password-env") {
        const char* text = value.empty() ? nullptr : std::getenv(value.c_str());
        if (text == nullptr) throw UsageError("environment variable " + value + " is not set");
        if (*text == '\0') throw UsageError("environment variable " + value + " is empty");
        password = text;
    } else {
        password = value;
    }
    CheckPassword(password);
    return password;
}

std::optional<std::string> AskPasswordOnTerminal(const char* prompt) {
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return std::nullopt;
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
    prompt_saved = saved;
    const PromptSignals signals;
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows, so that nothing typed at it
    // is ever echoed.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return std::nullopt;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    std::string line;
    try {
        line = ReadLine(STDIN_FILENO, "the terminal");
    } catch (const UsageError&) {
        line.clear();
    }
    (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (line.empty()) return std::nullopt;
    return line;
}

}  // namespace ondrix
