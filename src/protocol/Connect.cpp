/*
 * Sends the version command through RunCommand and formats the reply as text. The reply is read
 * only after a true return, as a failed run may leave zeros or a refusal in it.
 */
#include "protocol/Connect.h"

#include "protocol/RunCommand.h"

namespace kelvane {

std::optional<std::wstring> SendStartCode(CHIDDevice& device, int32_t attempts,
                                          const std::vector<BinSection>& sections,
                                          ProtocolEvents& events) {
    ReplyReport reply{};
    if (!RunCommand(device, MakeCommandReport(kVersionCode), attempts, kStartCodeMessages, events,
                    reply)) {
        return std::nullopt;
    }
    return FormatVersion(reply, sections);
}

} // namespace kelvane
