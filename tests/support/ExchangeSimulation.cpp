#include "support/ExchangeSimulation.h"

#include "core/Text.h"
#include "image/ImageVersion.h"
#include "protocol/Connect.h"
#include "protocol/Messages.h"
#include "protocol/Update.h"

#include <algorithm>
#include <set>
#include <span>
#include <vector>

namespace kelvane::test {

namespace {

constexpr int32_t kVid = 0x1209;
constexpr int32_t kPid = 0x0001;
constexpr uint32_t kSectionSpan = 0x1000; // device addresses between sections

// What the protocol says while a run goes on; only its lines matter here.
class RecordingEvents final : public ProtocolEvents {
public:
    void AttemptFailed(const std::wstring& line, ProtocolStep, int) override {
        lines.push_back(line);
    }
    void TransferFailed(const HidTransferFailure&) override {}
    void Progress(int, uint64_t, uint64_t) override {}
    bool StopRequested() const override { return false; }

    std::vector<std::wstring> lines;
};

// Every line a failed attempt or a closing may log.
const std::set<std::wstring>& SystemLines() {
    static const std::set<std::wstring> lines = [] {
        std::set<std::wstring> all;
        const auto add = [&](const AttemptMessages& attempts) {
            for (const SiteMessage* message : {&attempts.writeTimedOut, &attempts.readTimedOut,
                                               &attempts.refused, &attempts.unrecognised}) {
                all.insert(message->Text());
            }
        };
        add(kStartCodeMessages);
        all.insert(kNotInUpgradeMode.Text());
        for (const StepMessages* step :
             {&kEraseMessages, &kDataMessages, &kVersionMessages, &kEndMessages}) {
            add(step->attempts);
            all.insert(step->closing.Text());
        }
        return all;
    }();
    return lines;
}

bool IsSystemLine(const std::wstring& line) {
    return SystemLines().contains(line) || line.starts_with(L"The device reports version v");
}

// The order in which an update sends its commands: the start code at connect,
// the erase, the data, the version read back, the end code.
int StepOf(uint8_t code, bool dataSeen) {
    switch (code) {
    case kEraseCode:
        return 1;
    case kDataCode:
        return 2;
    case kEndCode:
        return 4;
    default:
        return dataSeen ? 3 : 0;
    }
}

int StepOf(ProtocolStep step) {
    switch (step) {
    case ProtocolStep::Connect:
        return 0;
    case ProtocolStep::Erase:
        return 1;
    case ProtocolStep::Data:
        return 2;
    case ProtocolStep::Version:
        return 3;
    case ProtocolStep::End:
        break;
    }
    return 4;
}

// A small image of one or two sections, the version in each section's last
// bytes, and the device that fits it.
struct Layout {
    std::vector<BinSection> sections;
    std::vector<uint8_t> image;
    sim::ModelOptions device;
    int32_t blockCount = 1;
};

Layout DrawLayout(Draws& draws, ImageSize imageSize) {
    Layout layout;
    const uint32_t blockCounts[] = {1, 4, 64};
    const bool shipped = imageSize == ImageSize::Shipped;
    layout.blockCount = static_cast<int32_t>(shipped ? 64 : blockCounts[draws.Below(3)]);
    const uint32_t sectionCount = shipped ? 1 : 1 + draws.Below(2);
    const uint32_t span = shipped ? 0x40000 : kSectionSpan;
    layout.device.sections.clear();
    uint32_t offset = 0;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        // Whole blocks, now and then a short last one.
        const uint32_t size =
            shipped ? span
                    : 16 * (1 + draws.Below(12)) + (draws.OneIn(4) ? 1 + draws.Below(15) : 0);
        const uint32_t verLen = 1 + draws.Below(2);
        BinSection section;
        section.binStartAddr = static_cast<int32_t>(offset);
        section.size = static_cast<int32_t>(size);
        section.mcuStartAddr = i * span;
        section.verAddr = static_cast<int32_t>(offset + size - verLen);
        section.verLen = static_cast<int32_t>(verLen);
        layout.sections.push_back(section);
        layout.device.sections.push_back(
            {.verAddr = section.mcuStartAddr + size - verLen, .verLen = verLen});
        offset += (size + 15) / 16 * 16;
    }
    layout.image.resize(offset);
    for (uint8_t& byte : layout.image) {
        byte = static_cast<uint8_t>(draws.Next());
    }
    layout.device.flashSize = sectionCount * span;
    layout.device.blockCount = static_cast<uint32_t>(layout.blockCount);
    // The factory version is all 0xEE and erased flash reads 0xFF: the image's
    // version is neither, so a device that missed it never reports it.
    for (BinSection& section : layout.sections) {
        for (int32_t i = 0; i < section.verLen; ++i) {
            uint8_t& byte = layout.image[static_cast<size_t>(section.verAddr + i)];
            byte = byte >= 0xEE ? 0x01 : byte;
        }
    }
    layout.device.factoryVersion.assign(4, 0xEE);
    return layout;
}

// What the device's flash holds once every data report went through.
std::vector<uint8_t> ExpectedFlash(const Layout& layout) {
    std::vector<uint8_t> flash(layout.device.flashSize, 0xFF);
    for (const BinSection& section : layout.sections) {
        for (uint32_t taken = 0; taken < static_cast<uint32_t>(section.size); taken += 16) {
            const DataBlock block =
                TakeImageBlock(layout.image, static_cast<uint64_t>(section.binStartAddr) + taken);
            std::copy(block.begin(), block.end(), flash.begin() + section.mcuStartAddr + taken);
        }
    }
    return flash;
}

size_t DataReports(const Layout& layout) {
    size_t reports = 0;
    for (const BinSection& section : layout.sections) {
        reports += (static_cast<size_t>(section.size) + 15) / 16;
    }
    return reports;
}

// Each report's fate: mostly a prompt answer, now and then one fault.
CSimulatedDevice::Fates DrawFates(Draws& draws, Reach reach, uint32_t timeoutMs,
                                  size_t expectedReports) {
    // Faults enough that a run meets several, few enough that many complete.
    const uint32_t faultOneIn[] = {2, 3, 6, 24};
    const uint32_t oneIn = expectedReports > 1000 ? static_cast<uint32_t>(expectedReports / 16)
                                                  : faultOneIn[draws.Below(4)];
    const uint64_t unplugAt =
        draws.OneIn(16) ? draws.Below(static_cast<uint32_t>(expectedReports) * 2 + 8) : kNever;
    const bool beyond = reach == Reach::BeyondBound;
    return [&draws, oneIn, unplugAt, beyond, timeoutMs,
            index = uint64_t{0}](const HidReport&) mutable {
        ReportFate fate;
        fate.latencyMs = draws.Below(3);
        if (index++ == unplugAt) {
            fate.unplugAfterMs = draws.Below(2 * timeoutMs);
        }
        if (!draws.OneIn(oneIn)) {
            return fate;
        }
        const uint32_t lateMost = (beyond ? 4 : 2) * timeoutMs + 1;
        switch (draws.Below(7)) {
        case 0:
            fate.latencyMs = draws.Below(lateMost);
            break;
        case 1: // a part busy writing its flash answers once done
            fate.busyMs = fate.latencyMs = draws.Below(lateMost);
            break;
        case 2:
            fate.holdMs = draws.Below(3 * timeoutMs);
            break;
        case 3:
            fate.answer = ReportFate::Answer::Lose;
            break;
        case 4:
            fate.answer = ReportFate::Answer::Refuse;
            break;
        case 5:
            fate.answer = ReportFate::Answer::Garble;
            break;
        default:
            fate.againAfterMs = beyond ? draws.Below(2 * timeoutMs) : 0;
            break;
        }
        return fate;
    };
}

// Every report handed over belongs to the step in progress or the next one:
// none goes back, and after a failure none of a later step was sent.
std::string CheckOrder(const std::vector<HidReport>& offered, int lastStep) {
    int step = 0;
    bool dataSeen = false;
    for (const HidReport& report : offered) {
        dataSeen = dataSeen || report[3] == kDataCode;
        const int next = StepOf(report[3], dataSeen);
        if (next < step) {
            return FormatNarrow("command 0x%02X after a later step", report[3]);
        }
        step = next;
    }
    if (step > lastStep) {
        return FormatNarrow("a command of step %d after the run ended in step %d", step, lastStep);
    }
    return {};
}

} // namespace

