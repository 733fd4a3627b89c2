// The finished file's checks and what is taken from it before the first
// run, shared by the program's start-up and `ondrix-sfx extract` and `test`.
#include "engine/finished_file_check.h"

#include <cstring>

#include "engine/engine.h"
#include "format/crc32.h"
#include "format/folder_variables.h"
#include "format/open_after.h"
#include "format/signatures.h"
#include "format/volumes.h"
#include "format/zip_records.h"
#include "platform/platform.h"

namespace {

// Takes a Preamble string of known length into its room in UTF-8: as it is
// when the file marks its texts UTF-8, else converted from the system's
// code page.  The room holds three times the string's room in the file,
// enough for either.
void TakeText(char* room, uint32_t room_size, const char* text, uint32_t length) {
    if (ActiveConfig().option_flags & OPT_UTF8_TEXTS) {
        std::memcpy(room, text, length);
        room[length] = '\0';
    } else {
        (void)PlatformAnsiToUtf8(text, length, room, room_size);
    }
}

// A string that may be empty goes into a block of its own, made only when
// it is not; false when the block cannot be made.
bool TakeBlock(char** block, const PreambleFields& strings, int which, uint32_t room) {
    *block = nullptr;
    if (strings.length[which] == 0) return true;
    auto* text = static_cast<char*>(PlatformAlloc(kUtf8Factor * room));
    if (!text) return false;
    TakeText(text, kUtf8Factor * room, strings.text[which], strings.length[which]);
    *block = text;
    return true;
}

}  // namespace

Outcome OpenArchive() {
    const FileHandle file = PlatformOpenRead(program_state.module_path, true);
    if (file == kFileError || file == kNoFile) return HeaderCorrupt();
    extract_state.archive_file = file;
    return kContinue;
}

Outcome VerifyStubCrc(uint32_t length, uint32_t expected_crc, const uint8_t* signature) {
    // A range too short to hold the signature can hold no block; one past
    // the limit is not read.
    if (length < 8 || length > kMaxCheckedRange) return HeaderCorrupt();
    auto* block = static_cast<uint8_t*>(PlatformAlloc(length));
    if (!block) return HeaderCorrupt();
    uint32_t crc = 0;
    const bool good = SeekExactly(extract_state.archive_file, 0) &&
                      PlatformRead(extract_state.archive_file, block, length) == static_cast<int32_t>(length) &&
                      ComputeStubCrc(block, length, ActiveConfig().option_flags, signature, &crc) &&
                      crc == expected_crc;
    PlatformFree(block);
    return good ? kContinue : HeaderCorrupt();
}

Outcome ReadPreamble() {
    const StubConfig& config = ActiveConfig();
    if (config.preamble_offset == 0) return kContinue;
    uint32_t length = 0;
    if (!PreambleRegion(config, &length)) return HeaderCorrupt();
    if (!SeekExactly(extract_state.archive_file, config.preamble_offset)) return HeaderCorrupt();
    char region[kPreambleMaxSize];
    if (PlatformRead(extract_state.archive_file, region, length) != static_cast<int32_t>(length)) {
        return HeaderCorrupt();
    }
    PreambleFields strings;
    int bad_string = 0;
    if (SplitPreamble(region, length, &strings, &bad_string) != PREAMBLE_OK) return HeaderCorrupt();

    TakeText(program_state.destination_folder, kPathRoom, strings.text[PRE_FOLDER], strings.length[PRE_FOLDER]);
    // The startup message, and the file to open after a run, kept whole
    // (NAME TAB ARGS: the user interface splits it).
    if (!TakeBlock(&program_state.startup_message, strings, PRE_MESSAGE, kStartupMessageRoom) ||
        !TakeBlock(&program_state.open_command, strings, PRE_OPEN, kOpenCommandRoom)) {
        return HeaderCorrupt();
    }
    if ((config.option_flags & OPT_CAPTION) && program_state.caption) {
        TakeText(program_state.caption, kUtf8Factor * kCaptionRoom, strings.text[PRE_CAPTION],
                 strings.length[PRE_CAPTION]);
    }
    if (program_state.info_text) {
        TakeText(program_state.info_text, kUtf8Factor * kInfoTextRoom, strings.text[PRE_INFO],
                 strings.length[PRE_INFO]);
    }
    return kContinue;
}

