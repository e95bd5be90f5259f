// The retry rule every protocol step applies.
#pragma once

#include "protocol/Messages.h"
#include "protocol/ProtocolEvents.h"
#include "protocol/Reports.h"

#include <cstdint>

namespace kelvane {

// Sends the report on the device up to `attempts` times, at once one after
// the other, until it is acknowledged; each failed attempt logs its line,
// followed by the device's cause when its transfer failed. No attempt is
// made when `attempts` is 0 or less, nor once a stop is requested. On true,
// reply holds the acknowledgement.
bool RunCommand(CHIDDevice& device, const CommandReport& report, int32_t attempts,
                const AttemptMessages& messages, ProtocolEvents& events, ReplyReport& reply);

} // namespace kelvane
