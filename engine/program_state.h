// The record of start-up state that the engine, start-up and the user
// interface read.  (The message table is kept by format/messages.h.)
#pragma once

#include <cstdint>

#include "platform/address_of.h"

// Room for a path in UTF-8: the longest path the system holds (32,767
// UTF-16 characters) takes at most three bytes for each.
inline constexpr uint32_t kPathRoom = 3 * 32768;
// A text in a code page takes at most three times its bytes in UTF-8.
inline constexpr uint32_t kUtf8Factor = 3;
// Room for one component of a path (at most 255 characters).
inline constexpr uint32_t kComponentRoom = 3 * 256;
inline constexpr uint32_t kMessageBufferSize = 1024;

struct ProgramState {
    void* instance;
    void* main_window;  // none until the main dialog is open
    // The Preamble's texts in UTF-8: three times the room they have in
    // the file, which may hold them in a code page.
    char* startup_message;  // 3 * 514-byte block, or none
    char* caption;          // 3 * 65-byte block
    char* info_text;        // 3 * 512-byte block
    // The Preamble's second string, NAME or NAME TAB ARGS (format/open_after.h):
    // a 3 * 1024-byte block when the string is not empty, else none.
    char* open_command;
    const char* open_args;  // ARGS of open_command once split, or ""
    char* message_buffer;   // kMessageBufferSize block
    int far_east;
    void* far_east_font;
    void* wait_cursor;
    void* arrow_cursor;
    int new_shell;
    int auto_mode;  // /auto or an unattended build: Unzip at once, Close after
    void* shell_library;
    void* SHBrowseForFolder;
    void* SHGetMalloc;
    void* SHGetPathFromIDList;
    // The paths last, as in ExtractState.
    char module_path[kPathRoom];  // own file, last component in long form
    char destination_folder[kPathRoom];
    // The message buffer while message_buffer has no block (MessageBuffer).
    char fallback_message_buffer[kMessageBufferSize];
};

// Every part of the program reads and writes this record, so code names it
// program_state and reaches it through AddressOf (platform/address_of.h).
extern ProgramState program_state_record;
#define program_state (*AddressOf<program_state_record>())
