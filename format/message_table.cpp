// The built-in message table: inflated once at start-up into a block that
// lives until shutdown.
#include <cstring>

#include "format/messages.h"
#include "format/raw_inflate.h"
#include "platform/platform.h"

namespace {

// The last two bytes of the block must survive the decoding: a table that
// reached them did not fit.
constexpr uint32_t kSentinelAt = kMessageTableSize - kMessageSentinelRoom;
constexpr uint8_t kSentinel0 = 0xDE;
constexpr uint8_t kSentinel1 = 0xAD;

constinit char* table = nullptr;
// Where each entry starts, found when the table is installed: the texts lie
// one after the other, each ended by its NUL, and the main dialog template
// follows the last one.
constinit const char* entries[kMessageCount] = {};

}  // namespace

bool InstallMessageTable(const uint8_t* stream, uint32_t stream_size, uint8_t* window) {
    auto* work = static_cast<uint8_t*>(PlatformAlloc(kMessageTableSize));
    if (!work) return false;
    work[kSentinelAt] = kSentinel0;
    work[kSentinelAt + 1] = kSentinel1;
    // The decoder never writes past the block.  How the stream ended is not
    // looked at: only whether it fitted.
    uint32_t produced = 0;
    const InflateStatus status = InflateMemory(stream, stream_size, work, kMessageTableSize, &produced, window);
    if (status == INFLATE_NO_MEMORY || produced > kSentinelAt || work[kSentinelAt] != kSentinel0 ||
        work[kSentinelAt + 1] != kSentinel1) {
        PlatformFree(work);
        return false;
    }

    // The texts are plain ASCII, the same in every code page and in UTF-8:
    // the block is the table as it came out of the decoder.
    FreeMessageTable();
    table = reinterpret_cast<char*>(work);
    const char* p = table;
    const char* const end = table + kSentinelAt;
    for (const char*& entry : entries) {
        entry = p;
        while (p < end && *p++ != '\0') {
        }
    }
    return true;
}

void FreeMessageTable() {
    PlatformFree(table);
    table = nullptr;
}

const char* MessageTable() { return table; }

// Out of line: a call is smaller than the lookup at each of its many uses.
__attribute__((noinline)) const char* GetMessageText(int index) { return entries[index]; }
