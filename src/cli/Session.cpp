#include "cli/Session.h"

#include "core/HeldSignals.h"
#include "core/Text.h"

#include <chrono>

namespace kelvane::cli {

namespace {

constexpr const wchar_t* kFirstSignal =
    L"kelvane-cli: the firmware is being written; stopping now leaves the device in upgrade "
    L"mode without firmware. Send the signal again (Ctrl+C) to stop after the report in flight.";

// Until a device with the configured IDs, and the one chosen if any, is
// there (or the limit has passed: then the handshake reports it missing, as
// without waiting).
void WaitForTheDevice(const CKelvaneDlg& dlg, TerminalWindow& window, const WaitForDevice& wait) {
    const wchar_t* name = dlg.m_deviceName.c_str();
    const std::wstring which =
        dlg.m_deviceChoice.empty()
            ? std::wstring()
            : FormatWide(L" \"%ls\"", Utf8ToWide(ShownDeviceText(dlg.m_deviceChoice)).c_str());
    window.Notice(
        FormatWide(L"Waiting for the %ls%ls (%04x:%04x) to be plugged in; Ctrl+C ends the wait",
                   name, which.c_str(), dlg.m_vid, dlg.m_pid));
    const auto unannounced = [&](const Unannounced& why) {
        window.Notice(FormatWide(L"%ls; looking for the %ls once a second",
                                 Utf8ToWide(why.why).c_str(), name));
    };
    const auto limit =
        wait.limit ? std::optional<std::chrono::milliseconds>(*wait.limit) : std::nullopt;
    if (CHIDDevice::WaitForDevice(dlg.m_vid, dlg.m_pid, limit, unannounced, dlg.m_deviceChoice) ==
        DeviceWait::TimedOut) {
        window.Notice(FormatWide(L"No %ls%ls was plugged in within %lld s", name, which.c_str(),
                                 static_cast<long long>(wait.limit->count())));
    }
}

} // namespace

ExitStatus StartUp(CKelvaneDlg& dlg) {
    return dlg.OnInitDialog() && dlg.m_binVerified ? kExitOk : kExitStartupFailed;
}

ExitStatus Connect(CKelvaneDlg& dlg) {
    dlg.OnConnectClicked();
    switch (dlg.m_protocolResult) {
    case ProtocolResult::NoDevice:
        return kExitNoDevice;
    case ProtocolResult::SeveralChosen:
        return kExitUsage;
    case ProtocolResult::Connected:
        return kExitOk;
    default:
        return kExitHandshakeFailed;
    }
}

// Ticks timer 0 while it runs, as the window's timer would, until the worker
// has made its last call; then the tick that hands the buttons back.
ExitStatus Update(CKelvaneDlg& dlg, TerminalWindow& window, const std::function<void()>& eachTick) {
    dlg.OnUpdateClicked();
    const auto period = std::chrono::milliseconds(kTimerPeriodMs);
    auto nextTick = std::chrono::steady_clock::now() + period;
    while (!window.WaitForWorkerEnd(nextTick)) {
        nextTick += period;
        eachTick();
        if (window.IsTimerRunning()) {
            dlg.OnTimer();
        }
    }
    if (window.IsTimerRunning()) {
        dlg.OnTimer();
    }
    return dlg.m_protocolResult == ProtocolResult::Updated ? kExitOk : kExitUpdateFailed;
}

ExitStatus RunSession(Command command, CKelvaneDlg& dlg, TerminalWindow& window,
                      const std::optional<WaitForDevice>& wait) {
    const ExitStatus started = StartUp(dlg);
    if (started != kExitOk || command == Command::Startup) {
        return started;
    }
    if (wait) {
        WaitForTheDevice(dlg, window, *wait);
    }
    const ExitStatus connected = Connect(dlg);
    if (connected != kExitOk || command == Command::Connect) {
        return connected;
    }
    // Held signals, looked at every tick: the first warns, the second asks
    // the worker to stop.
    const CHeldSignals signals;
    int seen = 0;
    return Update(dlg, window, [&] {
        const int arrived = signals.Count();
        if (seen == 0 && arrived > 0) {
            window.Notice(kFirstSignal);
        }
        if (seen < 2 && arrived >= 2) {
            dlg.RequestStop();
        }
        seen = arrived;
    });
}

} // namespace kelvane::cli