namespace {

// The records that end the archive at `end_at`; the directory's start
// goes to central_start.  false when they are not there.  (The walk reads
// the directory in step with the entries, and finds a start that is wrong.)
bool FindDirectory(uint64_t end_at) {
    uint8_t records[kEndRecordsRead];
    return SeekExactly(extract_state.archive_file, end_at - (kEndRecordsRead - kEndRecordSize)) &&
           PlatformRead(extract_state.archive_file, records, sizeof records) == static_cast<int32_t>(sizeof records) &&
           FindDirectoryStart(records, end_at, &extract_state.central_start);
}

// Whether the archive from its directory to `to` has the CRC-32 `expected`,
// read through the slide window.
bool DirectoryCrcMatches(uint64_t to, uint32_t expected) {
    ExtractState& s = extract_state;
    if (!SeekExactly(s.archive_file, s.central_start)) return false;
    uint64_t left = to - s.central_start;  // a start past `to` leaves more than the file holds
    uint32_t crc = 0;
    while (left != 0) {
        uint32_t n = kWindowSize;
        if (left < n) n = static_cast<uint32_t>(left);
        if (PlatformRead(s.archive_file, s.slide_window, n) != static_cast<int32_t>(n)) return false;
        crc = Crc32Update(crc, s.slide_window, n);
        left -= n;
    }
    return crc == expected;
}

// The archive beside the program, opened in place of the program's file.
// Its name goes to volume_path: a file with an archive beside it is no
// spanned set.
Outcome OpenBesideArchive() {
    ExtractState& s = extract_state;
    char* const name = s.volume_path;
    if (!SiblingFileName(name, sizeof s.volume_path, program_state.module_path, kBesideExtension)) {
        return HeaderCorrupt();
    }
    PlatformClose(s.archive_file);
    // (The release takes a handle that is none as closed.)
    s.archive_file = PlatformOpenRead(name, true);
    if (s.archive_file == kFileError || s.archive_file == kNoFile) {
        return FatalMessage(KIND_DAMAGED, MSG_ARCHIVE_MISSING, name);
    }
    return kContinue;
}

}  // namespace

const char* ArchivePath() {
    return ArchiveBeside(ActiveConfig()) ? extract_state.volume_path : program_state.module_path;
}

Outcome VerifyEndRecord() {
    const StubConfig& config = ActiveConfig();
    if (extract_state.spanned || !ChecksEndRecord(config)) return kContinue;
    const uint64_t end_at = EndRecordOffset(config);
    // The archive beside the program must be the one it was made with: the
    // same records where the program says, and the same directory.
    const bool beside = ArchiveBeside(config);
    if (beside) TRY(OpenBesideArchive());
    if (FindDirectory(end_at) && (!beside || DirectoryCrcMatches(end_at + kEndRecordSize, config.directory_crc))) {
        return kContinue;
    }
    return beside ? FatalMessage(KIND_DAMAGED, MSG_ARCHIVE_FOREIGN, extract_state.volume_path)
                  : FileDamaged(MSG_DAMAGED);
}

// Out of line: a call is smaller than the three arguments at each use.
__attribute__((noinline)) Outcome FileDamaged(int number) {
    return FailWithBox(KIND_DAMAGED, number, GetMessageText(number));
}

