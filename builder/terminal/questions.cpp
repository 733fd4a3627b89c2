#include "builder/terminal/questions.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "builder/native_host.h"

namespace ondrix {

bool CanAskOnTerminal() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

std::string ForTerminal(const char* text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

int AskOnTerminal(const char* text, unsigned style) {
    const unsigned buttons = style & 0xF;
    const char* choices = buttons == kBoxYesNoCancel ? "[y]es, [n]o, [c]ancel"
                          : buttons == kBoxYesNo     ? "[y]es, [n]o"
                          : buttons == kBoxOkCancel  ? "[o]k, [c]ancel"
                                                     : "[a]bort, [r]etry, [i]gnore";
    for (;;) {
        std::fprintf(stderr, "%s %s? ", text, choices);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) return SafeAnswer(style);
        switch (line[0] | 0x20) {
            case 'y':
                if (buttons == kBoxYesNoCancel || buttons == kBoxYesNo) return kAnswerYes;
                break;
            case 'n':
                if (buttons == kBoxYesNoCancel || buttons == kBoxYesNo) return kAnswerNo;
                break;
            case 'o':
                if (buttons == kBoxOkCancel) return kAnswerOk;
                break;
            case 'c':
                if (buttons == kBoxYesNoCancel || buttons == kBoxOkCancel) return kAnswerCancel;
                break;
            case 'a':
                if (buttons == kBoxAbortRetryIgnore) return kAnswerAbort;
                break;
            case 'r':
                if (buttons == kBoxAbortRetryIgnore) return kAnswerRetry;
                break;
            case 'i':
                if (buttons == kBoxAbortRetryIgnore) return kAnswerIgnore;
                break;
        }
    }
}

std::optional<std::string> AskDiskFolder(const std::string& text) {
    std::fprintf(stderr, "%s\nfolder of the disk to insert (empty: give up): ", text.c_str());
    char line[PATH_MAX];
    if (!std::fgets(line, sizeof line, stdin) || line[0] == '\n') return std::nullopt;
    line[std::strcspn(line, "\r\n")] = '\0';
    return std::string(line);
}

}  // namespace ondrix
