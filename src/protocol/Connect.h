// The connect handshake's exchange: the start code, which brings a device in
// upgrade mode to answer with its current version.
#pragma once

#include "config/BinSection.h"
#include "protocol/ProtocolEvents.h"
#include "protocol/Reports.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {

// The start code under the retry rule on the open device: the device's
// version as text (one verLen per section), or nothing when no attempt was
// acknowledged.
std::optional<std::wstring> SendStartCode(CHIDDevice& device, int32_t attempts,
                                          const std::vector<BinSection>& sections,
                                          ProtocolEvents& events);

} // namespace kelvane
