// Entry input: the block reader under the decoder and the stored copy, and
// the small readers the walker uses for names and read failures.
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/engine_internal.h"

Outcome SkipArchiveBytes(uint64_t count) {
    const ExtractState& s = extract_state;
    const FileHandle file = s.archive_file;
    while (count > 0) {
        // Never beyond the end of the file (a failed seek leaves nothing of
        // it): in a spanned set the rest lies on the next volume, otherwise
        // the next read comes up short there.
        const int64_t here = PlatformSeek(file, 0, kSeekCur);
        const int64_t end = PlatformSeek(file, 0, kSeekEnd);
        const uint64_t left = here >= 0 && end > here ? static_cast<uint64_t>(end - here) : 0;
        if (s.spanned && left == 0) {
            TRY(NextVolume());
            continue;
        }
        const uint64_t step = count < left ? count : left;
        (void)PlatformSeek(file, here + static_cast<int64_t>(step), kSeekSet);
        if (!s.spanned) break;
        count -= step;
    }
    return kContinue;
}

Outcome FillInput(uint32_t* got_out, uint8_t* into, uint32_t block) {
    ExtractState& s = extract_state;
    *got_out = 0;
    if (s.compressed_left == 0) return kContinue;
    // A spanned set is read in the small blocks, which the volume ends were
    // laid out by: a volume that ends early shows up as a short read.
    if (s.spanned) block = kBlockSize;
    const uint32_t want = s.compressed_left < block ? static_cast<uint32_t>(s.compressed_left) : block;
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
    s.compressed_left -= static_cast<uint32_t>(got);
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

// Out of line: a call is smaller than the comparison at each use.
__attribute__((noinline)) bool SeekExactly(FileHandle file, uint64_t offset) {
    // Positions are signed: an offset beyond them can never be reached, and
    // the error value must never count as having arrived.
    return offset <= uint64_t{INT64_MAX} &&
           PlatformSeek(file, static_cast<int64_t>(offset), kSeekSet) == static_cast<int64_t>(offset);
}
