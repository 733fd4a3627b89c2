// Destination paths: joining the destination folder and an entry name, and
// making the folders on the way.
#include <cstring>

#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool EndsWithSeparator(const char* text) {
    const size_t length = std::strlen(text);
    return length > 0 && IsSeparator(text[length - 1]);
}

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

// The joins are made here: a path of the longest kind does not fit on the
// stack.
char join_work[kJoinRoom];
// The folder the last entry went into, made_folder_length bytes.
char made_folder[kPathRoom];

Outcome RememberFolder(const char* path, size_t length) {
    // A folder longer than the room is simply looked at again next time.
    if (length < kPathRoom) {
        std::memcpy(made_folder, path, length);
        extract_state.made_folder_length = static_cast<uint32_t>(length);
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

char* FileNamePart(char* path) {
    return const_cast<char*>(FileNamePart(static_cast<const char*>(path)));
}

bool PathMissing(const char* path, uint32_t* directory_out) {
    uint32_t attributes = 0;
    if (!PlatformFindFile(path, &attributes)) return true;
    if (directory_out && (attributes & kAttributeDirectory)) *directory_out = kAttributeDirectory;
    return false;
}

bool MakeDirectory(const char* path) { return !PlatformCreateDirectory(path); }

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

Outcome BuildEntryPath() {
    ExtractState& s = extract_state;
    const char* folder = program_state.destination_folder;
    if (folder[0] != '\0') {
        char* const work = *AddressOf<join_work>();
        size_t used = 0;
        Append(work, kJoinRoom, used, folder);
        if (!IsSeparator(work[used - 1])) Append(work, kJoinRoom, used, "\\");
        const char* name = s.entry_path;
        if (IsSeparator(name[0])) ++name;
        Append(work, kJoinRoom, used, name);
        if (used >= sizeof s.entry_path) {
            // Longer than any path the system holds: refuse the entry with
            // the path cut to what the buffers hold.
            std::memcpy(s.display_path, work, sizeof s.display_path - 1);
            s.display_path[sizeof s.display_path - 1] = '\0';
            return FatalMessage(KIND_ENVIRONMENT, MSG_CANT_CREATE, s.display_path);
        }
        std::memcpy(s.entry_path, work, used + 1);
    }
    for (char* p = s.entry_path; *p; ++p) {
        if (*p == '/') *p = '\\';
    }
    return kContinue;
}

Outcome MakeParentDirectories() {
    ExtractState& s = extract_state;
    const char* folder = program_state.destination_folder;
    char* const work = *AddressOf<join_work>();
    size_t used = 0;
    if (EndsWithSeparator(s.entry_path)) {
        Append(work, kJoinRoom, used, folder);
        if (used > 0 && !IsSeparator(work[used - 1])) Append(work, kJoinRoom, used, "\\");
        // One leading separator of the name goes, as in BuildEntryPath, so
        // that the join never begins with two separators (a network path).
        const char* name = s.entry_path;
        if (IsSeparator(name[0])) ++name;
        Append(work, kJoinRoom, used, name);
    } else {
        Append(work, kJoinRoom, used, s.entry_path);
    }

    // The folder the entry goes into (up to the last separator) is looked at
    // first: most entries go into the last entry's folder, or into one that
    // exists, and then nothing above it needs a look.
    char* const end = FileNamePart(work);
    const size_t parent = end > work ? static_cast<size_t>(end - 1 - work) : 0;
    const bool bare_drive = parent == 2 && work[1] == ':';
    if (parent != 0 && !bare_drive) {
        if (s.made_folder_length == parent && std::memcmp(made_folder, work, parent) == 0) return kContinue;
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

    while (p < end) {
        while (p < end && !IsSeparator(*p)) ++p;
        if (p >= end) break;
        *p = '\0';
        const bool at_drive = work[1] == ':' && std::strlen(work) == 2;
        if (PathMissing(work) && !at_drive && MakeDirectory(work)) {
            return FatalMessage(KIND_ENVIRONMENT, MSG_CANT_CREATE_FOLDER, work);
        }
        *p = '\\';  // whichever separator stood there
        ++p;
    }
    return parent != 0 ? RememberFolder(work, parent) : kContinue;
}
