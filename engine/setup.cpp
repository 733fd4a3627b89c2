// The engine readied before its first run and released after its last, in
// the one order its parts need.
#include "engine/engine.h"
#include "format/crc32.h"
#include "format/messages.h"
#include "format/signatures.h"
#include "platform/platform.h"

Outcome PrepareEngine(Outcome (*check_file)()) {
    BuildZipSignatures();
    MakeCrcTable();
    TRY(check_file());
    if (!AllocateWorkBuffers()) return HeaderCorrupt();
    return LoadMessageTable();
}

Outcome LoadMessageTable() { return LoadMessageTableFrom(kMessageStream, kMessageStreamSize); }

Outcome LoadMessageTableFrom(const uint8_t* stream, uint32_t stream_size) {
    return InstallMessageTable(stream, stream_size, extract_state.slide_window) ? kContinue : HeaderCorrupt();
}

namespace {

void CloseIfOpen(FileHandle* file) {
    if (*file != kNoFile && *file != kFileError) PlatformClose(*file);
    *file = kNoFile;
}

}  // namespace

void ReleaseEngine(void (*before_table)()) {
    ForgetPassword();
    FreeWorkBuffers();
    CloseIfOpen(&extract_state.archive_file);
    CloseIfOpen(&extract_state.output_file);
    before_table();
    FreeMessageTable();
}
