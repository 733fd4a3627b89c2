// The engine's shared records: the local header of the entry being processed
// and the one global record of handles, volume state, paths, buffers and
// counters.
#pragma once

#include <cstdint>

#include "engine/program_state.h"
#include "format/layout.h"
#include "format/zip_records.h"
#include "platform/platform.h"

inline constexpr uint32_t kBlockSize = 2048;  // output blocks, and input blocks of spanned sets
inline constexpr uint32_t kBlockAllocSize = 2068;
// Outside a spanned set the decoder's input is read in blocks of 12 KiB, and
// a stored entry in blocks of the window's size, straight into the window
// (which only the decoder uses otherwise): the heap stays under 64 KiB.
inline constexpr uint32_t kInputBlockSize = 12288;
inline constexpr uint32_t kInputAllocSize = kInputBlockSize + 20;
// A run lets the user stop it (the poll) at most this often while it writes
// (milliseconds), and after the last block of each entry.
inline constexpr uint32_t kPollInterval = 20;
// The meter moves after every 64 KiB written, at most this often.
inline constexpr uint32_t kMeterInterval = 30;
inline constexpr uint32_t kWindowSize = 32768;
inline constexpr uint32_t kWindowAllocSize = 32776;
inline constexpr uint32_t kEntryPathRoom = kPathRoom;
inline constexpr uint32_t kMadeLogRoom = 256 * 1024;

#pragma pack(push, 1)
struct EntryHeader {  // a local header's body, as it lies after the signature
    uint16_t version_needed;
    uint16_t flags;
    uint16_t method;
    uint16_t mod_time;
    uint16_t mod_date;
    uint32_t crc;
    // As the header holds them: kZip64Marker32 when its ZIP64 extra field
    // gives the size (ExtractState::compressed_left).
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint16_t name_length;
    uint16_t extra_length;
};
#pragma pack(pop)
static_assert(sizeof(EntryHeader) == kLocalHeaderBodySize, "the header is read whole into EntryHeader");

struct ExtractState {
    FileHandle archive_file;
    FileHandle output_file;
    uint16_t volume_number;  // initially 1
    int spanned;
    int exe_volumes;
    EntryHeader entry;
    uint8_t* output_ptr;
    int32_t output_count;
    uint32_t output_crc;  // CRC of the entry's bytes passed to the output so far
    int encrypted;
    // The size of the data descriptor after the entry's data: 0 none,
    // kDescriptorSize, or kZip64DescriptorSize after an entry with a ZIP64
    // extra field.
    uint32_t descriptor_size;
    char* password;
    // The entry's compressed size (from its ZIP64 extra field where the
    // header marks it), counted down as its data is read: what of it is
    // left to read.
    uint64_t compressed_left;
    // The run's counters, zeroed by RunExtraction.
    uint64_t bytes_done;
    uint32_t files_done;
    // Local entries met in this walk less central records met: the walk
    // ends well only when every entry the directory lists was met.
    int32_t entries_unmatched;
    uint32_t last_poll_tick;  // the tick count of the run's last poll
    // The length of the folder the last entry's file went into, which
    // exists (in paths.cpp); 0: none yet in this run.
    uint32_t made_folder_length;
    int overwrite_all;  // initially 1
    int running;
    uint8_t* slide_window;   // SlideWindow
    uint8_t* input_buffer;   // InputBuffer (kInputAllocSize bytes)
    uint8_t* output_buffer;  // OutputBuffer
    // The paths last: the fields before them are within a byte's reach of
    // the record's address.
    char entry_path[kEntryPathRoom];
    char display_path[kEntryPathRoom];
    // After the paths, out of the byte's reach, as they are seldom used.
    // The file to open after the run: NAME ('/' or '\\' separating its
    // folders), set by start-up; nullptr or "": none.  open_name_written is
    // zeroed by RunExtraction and set once the entry whose name equals it
    // (separators alike) is written whole and its CRC checked in this run.
    const char* open_name;
    int open_name_written;
    // Also here, so that the 64-bit fields leave the buffers' pointers
    // within the byte's reach.
    // Where the central record of the next local entry lies, read in step
    // with the walk for what only it holds (the host, the name readers
    // take); from central_start at the start of each run.  0: the walk
    // reads local headers alone (a spanned set, or no end record checked).
    uint64_t central_at;
    uint64_t central_start;  // set by start-up's check of the end record
    // The run's, zeroed by RunExtraction: bytes_done when the meter last
    // moved, and the tick count then.
    uint64_t bytes_at_last_update;
    uint32_t last_meter_tick;
    // The file being written: entry_path, or a name of its own beside it
    // (writer.cpp); empty when there is none.
    char output_path[kEntryPathRoom];
    // The folder the last entry's file went into, made_folder_length bytes
    // (paths.cpp).
    char made_folder[kPathRoom];
    // The file name of the volume being opened (volume.cpp).
    char volume_path[kPathRoom];
    // The folders this run made, for RemoveMadeFolders (paths.cpp): for
    // each making, the path of the deepest folder made, its NUL, then (as
    // 32-bit numbers) the length of the first folder's path made then and
    // that of the deepest, made_log_used bytes in all.  Every folder between
    // the two was made then too.
    uint32_t made_log_used;
    char made_log[kMadeLogRoom];
};

// The engine touches its record everywhere, so it always reaches it through
// AddressOf (platform/address_of.h); code names it extract_state.
extern ExtractState extract_state_record;
#define extract_state (*AddressOf<extract_state_record>())

// Puts both global records in their starting state (volume_number and
// overwrite_all 1, the rest zero); start-up's first step.
void ResetEngineState();
