// One extraction run: position the archive at its first record, walk it, and
// after an abort delete the file that was being written and remove the
// folders the run made and left empty.
#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace {

Outcome PositionAndWalk() {
    ExtractState& s = extract_state;
    s.central_at = s.central_start;
    if (s.spanned) TRY(PromptForVolume(1, s.exe_volumes));
    if ((!s.spanned || s.exe_volumes) && !SeekExactly(s.archive_file, ArchiveStart(ActiveConfig()))) {
        return FatalMessage(KIND_DAMAGED, MSG_IO_ERROR);
    }
    return WalkArchive();
}

}  // namespace

// Out of line: inlined into its caller with the whole walk, the program is
// larger (measured).
__attribute__((noinline)) int RunExtraction() {
    ExtractState& s = extract_state;
    s.running = 1;
    // Each run counts its own files and bytes, and moves the meter from its start.
    s.files_done = 0;
    s.bytes_done = 0;
    s.bytes_at_last_update = 0;
    s.made_folder_length = 0;
    s.open_name_written = 0;
    ForgetMadeFolders();
    ClearFailure();
    PlatformSetCursor(program_state.wait_cursor);
    const Outcome outcome = PositionAndWalk();
    if (outcome.aborted()) {
        // The file being written goes, and what stood at its place stays;
        // then the folders made for nothing.
        DiscardOutputFile();
        RemoveMadeFolders();
    }
    PlatformSetCursor(program_state.arrow_cursor);
    s.running = 0;
    return outcome.code;
}
