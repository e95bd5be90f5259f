#include "image/VerifyBin.h"
#include "config/ReadConfig.h"
#include "core/Text.h"
#include "support/TestResources.h"

#include "ImageGen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvane {
namespace {

using Lines = std::vector<std::wstring>;

// VerifyImage with the shipped configuration, which a case may change.
struct Verification {
    Lines Run(const std::vector<uint8_t>& image) {
        const ImageVerdict verdict = VerifyImage(
            CBinBuffer(image.data(), static_cast<int32_t>(image.size())), config, debug);
        result = verdict.passed;
        return verdict.log;
    }
    UpdaterConfig config = test::ReadConfiguration(test::ShippedConfig());
    bool debug = false;
    bool result = false;
};

// The shipped image's IDs and size, with the sections a case gives.
imagegen::ImageSpec ShippedSpec(std::vector<imagegen::ImageSection> sections) {
    imagegen::ImageSpec spec =
        imagegen::SpecFor(test::ReadConfiguration(test::ShippedConfig()), {0x01, 0x13});
    spec.sections = std::move(sections);
    return spec;
}

// The shipped image cut in two sections of 128 KiB, versions 01.13 and 02.00.
imagegen::ImageSpec TwoSectionImage() {
    return ShippedSpec({{.binStartAddr = 0,
                         .size = 0x20000,
                         .vidAddr = 0x1FFF0,
                         .pidAddr = 0x1FFF2,
                         .verAddr = 0x1FFF6,
                         .version = {0x01, 0x13},
                         .checksumAddr = 0x1FFFE},
                        {.binStartAddr = 0x20000,
                         .size = 0x20000,
                         .vidAddr = 0x3FFF0,
                         .pidAddr = 0x3FFF2,
                         .verAddr = 0x3FFF6,
                         .version = {0x02, 0x00},
                         .checksumAddr = 0x3FFFE}});
}

// The checksum is stored high byte first: bytes 0x12 0x34 give 0x1234. The image must have its
// full 0x40000 bytes, as the indexes are fixed and unchecked.
uint16_t StoredChecksum(const std::vector<uint8_t>& image) {
    return static_cast<uint16_t>(image[0x3FFFE] << 8 | image[0x3FFFF]);
}

TEST(VerifyBin, ShippedImagePasses) {
    Verification v;
    EXPECT_EQ(v.Run(test::ShippedImage()), (Lines{L"Verify bin file", L"Bin verify passed"}));
    EXPECT_TRUE(v.result);

    Verification debug;
    debug.debug = true;
    EXPECT_EQ(debug.Run(test::ShippedImage()),
              (Lines{L"Verify bin file", L"Bin version : 01.13", L"Bin verify passed"}));
    EXPECT_TRUE(debug.result);
}

TEST(VerifyBin, TheFirstFailingCheckIsTheOnlyOneReported) {
    const std::vector<uint8_t> shipped = test::ShippedImage();
    const uint16_t stored = StoredChecksum(shipped);
    struct Case {
        const char* name;
        std::function<void(Verification&, std::vector<uint8_t>&)> change;
        std::wstring error;
    };
    const Case cases[] = {
        {"one byte short", [](Verification&, std::vector<uint8_t>& image) { image.pop_back(); },
         L"Error : Bin size error, requeset 0x040000, bin file is 0x03ffff"},
        {"empty image", [](Verification&, std::vector<uint8_t>& image) { image.clear(); },
         L"Error : Bin size error, requeset 0x040000, bin file is 0x000000"},
        {"vendor ID bytes swapped",
         [](Verification&, std::vector<uint8_t>& image) {
             std::swap(image[0x3FFF0], image[0x3FFF1]);
         },
         L"Error : Device vid error, requeset 0x1209, bin file is 0x0912"},
        {"configured vendor ID above 16 bits",
         [](Verification& v, std::vector<uint8_t>&) { v.config.m_vid = 0x11209; },
         L"Error : Device vid error, requeset 0x11209, bin file is 0x1209"},
        {"configured vendor ID unparseable",
         [](Verification& v, std::vector<uint8_t>&) { v.config.m_vid = -1; },
         L"Error : Device vid error, requeset 0xffffffff, bin file is 0x1209"},
        {"product ID changed",
         [](Verification&, std::vector<uint8_t>& image) { image[0x3FFF3] = 2; },
         L"Error : Device PID error, requeset 0x0001, bin file is 0x0002"},
        // Stored value first, then the sum over the image: one byte 3 higher.
        {"a covered byte changed",
         [](Verification&, std::vector<uint8_t>& image) { image[0x1234] += 3; },
         FormatWide(L"Error : Section 0 Checksum error, requeset 0x%04x, bin file is 0x%04x",
                    stored, static_cast<uint16_t>(stored + 3))},
        {"the stored checksum changed",
         [](Verification&, std::vector<uint8_t>& image) { image[0x3FFFF] ^= 0x01; },
         FormatWide(L"Error : Section 0 Checksum error, requeset 0x%04x, bin file is 0x%04x",
                    stored ^ 0x01, stored)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool debug : {false, true}) {
            Verification v;
            v.debug = debug; // a failing image never shows its version
            std::vector<uint8_t> image = shipped;
            c.change(v, image);
            EXPECT_EQ(v.Run(image), (Lines{L"Verify bin file", c.error}));
            EXPECT_FALSE(v.result);
        }
    }
}

TEST(VerifyBin, SectionsAreCheckedInOrderAndTheirVersionsJoined) {
    const imagegen::ImageSpec spec = TwoSectionImage();
    std::vector<uint8_t> image = imagegen::MakeImage(spec);
    Verification v;
    v.debug = true;
    v.config.m_sections = {{0, 0x20000, 0, 0x1FFF0, 0x1FFF2, 0x1FFF6, 2, 0x1FFFE},
                           {0x20000, 0x20000, 0x20000, 0x3FFF0, 0x3FFF2, 0x3FFF6, 2, 0x3FFFE}};
    EXPECT_EQ(v.Run(image),
              (Lines{L"Verify bin file", L"Bin version : 01.13.02.00", L"Bin verify passed"}));

    // A fault in the second section names it by its index from 0.
    image[0x20010] += 1;
    Verification second;
    second.config.m_sections = v.config.m_sections;
    const uint16_t stored = static_cast<uint16_t>(image[0x3FFFE] << 8 | image[0x3FFFF]);
    EXPECT_EQ(second.Run(image)[1],
              FormatWide(L"Error : Section 1 Checksum error, requeset 0x%04x, bin file is 0x%04x",
                         stored, static_cast<uint16_t>(stored + 1)));
}

// A reply carries 29 version bytes: sections whose versions add up to more
// could never be read back after a write, and are refused before any.
TEST(VerifyBin, VersionsLongerThanAReplyCarriesAreRefused) {
    const std::vector<uint8_t> image = test::ShippedImage();
    const CBinBuffer bin(image.data(), static_cast<int32_t>(image.size()));
    const struct {
        std::vector<int32_t> verLens;
        bool passes;
    } cases[] = {{{29}, true}, {{15, 14}, true}, {{30}, false}, {{15, 15}, false}};
    for (const auto& c : cases) {
        UpdaterConfig config = test::ReadConfiguration(test::ShippedConfig());
        const BinSection shipped = config.m_sections.at(0);
        config.m_sections.clear();
        for (const int32_t verLen : c.verLens) {
            BinSection section = shipped;
            section.verAddr = 0x100;
            section.verLen = verLen;
            config.m_sections.push_back(section);
        }
        const ImageVerdict verdict = VerifyImage(bin, config, false);
        EXPECT_EQ(verdict.passed, c.passes) << c.verLens.size() << " sections";
        if (!c.passes) {
            EXPECT_EQ(verdict.log.back(),
                      L"Error : The sections' versions are 30 bytes in all, more than the 29 that "
                      L"the device's reply carries, check the verLen of the configuration");
        }
    }
}

TEST(VerifyBin, SectionOfTwoBytesOrLessSumsToZero) {
    // A 16-byte image: IDs at 4 and 6, version at 8, checksum at 10.
    for (const int32_t size : {0, 1, 2}) {
        for (const uint8_t storedLow : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", stored " << int{storedLow});
            std::vector<uint8_t> image(16, 0xAA);
            image[4] = 0x12, image[5] = 0x09, image[6] = 0x00, image[7] = 0x01;
            image[10] = 0, image[11] = storedLow;
            Verification v;
            v.config.m_binSize = 16;
            v.config.m_sections = {{0, size, 0, 4, 6, 8, 2, 10}};
            const Lines log = v.Run(image);
            EXPECT_EQ(v.result, storedLow == 0);
            EXPECT_EQ(log.back(), storedLow == 0 ? L"Bin verify passed"
                                                 : L"Error : Section 0 Checksum error, requeset "
                                                   L"0x0001, bin file is 0x0000");
        }
    }
}

