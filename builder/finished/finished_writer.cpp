#include "builder/finished/finished_writer.h"

#include <sched.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "builder/checks/extractor_checks.h"
#include "builder/file_io.h"
#include "format/crc32.h"

namespace ondrix {

namespace {

// Input bytes compressed ahead of the writer, at most: what bounds the
// memory besides one piece per thread.
constexpr uint64_t kAheadBudget = uint64_t{64} << 20;
constexpr size_t kCopyPiece = size_t{1} << 20;

using Kind = EntrySource::Kind;

std::vector<Piece> PiecesOf(const ZipArchive& archive) {
    std::vector<Piece> pieces;
    for (const ZipEntry& e : archive.entries) {
        if (e.source.kind != Kind::kPlainFile) continue;
        const uint64_t size = e.source.size;
        uint64_t at = 0;
        do {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kPieceSize, size - at));
            pieces.push_back({&e.source.path, at, n, size <= kPieceSize, at + n == size});
            at += n;
        } while (at < size);
    }
    return pieces;
}

// What the pieces of one file entry came to, joined.
struct JoinedPieces {
    uint32_t crc = 0;    // of the whole content
    bool stored = true;  // the pieces hold the content itself
};

// Takes the pieces of one file entry of `size` bytes from `pipeline` in order
// and hands each one's bytes to `take` with the count of content bytes it
// covers.  BuildError when a piece could not be had.
JoinedPieces JoinPieces(PiecePipeline& pipeline, uint64_t size,
                        const std::function<void(const Bytes&, uint64_t)>& take) {
    JoinedPieces joined;
    uint64_t at = 0;
    do {
        PieceResult r = pipeline.Next();
        if (!r.error.empty()) throw BuildError(r.error);
        const uint64_t n = std::min<uint64_t>(kPieceSize, size - at);
        joined.crc = at == 0 ? r.crc : JoinCrc(joined.crc, r.crc, n);
        joined.stored = r.stored;
        take(r.bytes, n);
        at += n;
    } while (at < size);
    return joined;
}

class Writer {
public:
    Writer(OutputFile& out, const StubSettings& settings, const WriteOptions& options)
        : out_(out), options_(options), limit_(std::min(settings.max_file_size, kMaxFinishedSize)) {}

    // Writes one entry at the output's position; returns its compressed size.
    uint32_t Entry(ZipEntry& e, PiecePipeline* pipeline) {
        switch (e.source.kind) {
            case Kind::kHeld:
                return Held(e);
            case Kind::kArchiveRange:
                return Copied(e);
            case Kind::kPlainFile:
                return Compressed(e, *pipeline);
        }
        throw BuildError("internal error: an entry without data");
    }

    void CheckLimit() const {
        if (out_.Position() > limit_) {
            throw BuildError("the finished file would be larger than the " + std::to_string(limit_) +
                             " bytes it may have (the extractor addresses it with signed 32-bit positions)");
        }
    }

private:
    bool Encrypts(const ZipEntry& e) const { return options_.password && !e.IsEncrypted() && !e.IsDirectory(); }

    void Header(const ZipEntry& e, uint32_t csize) {
        Bytes h;
        AppendLocalHeader(h, e, csize);
        out_.Append(h);
    }
    void Descriptor(const ZipEntry& e, uint32_t csize) {
        if (!(e.flags & kFlagDescriptor)) return;
        Bytes d;
        AppendDescriptor(d, e, csize);
        out_.Append(d);
    }
    static uint32_t Size32(uint64_t size, const ZipEntry& e) {
        if (size >= kZip64Marker32) throw BuildError("entry \"" + e.name + "\" is 4 GiB or larger");
        return static_cast<uint32_t>(size);
    }

    uint32_t Held(ZipEntry& e) {
        if (Encrypts(e)) EncryptEntry(e, *options_.password, options_.random);
        const uint32_t csize = Size32(e.data.size(), e);
        Header(e, csize);
        out_.Append(e.data);
        Descriptor(e, csize);
        Progress(e.IsDirectory() ? 0 : 1, e.uncompressed_size);
        return csize;
    }

