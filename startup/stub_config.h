// The configuration block that a builder fills in, the Preamble it appends
// and the ZIP record signatures.
#pragma once

#include <cstdint>

#include "startup/abort.h"

#pragma pack(push, 1)
struct StubConfig {
    uint8_t signature[8];        // "XKQ" 0x01 "sfx" 0x02
    uint32_t stub_crc;           // CRC-32 of the covered range, this field as 0; 0 = no check
    uint32_t archive_offset;     // first local header; end of the covered range
    uint32_t preamble_offset;    // 0 = no Preamble
    uint32_t end_record_offset;  // 0 = no end check
    uint32_t total_size;         // sum of the uncompressed sizes
    uint32_t option_flags;
    uint8_t reserved1[10];
    uint16_t configured;         // 0 = never filled in by a builder
    uint8_t reserved2[10];
    uint32_t entry_point;        // AddressOfEntryPoint the file's header must hold
    uint8_t reserved3[2];
};
#pragma pack(pop)
static_assert(sizeof(StubConfig) == 60, "the block is 60 bytes");

inline constexpr uint8_t kStubConfigSignature[8] = {'X', 'K', 'Q', 0x01, 's', 'f', 'x', 0x02};
inline constexpr uint32_t kStubConfigCrcOffset = 8;

enum OptionFlags : uint32_t {
    OPT_OVERWRITE = 0x2,
    OPT_CAPTION = 0x10,
    OPT_ENCRYPTED = 0x100,
    OPT_AUTO = 0x200,
    OPT_CRC_FROM_SECTIONS = 0x800,
    OPT_SPANNED = 0x1000,
    OPT_EXE_VOLUMES = 0x8000,
    OPT_SETUP_TITLE = 0x40000,
    OPT_STARTUP_QUERY = 0x80000,
    OPT_QUERY_OKCANCEL = 0x100000,
};

// Offset of the section table from e_lfanew (PE signature, file header and
// a 224-byte optional header).
inline constexpr uint32_t kSectionTableFromPeHeader = 248;

// The Preamble: five NUL-terminated strings.
inline constexpr uint32_t kPreambleMaxSize = 1256;
inline constexpr uint32_t kFolderRoom = 261;
inline constexpr uint32_t kStartupMessageRoom = 514;
inline constexpr uint32_t kCaptionRoom = 65;
inline constexpr uint32_t kInfoTextRoom = 512;

// The configuration block in use.  In the stub it is the block in the
// program's own initialised data; native builds load it from a finished file.
// Read it through ActiveConfig(), never through a copy the compiler may fold.
const StubConfig& ActiveConfig();
// Native builds only: the block in use is set by a test, or copied from the
// first occurrence of its signature in a finished file (false when the file
// cannot be read or holds no block).
void SetActiveConfigForTesting(const StubConfig& config);
bool LoadActiveConfigFromFile(const char* path);

// The record signatures, assembled at start-up from 'P' and a stored tail so
// that the program image holds none of them.  Each is kept with a NUL after it.
extern uint8_t SIG_LOCAL_HEADER[5];
extern uint8_t SIG_CENTRAL_HEADER[5];
extern uint8_t SIG_END_RECORD[5];
extern uint8_t SIG_SPANNING[5];
extern uint8_t SIG_SPANNING_TEMP[5];

void BuildZipSignatures();
AbortContext OpenArchive();
AbortContext VerifyStubCrc(uint32_t length, uint32_t expected_crc, const uint8_t* signature);
AbortContext ReadPreamble();
AbortContext VerifyEndRecord();
bool CheckEntryPoint();
