// Icon files (.ico) and the icon resources made from them: an icon file is
// read strictly, each of its images kept as it is (a bitmap or a PNG), and an
// icon group's directory is written and read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/bytes.h"

namespace ondrix {

// What an image's own header says.
struct IconImageFacts {
    bool png = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits_per_pixel = 0;
};

struct IconImage {
    // As the file's directory entry gives them (0 stands for 256 in width
    // and height).
    uint8_t width = 0;
    uint8_t height = 0;
    uint8_t color_count = 0;
    uint16_t planes = 0;
    uint16_t bit_count = 0;
    Bytes bytes;
    IconImageFacts facts;
};

struct IconFile {
    std::vector<IconImage> images;
};

// An icon file's images; BuildError naming what is wrong when the bytes are
// not one: the header (reserved 0, type 1, at least one image), a directory
// or an image that runs past the end of the file, two images that overlap,
// an image that is neither a bitmap nor a PNG or is larger than 256 pixels a
// side.
IconFile ParseIconFile(const Bytes& file);

// The facts of one image: false when it is neither a PNG with its header
// chunk nor a bitmap with a header the system reads.
bool DescribeIconImage(const Bytes& image, IconImageFacts* facts);

// "32x32, 8 bits per pixel, PNG" and the like.
std::string IconImageText(const IconImageFacts& facts);

// An icon group resource (RT_GROUP_ICON): its header and one 14-byte entry
// per image, naming the image's RT_ICON id.
struct IconGroupEntry {
    uint8_t width = 0, height = 0, color_count = 0;
    uint16_t planes = 0, bit_count = 0;
    uint32_t size = 0;
    uint16_t id = 0;
};
Bytes BuildIconGroup(const std::vector<IconGroupEntry>& entries);
// false when the bytes are no icon group.
bool ParseIconGroup(const Bytes& group, std::vector<IconGroupEntry>* entries);

}  // namespace ondrix
