// Just enough of the PE format to complete a stub and to read a finished file
// back: PE32 (i686) and PE32+ (x86_64).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/bytes.h"
#include "builder/file_io.h"

namespace ondrix {

// The section that held the Preamble and the archive in files of earlier
// builders, which `info`, `test` and `extract` still read.
inline constexpr char kArchiveSectionName[] = "_ondrix_";
inline constexpr uint32_t kSectionHeaderSize = 40;
inline constexpr uint32_t kScnInitializedData = 0x00000040;
inline constexpr uint32_t kScnMemRead = 0x40000000;
inline constexpr uint32_t kResourceDirectory = 2;
inline constexpr uint32_t kCertificateDirectory = 4;

struct PeSection {
    std::string name;
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t raw_size = 0;
    uint32_t raw_pointer = 0;
    uint32_t characteristics = 0;
};

struct PeImage {
    uint32_t pe_offset = 0;  // e_lfanew
    bool pe32_plus = false;
    uint16_t machine = 0;
    uint32_t optional_header_offset = 0;
    uint16_t optional_header_size = 0;
    uint32_t section_table_offset = 0;
    uint32_t symbol_table_pointer = 0;
    uint32_t symbol_count = 0;
    uint32_t entry_point = 0;  // AddressOfEntryPoint
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint32_t checksum = 0;
    uint32_t certificate_size = 0;  // security directory size
    uint32_t directory_count = 0;   // NumberOfRvaAndSizes, as far as the header holds them
    uint32_t directories_at = 0;    // file offset of the data directories
    std::vector<PeSection> sections;

    // Field positions in the file.
    uint32_t NumberOfSectionsAt() const { return pe_offset + 6; }
    uint32_t SymbolTablePointerAt() const { return pe_offset + 12; }
    uint32_t SizeOfInitializedDataAt() const { return optional_header_offset + 8; }
    uint32_t EntryPointAt() const { return optional_header_offset + 16; }
    uint32_t SizeOfImageAt() const { return optional_header_offset + 56; }
    uint32_t CheckSumAt() const { return optional_header_offset + 64; }
    // The data directory `index` (RVA, then size); valid for index < directory_count.
    uint32_t DataDirectoryAt(uint32_t index) const { return directories_at + index * 8; }
    uint32_t SectionHeaderAt(size_t index) const {
        return section_table_offset + static_cast<uint32_t>(index) * kSectionHeaderSize;
    }
    // End of the raw data of the sections (the image proper).
    uint32_t RawEnd() const;
    // Lowest raw pointer of a section with raw data (or the file size).
    uint32_t FirstRawData(uint64_t file_size) const;
};

// Parses the headers; BuildError when the bytes are no PE image.  With
// `allow_cut`, sections may reach past the end of the file (a download cut
// short is still worth describing).  The file is read by position: its
// headers and section table only.
PeImage ParsePe(const ByteSource& file, bool allow_cut = false);
PeImage ParsePe(const Bytes& file, bool allow_cut = false);

// The PE checksum over the whole file (the CheckSum field taken as zero).
uint32_t ComputePeChecksum(const Bytes& file, uint32_t checksum_at);

// The same over a file handed in pieces, front to back.
class PeChecksum {
public:
    explicit PeChecksum(uint32_t checksum_at) : checksum_at_(checksum_at) {}
    void Add(const uint8_t* data, size_t size);
    uint32_t Value() const;

private:
    uint64_t checksum_at_;
    uint64_t position_ = 0;
    uint64_t sum_ = 0;
};

}  // namespace ondrix
