// CRC-32 of ZIP (reflected polynomial 0xEDB88320): one table, and an update
// that takes the CRC so far and returns it with more bytes folded in.  The
// stub computes it itself (crc32_stub.cpp); the native library with
// libdeflate (crc32_native.cpp).
#pragma once

#include <cstdint>

extern uint32_t CrcTable[256];

void MakeCrcTable();
// The CRC of the bytes before `data` followed by `length` bytes from `data`;
// `crc` is 0 before the first byte.  The table must have been made.
[[nodiscard]] uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t length);
