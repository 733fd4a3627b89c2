// Entry input: the block reader under the decoder and the stored copy, and
// the small readers the walker uses for names and read failures.
#include <cstring>

#include "engine/engine.h"
#include "engine/engine_internal.h"

Outcome SkipArchiveBytes(uint32_t count) {
    const ExtractState& s = extract_state;
    while (count > 0) {
        uint32_t step = count > 0x40000000u ? 0x40000000u : count;
        if (s.spanned) {
            // Only what is left of this volume; the rest lies on the next.
            const int32_t here = PlatformSeek(s.archive_file, 0, kSeekCur);
            const int32_t end = PlatformSeek(s.archive_file, 0, kSeekEnd);
            (void)PlatformSeek(s.archive_file, here, kSeekSet);
            if (here >= 0 && end >= here) {
                if (end == here) {
                    TRY(NextVolume());
                    continue;
                }
                if (step > static_cast<uint32_t>(end - here)) step = static_cast<uint32_t>(end - here);
            }
        }
        (void)PlatformSeek(s.archive_file, static_cast<int32_t>(step), kSeekCur);
        count -= step;
    }
    return kContinue;
}

Outcome FillInput(uint32_t* got_out, uint8_t* into, uint32_t block) {
    ExtractState& s = extract_state;
    *got_out = 0;
    if (s.entry.compressed_left == 0) return kContinue;
    // A spanned set is read in the small blocks, which the volume ends were
    // laid out by: a volume that ends early shows up as a short read.
    if (s.spanned) block = kBlockSize;
    const uint32_t want = s.entry.compressed_left < block ? s.entry.compressed_left : block;
    int32_t got = PlatformRead(s.archive_file, into, want);
    if (got != static_cast<int32_t>(want)) {
        if (!s.spanned || got < 0) return ReadError(READ_SITE_DATA);
        TRY(NextVolume());
        if (got == 0) {
            got = PlatformRead(s.archive_file, into, want);
            // An empty or failing next volume cannot supply the data the
            // entry still owes.
            if (got <= 0) return ReadError(READ_SITE_DATA);
        }
    }
    s.entry.compressed_left -= static_cast<uint32_t>(got);
    if (s.encrypted) DecryptBlock(into, static_cast<uint32_t>(got));
    *got_out = static_cast<uint32_t>(got);
    return kContinue;
}

Outcome ReadName(uint16_t length, char* buffer) {
    const int32_t got = PlatformRead(extract_state.archive_file, buffer, length);
    if (got != static_cast<int32_t>(length)) return ReadError(READ_SITE_NAME);
    buffer[length] = '\0';
    return kContinue;
}

bool SeekExactly(FileHandle file, uint32_t offset) {
    // Positions are signed: an offset beyond them can never be reached, and
    // the error value must never count as having arrived.
    if (offset > 0x7FFFFFFFu) return false;
    const int32_t at = PlatformSeek(file, static_cast<int32_t>(offset), kSeekSet);
    return at >= 0 && static_cast<uint32_t>(at) == offset;
}
