// CRC-32: the standard check values, and the same result however the data
// is split and wherever it lies, so that the folded runs, the eight-byte
// steps and the byte steps agree, and a
// table that steps as the update does.  The unit tests run these against the
// native library's variant (libdeflate); ondrix_crc32_stub_tests runs them
// against the stub's own.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/crc32.h"

namespace {

// `size` bytes of a simple congruential generator's noise.
std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) {
        seed = seed * 1103515245u + 12345;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return data;
}

uint32_t Crc(const uint8_t* data, size_t length, size_t split) {
    const uint32_t first = Crc32Update(0, data, static_cast<uint32_t>(split));
    return Crc32Update(first, data + split, static_cast<uint32_t>(length - split));
}

TEST(Crc32, StandardCheckValues) {
    MakeCrcTable();
    struct Case {
        const char* text;
        uint32_t crc;
    } const cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"message digest", 0x20159D7Fu},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.text);
        EXPECT_EQ(Crc(data, std::strlen(c.text), 0), c.crc) << c.text;
    }
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
}

TEST(Crc32, AnySplitGivesTheSameValue) {
    MakeCrcTable();
    const std::vector<uint8_t> data = Noise(4100, 12345);
    // Every length up to 17 bytes (below, at and past one eight-byte step),
    // each split at every point, and longer runs at their edges.
    for (size_t length = 0; length <= 17; ++length) {
        const uint32_t expected = static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(length)));
        for (size_t split = 0; split <= length; ++split) {
            EXPECT_EQ(Crc(data.data(), length, split), expected) << length << " split at " << split;
        }
    }
    for (const size_t length : {size_t{2047}, size_t{2048}, size_t{4099}}) {
        const uint32_t expected = static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(length)));
        for (const size_t split : {size_t{0}, size_t{1}, size_t{7}, size_t{9}, length / 2, length - 1, length}) {
            EXPECT_EQ(Crc(data.data(), length, split), expected) << length << " split at " << split;
        }
    }
}

TEST(Crc32, EveryLengthAtEveryAlignmentAgreesWithZlib) {
    // Runs of 64 bytes or more may be folded 16 bytes at a time and end in
    // the eight-byte and byte steps: lengths across those edges, from every
    // alignment, and a register carried over from an earlier call.
    MakeCrcTable();
    const std::vector<uint8_t> data = Noise(70000, 777);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length = 0; length <= 300; ++length) {
            const uint8_t* p = data.data() + offset;
            const uLong expected = ::crc32(0x12345678u, p, static_cast<uInt>(length));
            EXPECT_EQ(Crc32Update(0x12345678u, p, static_cast<uint32_t>(length)), expected)
                << length << " bytes at offset " << offset;
        }
    }
    for (const size_t length : {size_t{65536}, size_t{65536 + 63}, size_t{69999}}) {
        const uLong expected = ::crc32(0, data.data() + 1, static_cast<uInt>(length));
        EXPECT_EQ(Crc32Update(0, data.data() + 1, static_cast<uint32_t>(length)), expected) << length;
    }
}

TEST(Crc32, TableStepsAsTheUpdateDoes) {
    // The cipher steps its keys through the table one byte at a time: every
    // entry, reached from registers that touch all of its bits, must give
    // what the update gives for that byte.
    MakeCrcTable();
    for (const uint32_t crc : {0x00000000u, 0xFFFFFFFFu, 0x12345678u, 0xCBF43926u}) {
        for (uint32_t b = 0; b < 256; ++b) {
            const uint8_t byte = static_cast<uint8_t>(b);
            const uint32_t reg = ~crc;
            const uint32_t stepped = ~((reg >> 8) ^ CrcTable[(reg ^ byte) & 0xFF]);
            EXPECT_EQ(Crc32Update(crc, &byte, 1), stepped) << std::hex << crc << " byte " << b;
        }
    }
}

}  // namespace