    uint32_t Copied(ZipEntry& e) {
        std::optional<EntryEncryptor> encryptor;
        if (Encrypts(e)) {
            e.flags |= kFlagEncrypted;
            encryptor.emplace(*options_.password, e, options_.random);
        }
        const uint32_t csize = Size32(e.source.size + (encryptor ? kEncryptionHeaderSize : 0), e);
        Header(e, csize);
        if (encryptor) out_.Append(encryptor->Header(), kEncryptionHeaderSize);
        Bytes copy;
        ForEachRawPiece(e, [&](const uint8_t* p, size_t n) {
            if (encryptor) {
                copy.assign(p, p + n);
                encryptor->Encrypt(copy.data(), n);
                p = copy.data();
            }
            out_.Append(p, n);
            CheckLimit();
        });
        Descriptor(e, csize);
        Progress(e.IsDirectory() ? 0 : 1, e.uncompressed_size);
        return csize;
    }

    void SetMethod(ZipEntry& e, bool stored) {
        e.method = stored ? kMethodStored : kMethodDeflated;
        e.version_needed = stored ? kVersionPlain : kVersionDeflate;
        if (options_.password) e.flags |= kFlagEncrypted;
    }

    uint32_t Compressed(ZipEntry& e, PiecePipeline& pipeline) {
        const std::string& path = e.source.path;
        const uint64_t size = e.source.size;
        const uint64_t local = out_.Position();
        const size_t room = options_.password ? kEncryptionHeaderSize : 0;
        if (size <= kPieceSize) {
            PieceResult r = pipeline.Next();
            if (!r.error.empty()) throw BuildError(r.error);
            e.crc = r.crc;
            SetMethod(e, r.stored);
            const uint32_t csize = Size32(r.bytes.size() + room, e);
            Header(e, csize);
            if (options_.password) {
                EntryEncryptor encryptor(*options_.password, e, options_.random);
                encryptor.Encrypt(r.bytes.data(), r.bytes.size());
                out_.Append(encryptor.Header(), kEncryptionHeaderSize);
            }
            out_.Append(r.bytes);
            CheckLimit();
            Progress(1, size);
            return csize;
        }

        // A large entry: its header once its CRC and size are known.
        const uint64_t data_at = local + LocalHeaderSize(e) + room;
        out_.Append(Bytes(data_at - local, 0));
        const JoinedPieces joined = JoinPieces(pipeline, size, [&](const Bytes& bytes, uint64_t n) {
            out_.Append(bytes);
            CheckLimit();
            Progress(0, n);
        });
        const uint32_t crc = joined.crc;
        bool stored = joined.stored;
        if (!stored && out_.Position() - data_at >= size) {
            // Larger than the content: stored after all, read once more.
            out_.Rewind(data_at);
            Bytes piece(kCopyPiece);
            uint32_t again = 0;
            for (uint64_t at = 0; at < size; at += kCopyPiece) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyPiece, size - at));
                ReadPiece(path, at, n, piece.data());
                again = Crc32Update(again, piece.data(), static_cast<uint32_t>(n));
                out_.Append(piece.data(), n);
            }
            if (again != crc) throw BuildError(path + " changed while being read");
            stored = true;
        }
        e.crc = crc;
        SetMethod(e, stored);
        const uint32_t csize = Size32(out_.Position() - data_at + room, e);
        if (options_.password) {
            EntryEncryptor encryptor(*options_.password, e, options_.random);
            out_.WriteAt(data_at - kEncryptionHeaderSize, encryptor.Header(), kEncryptionHeaderSize);
            Bytes piece(kCopyPiece);
            for (uint64_t at = data_at; at < out_.Position(); at += kCopyPiece) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyPiece, out_.Position() - at));
                out_.ReadAt(at, piece.data(), n);
                encryptor.Encrypt(piece.data(), n);
                out_.WriteAt(at, piece.data(), n);
            }
        }
        Bytes h;
        AppendLocalHeader(h, e, csize);
        out_.WriteAt(local, h.data(), h.size());
        Progress(1, 0);
        return csize;
    }

    void Progress(uint64_t files, uint64_t bytes) const {
        if (options_.progress) options_.progress(files, bytes);
    }

    OutputFile& out_;
    const WriteOptions& options_;
    uint64_t limit_;
};

}  // namespace

