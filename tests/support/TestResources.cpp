#include "support/TestResources.h"

#include "ImageGen.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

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

std::vector<uint8_t> ShippedImage() {
    return imagegen::MakeImage({});
}

TestResources::TestResources(Options options) : m_options(std::move(options)) {
    std::vector<ResourceEntry> entries;
    auto add = [&entries](const std::string& type, int id, std::span<const uint8_t> bytes,
                          bool loadable) {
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
