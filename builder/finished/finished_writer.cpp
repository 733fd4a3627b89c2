#include "builder/finished/finished_writer.h"

#include <sched.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "builder/checks/extractor_checks.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"
#include "format/crc32.h"
#include "format/volumes.h"
#include "format/zip_records.h"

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

// The program's file, and once it would grow past its limit the archive
// beside it, told apart by position: a position counts from the start of
// the program's file as if the archive followed the head there, and the
// archive beside it holds what lies from the head's end on.  Its entries
// need no change when they move there (a local header holds no offset),
// only the records written after them.
class SplitOutput {
public:
    SplitOutput(OutputFile& program, std::string beside_path, uint64_t head_size, uint64_t limit,
                const std::function<void(const std::string&)>& before_beside)
        : program_(program),
          beside_path_(std::move(beside_path)),
          head_size_(head_size),
          limit_(limit),
          before_beside_(before_beside) {}

    bool Beside() const { return beside_.has_value(); }
    // Where the archive starts in the file that holds it.
    uint64_t Base() const { return Beside() ? head_size_ : 0; }
    uint64_t Position() const { return Beside() ? head_size_ + beside_->Position() : program_.Position(); }

    // Makes room for `n` more bytes: past the limit, the archive moves
    // beside the program.
    void Reserve(uint64_t n) {
        if (!Beside() && program_.Position() + n > limit_) MoveBeside();
    }
    void Append(const uint8_t* p, size_t n) {
        Reserve(n);
        File().Append(p, n);
    }
    void WriteAt(uint64_t at, const void* p, size_t n) { File().WriteAt(at - Base(), p, n); }
    void ReadAt(uint64_t at, void* p, size_t n) { File().ReadAt(at - Base(), p, n); }
    void Rewind(uint64_t at) { File().Rewind(at - Base()); }
    // Renames the archive beside the program into place first: a program
    // without it is never left over one that had an older one.
    void CommitBeside() {
        if (beside_) beside_->Commit(0666);
    }

private:
    OutputFile& File() { return beside_ ? *beside_ : program_; }

    // What follows the head so far moves to the archive beside the program.
    void MoveBeside() {
        if (beside_path_.empty()) {
            throw BuildError("the finished file would grow past " + std::to_string(limit_) +
                             " bytes, and its archive would go beside it under its own name: give the output another "
                             "extension than " +
                             std::string(kBesideExtension));
        }
        if (before_beside_) before_beside_(beside_path_);
        beside_.emplace(beside_path_);
        Bytes piece(kCopyPiece);
        const uint64_t end = program_.Position();
        for (uint64_t at = head_size_; at < end; at += kCopyPiece) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyPiece, end - at));
            program_.ReadAt(at, piece.data(), n);
            beside_->Append(piece.data(), n);
        }
        program_.Rewind(head_size_);
    }

    OutputFile& program_;
    std::string beside_path_;
    uint64_t head_size_;
    uint64_t limit_;
    const std::function<void(const std::string&)>& before_beside_;
    std::optional<OutputFile> beside_;
};

class Writer {
public:
    Writer(SplitOutput& out, const WriteOptions& options) : out_(out), options_(options) {}

    // Writes one entry at the output's position; returns its record.
    EntryRecord Entry(ZipEntry& e, PiecePipeline* pipeline) {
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

    // Where the next byte goes.
    uint64_t Position() const { return out_.Position(); }

    void Emit(const uint8_t* p, size_t n) { out_.Append(p, n); }
    void Emit(const Bytes& b) { Emit(b.data(), b.size()); }

private:
    bool Encrypts(const ZipEntry& e) const { return options_.password && !e.IsEncrypted() && !e.IsDirectory(); }
    const Zip64Limits& Limits() const { return options_.zip64; }

    void Header(const ZipEntry& e, const EntryRecord& r) {
        Bytes h;
        AppendLocalHeader(h, e, r, Limits());
        Emit(h);
    }
    void Descriptor(const ZipEntry& e, const EntryRecord& r) {
        Bytes d;
        AppendDescriptor(d, e, r);
        Emit(d);
    }

    EntryRecord Held(ZipEntry& e) {
        if (Encrypts(e)) EncryptEntry(e, *options_.password, options_.random);
        const EntryRecord r = RecordOf(e, e.data.size(), Position(), Limits());
        Header(e, r);
        Emit(e.data);
        Descriptor(e, r);
        Progress(e.IsDirectory() ? 0 : 1, e.uncompressed_size);
        return r;
    }

    EntryRecord Copied(ZipEntry& e) {
        std::optional<EntryEncryptor> encryptor;
        if (Encrypts(e)) {
            e.flags |= kFlagEncrypted;
            encryptor.emplace(*options_.password, e, options_.random);
        }
        const EntryRecord r =
            RecordOf(e, e.source.size + (encryptor ? kEncryptionHeaderSize : 0), Position(), Limits());
        Header(e, r);
        if (encryptor) Emit(encryptor->Header(), kEncryptionHeaderSize);
        Bytes copy;
        ForEachRawPiece(e, [&](const uint8_t* p, size_t n) {
            if (encryptor) {
                copy.assign(p, p + n);
                encryptor->Encrypt(copy.data(), n);
                p = copy.data();
            }
            Emit(p, n);
        });
        Descriptor(e, r);
        Progress(e.IsDirectory() ? 0 : 1, e.uncompressed_size);
        return r;
    }

    void SetMethod(ZipEntry& e, bool stored) {
        e.method = stored ? kMethodStored : kMethodDeflated;
        e.version_needed = stored ? kVersionPlain : kVersionDeflate;
        if (options_.password) e.flags |= kFlagEncrypted;
    }

    EntryRecord Compressed(ZipEntry& e, PiecePipeline& pipeline) {
        const std::string& path = e.source.path;
        const uint64_t size = e.source.size;
        const uint64_t local = Position();
        const size_t room = options_.password ? kEncryptionHeaderSize : 0;
        if (size <= kPieceSize) {
            PieceResult r = pipeline.Next();
            if (!r.error.empty()) throw BuildError(r.error);
            e.crc = r.crc;
            SetMethod(e, r.stored);
            const EntryRecord record = RecordOf(e, r.bytes.size() + room, local, Limits());
            Header(e, record);
            if (options_.password) {
                EntryEncryptor encryptor(*options_.password, e, options_.random);
                encryptor.Encrypt(r.bytes.data(), r.bytes.size());
                Emit(encryptor.Header(), kEncryptionHeaderSize);
            }
            Emit(r.bytes);
            Progress(1, size);
            return record;
        }

        // A large entry: its header once its CRC and size are known.  Its
        // data never comes to more than the content (else it is stored), so
        // whether the header takes the ZIP64 field is known before.
        const bool zip64 = LocalNeedsZip64(size, size + room, Limits());
        const uint64_t data_at = local + LocalHeaderSize(e, zip64) + room;
        Emit(Bytes(data_at - local, 0));
        const JoinedPieces joined = JoinPieces(pipeline, size, [&](const Bytes& bytes, uint64_t n) {
            Emit(bytes);
            Progress(0, n);
        });
        const uint32_t crc = joined.crc;
        bool stored = joined.stored;
        if (!stored && Position() - data_at >= size) {
            // Larger than the content: stored after all, read once more.
            out_.Rewind(data_at);
            Bytes piece(kCopyPiece);
            uint32_t again = 0;
            for (uint64_t at = 0; at < size; at += kCopyPiece) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyPiece, size - at));
                ReadPiece(path, at, n, piece.data());
                again = Crc32Update(again, piece.data(), static_cast<uint32_t>(n));
                Emit(piece.data(), n);
            }
            if (again != crc) throw BuildError(path + " changed while being read");
            stored = true;
        }
        e.crc = crc;
        SetMethod(e, stored);
        const EntryRecord record{Position() - data_at + room, local, zip64};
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
        AppendLocalHeader(h, e, record, Limits());
        out_.WriteAt(local, h.data(), h.size());
        Progress(1, 0);
        return record;
    }

    void Progress(uint64_t files, uint64_t bytes) const {
        if (options_.progress) options_.progress(files, bytes);
    }

    SplitOutput& out_;
    const WriteOptions& options_;
};

}  // namespace