unsigned DefaultThreadCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void HoldEntries(ZipArchive& archive, int level, unsigned threads) {
    std::vector<Piece> pieces = PiecesOf(archive);
    std::optional<PiecePipeline> pipeline;
    if (!pieces.empty()) {
        pipeline.emplace(std::move(pieces), level, threads ? threads : DefaultThreadCount(), kAheadBudget);
    }
    for (ZipEntry& e : archive.entries) {
        if (e.source.kind == Kind::kArchiveRange) {
            e.data = e.source.archive->ReadRange(e.source.offset, e.source.size);
        } else if (e.source.kind == Kind::kPlainFile) {
            const uint64_t size = e.source.size;
            Bytes data;
            const JoinedPieces joined =
                JoinPieces(*pipeline, size, [&](const Bytes& bytes, uint64_t) { AppendBytes(data, bytes); });
            const uint32_t crc = joined.crc;
            bool stored = joined.stored;
            if (!stored && data.size() >= size) {
                // Larger than the content: stored after all.
                data = ReadFile(e.source.path, size);
                if (Crc32Update(0, data.data(), static_cast<uint32_t>(data.size())) != crc)
                    throw BuildError(e.source.path + " changed while being read");
                stored = true;
            }
            e.crc = crc;
            e.method = stored ? kMethodStored : kMethodDeflated;
            e.version_needed = stored ? kVersionPlain : kVersionDeflate;
            e.data = std::move(data);
        }
        e.source = {};
    }
}

FinishedFile WriteFinishedFile(const std::string& path, const Bytes& stub, ZipArchive& archive,
                               const StubSettings& settings, const WriteOptions& options) {
    FinishedHead head = PlanFinishedHead(stub, settings);
    const uint32_t total_size = TotalUncompressedSize(archive);

    OutputFile out(path);
    out.Append(head.bytes);  // filled in at the end
    std::vector<Piece> pieces = PiecesOf(archive);
    std::optional<PiecePipeline> pipeline;
    if (!pieces.empty()) {
        pipeline.emplace(std::move(pieces), options.level, options.threads ? options.threads : DefaultThreadCount(),
                         kAheadBudget);
    }
    Writer writer(out, settings, options);
    std::vector<uint32_t> offsets, sizes;
    for (ZipEntry& e : archive.entries) {
        offsets.push_back(ArchiveOffset(out.Position()));
        sizes.push_back(writer.Entry(e, pipeline ? &*pipeline : nullptr));
    }
    pipeline.reset();

    const uint32_t central_offset = ArchiveOffset(out.Position());
    Bytes records;
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        AppendCentralRecord(records, archive.entries[i], sizes[i], offsets[i]);
        if (records.size() >= kCopyPiece) {
            out.Append(records);
            records.clear();
            writer.CheckLimit();
        }
    }
    out.Append(records);
    const uint32_t end_record_offset = ArchiveOffset(out.Position());
    Bytes end;
    AppendEndRecord(end, SingleDiskEnd(archive.entries.size(), end_record_offset - central_offset, central_offset),
                    archive.comment);
    const uint64_t file_size = uint64_t{end_record_offset} + end.size();
    CheckFinishedSize(file_size, settings);
    out.Append(end);

    FinishedFile result;
    CompleteFinishedHead(head, end_record_offset, total_size, settings, result);
    out.WriteAt(0, head.bytes.data(), head.bytes.size());
    if (NeedsPeChecksum(settings)) {
        PeChecksum sum(head.pe.CheckSumAt());
        Bytes piece(kCopyPiece);
        for (uint64_t at = 0; at < file_size; at += kCopyPiece) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyPiece, file_size - at));
            out.ReadAt(at, piece.data(), n);
            sum.Add(piece.data(), n);
        }
        uint8_t checksum[4];
        WriteLe32(checksum, sum.Value());
        out.WriteAt(head.pe.CheckSumAt(), checksum, 4);
    }
    out.Commit(0777);
    result.file_size = file_size;
    return result;
}

}  // namespace ondrix
