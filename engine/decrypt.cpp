// Traditional ZIP decryption: three keys advanced by every plain byte.
#include "engine/crc32.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace {
constinit uint32_t key0 = 0;
constinit uint32_t key1 = 0;
constinit uint32_t key2 = 0;
}

void UpdateKeys(uint8_t c) {
    key0 = (key0 >> 8) ^ CrcTable[(key0 ^ c) & 0xFF];
    key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
    key2 = (key2 >> 8) ^ CrcTable[(key2 ^ (key1 >> 24)) & 0xFF];
}

uint8_t DecryptByte() {
    const uint32_t t = (key2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

void InitKeys(const char* password) {
    key0 = 0x12345678u;
    key1 = 0x23456789u;
    key2 = 0x34567890u;
    for (const char* p = password; *p; ++p) UpdateKeys(static_cast<uint8_t>(*p));
}

void DecryptBlock(uint8_t* data, uint32_t count) {
    // The keys stay in registers for the whole block.
    uint32_t k0 = key0, k1 = key1, k2 = key2;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t t = (k2 | 2) & 0xFFFF;
        const uint8_t plain = static_cast<uint8_t>(data[i] ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8));
        data[i] = plain;
        k0 = (k0 >> 8) ^ CrcTable[(k0 ^ plain) & 0xFF];
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = (k2 >> 8) ^ CrcTable[(k2 ^ (k1 >> 24)) & 0xFF];
    }
    key0 = k0;
    key1 = k1;
    key2 = k2;
}

AbortContext CheckPassword(bool* matches) {
    ExtractState& s = extract_state;
    *matches = false;
    if (s.password == nullptr) return kContinue;
    // An entry too small for its encryption header is not a valid entry:
    // reading the header would run into the next record.
    if (remaining_compressed() < 12) return FatalMessage(MSG_INVALID_HEADER);
    uint8_t header[12];
    if (PlatformRead(s.archive_file, header, sizeof header) != static_cast<int32_t>(sizeof header)) {
        return ReadError(READ_SITE_ENCRYPTION_HEADER);
    }
    remaining_compressed() -= 12;
    InitKeys(s.password);
    DecryptBlock(header, sizeof header);
    const uint8_t check = s.descriptor_flag ? static_cast<uint8_t>(s.entry.mod_time >> 8)
                                            : static_cast<uint8_t>(s.entry.crc >> 24);
    *matches = header[11] == check;
    return kContinue;
}