std::string BesidePath(const std::string& program_path) {
    const std::string beside = BesideArchivePath(program_path);
    // An output named like its archive would be overwritten by it.
    return beside == program_path ? std::string() : beside;
}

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
    const uint64_t total_size = TotalUncompressedSize(archive);

    OutputFile out(path);
    out.Append(head.bytes);  // filled in at the end
    SplitOutput split(out, BesidePath(path), head.bytes.size(), std::min(settings.max_file_size, kMaxFinishedSize),
                      options.before_beside);
    uint32_t directory_crc = 0;
    std::vector<Piece> pieces = PiecesOf(archive);
    std::optional<PiecePipeline> pipeline;
    if (!pieces.empty()) {
        pipeline.emplace(std::move(pieces), options.level, options.threads ? options.threads : DefaultThreadCount(),
                         kAheadBudget);
    }
    Writer writer(split, options);
    std::vector<EntryRecord> records;
    records.reserve(archive.entries.size());
    for (ZipEntry& e : archive.entries) records.push_back(writer.Entry(e, pipeline ? &*pipeline : nullptr));
    pipeline.reset();

    // The directory and the end records, whose offsets count from where the
    // archive starts: the archive moves beside the program first if they
    // would take the program past its limit.
    uint64_t records_size = 0;
    {
        Bytes record;
        for (size_t i = 0; i < archive.entries.size(); ++i) {
            record.clear();
            AppendCentralRecord(record, archive.entries[i], records[i], options.zip64);
            records_size += record.size();
        }
        const Directory in_place{archive.entries.size(), writer.Position(), records_size};
        records_size += EndRecordsSize(in_place, archive.comment.size(), options.zip64);
    }
    split.Reserve(records_size);
    const uint64_t base = split.Base();
    Directory directory{archive.entries.size(), writer.Position() - base, 0};
    Bytes central;
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        EntryRecord record = records[i];
        record.local_offset -= base;
        AppendCentralRecord(central, archive.entries[i], record, options.zip64);
        if (central.size() >= kCopyPiece) {
            directory_crc = Crc32Update(directory_crc, central.data(), static_cast<uint32_t>(central.size()));
            writer.Emit(central);
            central.clear();
        }
    }
    directory_crc = Crc32Update(directory_crc, central.data(), static_cast<uint32_t>(central.size()));
    writer.Emit(central);
    directory.size = writer.Position() - base - directory.offset;
    const uint64_t ends_at = writer.Position() - base;
    Bytes end;
    const uint64_t end_record_offset = AppendEndRecords(end, ends_at, directory, archive.comment, options.zip64);
    // Up to the end record's end: a comment after it is not checked.
    directory_crc =
        Crc32Update(directory_crc, end.data(), static_cast<uint32_t>(end_record_offset + kEndRecordSize - ends_at));
    writer.Emit(end);
    const uint64_t file_size = out.Position();

    FinishedFile result;
    result.archive_beside = split.Beside();
    result.directory_crc = directory_crc;
    result.beside_size = split.Beside() ? ends_at + end.size() : 0;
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
    split.CommitBeside();
    out.Commit(0777);
    result.file_size = file_size;
    return result;
}

}  // namespace ondrix
