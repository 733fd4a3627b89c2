// The built-in message table: numbered texts and the main dialog template,
// kept compressed in the program and inflated once at start-up.
#pragma once

#include <cstdint>

#include "generated/resource_sizes.h"

// The compressed streams, generated from resources/, and the offsets the
// generator laid the entries at.  The program does not carry the offsets:
// it finds each entry again as it installs the table (the texts one after
// the other, each ended by its NUL, the template after the last), and the
// tests hold the two together.
extern const uint8_t kMessageStream[];
extern const uint32_t kMessageStreamSize;
extern const uint16_t kMessageOffsets[kMessageCount];
extern const uint8_t kPasswordStream[];
extern const uint32_t kPasswordStreamSize;

// Inflates a table stream (through `window`, 32 KiB) into a block of
// kMessageTableSize bytes and makes
// it the table in use, its entries found.  false when a block cannot be had
// or the stream does not fit before the block's last two bytes.
bool InstallMessageTable(const uint8_t* stream, uint32_t stream_size, uint8_t* window);
// Frees the table in use, if any.
void FreeMessageTable();
// The table in use (the whole block), or nullptr.
const char* MessageTable();
// Text of message `index` (0..53) or the main dialog template (54).
const char* GetMessageText(int index);

// The texts outside the table: the title of every box, and what can be said
// before the table exists.
inline constexpr char kTitle[] = "Ondrix Self-Extractor";
inline constexpr char kHeaderCorruptText[] =
    "Ondrix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
inline constexpr char kNotEnoughMemoryText[] = "not enough memory";
inline constexpr char kNoMemoryForResourcesText[] = "no memory for resources";

// Message numbers used by the program.
enum MessageNumber : int {
    MSG_INCOMPLETE = 0,
    MSG_INSERT_DISK = 1,
    MSG_BAD_DISK_LABEL = 4,
    MSG_NO_PASSWORD = 5,
    MSG_WRONG_PASSWORD = 6,
    MSG_NOAUTO = 7,
    MSG_SETUP = 8,
    MSG_AUTO = 9,
    MSG_NEEDS_WIN32 = 10,
    MSG_ABORT_QUESTION = 11,
    MSG_UNZIP_ABORTED = 13,
    MSG_OPEN_FAILED = 14,
    MSG_CANT_CHANGE_FOLDER = 15,
    MSG_OVERWRITE_QUESTION = 16,
    MSG_NO_FOLDER = 17,
    MSG_FILES_UNZIPPED = 21,
    MSG_INTRO = 22,
    MSG_OPEN_AFTER = 25,
    MSG_UNSAFE_NAME = 26,
    MSG_ARCHIVER_NOT_FOUND = 27,
    MSG_CANT_CREATE = 28,
    MSG_UNSUPPORTED_METHOD = 29,
    MSG_BAD_CRC = 30,
    MSG_INVALID_HEADER = 31,
    MSG_CANT_CREATE_FOLDER = 32,
    MSG_BAD_FOLDER_SWITCH = 33,
    MSG_UNZIPPING = 34,
    MSG_WRITE_ERROR = 35,
    MSG_READ_ERROR = 36,
    MSG_IO_ERROR = 37,
    MSG_HELP = 38,
    MSG_DAMAGED = 39,
    MSG_OPEN_NOT_WRITTEN = 41,
    MSG_ABOUT = 43,
    MSG_INVALID_DRIVE = 45,
    MSG_NO_ASSOCIATION = 46,
    MSG_BROWSE_TITLE = 48,
    MSG_TEMP = 49,
    MSG_NAME_TOO_LONG = 50,
    MSG_THIS_FILE = 51,
    MSG_ARCHIVE_MISSING = 52,
    MSG_ARCHIVE_FOREIGN = 53,
    MSG_MAIN_DIALOG = 54,
};
