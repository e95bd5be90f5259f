#include "ImageGen.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kelvane::imagegen {

namespace {

void PutBigEndian16(std::vector<uint8_t>& image, uint32_t at, uint16_t value) {
    if (uint64_t{at} + 1 < image.size()) {
        image[at] = static_cast<uint8_t>(value >> 8);
        image[at + 1] = static_cast<uint8_t>(value & 0xFF);
    }
}

// A configuration's offset as the generator takes it: one that did not parse
// (negative) lies past any image.
uint32_t Offset(int32_t value) {
    return value < 0 ? UINT32_MAX : static_cast<uint32_t>(value);
}

} // namespace

ImageSpec SpecFor(const UpdaterConfig& config, const std::vector<uint8_t>& version, uint32_t seed) {
    ImageSpec spec{.imageSize = static_cast<uint32_t>(std::max(config.m_binSize, 0)),
                   .vid = static_cast<uint16_t>(config.m_vid),
                   .pid = static_cast<uint16_t>(config.m_pid),
                   .seed = seed};
    for (const BinSection& s : config.m_sections) {
        std::vector<uint8_t> field(static_cast<size_t>(std::max(s.verLen, 0)), 0);
        std::copy_n(version.begin(), std::min(field.size(), version.size()), field.begin());
        spec.sections.push_back({.binStartAddr = Offset(s.binStartAddr),
                                 .size = Offset(s.size),
                                 .vidAddr = Offset(s.vidAddr),
                                 .pidAddr = Offset(s.pidAddr),
                                 .verAddr = Offset(s.verAddr),
                                 .version = field,
                                 .checksumAddr = Offset(s.checksumAddr)});
    }
    return spec;
}

uint16_t SectionChecksum(const std::vector<uint8_t>& image, uint32_t start, uint32_t size) {
    uint32_t sum = 0;
    // Without the size > 2 test, start 0 and size 1 would wrap the 64-bit end to a huge value.
    for (uint64_t i = start; size > 2 && i < uint64_t{start} + size - 2 && i < image.size(); ++i) {
        sum += image[i];
    }
    return static_cast<uint16_t>(sum & 0xFFFF);
}

std::vector<uint8_t> MakeImage(const ImageSpec& spec) {
    std::vector<uint8_t> image(spec.imageSize);
    uint32_t state = spec.seed == 0 ? 0x9E3779B9u : spec.seed; // xorshift32 never leaves 0
    for (uint8_t& byte : image) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
    }
    for (const ImageSection& section : spec.sections) {
        PutBigEndian16(image, section.vidAddr, spec.vid);
        PutBigEndian16(image, section.pidAddr, spec.pid);
        for (std::size_t i = 0; i < section.version.size(); ++i) {
            if (uint64_t{section.verAddr} + i < image.size()) {
                image[section.verAddr + i] = section.version[i];
            }
        }
    }
    for (const ImageSection& section : spec.sections) {
        PutBigEndian16(image, section.checksumAddr,
                       SectionChecksum(image, section.binStartAddr, section.size));
    }
    return image;
}

} // namespace kelvane::imagegen
