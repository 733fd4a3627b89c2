#include "builder/finished/compressor.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "format/crc32.h"

namespace ondrix {

Deflater::Deflater(int level) : compressor_(libdeflate_alloc_compressor(level)) {
    if (compressor_ == nullptr) throw BuildError("cannot start the deflate encoder at level " + std::to_string(level));
}

Deflater::~Deflater() { libdeflate_free_compressor(compressor_); }

void Deflater::Compress(const uint8_t* data, size_t size, bool last, Bytes& out) {
    const size_t from = out.size();
    out.resize(from + libdeflate_deflate_compress_bound(compressor_, size));
    const size_t n = libdeflate_deflate_compress(compressor_, data, size, out.data() + from, out.size() - from);
    if (n == 0) throw BuildError("internal error: the deflate encoder ran out of room");
    out.resize(from + n);
    if (!last) OpenStreamEnd(out, from);
}

void OpenStreamEnd(Bytes& stream, size_t from) {
    // zlib's decoder stops at every block boundary with Z_BLOCK and tells the
    // bits it holds of the last byte read, so the position of each block's
    // header, and of the stream's end, is known to the bit.
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw BuildError("cannot start the deflate decoder");
    z.next_in = stream.data() + from;
    z.avail_in = static_cast<uInt>(stream.size() - from);
    Bytes scratch(1 << 16);
    uint64_t last_block = 0;  // bit position of the final block's header
    uint64_t end = 0;         // bit position after the final block
    bool ended = false;
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        rc = inflate(&z, Z_BLOCK);
        if (rc == Z_OK && (z.data_type & 128)) {
            const uint64_t bit = uint64_t{z.total_in} * 8 - static_cast<uint64_t>(z.data_type & 7);
            if (z.data_type & 64) {
                end = bit;
                ended = true;
            } else {
                last_block = bit;
            }
        }
    }
    inflateEnd(&z);
    const uint64_t size = stream.size() - from;
    if (rc != Z_STREAM_END || !ended || (end + 7) / 8 != size) {
        throw BuildError("internal error: a compressed piece does not decode");
    }
    uint8_t* s = stream.data() + from;
    s[last_block / 8] &= static_cast<uint8_t>(~(1u << (last_block % 8)));          // BFINAL
    if (end % 8 != 0) s[size - 1] &= static_cast<uint8_t>((1u << (end % 8)) - 1);  // zero padding
    // An empty stored block: three zero bits (not final, stored), zeros up to
    // the byte boundary, LEN 0 and NLEN 0xFFFF.
    if (size * 8 - end < 3) stream.push_back(0);
    stream.insert(stream.end(), {0x00, 0x00, 0xFF, 0xFF});
}

uint32_t JoinCrc(uint32_t first, uint32_t second, uint64_t second_size) {
    return static_cast<uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(second_size)));
}

void ReadPiece(const std::string& path, uint64_t offset, size_t size, uint8_t* out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw BuildError("cannot open " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = n < 0 ? std::strerror(errno) : "the file shrank while being read";
            close(fd);
            throw BuildError("cannot read " + path + ": " + why);
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

namespace {

PieceResult CompressPiece(const Piece& p, Deflater* deflater, Bytes& input) {
    PieceResult r;
    try {
        input.resize(p.size);
        ReadPiece(*p.path, p.offset, p.size, input.data());
        r.crc = Crc32Update(0, input.data(), static_cast<uint32_t>(input.size()));
        if (deflater != nullptr && p.size != 0) {
            deflater->Compress(input.data(), input.size(), p.last, r.bytes);
            if (p.whole && r.bytes.size() >= input.size()) r.bytes.clear();
        }
        if (r.bytes.empty()) {
            r.stored = true;
            r.bytes = input;
        }
    } catch (const BuildError& e) {
        r = {};
        r.error = e.what();
    } catch (const std::bad_alloc&) {
        r = {};
        r.error = "out of memory";
    }
    return r;
}

}  // namespace

struct PiecePipeline::State {
    std::vector<Piece> pieces;
    std::vector<PieceResult> results;
    std::vector<bool> ready;
    int level = 0;
    uint64_t budget = 0;
    std::mutex mutex;
    std::condition_variable work, done;
    size_t next_claim = 0;  // the next piece for a worker
    size_t next_out = 0;    // the next piece for the reader
    uint64_t claimed = 0;   // input bytes claimed and not yet handed out
    bool stopping = false;
    std::vector<std::thread> threads;

    bool MayClaim() const {
        if (next_claim >= pieces.size()) return true;  // to notice the end
        // The piece the reader waits for always; others within the budget.
        return next_claim == next_out || (claimed + pieces[next_claim].size <= budget && next_claim - next_out < 4096);
    }

    void Work() {
        std::unique_ptr<Deflater> deflater;
        Bytes input;
        while (true) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                work.wait(lock, [&] { return stopping || MayClaim(); });
                if (stopping || next_claim >= pieces.size()) return;
                i = next_claim++;
                claimed += pieces[i].size;
            }
            if (level != kStoreLevel && !deflater) {
                try {
                    deflater = std::make_unique<Deflater>(level);
                } catch (const BuildError&) {
                }
            }
            PieceResult r = CompressPiece(pieces[i], deflater.get(), input);
            if (level != kStoreLevel && !deflater && r.error.empty()) r = {.error = "cannot start the deflate encoder"};
            if (input.capacity() > kPieceSize) Bytes().swap(input);
            {
                std::lock_guard<std::mutex> lock(mutex);
                results[i] = std::move(r);
                ready[i] = true;
            }
            done.notify_all();
        }
    }
};

PiecePipeline::PiecePipeline(std::vector<Piece> pieces, int level, unsigned threads, uint64_t budget)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.pieces = std::move(pieces);
    s.results.resize(s.pieces.size());
    s.ready.assign(s.pieces.size(), false);
    s.level = level;
    s.budget = budget;
    if (s.pieces.empty()) return;
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(s.pieces.size())));
    for (unsigned t = 0; t < threads; ++t) s.threads.emplace_back([&s] { s.Work(); });
}

PiecePipeline::~PiecePipeline() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->work.notify_all();
    for (std::thread& t : state_->threads) t.join();
}

PieceResult PiecePipeline::Next() {
    State& s = *state_;
    PieceResult r;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.next_out >= s.pieces.size()) throw BuildError("internal error: no more pieces");
        const size_t i = s.next_out;
        s.done.wait(lock, [&] { return s.ready[i]; });
        r = std::move(s.results[i]);
        s.results[i] = {};
        s.claimed -= s.pieces[i].size;
        ++s.next_out;
    }
    s.work.notify_all();
    return r;
}

}  // namespace ondrix
