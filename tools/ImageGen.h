// Makes firmware images that pass (or, edited afterwards, fail) verification:
// the shipped image at build time, and variants for tests and the virtual device.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvane::imagegen {

struct ImageSection {
    uint32_t binStartAddr = 0;
    uint32_t size = 0x40000;
    uint32_t vidAddr = 0x3FFF0;
    uint32_t pidAddr = 0x3FFF2;
    uint32_t verAddr = 0x3FFF6;
    std::vector<uint8_t> version{0x01, 0x13};
    uint32_t checksumAddr = 0x3FFFE;
};

struct ImageSpec {
    uint32_t imageSize = 0x40000;
    uint16_t vid = 0x1209;
    uint16_t pid = 0x0001;
    uint32_t seed = 1;
    std::vector<ImageSection> sections{ImageSection{}};
};

// Deterministic filler, then each section's IDs and version bytes, then each
// section's 16-bit sum of its first size - 2 bytes, big-endian, at checksumAddr.
// Fields that would fall outside the image are left out.
std::vector<uint8_t> MakeImage(const ImageSpec& spec);

// The 16-bit additive checksum of bytes [start, start + size - 2).
uint16_t SectionChecksum(const std::vector<uint8_t>& image, uint32_t start, uint32_t size);

} // namespace kelvane::imagegen