// Every byte verification reads must lie inside the image, and the device
// addresses must not wrap; a configuration that says otherwise fails with a
// line of its own instead of a wild read or a write to address 0xFFFFFFFF.
TEST(VerifyBin, FieldsReachingOutsideTheImageAreRefused) {
    struct Case {
        const char* name;
        std::function<void(BinSection&)> change;
        std::wstring error;
    };
    const std::wstring first = L"Error : Section 1 of the configuration (binStartAddr 0x0): ";
    const std::wstring image = L" reaches outside the image of 0x040000 bytes, check the "
                               L"configuration";
    const std::wstring negative = L" is negative, check the configuration";
    const Case cases[] = {
        {"vidAddr on the last byte", [](BinSection& s) { s.vidAddr = 0x3FFFF; },
         first + L"vidAddr 0x3ffff" + image},
        {"pidAddr past the end", [](BinSection& s) { s.pidAddr = 0x40000; },
         first + L"pidAddr 0x40000" + image},
        {"checksumAddr negative", [](BinSection& s) { s.checksumAddr = -1; },
         first + L"checksumAddr -1" + negative},
        {"version runs past the end", [](BinSection& s) { s.verAddr = 0x3FFFF; },
         first + L"verAddr 0x3ffff" + image},
        {"verAddr far away", [](BinSection& s) { s.verAddr = 0x7FFFFFFF; },
         first + L"verAddr 0x7fffffff" + image},
        {"verLen negative", [](BinSection& s) { s.verLen = -1; }, first + L"verLen -1" + negative},
        {"covered bytes run past the end", [](BinSection& s) { s.binStartAddr = 3; },
         L"Error : Section 1 of the configuration (binStartAddr 0x3): size 0x40000" + image},
        {"size too large", [](BinSection& s) { s.size = 0x40003; },
         first + L"size 0x40003" + image},
        {"size unparseable", [](BinSection& s) { s.size = -1; }, first + L"size -1" + negative},
        {"binStartAddr negative", [](BinSection& s) { s.binStartAddr = -2; },
         L"Error : Section 1 of the configuration: binStartAddr -2" + negative},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Verification v;
        c.change(v.config.m_sections[0]);
        EXPECT_EQ(v.Run(test::ShippedImage()), (Lines{L"Verify bin file", c.error}));
        EXPECT_FALSE(v.result);
    }

    // At the very end is still inside: the version may be the checksum's own bytes.
    Verification edge;
    edge.debug = true;
    edge.config.m_sections[0].verAddr = 0x3FFFE;
    const std::vector<uint8_t> shipped = test::ShippedImage();
    EXPECT_EQ(edge.Run(shipped)[1], L"Bin version : " + FormatVersionBytes(std::vector<uint8_t>{
                                                            shipped[0x3FFFE], shipped[0x3FFFF]}));
    EXPECT_TRUE(edge.result);
}

