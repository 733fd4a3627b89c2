// The archive walker: one forward pass over the records of the archive.
#include <cstring>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "format/name_source.h"
#include "format/names.h"
#include "format/signatures.h"
#include "format/zip_records.h"

namespace {

bool SameSignature(const uint8_t* read, const uint8_t* signature) {
    return std::memcmp(read, signature, kSignatureSize) == 0;
}

int32_t ReadArchive(void* buffer, uint32_t count) { return PlatformRead(extract_state.archive_file, buffer, count); }

// Whether an entry's name names the file to open after the run: the same
// name once its one leading separator is dropped (it lands in the
// destination without it), '/' and '\\' alike.  The builder gives the name
// as the archive stores it.
bool IsOpenName(const char* name) {
    const char* open = extract_state.open_name;
    if (open == nullptr || *open == '\0') return false;
    if (IsSeparator(*name)) ++name;
    for (;; ++name, ++open) {
        const char a = *name;
        const char b = *open;
        if (a == b) {
            if (a == '\0') return true;
        } else if (!IsSeparator(a) || !IsSeparator(b)) {
            return false;
        }
    }
}

// Reads the central record of the entry whose name was just read into
// display_path, at central_at, and comes back to where the walk was.  The
// record must name the entry with the same bytes: readers list the
// directory's names, and the file made must be the one they list.  false
// when it does not, or cannot be read whole, or claims ZIP64 values its
// extra field does not give: a damaged directory.  Gives the flags and the
// host that tell how to read the name, and leaves the record's extra field,
// when it is no longer than kMaxCentralExtraRead (the InputBuffer, free
// while a name is read, holds it), in the InputBuffer, its length in
// *extra_got (left as the caller set it, 0, when not).  (The values of the
// ZIP64 field are not used.)
bool ReadCentralRecord(uint16_t* flags, uint8_t* host, uint32_t* extra_got) {
    static_assert(kMaxCentralExtraRead <= kInputBlockSize);
    ExtractState& s = extract_state;
    const int64_t here = PlatformSeek(s.archive_file, 0, kSeekCur);
    uint8_t record[kCentralRecordSize];
    if (!SeekExactly(s.archive_file, s.central_at) ||
        ReadArchive(record, kCentralRecordSize) != static_cast<int32_t>(kCentralRecordSize)) {
        return false;
    }
    FieldReader field(record + kCentralNameLengthAt);
    const uint16_t name_length = field.u16();
    const uint16_t extra_length = field.u16();
    const uint16_t comment_length = field.u16();
    // The values the record may mark as ZIP64, as TakeZip64Values takes
    // them: the uncompressed size, the compressed size, the local header
    // offset and the disk number start (16 bits: of the 32 read, the
    // internal attributes after it are cut off).
    static constexpr uint8_t kValueAt[4] = {kCentralSizesAt + 4, kCentralSizesAt, kCentralLocalOffsetAt,
                                            kCentralDiskStartAt};
    uint64_t values[4];
    for (uint32_t i = 0; i < 4; ++i) values[i] = ReadLe32(record + kValueAt[i]);
    values[3] &= kMaxField16;
    // The same bytes and the same length, the NUL after the stored name
    // compared too.  (A name that holds a NUL is only used up to it, so
    // one that matches up to there names the same file.)
    char* const name = s.entry_path;
    if (ReadArchive(name, name_length) != static_cast<int32_t>(name_length)) return false;
    name[name_length] = '\0';
    if (std::memcmp(name, s.display_path, uint32_t{s.entry.name_length} + 1) != 0) return false;
    *flags = ReadLe16(record + kCentralFlagsAt);
    *host = record[kCentralHostAt];
    if (extra_length <= kMaxCentralExtraRead &&
        ReadArchive(s.input_buffer, extra_length) == static_cast<int32_t>(extra_length)) {
        *extra_got = extra_length;
    }
    // A marked value must lie in the record's ZIP64 field, as in a local
    // header.  An extra field passed over unread (longer than any tool
    // writes, or cut off by the end of the file) gives none: a record that
    // marks a value in it cannot be checked, and is refused as damaged.
    if (TakeZip64Values(s.input_buffer, *extra_got, values, 4) == ZIP64_DAMAGED) return false;
    s.central_at += kCentralRecordSize + uint32_t{name_length} + extra_length + comment_length;
    // (A failed PlatformSeek gave -1, which no seek reaches.)
    return SeekExactly(s.archive_file, static_cast<uint64_t>(here));
}

// Reads the entry's name and its extra field and leaves the name in
// entry_path in UTF-8, the one form of names inside the program, taken as
// format/name_source.h says.  What tells how to read the name comes from
// the central record, read in step with the walk, as other readers take it
// (the builder checked the names so read); a walk without one (a spanned
// set) goes by the local header alone.  The stored bytes are kept in
// display_path.
Outcome ReadEntryName(uint16_t name_length) {
    ExtractState& s = extract_state;
    char* const raw = s.display_path;
    uint16_t flags = s.entry.flags;
    uint8_t host = kHostUnknown;
    EntryExtras extras;
    TRY(ReadName(name_length, raw));
    if (s.central_at != 0) {
        if (!ReadCentralRecord(&flags, &host, &extras.central_length)) {
            return FatalMessage(KIND_DAMAGED, MSG_INVALID_HEADER);
        }
        extras.central = s.input_buffer;
    }
    const uint32_t used = static_cast<uint32_t>(std::strlen(raw));
    uint32_t extra_length = s.entry.extra_length;
    // The extra field gives the sizes the header marks as ZIP64, and a
    // name without the flag looks at it (a tool may store a name it could
    // not write in its code page as "_.txt" and give the real one there).
    // One larger than the window (never seen from a real tool) is passed
    // over unread.
    if (extra_length <= kWindowSize) {
        const int32_t read = PlatformRead(s.archive_file, s.slide_window, extra_length);
        if (read > 0) extras.local_length = static_cast<uint32_t>(read);
        extras.local = s.slide_window;
        extra_length -= extras.local_length;
    }
    uint64_t sizes[2] = {s.entry.uncompressed_size, s.entry.compressed_size};
    const Zip64Verdict zip64 = TakeZip64Values(extras.local, extras.local_length, sizes, 2);
    if (zip64 == ZIP64_DAMAGED) return FatalMessage(KIND_DAMAGED, MSG_INVALID_HEADER);
    s.compressed_left = sizes[1];
    // The data descriptor of an entry with a ZIP64 field holds 64-bit sizes.
    if (s.entry.flags & kFlagDescriptor) s.descriptor_size = zip64 ? kZip64DescriptorSize : kDescriptorSize;
    const char* field = nullptr;
    uint32_t field_length = 0;
    switch (FindEntryNameSource(flags, host, raw, used, extras, &field, &field_length)) {
        case NAME_NOT_UTF8:
            return FatalMessage(KIND_REFUSED, MSG_UNSAFE_NAME, raw);
        case NAME_UNICODE_PATH:
            std::memcpy(s.entry_path, field, field_length);
            s.entry_path[field_length] = '\0';
            break;
        case NAME_CODE_PAGE:
            (void)PlatformOemToUtf8(raw, used, s.entry_path, kEntryPathRoom);
            break;
        default:
            CopyPath(s.entry_path, raw);
            break;
    }
    return SkipArchiveBytes(extra_length);
}

}  // namespace

