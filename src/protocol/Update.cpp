#include "protocol/Update.h"

#include "core/Text.h"
#include "image/ImageVersion.h"
#include "protocol/RunCommand.h"

#include <algorithm>
#include <utility>

namespace kelvane {

namespace {

constexpr int kProgressMax = 1000;

// Every section of the image, 16 bytes per data report, advancing the bar
// after each acknowledgement. False when a report's attempts are used up.
bool SendSections(CHIDDevice& device, const UpdateJob& job, ProtocolEvents& events) {
    CommandReport report = MakeCommandReport(kDataCode);
    ReplyReport reply{};
    double progress = 0.0;
    int shown = -1; // a position the bar never has: the first report always shows
    uint64_t totalBytes = 0;
    for (const BinSection& section : job.sections) {
        totalBytes += static_cast<uint32_t>(section.size);
    }
    uint64_t bytesWritten = 0;
    for (const BinSection& section : job.sections) {
        if (section.size == 0) {
            continue;
        }
        // Each section has an equal share of the bar, whatever its size.
        const double share = kProgressMax / static_cast<double>(job.sections.size());
        const double step = share / (section.size * 0.0625);
        const uint32_t size = static_cast<uint32_t>(section.size);
        uint32_t address = section.mcuStartAddr;
        uint64_t offset = static_cast<uint32_t>(section.binStartAddr);
        uint16_t sequence = 0;
        for (uint32_t taken = 0; taken < size; taken += kBlockBytes) {
            FillDataReport(report, address, sequence, TakeImageBlock(job.image, offset));
            address += kBlockBytes;
            offset += kBlockBytes;
            sequence = NextSequenceNumber(sequence, job.blockCount);
            if (!RunCommand(device, report, job.attempts, kDataMessages.attempts, events, reply)) {
                return false;
            }
            progress += step;
            bytesWritten += std::min<uint32_t>(kBlockBytes, size - taken);
            // A last, short report of a section overshoots its share a little.
            const int position = std::min(static_cast<int>(progress), kProgressMax);
            if (position != shown) {
                shown = position;
                events.Progress(position, bytesWritten, totalBytes);
            }
        }
    }
    return true;
}

UpdateOutcome Failed(ProtocolStep step, std::wstring closing) {
    return {std::move(closing), step, {}};
}

} // namespace

UpdateOutcome RunUpdate(CHIDDevice& device, const UpdateJob& job, ProtocolEvents& events) {
    ReplyReport reply{};
    if (!RunCommand(device, MakeCommandReport(kEraseCode), job.attempts, kEraseMessages.attempts,
                    events, reply)) {
        return Failed(ProtocolStep::Erase, kEraseMessages.closing.Text());
    }
    if (!SendSections(device, job, events)) {
        return Failed(ProtocolStep::Data, kDataMessages.closing.Text());
    }
    if (!RunCommand(device, MakeCommandReport(kVersionCode), job.attempts,
                    kVersionMessages.attempts, events, reply)) {
        return Failed(ProtocolStep::Version, kVersionMessages.closing.Text());
    }
    const std::wstring version = FormatVersion(reply, job.sections);
    // The device reads its version back from the flash just written: any
    // other version means the image did not arrive whole. No end code then,
    // so the device stays in upgrade mode rather than start an incomplete
    // firmware, and a new update can begin at once.
    if (const std::wstring expected = FormatVersionBytes(ImageVersion(job.image, job.sections));
        version != expected) {
        return Failed(ProtocolStep::Version,
                      FormatWide(L"The device reports version v%ls but the image holds v%ls: the "
                                 L"firmware was not written completely; run the update again",
                                 version.c_str(), expected.c_str()));
    }
    if (!RunCommand(device, MakeCommandReport(kEndCode), job.attempts, kEndMessages.attempts,
                    events, reply)) {
        return Failed(ProtocolStep::End, kEndMessages.closing.Text());
    }
    return {std::nullopt, ProtocolStep::End, version};
}

} // namespace kelvane
