#include "format/zip_records.h"

#include <cstring>

#include "format/signatures.h"

Zip64Verdict TakeZip64Values(const uint8_t* extra, uint32_t extra_length, uint64_t* values, uint32_t count) {
    const uint8_t* field = nullptr;
    uint32_t room = 0;
    for (uint32_t at = 0; extra_length - at >= kExtraBlockHeaderSize;) {
        const uint32_t size = ReadLe16(extra + at + 2);
        const bool zip64 = ReadLe16(extra + at) == kExtraZip64;
        at += kExtraBlockHeaderSize;
        // A block that runs past the end ends the search.
        if (size > extra_length - at) break;
        if (zip64) {
            field = extra + at;
            room = size;
            break;
        }
        at += size;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The disk number start, the fourth value, takes 16 bits in the
        // record and 32 in the field; the others 32 and 64.  (The fixed
        // fields' values fit in 32 bits.)
        const uint32_t disk = i == 3 ? 1 : 0;
        if (static_cast<uint32_t>(values[i]) != kZip64Marker32 >> (16 * disk)) continue;
        const uint32_t width = 8 >> disk;
        if (room < width) return ZIP64_DAMAGED;
        room -= width;
        uint32_t high = 0;
        if (!disk) high = ReadLe32(field + 4);
        values[i] = uint64_t{high} << 32 | ReadLe32(field);
        field += width;
    }
    return field ? ZIP64_FIELD : ZIP64_NO_FIELD;
}

bool FindDirectoryStart(const uint8_t* records, uint64_t end_at, uint64_t* start) {
    constexpr uint32_t kBefore = kZip64EndRecordSize + kZip64LocatorSize;
    const uint8_t* const end = records + kBefore;
    if (std::memcmp(end, SIG_END_RECORD, kSignatureSize) != 0) return false;
    uint64_t directory_size = ReadLe32(end + kEndDirectorySizeAt);
    if (std::memcmp(records + kZip64EndRecordSize, SIG_ZIP64_LOCATOR, kSignatureSize) == 0) {
        if (std::memcmp(records, SIG_ZIP64_END, kSignatureSize) != 0) return false;
        end_at -= kBefore;
        directory_size = ReadLe64(records + kZip64EndDirectorySizeAt);
    } else if (directory_size == kZip64Marker32) {
        return false;
    }
    *start = end_at - directory_size;
    return true;
}
