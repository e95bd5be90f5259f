// Reads what the updater needs from a HID report descriptor: the longest
// input and output report, counted as Windows does (report ID byte included,
// present or not), and whether the device numbers its reports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kelvane {

struct ReportLayout {
    uint32_t inputLength = 0;  // 0 when the device has no input report
    uint32_t outputLength = 0; // 0 when the device has no output report
    bool usesReportIds = false;

    bool operator==(const ReportLayout&) const = default;
};

// Nothing for a descriptor that is empty, truncated inside an item, or
// inconsistent (Pop without Push, unbalanced collections, report ID 0 or above
// 255, a report longer than 65534 bytes). Never reads past the end.
std::optional<ReportLayout> ParseReportDescriptor(std::span<const uint8_t> descriptor);

} // namespace kelvane
