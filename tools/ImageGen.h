// Makes firmware images that pass (or, edited afterwards, fail) verification:
// the demo image at build time, from the configuration that the build embeds,
// and variants for tests and the virtual device.
#pragma once

#include "config/UpdaterConfig.h"

#include <cstdint>
#include <vector>

namespace kelvane::imagegen {

struct ImageSection {
    uint32_t binStartAddr = 0;
    uint32_t size = 0;
    uint32_t vidAddr = 0;
    uint32_t pidAddr = 0;
    uint32_t verAddr = 0;
    std::vector<uint8_t> version{};
    uint32_t checksumAddr = 0;
};

struct ImageSpec {
    uint32_t imageSize = 0;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint32_t seed = 1;
    std::vector<ImageSection> sections{};
};

// The image that a configuration describes: its size, its IDs in every
// section, and in every section's version field `version` (its first verLen
// bytes, zeros after it where the field is longer). Fields that do not fit
// the image (or did not parse) are left out of it.
ImageSpec SpecFor(const UpdaterConfig& config, const std::vector<uint8_t>& version,
                  uint32_t seed = 1);

// Deterministic filler, then each section's IDs and version bytes, then each
// section's 16-bit sum of its first size - 2 bytes, big-endian, at checksumAddr.
// Fields that would fall outside the image are left out.
std::vector<uint8_t> MakeImage(const ImageSpec& spec);

// The 16-bit additive checksum of bytes [start, start + size - 2).
uint16_t SectionChecksum(const std::vector<uint8_t>& image, uint32_t start, uint32_t size);

} // namespace kelvane::imagegen
