// The entry writer: output file, 2048-byte output blocks through the CRC,
// the progress display and the file, time stamp and verification.  A file
// over an existing one is written under a temporary name beside its place
// and put there only once it is whole and its CRC checked; a new file is
// made at its place, where nothing was.  A run that ends before deletes the
// file it was writing, and whatever was at its place stays as it was.
#include <cstring>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "format/crc32.h"

namespace {

// The stored copy: blocks of the window's size, read into the window, go
// to the output as they come.
Outcome CopyStored() {
    ExtractState& s = extract_state;
    for (;;) {
        uint32_t got = 0;
        TRY(FillInput(&got, s.slide_window, kWindowSize));
        if (got == 0) return kContinue;
        TRY(AppendOutput(s.slide_window, got));
    }
}

// Whatever compressed bytes the decoder left (a stream that ended before
// its compressed size) are passed over, so that the walk goes on at the
// next record.
Outcome SkipRestOfEntry() {
    ExtractState& s = extract_state;
    // The rest may continue on the next volume of a spanned set.
    TRY(SkipArchiveBytes(s.compressed_left));
    s.compressed_left = 0;
    return kContinue;
}

}  // namespace

unsigned ProgressPercent() {
    uint64_t total = TotalSize(ActiveConfig());
    uint64_t done = extract_state.bytes_done;
    if (done >= total) return 100;
    // From 4 GiB on both count in units of 2, 4, ... bytes, within 32 bits
    // (a unit is at most a 2^31st of the total: the percent is at most one
    // below the exact one, and never 100 before the end).
    while (total >> 32) {
        total >>= 1;
        done >>= 1;
    }
    // done * 100 / total, rounded down, without a 64-bit product (whose
    // division would pull a run-time helper into the stub): counted as the
    // sum done + done + ... (100 times) passes multiples of total.
    const uint32_t whole = static_cast<uint32_t>(total);
    const uint32_t rest = static_cast<uint32_t>(done);
    unsigned percent = 0;
    uint32_t sum = 0;  // (i * rest) mod whole
    for (int i = 0; i < 100; ++i) {
        if (sum >= whole - rest) {
            sum -= whole - rest;
            ++percent;
        } else {
            sum += rest;
        }
    }
    return percent < 100 ? percent : 99;
}

Outcome ConfirmOverwrite(bool* go_ahead) {
    ExtractState& s = extract_state;
    *go_ahead = true;
    if (s.overwrite_all) return kContinue;
    if (PathMissing(s.entry_path)) return kContinue;
    Host().set_meter(ProgressPercent());
    Host().refresh_meter();
    char* buffer = MessageBuffer();
    FormatText(buffer, kMessageBufferSize, GetMessageText(MSG_OVERWRITE_QUESTION), s.display_path);
    switch (ShowOwnedBox(buffer, kBoxYesNoCancel)) {
        case kAnswerYes:
            return kContinue;
        case kAnswerNo:
            *go_ahead = false;
            return kContinue;
        default:
            return UserCancel();
    }
}

namespace {

// Whether output_path is the file's place.
constinit bool in_place = false;

}  // namespace

Outcome CreateOutputFile() {
    ExtractState& s = extract_state;
    char* const temp = s.output_path;
    // Where nothing stands at the file's place, it is made right there, as
    // only a new file can be: nothing can be lost, and a run that ends first
    // deletes it again.  (Putting a file in place costs a rename, which
    // takes Wine as long as writing a small file.)
    s.output_file = PlatformCreateNew(s.display_path);
    in_place = s.output_file != kFileError;
    if (in_place) {
        CopyPath(temp, s.display_path);
        return kContinue;
    }
    // Over something: the file is written beside its place, under a name
    // that nothing there bears (created only where nothing is: another is
    // tried when something is), a name of 8.3 form, which no other name
    // stands for.
    const size_t folder = static_cast<size_t>(FileNamePart(s.display_path) - s.display_path);
    std::memcpy(temp, s.display_path, folder);
    uint32_t seed = PlatformTickCount();
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        seed = seed * 69069u + 1;
        FormatText(temp + folder, sizeof s.output_path - folder, "~%07lx.tmp", static_cast<unsigned long>(seed >> 4));
        s.output_file = PlatformCreateNew(temp);
        if (s.output_file != kFileError) return kContinue;
        if (PathMissing(temp)) break;
    }
    s.output_file = kNoFile;
    temp[0] = '\0';
    return FatalMessage(KIND_ENVIRONMENT, MSG_CANT_CREATE, s.display_path);
}

void DiscardOutputFile() {
    ExtractState& s = extract_state;
    if (s.output_file != kNoFile) PlatformClose(s.output_file);
    s.output_file = kNoFile;
    char* const temp = s.output_path;
    if (temp[0] != '\0') (void)PlatformDeleteFile(temp);
    temp[0] = '\0';
}

Outcome CheckWriteAndPoll(int32_t written, bool last) {
    ExtractState& s = extract_state;
    if (written == kIoError || written != s.output_count) {
        return FatalMessage(KIND_ENVIRONMENT, MSG_WRITE_ERROR, s.display_path);
    }
    // Each poll asks the system for the waiting messages: often enough for
    // a prompt answer to a click, not after every block.
    const uint32_t now = PlatformTickCount();
    if (!last && now - s.last_poll_tick < kPollInterval) return kContinue;
    s.last_poll_tick = now;
    if (Host().poll_for_abort()) return UserAbort();
    return kContinue;
}

