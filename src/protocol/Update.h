// The update: erase, one data report per 16 bytes of every section with the
// progress, the version read back, and the end code.
#pragma once

#include "config/BinSection.h"
#include "protocol/ProtocolEvents.h"
#include "protocol/Reports.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

struct UpdateJob {
    std::span<const uint8_t> image; // verified against the sections
    const std::vector<BinSection>& sections;
    int32_t blockCount = 0;
    int32_t attempts = 0; // per command and per data report
};

struct UpdateOutcome {
    // The closing line of the step that failed; none after a success.
    std::optional<std::wstring> failure;
    ProtocolStep failedStep = ProtocolStep::Erase; // with a failure
    std::wstring version; // the device's version after the data, on success
};

UpdateOutcome RunUpdate(CHIDDevice& device, const UpdateJob& job, ProtocolEvents& events);

} // namespace kelvane
