/*
 * Builds the resource tables tests hand to the updater, from the shipped configuration and a
 * generated image or from a variant cut down to 0x1000 bytes. SmallLayout edits the configuration
 * text and pairs it with an image made to the same offsets, and SmallLayoutFlash gives the flash
 * contents expected after that image is written. The TestResources constructor turns such options
 * into a CResources whose entries view bytes kept in the object itself.
 */
#include "support/TestResources.h"

#include "ImageGen.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace kelvane::test {

std::string ShippedConfig() {
    // Binary mode keeps the bytes as they are on disk, with no newline translation.
    std::ifstream file(KELVANE_SHIPPED_CONFIG, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " KELVANE_SHIPPED_CONFIG);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<uint8_t> ShippedImage() {
    return imagegen::MakeImage({});
}

namespace {

// These offsets must agree with the edits in SmallLayout, or configuration and image describe
// different layouts.
const imagegen::ImageSpec kSmallImage{.imageSize = 0x1000,
                                      .sections = {{.size = 0x1000,
                                                    .vidAddr = 0xFF0,
                                                    .pidAddr = 0xFF2,
                                                    .verAddr = kSmallVersionAddr,
                                                    .checksumAddr = 0xFFE}}};

} // namespace

TestResources::Options SmallLayout() {
    std::string config = ShippedConfig();
    // Each address moves down by 0x3F000, so it keeps its distance from the image's end: 0x3FFF0
    // becomes 0xFF0. The quotes, spaces and bracket in the patterns tell the two size attributes
    // apart.
    const std::pair<std::string, std::string> edits[] = {
        {R"(<bin size="0x40000">)", R"(<bin size="0x1000">)"},
        {R"( size="0x40000" )", R"( size="0x1000" )"},
        {R"("0x3FFF0")", R"("0xFF0")"},
        {R"("0x3FFF2")", R"("0xFF2")"},
        {R"("0x3FFF6")", R"("0xFF6")"},
        {R"("0x3FFFE")", R"("0xFFE")"},
    };
    for (const auto& [from, to] : edits) {
        const size_t at = config.find(from);
        if (at == std::string::npos) {
            throw std::runtime_error("the shipped configuration no longer holds " + from);
        }
        // Only the first match is replaced.
        config.replace(at, from.size(), to);
    }
    return {.config = config, .image = imagegen::MakeImage(kSmallImage)};
}

std::vector<uint8_t> SmallLayoutFlash() {
    std::vector<uint8_t> flash = imagegen::MakeImage(kSmallImage);
    // The image fills the first 0x1000 bytes; the other 0x3F000 read 0xFF, as erased flash does.
    flash.resize(0x40000, 0xFF);
    return flash;
}

TestResources::TestResources(Options options) : m_options(std::move(options)) {
    std::vector<ResourceEntry> entries;
    auto add = [&entries](const std::string& type, int id, std::span<const uint8_t> bytes,
                          bool loadable) {
        // An entry that is not loadable stays in the table without bytes, unlike a nullopt option,
        // which adds no entry.
        ResourceEntry entry{type, id, std::nullopt};
        if (loadable) {
            entry.bytes = bytes;
        }
        entries.push_back(entry);
    };
    if (m_options.config) {
        // The spans must view m_options, not the moved-from parameter, which also dies with the
        // constructor.
        const auto* data = reinterpret_cast<const uint8_t*>(m_options.config->data());
        add(kXmlType, kConfigId, {data, m_options.config->size()}, m_options.configLoadable);
    }
    if (m_options.image) {
        add(kBinType, kImageId, *m_options.image, m_options.imageLoadable);
    }
    std::optional<VersionRecord> version;
    if (m_options.hasVersion) {
        version = VersionRecord{{3, 0, 0, 10}, {3, 0, 0, 10}};
    }
    m_resources = std::make_unique<CResources>(std::move(entries), version);
}

} // namespace kelvane::test
