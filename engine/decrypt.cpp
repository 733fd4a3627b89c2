// Traditional ZIP decryption: three keys advanced by every plain byte.
#include "engine/crc32.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace {

constinit uint32_t key0 = 0;
constinit uint32_t key1 = 0;
constinit uint32_t key2 = 0;

// The cipher's two steps on keys given by reference, so that a whole block
// can run on copies held in registers.
inline void Advance(uint32_t& k0, uint32_t& k1, uint32_t& k2, uint8_t plain) {
    k0 = (k0 >> 8) ^ CrcTable[(k0 ^ plain) & 0xFF];
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = (k2 >> 8) ^ CrcTable[(k2 ^ (k1 >> 24)) & 0xFF];
}

inline uint8_t Keystream(uint32_t k2) {
    const uint32_t t = (k2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

}  // namespace

void UpdateKeys(uint8_t c) { Advance(key0, key1, key2, c); }

uint8_t DecryptByte() { return Keystream(key2); }

void InitKeys(const char* password) {
    key0 = 0x12345678u;
    key1 = 0x23456789u;
    key2 = 0x34567890u;
    for (const char* p = password; *p; ++p) UpdateKeys(static_cast<uint8_t>(*p));
}

void DecryptBlock(uint8_t* data, uint32_t count) {
    uint32_t k0 = key0, k1 = key1, k2 = key2;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t plain = static_cast<uint8_t>(data[i] ^ Keystream(k2));
        data[i] = plain;
        Advance(k0, k1, k2, plain);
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
