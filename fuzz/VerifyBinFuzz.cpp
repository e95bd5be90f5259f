// The image verification with any configuration values and image bytes.
// Input: a byte of flags (bit 0 debug, bit 1 image size as configured, bits
// 2-3 the number of sections, bit 4 every mcuStartAddr unparsed), vid, pid and
// the configured image size as little-endian 32-bit numbers, eight such
// numbers per section in the order of BinSection, then the image.
#include "FuzzInput.h"
#include "image/VerifyBin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelvane::fuzz::Reader in(data, size);
    kelvane::UpdaterConfig config;
    const uint8_t flags = in.Byte();
    config.m_vid = in.Int32();
    config.m_pid = in.Int32();
    config.m_binSize = in.Int32();
    for (int i = 0; i < ((flags >> 2) & 3); ++i) {
        kelvane::BinSection& s = config.m_sections.emplace_back();
        s.binStartAddr = in.Int32();
        s.size = in.Int32();
        s.mcuStartAddr = static_cast<uint32_t>(in.Int32());
        s.mcuStartAddrParsed = (flags & 0x10) == 0;
        for (int32_t* field : {&s.vidAddr, &s.pidAddr, &s.verAddr, &s.verLen, &s.checksumAddr}) {
            *field = in.Int32();
        }
    }
    const std::vector<uint8_t> image = in.Rest();
    const kelvane::CBinBuffer bin(image.data(), static_cast<int32_t>(image.size()));
    if ((flags & 2) != 0) {
        config.m_binSize = bin.m_size;
    }
    kelvane::VerifyImage(bin, config, (flags & 1) != 0);
    return 0;
}
