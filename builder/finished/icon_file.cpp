#include "builder/finished/icon_file.h"

#include <algorithm>
#include <cstring>

namespace ondrix {

namespace {

constexpr uint32_t kIconHeaderSize = 6;
constexpr uint32_t kIconEntrySize = 16;
constexpr uint32_t kGroupEntrySize = 14;
constexpr uint16_t kTypeIcon = 1;
constexpr uint16_t kTypeCursor = 2;
// The largest image an icon holds, in pixels a side.
constexpr uint32_t kMaxIconSide = 256;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t ReadBe32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

bool DescribePng(const Bytes& b, IconImageFacts* facts) {
    // The signature, then the header chunk: length 13, "IHDR", width,
    // height, bit depth, colour type, three method bytes and its CRC.
    if (b.size() < 8 + 8 + 13 + 4 || ReadBe32(&b[8]) != 13 || std::memcmp(&b[12], "IHDR", 4) != 0) return false;
    const uint32_t width = ReadBe32(&b[16]), height = ReadBe32(&b[20]);
    const uint32_t depth = b[24];
    uint32_t channels = 0;
    switch (b[25]) {
        case 0:
            channels = 1;
            break;  // grey
        case 2:
            channels = 3;
            break;  // RGB
        case 3:
            channels = 1;
            break;  // palette
        case 4:
            channels = 2;
            break;  // grey and alpha
        case 6:
            channels = 4;
            break;  // RGB and alpha
        default:
            return false;
    }
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)) {
        return false;
    }
    *facts = {true, width, height, depth * channels};
    return true;
}

bool DescribeBitmap(const Bytes& b, IconImageFacts* facts) {
    // A device-independent bitmap without its file header, twice as high
    // as the icon (the colours, then the AND mask).
    if (b.size() < 40) return false;
    const uint32_t header = ReadLe32(&b[0]);
    if ((header != 40 && header != 108 && header != 124) || header > b.size()) return false;
    const auto width = static_cast<int32_t>(ReadLe32(&b[4]));
    const auto height = static_cast<int32_t>(ReadLe32(&b[8]));
    const uint16_t planes = ReadLe16(&b[12]), bits = ReadLe16(&b[14]);
    if (width <= 0 || height < 2 || planes != 1 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        return false;
    }
    *facts = {false, static_cast<uint32_t>(width), static_cast<uint32_t>(height) / 2, bits};
    return true;
}

}  // namespace

bool DescribeIconImage(const Bytes& image, IconImageFacts* facts) {
    if (image.size() >= sizeof kPngSignature && std::memcmp(image.data(), kPngSignature, sizeof kPngSignature) == 0) {
        return DescribePng(image, facts);
    }
    return DescribeBitmap(image, facts);
}

std::string IconImageText(const IconImageFacts& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) + ", " + std::to_string(f.bits_per_pixel) +
           (f.bits_per_pixel == 1 ? " bit" : " bits") + " per pixel, " + (f.png ? "PNG" : "bitmap");
}

IconFile ParseIconFile(const Bytes& f) {
    if (f.size() < kIconHeaderSize || ReadLe16(&f[0]) != 0 ||
        (ReadLe16(&f[2]) != kTypeIcon && ReadLe16(&f[2]) != kTypeCursor)) {
        throw BuildError("not an icon file (no icon file header)");
    }
    if (ReadLe16(&f[2]) == kTypeCursor) throw BuildError("a cursor file, not an icon file");
    const uint32_t count = ReadLe16(&f[4]);
    if (count == 0) throw BuildError("an icon file without images");
    const uint64_t directory_end = kIconHeaderSize + uint64_t{count} * kIconEntrySize;
    if (directory_end > f.size()) {
        throw BuildError("the icon file's directory of " + std::to_string(count) + " images runs past its end (" +
                         std::to_string(f.size()) + " bytes)");
    }
    // Every image in a place of its own inside the file: so the images
    // together take no more than the file, however many entries name them.
    struct Place {
        uint64_t offset, end;
        uint32_t index;
    };
    std::vector<Place> places;
    places.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &f[kIconHeaderSize + i * kIconEntrySize];
        const std::string which = "image " + std::to_string(i + 1) + " of the icon file";
        const uint32_t size = ReadLe32(e + 8), offset = ReadLe32(e + 12);
        if (size == 0) throw BuildError(which + " is empty");
        if (offset < directory_end) throw BuildError(which + " overlaps its directory");
        if (uint64_t{offset} + size > f.size()) throw BuildError(which + " runs past the end of the file");
        places.push_back({offset, uint64_t{offset} + size, i});
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < places.size(); ++i) {
        if (places[i].offset < places[i - 1].end) {
            const auto [first, second] = std::minmax(places[i - 1].index, places[i].index);
            throw BuildError("images " + std::to_string(first + 1) + " and " + std::to_string(second + 1) +
                             " of the icon file overlap");
        }
    }
    IconFile icon;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &f[kIconHeaderSize + i * kIconEntrySize];
        const std::string which = "image " + std::to_string(i + 1) + " of the icon file";
        const uint32_t size = ReadLe32(e + 8), offset = ReadLe32(e + 12);
        IconImage image;
        image.width = e[0];
        image.height = e[1];
        image.color_count = e[2];
        image.planes = ReadLe16(e + 4);
        image.bit_count = ReadLe16(e + 6);
        image.bytes.assign(f.begin() + offset, f.begin() + offset + size);
        if (!DescribeIconImage(image.bytes, &image.facts))
            throw BuildError(which + " is neither a bitmap nor a PNG image");
        if (image.facts.width > kMaxIconSide || image.facts.height > kMaxIconSide) {
            throw BuildError(which + " is " + std::to_string(image.facts.width) + "x" +
                             std::to_string(image.facts.height) + " pixels; an icon's images are at most " +
                             std::to_string(kMaxIconSide) + " pixels a side");
        }
        icon.images.push_back(std::move(image));
    }
    return icon;
}

Bytes BuildIconGroup(const std::vector<IconGroupEntry>& entries) {
    Bytes g;
    Append16(g, 0);
    Append16(g, kTypeIcon);
    Append16(g, static_cast<uint16_t>(entries.size()));
    for (const IconGroupEntry& e : entries) {
        g.push_back(e.width);
        g.push_back(e.height);
        g.push_back(e.color_count);
        g.push_back(0);
        Append16(g, e.planes);
        Append16(g, e.bit_count);
        Append32(g, e.size);
        Append16(g, e.id);
    }
    return g;
}

bool ParseIconGroup(const Bytes& g, std::vector<IconGroupEntry>* entries) {
    if (g.size() < kIconHeaderSize || ReadLe16(&g[0]) != 0 || ReadLe16(&g[2]) != kTypeIcon) return false;
    const uint32_t count = ReadLe16(&g[4]);
    if (kIconHeaderSize + uint64_t{count} * kGroupEntrySize > g.size()) return false;
    entries->clear();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &g[kIconHeaderSize + i * kGroupEntrySize];
        entries->push_back({e[0], e[1], e[2], ReadLe16(e + 4), ReadLe16(e + 6), ReadLe32(e + 8), ReadLe16(e + 12)});
    }
    return true;
}

}  // namespace ondrix
