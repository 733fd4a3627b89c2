// The native library's CRC-32: libdeflate's, which uses the processor's
// carry-less multiply where there is one.  The table stays for the
// traditional cipher's key steps (format/cipher.h); it is read back from the
// same function, so the polynomial is written down only in the stub's
// variant (format/crc32_stub.cpp).
#include <libdeflate.h>

#include "format/crc32.h"

constinit uint32_t CrcTable[256] = {};

void MakeCrcTable() {
    // An entry is the register after one byte folded into a clear register;
    // libdeflate works on the complement of the register at both ends.
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i);
        CrcTable[i] = ~libdeflate_crc32(0xFFFFFFFFu, &byte, 1);
    }
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t length) { return libdeflate_crc32(crc, data, length); }
