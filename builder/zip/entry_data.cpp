// An entry's raw data, read in pieces, and the check of a plain entry's data
// against its CRC and sizes.
#include <zlib.h>

#include <algorithm>

#include "builder/zip/zip_model.h"
#include "format/crc32.h"
#include "format/unicode.h"

namespace ondrix {

size_t Utf8CharLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > text.size() || !IsValidUtf8(text.data(), static_cast<uint32_t>(length))) return 0;
    return length;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string QuotedName(const std::string& name) {
    std::string out = "\"";
    for (size_t at = 0; at < name.size();) {
        const auto c = static_cast<unsigned char>(name[at]);
        const size_t length = Utf8CharLength(std::string_view(name).substr(at));
        if (length == 0 || c < 0x20 || c == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++at;
        } else {
            out.append(name, at, length);
            at += length;
        }
    }
    return out + "\"";
}

void ForEachRawPiece(const ZipEntry& e, const std::function<void(const uint8_t*, size_t)>& take) {
    if (e.source.kind == EntrySource::Kind::kHeld) {
        if (!e.data.empty()) take(e.data.data(), e.data.size());
        return;
    }
    if (e.source.kind != EntrySource::Kind::kArchiveRange) throw BuildError("internal error: no raw data to read");
    constexpr size_t kPiece = 1 << 20;
    Bytes piece;
    for (uint64_t done = 0; done < e.source.size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, e.source.size - done));
        piece.resize(n);
        e.source.archive->ReadAt(e.source.offset + done, piece.data(), n);
        take(piece.data(), n);
        done += n;
    }
}

void VerifyEntryData(const ZipEntry& e) {
    const std::string q = QuotedName(e.name);
    if (e.IsEncrypted() || (e.method != kMethodStored && e.method != kMethodDeflated)) return;
    if (e.method == kMethodStored) {
        if (e.RawSize() != e.uncompressed_size) {
            throw BuildError("damaged archive: stored entry " + q + " has different compressed and plain sizes");
        }
        uint32_t crc = 0;
        ForEachRawPiece(e, [&](const uint8_t* p, size_t n) { crc = Crc32Update(crc, p, static_cast<uint32_t>(n)); });
        if (crc != e.crc) throw BuildError("damaged archive: entry " + q + " fails its CRC check");
        return;
    }
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw BuildError("cannot start the deflate decoder");
    Bytes out(65536);
    uint64_t produced = 0;
    uint64_t left = 0;  // raw bytes after the end of the stream
    uint32_t crc = 0;
    bool ended = false, failed = false;
    ForEachRawPiece(e, [&](const uint8_t* p, size_t n) {
        if (ended || failed) {
            left += n;
            return;
        }
        z.next_in = const_cast<uint8_t*>(p);
        z.avail_in = static_cast<uInt>(n);
        while (true) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            const size_t got = out.size() - z.avail_out;
            crc = Crc32Update(crc, out.data(), static_cast<uint32_t>(got));
            produced += got;
            if (rc == Z_STREAM_END) {
                ended = true;
                left += z.avail_in;
                return;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                failed = true;
                return;
            }
            if (z.avail_in == 0 && z.avail_out != 0) return;  // the next piece
            if (rc == Z_BUF_ERROR && got == 0) {
                failed = true;
                return;
            }
        }
    });
    inflateEnd(&z);
    if (!ended) throw BuildError("damaged archive: entry " + q + " does not inflate");
    if (left != 0) {
        throw BuildError("entry " + q + ": its deflate stream ends " + std::to_string(left) +
                         " bytes before its compressed size");
    }
    if (produced != e.uncompressed_size || crc != e.crc) {
        throw BuildError("damaged archive: entry " + q + " fails its CRC or size check");
    }
}

}  // namespace ondrix