Outcome WalkArchive() {
    ExtractState& s = extract_state;
    s.entries_unmatched = 0;
    for (;;) {
        uint8_t signature[kSignatureSize];
        if (ReadArchive(signature, kSignatureSize) != static_cast<int32_t>(kSignatureSize)) {
            if (!s.spanned) return ReadError(READ_SITE_SIGNATURE);
            TRY(NextVolume());
            if (ReadArchive(signature, kSignatureSize) != static_cast<int32_t>(kSignatureSize))
                return ReadError(READ_SITE_SIGNATURE_AFTER_VOLUME);
        }
        if (SameSignature(signature, SIG_LOCAL_HEADER)) {
            TRY(ProcessLocalEntry());
        } else if (SameSignature(signature, SIG_SPANNING)) {
            if (!s.spanned) return FatalMessage(KIND_DAMAGED, MSG_INVALID_HEADER);
        } else if (SameSignature(signature, SIG_CENTRAL_HEADER)) {
            // Read in a spanned set as well: the directory tells whether a
            // disk lost a whole entry, which the walk alone cannot see.
            TRY(SkipCentralEntry());
        } else if (SameSignature(signature, SIG_END_RECORD)) {
            TRY(ReadEndRecord());
            // Every entry the directory lists, and only those, must have
            // been met on the way.
            return s.entries_unmatched != 0 ? FatalMessage(KIND_DAMAGED, MSG_INVALID_HEADER) : kContinue;
        } else if (SameSignature(signature, SIG_ZIP64_END)) {
            // Start-up read it (its fixed part, as the builder writes it)
            // for where the directory starts.
            TRY(SkipArchiveBytes(kZip64EndRecordSize - kSignatureSize));
        } else if (SameSignature(signature, SIG_ZIP64_LOCATOR)) {
            TRY(SkipArchiveBytes(kZip64LocatorSize - kSignatureSize));
        } else if (SameSignature(signature, SIG_SPANNING_TEMP)) {
            // passed over
        } else if (!s.spanned) {
            return FatalMessage(KIND_DAMAGED, MSG_INVALID_HEADER);
        }
    }
}

