#include "core/KelvaneDlg.h"
#include "core/Text.h"
#include "protocol/RunCommand.h"

namespace kelvane {

void CKelvaneDlg::OnConnectClicked() {
    // Flashing must never start without a device that has just answered the
    // start code, so every failed handshake takes "Update" away.
    if (!m_device.Open(m_vid, m_pid, static_cast<uint32_t>(m_timeout))) {
        m_window.EnableButton(IDC_UPDATE, false);
        m_protocolResult = ProtocolResult::NoDevice;
        ShowBox(*this, L"Can't find device, please connect device!");
        AppendLog(L"Can't find device");
        return;
    }

    const CommandReport start = MakeCommandReport(kVersionCode);
    ReplyReport reply{};
    if (!RunCommand(*this, start, m_retryCount, kStartCodeMessages, reply)) {
        m_window.EnableButton(IDC_UPDATE, false);
        m_protocolResult = ProtocolResult::NotInUpgradeMode;
        m_updating = false;
        const std::wstring text = kNotInUpgradeMode.Text();
        AppendLog(text);
        ShowBox(*this, text);
        return;
    }

    m_protocolResult = ProtocolResult::Connected;
    AppendLog(L"");
    AppendLog(FormatWide(L"Current version: v%ls", FormatVersion(reply, m_sections).c_str()));
    if (!m_bin.Empty() && m_binVerified) {
        m_window.EnableButton(IDC_UPDATE, true);
    }
}

} // namespace kelvane
