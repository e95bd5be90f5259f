// The image verification with any configuration values and image bytes.
// Input: a byte of flags (bit 0 debug, bit 1 image size as configured, bits
// 2-3 the number of sections, bit 4 every mcuStartAddr unparsed), vid, pid and
// the configured image size as little-endian 32-bit numbers, eight such
// numbers per section in the order of BinSection, then the image.
#include "FuzzInput.h"
#include "core/KelvaneDlg.h"
#include "support/FakeClock.h"
#include "support/RecordingWindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelvane::fuzz::Reader in(data, size);
    static const kelvane::CResources resources({}, std::nullopt);
    kelvane::test::RecordingWindow window;
    kelvane::test::FakeClock clock;
    kelvane::CKelvaneDlg dlg(window, resources, clock, {"kelvane-updater"});

    const uint8_t flags = in.Byte();
    dlg.m_debug = (flags & 1) != 0;
    dlg.m_vid = in.Int32();
    dlg.m_pid = in.Int32();
    dlg.m_binSize = in.Int32();
    for (int i = 0; i < ((flags >> 2) & 3); ++i) {
        kelvane::BinSection& s = dlg.m_sections.emplace_back();
        s.binStartAddr = in.Int32();
        s.size = in.Int32();
        s.mcuStartAddr = static_cast<uint32_t>(in.Int32());
        s.mcuStartAddrParsed = (flags & 0x10) == 0;
        for (int32_t* field : {&s.vidAddr, &s.pidAddr, &s.verAddr, &s.verLen, &s.checksumAddr}) {
            *field = in.Int32();
        }
    }
    const std::vector<uint8_t> image = in.Rest();
    dlg.m_bin = kelvane::CBinBuffer(image.data(), static_cast<int32_t>(image.size()));
    if ((flags & 2) != 0) {
        dlg.m_binSize = dlg.m_bin.m_size;
    }
    dlg.VerifyBin();
    return 0;
}