Outcome ProcessLocalEntry() {
    ExtractState& s = extract_state;
    if (ReadArchive(&s.entry, sizeof s.entry) != static_cast<int32_t>(sizeof s.entry)) {
        if (!s.spanned) return ReadError(READ_SITE_HEADER);
        TRY(NextVolume());
        if (ReadArchive(&s.entry, sizeof s.entry) != static_cast<int32_t>(sizeof s.entry)) {
            return ReadError(READ_SITE_HEADER_AFTER_VOLUME);
        }
    }
    ++s.entries_unmatched;
    s.encrypted = (s.entry.flags & kFlagEncrypted) ? 1 : 0;
    s.descriptor_size = 0;
    const uint16_t name_length = s.entry.name_length;
    if (name_length > kMaxNameLength) return FatalMessage(KIND_DAMAGED, MSG_NAME_TOO_LONG);
    // A nameless entry would name the destination folder itself.
    if (name_length == 0) return FatalMessage(KIND_DAMAGED, MSG_INVALID_HEADER);
    TRY(ReadEntryName(name_length));
    // Only the part of the name before a NUL is ever used as a path, so it
    // alone tells a directory entry from a file entry.
    const size_t used_length = std::strlen(s.entry_path);
    if (used_length == 0) return FatalMessage(KIND_DAMAGED, MSG_INVALID_HEADER);

    // A name that would lead out of the destination or open a device, or one
    // Windows cannot make as given (a character it does not allow, a
    // component too long, a final dot or blank it would drop and so make
    // another file), is refused before anything of the entry is made.
    if (FindNameFaults(s.entry_path, static_cast<uint32_t>(used_length)) != 0) {
        return FatalMessage(KIND_REFUSED, MSG_UNSAFE_NAME, s.entry_path);
    }

    const bool directory = IsSeparator(s.entry_path[used_length - 1]);
    const bool open_after = !directory && IsOpenName(s.entry_path);
    TRY(BuildEntryPath());
    TRY(MakeParentDirectories());
    if (directory) {
        // Whatever data a directory entry carries is passed over.
        TRY(SkipArchiveBytes(s.compressed_left));
    } else {
        bool go_ahead = true;
        TRY(ConfirmOverwrite(&go_ahead));
        if (!go_ahead) {
            TRY(SkipArchiveBytes(s.compressed_left));
        } else {
            if (s.encrypted) TRY(AcceptPassword());
            TRY(ExtractEntry());
            // Written whole and its CRC checked.
            if (open_after) s.open_name_written = 1;
        }
    }
    return SkipArchiveBytes(s.descriptor_size);
}

Outcome SkipCentralEntry() {
    ExtractState& s = extract_state;
    uint8_t record[kCentralRecordBodySize];
    if (ReadArchive(record, sizeof record) != static_cast<int32_t>(sizeof record)) {
        return ReadError(READ_SITE_CENTRAL);
    }
    --s.entries_unmatched;
    FieldReader field(record + (kCentralNameLengthAt - kSignatureSize));
    const uint16_t name_length = field.u16();
    if (name_length > kMaxNameLength) return FatalMessage(KIND_DAMAGED, MSG_NAME_TOO_LONG);
    TRY(ReadName(name_length, s.entry_path));
    // The extra field and the comment.
    const uint16_t extra_length = field.u16();
    return SkipArchiveBytes(uint32_t{extra_length} + field.u16());
}

Outcome ReadEndRecord() {
    uint8_t record[kEndRecordBodySize];
    if (ReadArchive(record, sizeof record) != static_cast<int32_t>(sizeof record)) {
        return ReadError(READ_SITE_END_RECORD);
    }
    // The comment is the record's last field and is passed over.
    return SkipArchiveBytes(ReadLe16(record + (kEndCommentLengthAt - kSignatureSize)));
}