bool CheckEntryPoint() {
    uint8_t header[kPeHeadersRead];
    const FileHandle file = PlatformOpenRead(program_state.module_path, false);
    if (file == kFileError || file == kNoFile) return false;
    bool good = PlatformRead(file, header, 64) == 64;
    if (good) good = SeekExactly(file, PeHeaderOffset(header));
    if (good) good = PlatformRead(file, header, kPeHeadersRead) == static_cast<int32_t>(kPeHeadersRead);
    if (good) good = EntryPointMatches(header, ActiveConfig());
    PlatformClose(file);
    return good;
}

namespace {

// The checks of the program's own file, before the engine takes its buffers.
Outcome CheckOwnFile() {
    TRY(OpenArchive());
    const StubConfig& config = ActiveConfig();
    if (config.stub_crc != 0) {
        TRY(VerifyStubCrc(config.archive_offset, config.stub_crc, config.signature));
    }
    if (config.option_flags & OPT_SPANNED) extract_state.spanned = 1;
    if (config.option_flags & OPT_EXE_VOLUMES) extract_state.exe_volumes = 1;
    return kContinue;
}

// The file to open after a run: NAME for the engine to look out for, ARGS
// for the program.
void TakeOpenCommand() {
    ProgramState& state = program_state;
    state.open_args = "";
    if (!state.open_command) return;
    SplitOpenCommand(state.open_command, &state.open_args);
    extract_state.open_name = state.open_command;
}

// The default folder's %NAME% variables, expanded; it stays as written when
// the result would not fit (or there is no memory to expand it in).  A
// folder given on the command line is the caller's and is taken as it is.
void ExpandDefaultFolder() {
    char* folder = program_state.destination_folder;
    auto* expanded = static_cast<char*>(PlatformAlloc(kPathRoom));
    if (!expanded) return;
    if (ExpandFolderVariables(folder, expanded, kPathRoom, PlatformGetEnvironment) != 0) {
        std::memcpy(folder, expanded, kPathRoom);
    }
    PlatformFree(expanded);
}

void FreeTextBlocks() {
    ProgramState& state = program_state;
    // Left over only when start-up ended at the startup message.
    PlatformFree(state.startup_message);
    state.startup_message = nullptr;
    PlatformFree(state.caption);
    state.caption = nullptr;
    PlatformFree(state.info_text);
    state.info_text = nullptr;
    PlatformFree(state.open_command);
    state.open_command = nullptr;
    extract_state.open_name = nullptr;
    PlatformFree(state.message_buffer);
    state.message_buffer = nullptr;
}

}  // namespace

Outcome InitExtractor() {
    TRY(PrepareEngine(CheckOwnFile));
    if (extract_state.spanned) TRY(PromptForVolume(1, 1));
    TRY(ReadPreamble());
    TRY(VerifyEndRecord());
    return kContinue;
}

void ApplyOptionBits() {
    const uint32_t flags = ActiveConfig().option_flags;
    extract_state.overwrite_all = (flags & OPT_OVERWRITE) ? 1 : 0;
    extract_state.encrypted = (flags & OPT_ENCRYPTED) ? 1 : 0;
    if (flags & OPT_AUTO) program_state.auto_mode = 1;
    TakeOpenCommand();
    if (flags & OPT_EXPAND_FOLDER) ExpandDefaultFolder();
}

bool AllocateTextBlocks() {
    ProgramState& state = program_state;
    state.caption = static_cast<char*>(PlatformAlloc(kUtf8Factor * kCaptionRoom));
    state.info_text = static_cast<char*>(PlatformAlloc(kUtf8Factor * kInfoTextRoom));
    state.message_buffer = static_cast<char*>(PlatformAlloc(kMessageBufferSize));
    return state.caption && state.info_text && state.message_buffer;
}

void ShutdownProgram() {
    ReleaseEngine(FreeTextBlocks);
    ProgramState& state = program_state;
    if (state.shell_library) PlatformFreeLibrary(state.shell_library);
    state.shell_library = nullptr;
    state.SHBrowseForFolder = nullptr;
    state.SHGetMalloc = nullptr;
    state.SHGetPathFromIDList = nullptr;
}
