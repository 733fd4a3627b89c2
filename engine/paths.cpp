// Destination paths: joining the destination folder and an entry name, and
// making the folders on the way.
#include <cstring>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "format/names.h"

namespace {

// Appends `text` to `buffer` (holding `used` characters, room `capacity`).
// false, with as much as fits appended, when it does not fit.
bool Append(char* buffer, size_t capacity, size_t& used, const char* text) {
    const size_t length = std::strlen(text);
    const bool fits = used + length < capacity;
    const size_t take = fits ? length : capacity - 1 - used;
    std::memcpy(buffer + used, text, take);
    used += take;
    buffer[used] = '\0';
    return fits;
}

// Records a making of folders in ExtractState::made_log.
void RecordMadeFolders(const char* path, uint32_t first, uint32_t last) {
    ExtractState& s = extract_state;
    // A run that makes more than the record holds leaves the rest standing.
    if (last == 0 || last + 1 + 8 > sizeof s.made_log - s.made_log_used) return;
    char* const at = s.made_log + s.made_log_used;
    std::memcpy(at, path, last);
    at[last] = '\0';
    std::memcpy(at + last + 1, &first, 4);
    std::memcpy(at + last + 5, &last, 4);
    s.made_log_used += last + 1 + 8;
}

Outcome RememberFolder(const char* path, size_t length) {
    // A folder longer than the room is simply looked at again next time.
    ExtractState& s = extract_state;
    if (length < sizeof s.made_folder) {
        std::memcpy(s.made_folder, path, length);
        s.made_folder_length = static_cast<uint32_t>(length);
    }
    return kContinue;
}

}  // namespace

void CopyPath(char* to, const char* from) { std::memcpy(to, from, std::strlen(from) + 1); }

const char* FileNamePart(const char* path) {
    const size_t length = std::strlen(path);
    for (size_t i = length; i > 1; --i) {
        if (IsSeparator(path[i - 1])) return path + i;
    }
    return path;
}

char* FileNamePart(char* path) { return const_cast<char*>(FileNamePart(static_cast<const char*>(path))); }

bool PathMissing(const char* path, uint32_t* directory_out) {
    uint32_t attributes = 0;
    if (!PlatformFindFile(path, &attributes)) return true;
    if (directory_out && (attributes & kAttributeDirectory)) *directory_out = kAttributeDirectory;
    return false;
}

bool CreateFolder(const char* path) { return PlatformCreateDirectory(path); }

bool IsValidDrive(const char* path) {
    const char root[4] = {path[0], ':', '\\', '\0'};
    return PlatformDriveType(root) > 1;
}

void AddTrailingBackslash(char* path, size_t capacity) {
    const size_t length = std::strlen(path);
    if (length > 0 && IsSeparator(path[length - 1])) return;
    if (length + 1 >= capacity) return;
    path[length] = '\\';
    path[length + 1] = '\0';
}

void TrimTrailingBackslash(char* path) {
    const size_t length = std::strlen(path);
    if (length > 2 && path[length - 1] == '\\' && path[length - 2] != '\\' && path[length - 2] != ':') {
        path[length - 1] = '\0';
    }
}

bool JoinPath(char* out, size_t room, const char* folder, const char* name) {
    size_t used = 0;
    if (!Append(out, room, used, folder)) return false;
    if (used > 0 && !IsSeparator(out[used - 1]) && !Append(out, room, used, "\\")) return false;
    if (IsSeparator(name[0])) ++name;
    return Append(out, room, used, name);
}

Outcome BuildEntryPath() {
    ExtractState& s = extract_state;
    // The join is made in display_path, which the messages about the entry
    // show, and copied to entry_path once it fits whole.
    if (!JoinPath(s.display_path, sizeof s.display_path, program_state.destination_folder, s.entry_path)) {
        // Longer than any path the system holds: refuse the entry with the
        // path cut to what the buffer holds.
        return FatalMessage(KIND_ENVIRONMENT, MSG_CANT_CREATE, s.display_path);
    }
    for (char* p = s.display_path; *p; ++p) {
        if (*p == '/') *p = '\\';
    }
    CopyPath(s.entry_path, s.display_path);
    return kContinue;
}

Outcome MakeParentDirectories() {
    ExtractState& s = extract_state;
    // The folders are looked at and made on entry_path itself, cut at each
    // separator in turn and mended after.
    char* const work = s.entry_path;

    // The folder the entry goes into (up to the last separator) is looked at
    // first: most entries go into the last entry's folder, or into one that
    // exists, and then nothing above it needs a look.
    char* const end = FileNamePart(work);
    const size_t parent = end > work ? static_cast<size_t>(end - 1 - work) : 0;
    const bool bare_drive = parent == 2 && work[1] == ':';
    if (parent != 0 && !bare_drive) {
        if (s.made_folder_length == parent && std::memcmp(s.made_folder, work, parent) == 0) return kContinue;
        const char separator = work[parent];
        work[parent] = '\0';
        uint32_t directory = 0;
        const bool exists = !PathMissing(work, &directory) && directory == kAttributeDirectory;
        work[parent] = separator;
        if (exists) return RememberFolder(work, parent);
    }

    if (work[0] != '\0' && work[1] == ':' && !IsValidDrive(work)) {
        work[1] = '\0';
        return FatalMessage(KIND_ENVIRONMENT, MSG_INVALID_DRIVE, work);
    }

    char* p = work;
    if (work[0] == '\\' && work[1] == '\\') {
        // A network path: the server and the share are never made.
        p = work + 2;
        while (*p && !IsSeparator(*p)) ++p;
        if (*p) {
            ++p;
            while (*p && !IsSeparator(*p)) ++p;
        }
    }
    if (IsSeparator(*p)) ++p;

    uint32_t first_made = 0;
    uint32_t last_made = 0;
    while (p < end) {
        while (p < end && !IsSeparator(*p)) ++p;
        if (p >= end) break;
        *p = '\0';
        const bool at_drive = work[1] == ':' && std::strlen(work) == 2;
        if (PathMissing(work) && !at_drive) {
            if (!CreateFolder(work)) {
                RecordMadeFolders(work, first_made, last_made);
                return FatalMessage(KIND_ENVIRONMENT, MSG_CANT_CREATE_FOLDER, work);
            }
            last_made = static_cast<uint32_t>(p - work);
            if (first_made == 0) first_made = last_made;
        }
        *p = '\\';  // whichever separator stood there
        ++p;
    }
    RecordMadeFolders(work, first_made, last_made);
    return parent != 0 ? RememberFolder(work, parent) : kContinue;
}

void ForgetMadeFolders() { extract_state.made_log_used = 0; }

void RemoveMadeFolders() {
    ExtractState& s = extract_state;
    char* const log = s.made_log;
    uint32_t end = s.made_log_used;
    s.made_log_used = 0;
    // The latest first: a folder is always made after the one it lies in.
    while (end != 0) {
        uint32_t first;
        uint32_t cut;
        std::memcpy(&first, log + end - 8, 4);
        std::memcpy(&cut, log + end - 4, 4);
        char* const path = log + end - 8 - cut - 1;
        end = static_cast<uint32_t>(path - log);
        // From the deepest up to the first made then; one that holds
        // anything stays, and so does every folder above it.
        while (cut >= first && PlatformRemoveDirectory(path)) {
            do {
                --cut;
            } while (cut > first && !IsSeparator(path[cut]));
            path[cut] = '\0';
        }
    }
}