// Device addresses are unsigned 32-bit numbers, 0x80000000 and above
// included; the data reports must not run past 0xFFFFFFFF (and wrap to 0).
// The last report of a section carries 16 bytes even when fewer are left.
TEST(VerifyBin, SectionsMayLieAnywhereInTheDeviceAddressSpace) {
    const std::wstring first = L"Error : Section 1 of the configuration (binStartAddr 0x0): ";
    const std::wstring passed = L"Bin verify passed";
    const struct Case {
        uint32_t mcuStartAddr;
        int32_t size;
        std::wstring last; // the last line of the log
        bool parsed = true;
    } cases[] = {
        {0x80000000, 0x100, passed},
        {0xFFFFFF00, 0x100, passed}, // the last report ends at 0xFFFFFFFF
        {0xFFFFFFF0, 0x10, passed},
        {0xFFFFFFF0, 0x0E, passed}, // rounded up to 16, it ends at 0xFFFFFFFF
        {0xFFFFFFFF, 0, passed},    // sends nothing
        {0xFFFFFFF0, 0x20,
         first + L"mcuStartAddr 0xfffffff0 with size 0x20 runs past device address 0xffffffff, "
                 L"check the configuration"},
        {0xFFFFFFF8, 0x08,
         first + L"mcuStartAddr 0xfffffff8 with size 0x8 runs past device address 0xffffffff, "
                 L"check the configuration"},
        {0xFFFFFF01, 0x100,
         first + L"mcuStartAddr 0xffffff01 with size 0x100 runs past device address 0xffffffff, "
                 L"check the configuration"},
        {0, 0x100,
         first + L"mcuStartAddr does not parse as 0x and a hexadecimal address up to "
                 L"0xffffffff, check the configuration",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mcuStartAddr 0x" << c.mcuStartAddr
                                        << ", size 0x" << c.size << ", parsed " << c.parsed);
        imagegen::ImageSpec spec = ShippedSpec({{.binStartAddr = 0,
                                                 .size = static_cast<uint32_t>(c.size),
                                                 .vidAddr = 0xF0,
                                                 .pidAddr = 0xF2,
                                                 .verAddr = 0xF6,
                                                 .checksumAddr = 0xFE}});
        spec.imageSize = 0x100;
        Verification v;
        v.config.m_binSize = 0x100;
        v.config.m_sections = {{0, c.size, c.mcuStartAddr, 0xF0, 0xF2, 0xF6, 2, 0xFE, c.parsed}};
        EXPECT_EQ(v.Run(imagegen::MakeImage(spec)).back(), c.last);
        EXPECT_EQ(v.result, c.last == passed);
    }
}