RunVerdict RunSchedule(Draws& draws, Reach reach, ImageSize size) {
    const uint32_t timeoutMs = 1000 * (1 + draws.Below(3));
    const int32_t attempts = static_cast<int32_t>(2 + draws.Below(2));
    const Layout layout = DrawLayout(draws, size);
    const size_t commands = DataReports(layout) + 4;
    DeviceTraits traits;
    traits.buffers = draws.OneIn(2);
    traits.latestReplyMs = reach == Reach::WithinBound ? 2 * timeoutMs : kNever;
    const bool cancels = draws.OneIn(2);

    VirtualClock clock;
    sim::CDeviceModel model(layout.device);
    CSimulatedDevice device(clock, model, traits, DrawFates(draws, reach, timeoutMs, commands));
    CHIDDevice link(MakeSimulatedBackend(device, clock, cancels), clock);
    RecordingEvents events;
    RunVerdict verdict;
    if (!link.Open(kVid, kPid, timeoutMs)) {
        verdict.violation = "the simulated device did not open";
        return verdict;
    }

    std::wstring closing;
    int lastStep = 0;
    if (!SendStartCode(link, attempts, layout.sections, events)) {
        closing = kNotInUpgradeMode.Text();
    } else {
        const UpdateJob job{layout.image, layout.sections, layout.blockCount, attempts};
        const UpdateOutcome outcome = RunUpdate(link, job, events);
        verdict.completed = !outcome.failure;
        lastStep = verdict.completed ? 4 : StepOf(outcome.failedStep);
        closing = outcome.failure.value_or(
            FormatWide(L"Update complete, new version is FW v%ls", outcome.version.c_str()));
    }
    verdict.virtualMs = clock.now;
    verdict.reports = device.Handed().size();
    verdict.flashMatches = model.Flash() == ExpectedFlash(layout);

    // Each attempt waits at most for a held write, the settling of the
    // last report's reply, the write and the read.
    const uint64_t mostMs = uint64_t{commands} * static_cast<uint64_t>(attempts) * 6 * timeoutMs;
    if (verdict.completed && !verdict.flashMatches) {
        verdict.violation = "\"" + WideToUtf8(closing) + "\" but the flash differs from the image";
    } else if (verdict.completed &&
               FormatVersionBytes(ImageVersion(layout.image, layout.sections)) !=
                   closing.substr(closing.rfind(L'v') + 1)) {
        verdict.violation = "completed with another version: " + WideToUtf8(closing);
    } else if (!verdict.completed && !IsSystemLine(closing)) {
        verdict.violation = "ended with a line of no step: " + WideToUtf8(closing);
    } else if (verdict.virtualMs > mostMs) {
        verdict.violation = FormatNarrow("took %llu ms of virtual time, more than %llu",
                                         static_cast<unsigned long long>(verdict.virtualMs),
                                         static_cast<unsigned long long>(mostMs));
    } else {
        verdict.violation = CheckOrder(device.Handed(), lastStep);
    }
    for (const std::wstring& line : events.lines) {
        if (verdict.violation.empty() && !IsSystemLine(line)) {
            verdict.violation = "a line that is none of the updater's: " + WideToUtf8(line);
        }
    }
    return verdict;
}

} // namespace kelvane::test
