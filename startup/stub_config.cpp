// The checks of the finished file at start-up: the record signatures, the
// archive opened, the self-check, the Preamble, the end record and the entry
// point.
#include <cstring>

#include "engine/crc32.h"
#include "engine/engine.h"
#include "engine/extract_state.h"
#include "platform/platform.h"
#include "startup/messages.h"
#include "startup/program_state.h"
#include "startup/stub_config.h"

constinit uint8_t SIG_LOCAL_HEADER[5] = {};
constinit uint8_t SIG_CENTRAL_HEADER[5] = {};
constinit uint8_t SIG_END_RECORD[5] = {};
constinit uint8_t SIG_SPANNING[5] = {};
constinit uint8_t SIG_SPANNING_TEMP[5] = {};

namespace {

// The stored tails of the five signatures, each with its NUL.  They are read
// through a volatile view so that the compiler cannot join 'P' and a tail
// into one constant: the program image must not hold a whole signature.
// The leading zero keeps a stray 'P' in front of the array from completing
// the first one.
constinit const volatile uint8_t kSignatureTails[1 + 5 * 4] = {
    0x00,
    0x4B, 0x03, 0x04, 0x00,
    0x4B, 0x01, 0x02, 0x00,
    0x4B, 0x05, 0x06, 0x00,
    0x4B, 0x07, 0x08, 0x00,
    0x4B, 0x30, 0x30, 0x00,
};

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A seek to an absolute offset that must land exactly there.
bool SeekExactly(FileHandle file, uint32_t offset) {
    if (offset > 0x7FFFFFFFu) return false;
    const int32_t at = PlatformSeek(file, static_cast<int32_t>(offset), kSeekSet);
    return at >= 0 && static_cast<uint32_t>(at) == offset;
}

// Copies a string of known length (NUL included) into its room.
void CopyString(char* room, const char* text, uint32_t length) {
    std::memcpy(room, text, length);
    room[length] = '\0';
}

}  // namespace

void BuildZipSignatures() {
    uint8_t* const signatures[5] = {SIG_LOCAL_HEADER, SIG_CENTRAL_HEADER, SIG_END_RECORD,
                                    SIG_SPANNING, SIG_SPANNING_TEMP};
    for (int i = 0; i < 5; ++i) {
        uint8_t* sig = signatures[i];
        sig[0] = 'P';
        for (int j = 0; j < 4; ++j) sig[1 + j] = kSignatureTails[1 + i * 4 + j];
    }
}

AbortContext OpenArchive() {
    const FileHandle file = PlatformOpenRead(program_state.module_path, true);
    if (file == kFileError || file == kNoFile) return HeaderCorrupt();
    extract_state.archive_file = file;
    return kContinue;
}

AbortContext VerifyStubCrc(uint32_t length, uint32_t expected_crc, const uint8_t* signature) {
    // A range too short to hold the signature can hold no block.
    if (length < 8) return HeaderCorrupt();
    auto* block = static_cast<uint8_t*>(PlatformAlloc(length));
    if (!block) return HeaderCorrupt();
    bool good = PlatformSeek(extract_state.archive_file, 0, kSeekSet) == 0 &&
                PlatformRead(extract_state.archive_file, block, length) == static_cast<int32_t>(length);
    uint32_t found = length;
    if (good) {
        for (uint32_t p = 0; p + 8 <= length; ++p) {
            if (block[p] == signature[0] && std::memcmp(block + p, signature, 8) == 0) {
                found = p;
                break;
            }
        }
        good = found < length;
    }
    uint64_t start = 0;
    if (good) {
        // The copy's CRC field counts as zero.  Only the bytes that lie inside
        // the range are touched.
        for (uint32_t i = found + 8; i < found + 12 && i < length; ++i) block[i] = 0;
        if (ActiveConfig().option_flags & OPT_CRC_FROM_SECTIONS) {
            // The range starts at the section table; a start beyond the range
            // (or a header too short to say) fails the check.
            good = length >= 64;
            if (good) start = static_cast<uint64_t>(ReadU32(block + 60)) + kSectionTableFromPeHeader;
            good = good && start <= length;
        }
    }
    if (good) {
        CrcRegister = 0xFFFFFFFFu;
        Crc32Update(block + start, static_cast<uint32_t>(length - start));
        CrcRegister = ~CrcRegister;
        good = CrcRegister == expected_crc;
    }
    PlatformFree(block);
    return good ? kContinue : HeaderCorrupt();
}

AbortContext ReadPreamble() {
    const StubConfig& config = ActiveConfig();
    if (config.preamble_offset == 0) return kContinue;
    // The region lies before the archive and holds at most 1256 bytes.
    if (config.preamble_offset > config.archive_offset) return HeaderCorrupt();
    const uint32_t length = config.archive_offset - config.preamble_offset;
    if (length > kPreambleMaxSize) return HeaderCorrupt();
    if (extract_state.spanned) TRY(PromptForVolume(1, 1));
    if (!SeekExactly(extract_state.archive_file, config.preamble_offset)) return HeaderCorrupt();
    char region[kPreambleMaxSize];
    if (PlatformRead(extract_state.archive_file, region, length) != static_cast<int32_t>(length)) {
        return HeaderCorrupt();
    }

    // Find the five strings and check each against its room before anything
    // is copied: all five NULs must lie inside the region.
    static constexpr uint32_t kRoom[5] = {kFolderRoom, 0, kStartupMessageRoom, kCaptionRoom,
                                          kInfoTextRoom};
    const char* strings[5];
    uint32_t lengths[5];
    uint32_t at = 0;
    for (int i = 0; i < 5; ++i) {
        uint32_t end = at;
        while (end < length && region[end] != '\0') ++end;
        if (end >= length) return HeaderCorrupt();
        strings[i] = region + at;
        lengths[i] = end - at;
        if (kRoom[i] != 0 && lengths[i] + 1 > kRoom[i]) return HeaderCorrupt();
        at += lengths[i] + 1;
    }

    CopyString(program_state.destination_folder, strings[0], lengths[0]);
    if (lengths[2] != 0) {
        auto* message = static_cast<char*>(PlatformAlloc(kStartupMessageRoom));
        if (!message) return HeaderCorrupt();
        CopyString(message, strings[2], lengths[2]);
        program_state.startup_message = message;
    } else {
        program_state.startup_message = nullptr;
    }
    if ((config.option_flags & OPT_CAPTION) && program_state.caption) {
        CopyString(program_state.caption, strings[3], lengths[3]);
    }
    if (program_state.info_text) CopyString(program_state.info_text, strings[4], lengths[4]);
    return kContinue;
}

AbortContext VerifyEndRecord() {
    const StubConfig& config = ActiveConfig();
    if (extract_state.spanned || config.end_record_offset == 0) return kContinue;
    uint8_t record[4];
    if (SeekExactly(extract_state.archive_file, config.end_record_offset) &&
        PlatformRead(extract_state.archive_file, record, 4) == 4 &&
        std::memcmp(record, SIG_END_RECORD, 4) == 0) {
        return kContinue;
    }
    return FatalError(GetMessageText(MSG_DAMAGED));
}

bool CheckEntryPoint() {
    uint8_t header[248];
    const FileHandle file = PlatformOpenRead(program_state.module_path, false);
    if (file == kFileError || file == kNoFile) return false;
    bool good = PlatformRead(file, header, 64) == 64;
    if (good) good = SeekExactly(file, ReadU32(header + 60));
    if (good) good = PlatformRead(file, header, 248) == 248;
    if (good) good = ReadU32(header + 40) == ActiveConfig().entry_point;
    PlatformClose(file);
    return good;
}
