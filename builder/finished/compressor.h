// Raw deflate for the builder: libdeflate on whole entries, and large entries
// cut into pieces that are compressed on every core and joined into one
// stream.  The pieces depend only on the entry, never on the number of
// threads, so the output is the same however many run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "builder/bytes.h"

struct libdeflate_compressor;

namespace ondrix {

inline constexpr int kStoreLevel = 0;
inline constexpr int kMaxLevel = 12;
inline constexpr int kDefaultLevel = 8;

// Entries larger than this are compressed in pieces of this size.
inline constexpr size_t kPieceSize = size_t{2} << 20;

class Deflater {
public:
    explicit Deflater(int level);  // 1 .. kMaxLevel
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends the raw deflate stream of `data` to `out`.  Unless `last`, the
    // stream is left open (see OpenStreamEnd) for the next piece to go on.
    void Compress(const uint8_t* data, size_t size, bool last, Bytes& out);

private:
    libdeflate_compressor* compressor_;
};

// Turns the complete raw deflate stream in `stream` from `from` on into the
// opening part of a longer one: its final block is marked not final, and an
// empty stored block after it brings its end to a byte boundary, where the
// next part's blocks begin.  BuildError when the stream does not decode.
void OpenStreamEnd(Bytes& stream, size_t from);

// The CRC of two pieces one after the other from the CRCs of each.
uint32_t JoinCrc(uint32_t first, uint32_t second, uint64_t second_size);

// One piece of a file entry's content, and what compressing it gave.
struct Piece {
    const std::string* path;
    uint64_t offset = 0;
    size_t size = 0;
    bool whole = false;  // the entry's only piece: stored when that is smaller
    bool last = false;
};
struct PieceResult {
    Bytes bytes;  // raw deflate, or the content itself when `stored`
    bool stored = false;
    uint32_t crc = 0;   // of the piece's content
    std::string error;  // why the piece could not be read
};

// Compresses `pieces` on `threads` threads, ahead of the reader by at most
// about `budget` bytes of input, and hands the results out in order.
class PiecePipeline {
public:
    PiecePipeline(std::vector<Piece> pieces, int level, unsigned threads, uint64_t budget);
    ~PiecePipeline();
    PiecePipeline(const PiecePipeline&) = delete;
    PiecePipeline& operator=(const PiecePipeline&) = delete;

    // The result of the next piece, waiting for it.
    PieceResult Next();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads `size` bytes of the file at `path` from `offset`; BuildError when it
// cannot be read or holds fewer.
void ReadPiece(const std::string& path, uint64_t offset, size_t size, uint8_t* out);

}  // namespace ondrix
