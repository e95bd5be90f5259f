/*
 * Builds configuration texts, the firmware images that match them, and the resource tables that
 * hold both. An image is made by parsing its configuration text and passing the result to
 * imagegen, so a changed layout reaches the image through the text. TestResources then wraps the
 * pair as entries that point into its own options. A configuration that cannot be read, is
 * incomplete or lacks an expected element raises std::runtime_error.
 */
#include "support/TestResources.h"

#include "ImageGen.h"
#include "config/ReadConfig.h"
#include "core/Text.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace kelvane::test {

std::string ShippedConfig() {
    std::ifstream file(KELVANE_SHIPPED_CONFIG, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " KELVANE_SHIPPED_CONFIG);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

UpdaterConfig ReadConfiguration(const std::string& document) {
    UpdaterConfig config;
    const ConfigReading reading = ReadConfigDocument(
        {reinterpret_cast<const uint8_t*>(document.data()), document.size()}, config);
    if (!reading.complete) {
        throw std::runtime_error("a test's configuration document is incomplete");
    }
    return config;
}

std::vector<uint8_t> ShippedImage() {
    return imagegen::MakeImage(imagegen::SpecFor(ReadConfiguration(ShippedConfig()), {0x01, 0x13}));
}

// Edits the document as text and leaves the rest of it untouched. The image is made from the
// edited text, so the two agree.
TestResources::Options WithLayout(const std::string& document, int32_t binSize,
                                  const std::vector<BinSection>& sections, int32_t blockCount) {
    std::string bin = FormatNarrow(R"(<bin size="0x%x">)", binSize);
    for (const BinSection& s : sections) {
        bin += FormatNarrow(R"(<section binStartAddr="0x%x" size="0x%x" mcuStartAddr="0x%x" )"
                            R"(vidAddr="0x%x" pidAddr="0x%x" verAddr="0x%x" verLen="%d" )"
                            R"(checksumAddr="0x%x"/>)",
                            s.binStartAddr, s.size, s.mcuStartAddr, s.vidAddr, s.pidAddr, s.verAddr,
                            s.verLen, s.checksumAddr);
    }
    bin += "</bin>";
    std::string config = document;
    for (const auto& [open, close, text] :
         {std::tuple{"<bin ", "</bin>", bin},
          std::tuple{"<blockCount>", "</blockCount>",
                     FormatNarrow("<blockCount>%d</blockCount>", blockCount)}}) {
        // Searched afresh in each pass, because replacing the bin element shifts what follows it.
        // If the opening tag is missing, the second search starts at npos and fails as well, so
        // one check covers both.
        const size_t from = config.find(open);
        const size_t to = config.find(close, from);
        if (from == std::string::npos || to == std::string::npos) {
            throw std::runtime_error(std::string("the configuration has no ") + open);
        }
        // The replaced span includes the closing tag: with from 100 and to 250, "</bin>" adds 6,
        // which makes 156 characters.
        config.replace(from, to + std::string(close).size() - from, text);
    }
    return {.config = config,
            .image =
                imagegen::MakeImage(imagegen::SpecFor(ReadConfiguration(config), {0x01, 0x13}))};
}

TestResources::Options SmallLayout() {
    // The IDs, the two-byte version and the checksum all sit in the last 16 bytes of the section.
    return WithLayout(ShippedConfig(), 0x1000,
                      {{0, 0x1000, 0, 0xFF0, 0xFF2, kSmallVersionAddr, 2, 0xFFE}}, 64);
}

std::vector<uint8_t> SmallLayoutFlash() {
    std::vector<uint8_t> flash = *SmallLayout().image;
    // Keeps the image at the start and fills the rest with 0xFF, as erased flash reads; an image
    // of 0x1000 bytes gets 0x3F000 bytes of fill.
    flash.resize(0x40000, 0xFF);
    return flash;
}

// The options are moved into the member first, because the entries hold spans of its bytes and
// must not point into the parameter.
TestResources::TestResources(Options options) : m_options(std::move(options)) {
    std::vector<ResourceEntry> entries;
    auto add = [&entries](const std::string& type, int id, std::span<const uint8_t> bytes,
                          bool loadable) {
        // A resource that is not loadable is still listed, but without bytes, which differs from
        // one that is absent and gets no entry.
        ResourceEntry entry{type, id, std::nullopt};
        if (loadable) {
            entry.bytes = bytes;
        }
        entries.push_back(entry);
    };
    if (m_options.config) {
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
