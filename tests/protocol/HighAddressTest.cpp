// A section high in the device's address space, from the configuration's text
// to the device's flash: addresses from 0x80000000 on are sent big-endian like
// any other, up to a last report that ends at 0xFFFFFFFF.
#include "DeviceRig.h"

#include "core/Text.h"

#include <array>

namespace kelvane {
namespace {

using test::DeviceRig;
using Address = std::array<uint8_t, 4>;

Address AddressBytes(const HidReport& report) {
    return {report[4], report[5], report[6], report[7]};
}

TEST(HighAddress, SectionIsWrittenWhereTheConfigurationPutsIt) {
    const struct Case {
        uint32_t base;
        Address first, second, last; // the data reports' address bytes
    } cases[] = {
        {0x80000000, {0x80, 0x00, 0x00, 0x00}, {0x80, 0x00, 0x00, 0x10}, {0x80, 0x00, 0x0F, 0xF0}},
        {0xFFFFF000, {0xFF, 0xFF, 0xF0, 0x00}, {0xFF, 0xFF, 0xF0, 0x10}, {0xFF, 0xFF, 0xFF, 0xF0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatNarrow("mcuStartAddr 0x%X", c.base));
        // The small layout (one section of 0x1000 bytes) at the base address,
        // and a device whose 0x1000 bytes of flash start there.
        const test::TestResources::Options resources =
            test::WithLayout(test::ShippedConfig(), 0x1000,
                             {{0, 0x1000, c.base, 0xFF0, 0xFF2, 0xFF6, 2, 0xFFE}}, 64);
        sim::ModelOptions model = test::DeviceOf(resources);
        model.flashSize = 0x1000;
        model.flashBase = c.base;
        DeviceRig rig(model, resources);
        rig.StartUp();
        ASSERT_TRUE(rig.dlg.m_binVerified) << testing::PrintToString(rig.window.log);
        rig.dlg.OnConnectClicked();
        ASSERT_TRUE(rig.window.buttons[IDC_UPDATE]);

        rig.Update();

        EXPECT_EQ(rig.NewLog().back(), L"Update complete, new version is FW v01.13");
        EXPECT_EQ(rig.model.Flash(), *resources.image);
        const std::vector<HidReport> data = rig.ReceivedWith(kDataCode);
        ASSERT_EQ(data.size(), 0x100u);
        EXPECT_EQ(AddressBytes(data[0]), c.first);
        EXPECT_EQ(AddressBytes(data[1]), c.second);
        EXPECT_EQ(AddressBytes(data.back()), c.last);
        const std::vector<test::DataRecord> records = rig.DataReceived();
        for (size_t k = 0; k < records.size(); ++k) {
            ASSERT_EQ(records[k].address, c.base + 16 * k) << "report " << k;
        }
    }
}

} // namespace
} // namespace kelvane
