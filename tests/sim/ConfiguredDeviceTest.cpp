// The device that a configuration describes: what kelvane-sim serves by
// default and with --config, and what the in-process tests' devices are.
#include "sim/ConfiguredDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kelvane::sim {
namespace {

UpdaterConfig Configuration(std::vector<BinSection> sections) {
    UpdaterConfig config;
    config.m_vid = 0x1209;
    config.m_pid = 0x0002;
    config.m_blockCount = 32;
    config.m_sections = std::move(sections);
    return config;
}

// Its IDs and block count; each section's version where its part of the
// image goes; as many parts of flash as the sections reach.
TEST(ConfiguredDeviceTest, FollowsTheConfiguration) {
    struct Case {
        const char* name;
        std::vector<BinSection> sections;
        std::vector<uint32_t> verAddrs;
        uint32_t flashBase;
        uint32_t flashSize;
    };
    const Case cases[] = {
        {"one section over a part",
         {{0, 0x40000, 0, 0x3FFF0, 0x3FFF2, 0x3FFF6, 2, 0x3FFFE}},
         {0x3FFF6},
         0,
         0x40000},
        {"a short image at the top of the part",
         {{0, 0x1000, 0x3F000, 0xFF0, 0xFF2, 0xFF6, 2, 0xFFE}},
         {0x3FFF6},
         0,
         0x40000},
        {"two sections",
         {{0, 0x20000, 0, 0x1FFF0, 0x1FFF2, 0x1FFF6, 2, 0x1FFFE},
          {0x20000, 0x20000, 0x20000, 0x3FFF0, 0x3FFF2, 0x3FFF6, 2, 0x3FFFE}},
         {0x1FFF6, 0x3FFF6},
         0,
         0x40000},
        {"high in the address space",
         {{0, 0x1000, 0x80000000, 0xFF0, 0xFF2, 0xFF6, 2, 0xFFE}},
         {0x80000FF6},
         0x80000000,
         0x40000},
        {"past one part",
         {{0, 0x1000, 0x3F800, 0xFF0, 0xFF2, 0xFF6, 2, 0xFFE}},
         {0x407F6},
         0,
         0x80000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::optional<ModelOptions> device = DeviceFor(Configuration(c.sections), error);
        ASSERT_TRUE(device) << error;
        EXPECT_EQ(device->vendorId, 0x1209);
        EXPECT_EQ(device->productId, 0x0002);
        EXPECT_EQ(device->blockCount, 32u);
        ASSERT_EQ(device->sections.size(), c.verAddrs.size());
        for (size_t i = 0; i < c.verAddrs.size(); ++i) {
            EXPECT_EQ(device->sections[i].verAddr, c.verAddrs[i]) << "section " << i;
            EXPECT_EQ(device->sections[i].verLen, 2u) << "section " << i;
        }
        EXPECT_EQ(device->flashBase, c.flashBase);
        EXPECT_EQ(device->flashSize, c.flashSize);
    }

    // Sections that lie far apart would need more flash than is made.
    std::string error;
    EXPECT_FALSE(
        DeviceFor(Configuration({{0, 0x1000, 0, 0xFF0, 0xFF2, 0xFF6, 2, 0xFFE},
                                 {0x1000, 0x1000, 0x80000000, 0xFF0, 0xFF2, 0xFF6, 2, 0xFFE}}),
                  error));
    EXPECT_EQ(error, "the configuration's sections span device addresses 0x0 to 0x80001000, "
                     "more than the virtual device's flash can hold (64 MiB)");
}

// A document that cannot be read as the updater reads it says which, and why.
TEST(ConfiguredDeviceTest, SaysWhyADocumentGivesNoDevice) {
    std::string error;
    EXPECT_FALSE(ConfiguredDevice("/nonexistent/UpdaterInfo.xml", error));
    EXPECT_EQ(error, "cannot read the configuration /nonexistent/UpdaterInfo.xml: give the path "
                     "of an existing file");

    const std::string path = testing::TempDir() + "kelvane-incomplete.xml";
    std::ofstream(path) << R"(<UpdaterInfo version="1"><deviceName>X</deviceName></UpdaterInfo>)";
    EXPECT_FALSE(ConfiguredDevice(path, error));
    EXPECT_EQ(error, path + " is no configuration the updater can read: Error : Can't read vid");
    std::remove(path.c_str());

    const CResources none({}, std::nullopt);
    EXPECT_FALSE(ConfiguredDevice(none, error));
    EXPECT_EQ(error,
              "the embedded configuration is no configuration the updater can read: Can't find "
              "config resource");
}

} // namespace
} // namespace kelvane::sim
