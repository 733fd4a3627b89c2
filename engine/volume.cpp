// Volumes of a spanned set: each volume's file is named like the program,
// with ".EXE" or ".ZIP" as its extension.
#include <cstring>

#include "engine/engine.h"
#include "engine/engine_internal.h"

bool VolumeFileName(char* out, size_t capacity, bool exe) {
    const char* path = program_state.module_path;
    const size_t length = std::strlen(path);
    // The extension is looked for in the last component only; a path
    // without one gets the extension appended.
    const char* name = FileNamePart(path);
    const char* dot = nullptr;
    for (const char* p = name; *p; ++p) {
        if (*p == '.') dot = p;
    }
    const size_t keep = dot ? static_cast<size_t>(dot - path) : length;
    if (keep + 5 > capacity) return false;
    std::memcpy(out, path, keep);
    std::memcpy(out + keep, exe ? ".EXE" : ".ZIP", 5);
    return true;
}

AbortContext PromptForVolume(uint16_t number, int exe) {
    ExtractState& s = extract_state;
    if (s.archive_file != kNoFile) {
        PlatformClose(s.archive_file);
        s.archive_file = kNoFile;
    }
    char name[kPathRoom];
    if (!VolumeFileName(name, sizeof name, exe != 0)) return HeaderCorrupt();
    const FileHandle file = PlatformOpenRead(name, true);
    if (file == kFileError) return HeaderCorrupt();
    s.archive_file = file;
    s.volume_number = number;
    return kContinue;
}
