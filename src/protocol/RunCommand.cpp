/*
 * Repeats one exchange until it is acknowledged, the attempts run out or a stop is requested.
 * False does not tell the last two apart, and reply may then hold a refused or unrecognised
 * answer.
 */
#include "protocol/RunCommand.h"

namespace kelvane {

bool RunCommand(CHIDDevice& device, const CommandReport& report, int32_t attempts,
                const AttemptMessages& messages, ProtocolEvents& events, ReplyReport& reply) {
    for (; attempts > 0 && !events.StopRequested(); --attempts) {
        const ReplyOutcome outcome = ExchangeCommand(device, report, reply);
        if (outcome == ReplyOutcome::Acknowledged) {
            return true;
        }
        events.Log(messages.For(outcome).Text());
        if (const auto& cause = device.LastTransferFailure()) {
            events.TransferFailed(*cause);
        }
    }
    return false;
}

} // namespace kelvane
