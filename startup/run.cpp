// One extraction run: position the archive at its first record, walk it, and
// after an abort close the file that was being written.
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "startup/stub_config.h"

namespace {

AbortContext PositionAndWalk() {
    const ExtractState& s = extract_state;
    if (s.spanned) TRY(PromptForVolume(1, s.exe_volumes));
    if (!s.spanned || s.exe_volumes) {
        const uint32_t offset = ActiveConfig().archive_offset;
        if (PlatformSeek(s.archive_file, static_cast<int32_t>(offset), kSeekSet) != static_cast<int32_t>(offset)) {
            return FatalMessage(MSG_IO_ERROR);
        }
    }
    return WalkArchive();
}

}  // namespace

int RunExtraction() {
    ExtractState& s = extract_state;
    s.running = 1;
    PlatformShowWaitCursor(true);
    const AbortContext outcome = PositionAndWalk();
    if (outcome.aborted() && s.output_file != kNoFile) {
        // The partly written file stays as far as it was written.
        PlatformClose(s.output_file);
        s.output_file = kNoFile;
    }
    PlatformShowWaitCursor(false);
    s.running = 0;
    return outcome.code;
}
