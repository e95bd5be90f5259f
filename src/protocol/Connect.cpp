#include "core/KelvaneDlg.h"
#include "core/Text.h"
#include "protocol/RunCommand.h"

namespace kelvane {

namespace {

// What stands in the way of a device that is there but cannot be opened.
const wchar_t* FixFor(HidOpenFailure::Reason reason) {
    switch (reason) {
    case HidOpenFailure::Reason::AccessDenied:
        return L"install the udev rule, see the README";
    case HidOpenFailure::Reason::Busy:
        return L"close the program that uses it and press Connect again";
    case HidOpenFailure::Reason::Gone:
        return L"plug it in again and press Connect again";
    case HidOpenFailure::Reason::Other:
        break;
    }
    return L"plug it in again, and see the README if that does not help";
}

} // namespace

void CKelvaneDlg::OnConnectClicked() {
    // Flashing must never start without a device that has just answered the
    // start code, so every failed handshake takes "Update" away.
    if (!m_device.Open(m_vid, m_pid, static_cast<uint32_t>(m_timeout))) {
        m_window.EnableButton(IDC_UPDATE, false);
        m_protocolResult = ProtocolResult::NoDevice;
        ShowBox(*this, L"Can't find device, please connect device!");
        AppendLog(L"Can't find device");
        if (const auto& failure = m_device.m_openFailure) {
            AppendLog(FormatWide(L"%ls is a %ls but cannot be opened (%ls): %ls",
                                 Utf8ToWide(failure->path).c_str(), m_deviceName.c_str(),
                                 Utf8ToWide(failure->systemText).c_str(), FixFor(failure->reason)));
        }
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
