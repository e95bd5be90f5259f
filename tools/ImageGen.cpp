/*
 * Builds test and release images in a fixed order: pseudo-random filler over the whole buffer,
 * then IDs and version bytes, then checksums. Later steps overwrite earlier ones, so the order
 * decides the final bytes. The same spec gives the same image.
 */
#include "ImageGen.h"

#include <cstddef>

namespace kelvane::imagegen {

namespace {

void PutBigEndian16(std::vector<uint8_t>& image, uint32_t at, uint16_t value) {
    if (at + 1 < image.size()) {
        image[at] = static_cast<uint8_t>(value >> 8);
        image[at + 1] = static_cast<uint8_t>(value & 0xFF);
    }
}

} // namespace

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
            if (section.verAddr + i < image.size()) {
                image[section.verAddr + i] = section.version[i];
            }
        }
    }
    // A separate pass, because the default ID fields lie inside the summed range and must be final
    // first.
    for (const ImageSection& section : spec.sections) {
        PutBigEndian16(image, section.checksumAddr,
                       SectionChecksum(image, section.binStartAddr, section.size));
    }
    return image;
}

} // namespace kelvane::imagegen
