#include "format/crc32.h"

constinit uint32_t CrcTable[256] = {};

namespace {
// Seven more tables derived from CrcTable let the update take eight bytes a
// step; they live in zero-filled data and are filled with CrcTable.
constinit uint32_t slice_tables[7][256] = {};
}

void MakeCrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = 0;
        uint32_t data = i;
        for (int bit = 0; bit < 8; ++bit) {
            if ((reg ^ data) & 1) {
                reg = (reg >> 1) ^ 0xEDB88320u;
            } else {
                reg >>= 1;
            }
            data >>= 1;
        }
        CrcTable[i] = reg;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = CrcTable[i];
        for (int t = 0; t < 7; ++t) {
            value = (value >> 8) ^ CrcTable[value & 0xFF];
            slice_tables[t][i] = value;
        }
    }
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t length) {
    // The running register is the complement of the CRC so far.
    uint32_t reg = ~crc;
    while (length >= 8) {
        const uint32_t low = reg ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 |
                                    uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
        reg = slice_tables[6][low & 0xFF] ^ slice_tables[5][(low >> 8) & 0xFF] ^
              slice_tables[4][(low >> 16) & 0xFF] ^ slice_tables[3][low >> 24] ^
              slice_tables[2][data[4]] ^ slice_tables[1][data[5]] ^
              slice_tables[0][data[6]] ^ CrcTable[data[7]];
        data += 8;
        length -= 8;
    }
    while (length--) {
        reg = (reg >> 8) ^ CrcTable[(reg ^ *data++) & 0xFF];
    }
    return ~reg;
}
