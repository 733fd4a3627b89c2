// The built-in message table: inflated once at start-up into a block that
// lives until shutdown.
#include <cstring>

#include "engine/engine.h"
#include "engine/extract_state.h"
#include "platform/platform.h"
#include "startup/messages.h"
#include "startup/program_state.h"

namespace {

// The last two bytes of the block must survive the decoding: a table that
// reached them did not fit.
constexpr uint32_t kSentinelAt = kMessageTableSize - 2;
constexpr uint8_t kSentinel0 = 0xDE;
constexpr uint8_t kSentinel1 = 0xAD;

}  // namespace

AbortContext LoadMessageTable() { return LoadMessageTableFrom(kMessageStream, kMessageStreamSize); }

AbortContext LoadMessageTableFrom(const uint8_t* stream, uint32_t stream_size) {
    auto* work = static_cast<uint8_t*>(PlatformAlloc(kMessageTableSize));
    if (!work) return HeaderCorrupt();
    work[kSentinelAt] = kSentinel0;
    work[kSentinelAt + 1] = kSentinel1;

    extract_state.input_ptr = const_cast<uint8_t*>(stream);
    extract_state.input_avail = static_cast<int32_t>(stream_size);
    extract_state.output_ptr = work;
    extract_state.output_count = 0;
    // The decoder never writes past the block.
    extract_state.output_limit = work + kMessageTableSize;
    extract_state.memory_mode = 1;
    int result = 0;
    const AbortContext decoded = Inflate(&result);
    const uint8_t* const decoded_end = extract_state.output_ptr;
    extract_state.memory_mode = 0;
    extract_state.output_limit = nullptr;
    extract_state.input_ptr = nullptr;
    extract_state.input_avail = 0;
    if (decoded.aborted()) {
        PlatformFree(work);
        return decoded;
    }
    // More than the room before the sentinels, or a changed sentinel: the
    // table is not the one built into the program.
    if (decoded_end > work + kSentinelAt || work[kSentinelAt] != kSentinel0 ||
        work[kSentinelAt + 1] != kSentinel1) {
        PlatformFree(work);
        return HeaderCorrupt();
    }

    // Only the texts are converted; the dialog template after them is not.
    const uint32_t text_length = kMessageOffsets[MSG_MAIN_DIALOG];
    PlatformOemToAnsi(reinterpret_cast<char*>(work), text_length < kSentinelAt ? text_length : kSentinelAt);

    auto* table = static_cast<char*>(PlatformAlloc(kMessageTableSize));
    if (!table) {
        PlatformFree(work);
        return HeaderCorrupt();
    }
    std::memcpy(table, work, kMessageTableSize);
    PlatformFree(work);
    program_state.message_table = table;
    return kContinue;
}

const char* GetMessageText(int index) { return program_state.message_table + kMessageOffsets[index]; }
