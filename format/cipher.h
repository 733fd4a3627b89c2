// Traditional PKWARE encryption: three keys advanced by every plain byte.
// The keys step through the CRC-32 table, which must have been made
// (MakeCrcTable).
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/crc32.h"
#include "format/zip_records.h"

struct CipherKeys {
    uint32_t key0;
    uint32_t key1;
    uint32_t key2;
};

// The keys' step for one plain byte.
inline void CipherUpdate(CipherKeys& k, uint8_t plain) {
    k.key0 = (k.key0 >> 8) ^ CrcTable[(k.key0 ^ plain) & 0xFF];
    k.key1 = (k.key1 + (k.key0 & 0xFF)) * 134775813u + 1;
    k.key2 = (k.key2 >> 8) ^ CrcTable[(k.key2 ^ (k.key1 >> 24)) & 0xFF];
}

// The byte the data is combined with.
inline uint8_t CipherStreamByte(const CipherKeys& k) {
    const uint32_t t = (k.key2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

inline void CipherInit(CipherKeys& k, const char* password, uint32_t length) {
    k = CipherKeys{0x12345678u, 0x23456789u, 0x34567890u};
    for (uint32_t i = 0; i < length; ++i) CipherUpdate(k, static_cast<uint8_t>(password[i]));
}

// The encryption header ends with a check byte: the high byte of the
// modification time when the entry has a data descriptor, otherwise the high
// byte of its CRC.
inline uint8_t PasswordCheckByte(uint16_t flags, uint16_t mod_time, uint32_t crc) {
    return (flags & kFlagDescriptor) ? static_cast<uint8_t>(mod_time >> 8) : static_cast<uint8_t>(crc >> 24);
}

// Overwrites `count` bytes with zeros in a way the compiler keeps even when
// nothing reads them again: for a password, or keys made from one, that is
// no longer needed.
inline void WipeSecret(void* block, size_t count) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(block);
    while (count-- > 0) *p++ = 0;
}