// With several sections, our own lines count them from 1 as the configuration
// reader does and name where they start, while the checksum line keeps its
// index from 0: both must point at the same, second, section.
TEST(VerifyBin, LinesAboutTheSecondSectionNameItUnmistakably) {
    const imagegen::ImageSpec spec = TwoSectionImage();
    const std::vector<BinSection> sections = {
        {0, 0x20000, 0, 0x1FFF0, 0x1FFF2, 0x1FFF6, 2, 0x1FFFE},
        {0x20000, 0x20000, 0x20000, 0x3FFF0, 0x3FFF2, 0x3FFF6, 2, 0x3FFFE}};
    std::vector<uint8_t> image = imagegen::MakeImage(spec);

    Verification range;
    range.config.m_sections = sections;
    range.config.m_sections[1].verLen = -1;
    EXPECT_EQ(range.Run(image).back(),
              L"Error : Section 2 of the configuration (binStartAddr 0x20000): verLen -1 is "
              L"negative, check the configuration");

    image[0x20010] += 1;
    Verification checksum;
    checksum.config.m_sections = sections;
    EXPECT_TRUE(checksum.Run(image).back().starts_with(L"Error : Section 1 Checksum error, "));
}

// mcuStartAddr as the configuration writes it, through reading and
// verification: a text that does not parse once passed verification and sent
// the data to device address 0xFFFFFFFF; addresses from 0x80000000 on were
// once refused as negative numbers.
TEST(VerifyBin, McuStartAddrOfTheDocumentIsReadAndChecked) {
    const std::wstring first = L"Error : Section 1 of the configuration (binStartAddr 0x0): ";
    const struct Case {
        std::string text;
        std::wstring last;
    } cases[] = {
        {"0x80000000", L"Bin verify passed"},
        {"0xFFFC0000", L"Bin verify passed"}, // 0x40000 bytes end at 0xFFFFFFFF
        {"0xFFFC0010", first + L"mcuStartAddr 0xfffc0010 with size 0x40000 runs past device "
                               L"address 0xffffffff, check the configuration"},
        {"start", first + L"mcuStartAddr does not parse as 0x and a hexadecimal address up to "
                          L"0xffffffff, check the configuration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string config = test::ShippedConfig();
        const std::string written = R"(mcuStartAddr="0x000000")";
        ASSERT_NE(config.find(written), std::string::npos);
        config.replace(config.find(written), written.size(), "mcuStartAddr=\"" + c.text + "\"");
        Verification v;
        v.config = test::ReadConfiguration(config);

        EXPECT_EQ(v.Run(test::ShippedImage()).back(), c.last);
        EXPECT_EQ(v.result, c.last == L"Bin verify passed");
    }
}

// Three of four bytes are asked for, which shows that the given size sets the length. The pointer
// comparison shows that the buffer has storage of its own.
TEST(CBinBuffer, CopiesExactlyWhatItIsGiven) {
    const uint8_t bytes[] = {1, 2, 3, 4};
    const CBinBuffer copy(bytes, 3);
    ASSERT_EQ(copy.m_size, 3);
    EXPECT_EQ(std::vector<uint8_t>(copy.m_data.get(), copy.m_data.get() + 3),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_NE(copy.m_data.get(), bytes);

    // A null pointer with a positive size, a zero size and a negative size all give the same empty
    // state: null data and size 0.
    for (const auto& [data, size] :
         {std::pair<const uint8_t*, int32_t>{nullptr, 4}, {bytes, 0}, {bytes, -1}}) {
        const CBinBuffer empty(data, size);
        EXPECT_EQ(empty.m_data, nullptr);
        EXPECT_EQ(empty.m_size, 0);
    }
}

TEST(CBinBuffer, AssignmentTakesBytesAndIgnoresAnEmptySource) {
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {9, 8};
    CBinBuffer target(first, 3);
    // An empty source leaves the target's three bytes in place, so assignment cannot be used to
    // clear a buffer.
    target = CBinBuffer();
    ASSERT_EQ(target.m_size, 3);
    EXPECT_EQ(target.m_data[2], 3);

    CBinBuffer source(second, 2);
    target = source;
    ASSERT_EQ(target.m_size, 2);
    EXPECT_EQ(target.m_data[0], 9);
    EXPECT_NE(target.m_data.get(), source.m_data.get());
    // Writing to the source afterwards must not show in the target: the bytes are copied, not
    // shared.
    source.m_data[0] = 0;
    EXPECT_EQ(target.m_data[0], 9);
}

} // namespace
} // namespace kelvane
