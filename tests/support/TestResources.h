// Hand-made resource tables: the shipped configuration and image, or any
// variant a test needs, without rebuilding the updater.
#pragma once

#include "config/UpdaterConfig.h"
#include "core/Resources.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test {

// The configuration document the updater ships with.
std::string ShippedConfig();
// The image that the shipped configuration describes, version 01.13: the
// demo image of a build with the shipped configuration.
std::vector<uint8_t> ShippedImage();
// A configuration document as the updater reads it; throws when it is
// incomplete, for a test whose document must be whole.
UpdaterConfig ReadConfiguration(const std::string& document);

// Owns the bytes that its CResources points at.
class TestResources {
public:
    struct Options {
        std::optional<std::string> config = ShippedConfig();        // nullopt: no RT_XML resource
        std::optional<std::vector<uint8_t>> image = ShippedImage(); // nullopt: no RT_BIN
        bool configLoadable = true;
        bool imageLoadable = true;
        bool hasVersion = true;
    };
    TestResources() : TestResources(Options{}) {}
    explicit TestResources(Options options);

    const CResources& Get() const { return *m_resources; }
    operator const CResources&() const { return *m_resources; }

private:
    Options m_options;
    std::unique_ptr<CResources> m_resources;
};

// The configuration document with another image: its size, sections and
// block count; the image that it then describes, version 01.13 in every
// section, goes with it.
TestResources::Options WithLayout(const std::string& document, int32_t binSize,
                                  const std::vector<BinSection>& sections, int32_t blockCount);

// The shipped configuration and image cut down to one section of 0x1000 bytes
// (256 data reports, a quick update); the image keeps its version, 01.13, at
// kSmallVersionAddr, where a device model must look for it.
inline constexpr uint32_t kSmallVersionAddr = 0xFF6;
TestResources::Options SmallLayout();
// What the flash of a device of 0x40000 bytes holds once it took that image.
std::vector<uint8_t> SmallLayoutFlash();

} // namespace kelvane::test
