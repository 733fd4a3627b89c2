#include "ui/ui_rules.h"

#include <cstring>

#include "engine/engine.h"
#include "format/layout.h"
#include "format/messages.h"
#include "format/names.h"
#include "format/open_after.h"
#include "format/result.h"
#include "platform/platform.h"

namespace {

// Windows messages sorted during a run.
constexpr uint32_t kSetCursor = 0x0020, kVKeyToItem = 0x002E, kNcMouseMove = 0x00A0, kNcLButtonDown = 0x00A1,
                   kNcLButtonDblClk = 0x00A3, kKeyDown = 0x0100, kChar = 0x0102, kMouseMove = 0x0200,
                   kLButtonDown = 0x0201, kLButtonDblClk = 0x0203;

// Left by Close during a run, taken by the run's poll.
constinit bool stop_requested = false;

// Not a continuation byte of UTF-8.
bool IsCharacterStart(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

void CopyText(char* out, size_t capacity, const char* text) {
    size_t i = 0;
    for (; i + 1 < capacity && text[i]; ++i) out[i] = text[i];
    out[i] = '\0';
}

}  // namespace

size_t CountCharacters(const char* text) {
    size_t count = 0;
    for (; *text; ++text) count += IsCharacterStart(*text);
    return count;
}

void ShortenLongRuns(const char* text, char* out, size_t room) {
    char* const begin = out;
    char* const last = out + room - 1;  // the NUL's place when the room is full
    bool full = false;
    const auto put = [&](char c) {
        if (full) return;
        if (out < last) {
            *out++ = c;
            return;
        }
        full = true;
        // A character the room cuts short is left out whole.
        if (!IsCharacterStart(c)) {
            do --out;
            while (out > begin && !IsCharacterStart(*out));
        }
    };
    while (*text) {
        if (*text == ' ' || *text == '\n') {
            put(*text++);
            continue;
        }
        // One run of characters without a blank or a line break.
        const char* end = text;
        size_t characters = 0;
        for (; *end && *end != ' ' && *end != '\n'; ++end) characters += IsCharacterStart(*end);
        if (characters > kShownRunLimit) {
            // The head and the tail, whole characters only, around "...".
            for (size_t n = 0; !(IsCharacterStart(*text) && n++ == kShownRunHead);) put(*text++);
            for (int dot = 0; dot < 3; ++dot) put('.');
            text = end;
            for (size_t n = 0; n < kShownRunLimit - kShownRunHead - 3;) n += IsCharacterStart(*--text);
        }
        while (text < end) put(*text++);
    }
    *out = '\0';
}

void ComposeIntroText(const char* module_path, char* out, size_t capacity) {
    const char* name = FileNamePart(module_path);
    if (CountCharacters(name) > kIntroNameLimit) name = GetMessageText(MSG_THIS_FILE);
    FormatText(out, capacity, GetMessageText(MSG_INTRO), name);
}

void ComposeWindowTitle(const char* module_path, uint32_t option_flags, const char* caption, char* out,
                        size_t capacity) {
    if (option_flags & OPT_SETUP_TITLE) {
        CopyText(out, capacity, caption && caption[0] ? caption : GetMessageText(MSG_SETUP));
        return;
    }
    FormatText(out, capacity, "%s - %s", kTitle, FileNamePart(module_path));
}

bool ReadFolderVariable(const char* name, char* folder, uint32_t room) {
    const uint32_t length = PlatformGetEnvironment(name, folder, room);
    // A value that does not fit is reported by its size, not given.
    return length != 0 && length < room && folder[0] != '\0';
}

bool WindowsTempFolder(char* folder, uint32_t room) {
    // The Windows folder is asked for in at most 250 bytes, whatever the room.
    const uint32_t asked = room < 250 ? room : 250;
    const uint32_t length = PlatformWindowsFolder(folder, asked);
    if (length == 0 || length >= asked) return false;
    AddTrailingBackslash(folder, room);
    const char* temp = GetMessageText(MSG_TEMP);
    const size_t used = std::strlen(folder);
    if (used + std::strlen(temp) + 1 > room) return false;
    std::memcpy(folder + used, temp, std::strlen(temp) + 1);
    uint32_t directory = 0;
    bool usable;
    if (PathMissing(folder, &directory)) {
        usable = CreateFolder(folder);
    } else {
        usable = directory == kAttributeDirectory;
    }
    return usable;
}

bool DefaultFolder(char* folder, uint32_t room) {
    if (!ReadFolderVariable("TMP", folder, room) && !ReadFolderVariable("TEMP", folder, room) &&
        !WindowsTempFolder(folder, room)) {
        folder[0] = '\0';
        return false;
    }
    TrimTrailingBackslash(folder);
    return true;
}

bool MeterShownAtOnce(uint32_t end_record_offset, uint32_t option_flags) {
    return static_cast<int32_t>(end_record_offset) >= 0x80000 ||
           (option_flags & (OPT_SPANNED | OPT_ARCHIVE_BESIDE)) != 0;
}

bool TickShowsMeter(bool running, uint64_t bytes_done, uint64_t total_size) {
    // bytes_done < total_size / 3 without a division of 64 bits (a run-time
    // helper in the stub), nor a product that could overflow: given
    // bytes_done < total_size, it is 3 * bytes_done + 3 <= total_size, that
    // is 2 * bytes_done + 3 <= the rest.
    if (!running || bytes_done >= total_size) return false;
    const uint64_t rest = total_size - bytes_done;
    return rest >= 3 && (rest - 3) / 2 >= bytes_done;
}

int32_t MeterFillWidth(int32_t width, uint16_t position, uint16_t range) {
    if (range == 0) return 0;
    return width * static_cast<int32_t>(position) / static_cast<int32_t>(range);
}

int32_t MeterTextTop(int32_t height, int32_t text_height) { return (height - text_height) >> 2; }

PollAction ClassifyRunMessage(uint32_t message, uintptr_t lparam) {
    switch (message) {
        case kSetCursor:
        case kNcMouseMove:
        case kMouseMove:
            return POLL_WAIT_CURSOR;
        case kKeyDown:
        case kLButtonDown:
        case kLButtonDblClk:
        case kNcLButtonDown:
        case kNcLButtonDblClk:
        case kVKeyToItem:
            return POLL_USER_INPUT;
        case kChar:
            return (static_cast<uint32_t>(lparam) & 0x80000000u) ? POLL_USER_INPUT : POLL_DROP;
        default:
            return POLL_DISPATCH;
    }
}

bool ComposeArchiverCommand(const char* recorded, const char* module_path, uint32_t option_flags, char* program,
                            size_t program_room, char* command_line, size_t command_room) {
    // The first token names the program: up to the closing quote of a quoted
    // one, else up to the first blank.  Only that program is started, so a
    // path with blanks is never guessed at by the system.
    const char* start = recorded;
    const char* end;
    const char* after;
    if (*recorded == '"') {
        ++start;
        end = std::strchr(start, '"');
        if (!end) return false;
        after = end + 1;
    } else {
        end = std::strchr(recorded, ' ');
        if (!end) end = recorded + std::strlen(recorded);
        after = end;
    }
    const size_t program_length = static_cast<size_t>(end - start);
    const size_t token_length = static_cast<size_t>(after - recorded);
    const size_t path_length = std::strlen(module_path);
    // A program named without an extension is started as the system would
    // start it, with ".exe"; the extension counts in the last name only.
    // An unquoted name cut at a blank inside a longer path (a backslash
    // follows) is left alone: C:\Program is not C:\Program Files\...
    bool extension = false;
    for (const char* c = start; c < end; ++c) {
        if (*c == '.') extension = true;
        if (IsSeparator(*c)) extension = false;
    }
    const bool add_exe = !extension && (*recorded == '"' || !std::strchr(after, '\\'));
    // The program's room takes the name with ".exe" whether it is added
    // or not.
    if (program_length == 0 || program_length + 4 + 1 > program_room ||
        token_length + 1 + 1 + path_length + 1 + 1 > command_room) {
        return false;
    }
    std::memcpy(program, start, program_length);
    std::memcpy(program + program_length, ".exe", 4);
    program[program_length + (add_exe ? 4 : 0)] = '\0';

    char* p = command_line;
    std::memcpy(p, recorded, token_length);
    p += token_length;
    *p++ = ' ';
    *p++ = '"';
    std::memcpy(p, module_path, path_length);
    p += path_length;
    // A set of .ZIP volumes is opened through its archive part.
    if ((option_flags & OPT_SPANNED) && !(option_flags & OPT_EXE_VOLUMES) && path_length >= 3) {
        std::memcpy(p - 3, "zip", 3);
    }
    *p++ = '"';
    *p = '\0';
    return true;
}

bool ConsiderClose(bool running, bool (*ask)()) {
    if (!running) return true;
    if (ask()) stop_requested = true;
    return false;
}

bool TakeStopRequest() {
    const bool requested = stop_requested;
    stop_requested = false;
    return requested;
}

int RunExitStatus(int run_result, FailureKind kind) {
    if (run_result == ABORT_NONE) return EXIT_DONE;
    return kind == KIND_STOPPED ? EXIT_CANCELLED : EXIT_FAILED;
}

int StartupExitStatus(FailureKind kind) { return kind == KIND_STOPPED ? EXIT_CANCELLED : EXIT_START_FAILED; }

int PasswordGaveUpStatus(int auto_mode, int status) { return auto_mode ? EXIT_CANCELLED : status; }

OpenAfterAction OpenAfterRunAction(const char* open_name, int run_result, bool box_checked, bool auto_mode,
                                   bool name_written) {
    if (!open_name || !open_name[0] || run_result != ABORT_NONE || !(auto_mode || box_checked)) return OPEN_NOTHING;
    return name_written ? OPEN_FILE : OPEN_NOT_WRITTEN;
}

bool ResolveOpenPath(const char* destination, const char* name, char* out, uint32_t room) {
    if (room == 0) return false;
    out[0] = '\0';
    if (destination[0] == '\0' || !IsOpenableName(name)) return false;
    if (!JoinPath(out, room, destination, name)) {
        out[0] = '\0';
        return false;
    }
    for (char* p = out + std::strlen(destination); *p; ++p) {
        if (*p == '/') *p = '\\';
    }
    return true;
}

void ComposeOpenBoxText(const char* message, const char* name, char* out, size_t room) {
    size_t at = 0;
    for (const char* p = message; *p && at + 1 < room; ++p) out[at++] = *p;
    for (const char* p = name; *p;) {
        // A character of UTF-8 goes in whole or not at all.
        size_t length = 1;
        if (static_cast<uint8_t>(*p) >= 0xC0) {
            while ((static_cast<uint8_t>(p[length]) & 0xC0) == 0x80) ++length;
        }
        if (at + length + (*p == '&' ? 1u : 0u) + 1 > room) break;
        if (*p == '&') out[at++] = '&';
        for (size_t i = 0; i < length; ++i) out[at++] = (p[i] == '/') ? '\\' : p[i];
        p += length;
    }
    out[at] = '\0';
}

bool IsProgramName(const char* name) {
    return HasExtension(name, "exe\0com\0scr\0msi\0msp\0msu\0bat\0cmd\0vbs\0vbe\0js\0jse\0wsf\0hta\0");
}

int OpenFailureMessage(uint32_t error, const char* name) {
    // ERROR_NO_ASSOCIATION, and the shell's older SE_ERR_NOASSOC; a file
    // that is no program but was tried as one (ERROR_BAD_EXE_FORMAT) had no
    // program associated with it either.
    return (error == 1155 || error == 31 || (error == 193 && !IsProgramName(name))) ? MSG_NO_ASSOCIATION
                                                                                    : MSG_OPEN_FAILED;
}
