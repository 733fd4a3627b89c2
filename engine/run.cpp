// One extraction run: position the archive at its first record, walk it, and
// after an abort close the file that was being written.
#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace {

Outcome PositionAndWalk() {
    const ExtractState& s = extract_state;
    if (s.spanned) TRY(PromptForVolume(1, s.exe_volumes));
    if ((!s.spanned || s.exe_volumes) && !SeekExactly(s.archive_file, ActiveConfig().archive_offset)) {
        return FatalMessage(KIND_DAMAGED, MSG_IO_ERROR);
    }
    return WalkArchive();
}

}  // namespace

int RunExtraction() {
    ExtractState& s = extract_state;
    s.running = 1;
    // Each run counts its own files and bytes, and moves the meter from its start.
    s.files_done = 0;
    s.bytes_done = 0;
    s.bytes_at_last_update = 0;
    s.made_folder_length = 0;
    s.open_name_written = 0;
    ClearFailure();
    PlatformSetCursor(program_state.wait_cursor);
    const Outcome outcome = PositionAndWalk();
    if (outcome.aborted() && s.output_file != kNoFile) {
        // The partly written file stays as far as it was written.
        PlatformClose(s.output_file);
        s.output_file = kNoFile;
    }
    PlatformSetCursor(program_state.arrow_cursor);
    s.running = 0;
    return outcome.code;
}