Outcome FlushBlock(const uint8_t* block) {
    ExtractState& s = extract_state;
    s.bytes_done += static_cast<uint32_t>(s.output_count);
    if (s.bytes_done >= s.bytes_at_last_update + 65536u) {
        const uint32_t now = PlatformTickCount();
        if (now - s.last_meter_tick >= kMeterInterval) {
            s.last_meter_tick = now;
            s.bytes_at_last_update = s.bytes_done;
            Host().set_meter(ProgressPercent());
            Host().refresh_meter();
        }
    }
    s.output_crc = Crc32Update(s.output_crc, block, static_cast<uint32_t>(s.output_count));
    TRY(CheckWriteAndPoll(PlatformWrite(s.output_file, block, static_cast<uint32_t>(s.output_count))));
    s.output_ptr = s.output_buffer;
    s.output_count = 0;
    return kContinue;
}

Outcome AppendOutput(const uint8_t* source, uint32_t n) {
    ExtractState& s = extract_state;
    while (n != 0) {
        if (s.output_count == 0 && n >= kBlockSize) {
            // Whole blocks with the OutputBuffer empty go out in one write
            // straight from where they lie.
            const uint32_t whole = n & ~(kBlockSize - 1);
            s.output_count = static_cast<int32_t>(whole);
            TRY(FlushBlock(source));
            source += whole;
            n -= whole;
            continue;
        }
        const uint32_t room = kBlockSize - static_cast<uint32_t>(s.output_count);
        const uint32_t chunk = n < room ? n : room;
        std::memcpy(s.output_ptr, source, chunk);
        s.output_ptr += chunk;
        s.output_count += static_cast<int32_t>(chunk);
        source += chunk;
        n -= chunk;
        if (s.output_count == static_cast<int32_t>(kBlockSize)) TRY(FlushOutput());
    }
    return kContinue;
}

Outcome FlushOutput() { return FlushBlock(extract_state.output_buffer); }

uint16_t ClampDosTime(uint16_t dos_time) {
    uint16_t seconds = dos_time & 0x1F;
    uint16_t minutes = (dos_time >> 5) & 0x3F;
    uint16_t hours = dos_time >> 11;
    if (seconds > 29) seconds = 29;
    if (minutes > 59) minutes = 59;
    if (hours > 23) hours = 23;
    return static_cast<uint16_t>(hours << 11 | minutes << 5 | seconds);
}

uint16_t ClampDosDate(uint16_t dos_date) {
    uint16_t day = dos_date & 0x1F;
    uint16_t month = (dos_date >> 5) & 0x0F;
    const uint16_t year = dos_date >> 9;
    if (day == 0) day = 1;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    return static_cast<uint16_t>(year << 9 | month << 5 | day);
}

void SetEntryTime() {
    const EntryHeader& entry = extract_state.entry;
    PlatformSetFileTime(extract_state.output_file, ClampDosDate(entry.mod_date), ClampDosTime(entry.mod_time));
}

void FormatUnzippingText(char* text, size_t capacity) {
    FormatText(text, capacity, GetMessageText(MSG_UNZIPPING), FileNamePart(extract_state.display_path));
}

void ShowUnzippingStatus() {
    char text[kUnzippingTextRoom];
    FormatUnzippingText(text);
    Host().set_status(text);
}

Outcome ExtractEntry() {
    ExtractState& s = extract_state;
    s.output_ptr = s.output_buffer;
    s.output_crc = 0;
    s.output_count = 0;
    TRY(CreateOutputFile());
    if (s.compressed_left != 0) {
        if (s.entry.method == kMethodStored) {
            ShowUnzippingStatus();
            TRY(CopyStored());
        } else if (s.entry.method == kMethodDeflated) {
            ShowUnzippingStatus();
            TRY(Inflate());
            TRY(SkipRestOfEntry());
        } else {
            return FatalMessage(KIND_REFUSED, MSG_UNSUPPORTED_METHOD);
        }
    }
    if (s.output_count > 0) {
        s.output_crc = Crc32Update(s.output_crc, s.output_buffer, static_cast<uint32_t>(s.output_count));
        TRY(CheckWriteAndPoll(PlatformWrite(s.output_file, s.output_buffer, static_cast<uint32_t>(s.output_count)),
                              true));
    }
    SetEntryTime();
    const bool closed = PlatformClose(s.output_file);
    s.output_file = kNoFile;
    // A system that writes behind may report a full disk only now.
    if (!closed) return FatalMessage(KIND_ENVIRONMENT, MSG_WRITE_ERROR, s.display_path);
    const uint32_t crc = s.output_crc;
    if (crc != s.entry.crc) {
        return FatalMessage(KIND_DAMAGED, MSG_BAD_CRC, s.display_path, static_cast<unsigned long>(crc),
                            static_cast<unsigned long>(s.entry.crc));
    }
    // Whole and checked: the file takes its place, over the one there.
    char* const temp = s.output_path;
    if (!in_place && !PlatformReplaceFile(temp, s.display_path)) {
        return FatalMessage(KIND_ENVIRONMENT, MSG_CANT_CREATE, s.display_path);
    }
    temp[0] = '\0';
    ++s.files_done;
    return kContinue;
}
