#include "format/crc32.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define ONDRIX_CRC_FOLDING 1
#endif

constinit uint32_t CrcTable[256] = {};

namespace {
// Seven more tables derived from CrcTable let the update take eight bytes a
// step; they live in zero-filled data and are filled with CrcTable.
constinit uint32_t slice_tables[7][256] = {};

#if ONDRIX_CRC_FOLDING
// Processors with the carry-less multiply fold the data into a 128-bit lane
// (the lane times x^128 modulo the polynomial, plus the next 16 bytes),
// about twice as fast as the tables.  Four lanes would be faster still,
// but cost 256 bytes of the program.  Set by MakeCrcTable.
bool fold_with_clmul;

// x^n mod P for the folding distances of 16 and 8 bytes (bit-reflected,
// shifted one place), and P with its Barrett quotient.
alignas(16) constexpr uint64_t kFold16[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) constexpr uint64_t kFold8[2] = {0x0163cd6124, 0};
alignas(16) constexpr uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

#define ONDRIX_CLMUL __attribute__((target("pclmul,sse2")))

ONDRIX_CLMUL inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// x times x^n, plus next.
ONDRIX_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The register after `length` bytes (a multiple of 16, at least 16).
ONDRIX_CLMUL uint32_t FoldRegister(uint32_t reg, const uint8_t* data, uint32_t length) {
    __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold16));
    for (uint32_t at = 16; at < length; at += 16) x1 = Fold(x1, k, Load(data + at));

    // 128 bits to 64, then Barrett's reduction to the 32-bit register.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold8));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00));
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10), low32);
    t = _mm_clmulepi64_si128(t, k, 0x00);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x1, t), 4)));
}
#endif
}  // namespace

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
#if ONDRIX_CRC_FOLDING
    unsigned a = 0, b = 0, c = 0, d = 0;
    fold_with_clmul = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2);
#endif
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t length) {
    // The running register is the complement of the CRC so far.
    uint32_t reg = ~crc;
#if ONDRIX_CRC_FOLDING
    if (fold_with_clmul && length >= 64) {
        const uint32_t folded = length & ~15u;
        reg = FoldRegister(reg, data, folded);
        data += folded;
        length -= folded;
    }
#endif
    while (length >= 8) {
        const uint32_t low =
            reg ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
        reg = slice_tables[6][low & 0xFF] ^ slice_tables[5][(low >> 8) & 0xFF] ^ slice_tables[4][(low >> 16) & 0xFF] ^
              slice_tables[3][low >> 24] ^ slice_tables[2][data[4]] ^ slice_tables[1][data[5]] ^
              slice_tables[0][data[6]] ^ CrcTable[data[7]];
        data += 8;
        length -= 8;
    }
    while (length--) {
        reg = (reg >> 8) ^ CrcTable[(reg ^ *data++) & 0xFF];
    }
    return ~reg;
}
