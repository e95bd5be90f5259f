#include "protocol/RunCommand.h"

namespace kelvane {

bool RunCommand(CKelvaneDlg& dlg, const CommandReport& report, int32_t attempts,
                const AttemptMessages& messages, ReplyReport& reply) {
    for (; attempts > 0 && !dlg.m_stopRequested; --attempts) {
        const ReplyOutcome outcome = ExchangeCommand(dlg.m_device, report, reply);
        if (outcome == ReplyOutcome::Acknowledged) {
            return true;
        }
        dlg.AppendLog(messages.For(outcome).Text());
    }
    return false;
}

void ShowBox(CKelvaneDlg& dlg, const std::wstring& text) {
    dlg.m_window.MessageBox(text, dlg.m_window.GetTitle());
}

} // namespace kelvane
