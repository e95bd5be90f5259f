#include "cli/Session.h"

#include "core/HeldSignals.h"
#include "core/Text.h"

#include <chrono>

namespace kelvane::cli {

namespace {

constexpr const wchar_t* kFirstSignal =
    L"kelvane-cli: the firmware is being written; stopping now leaves the device in upgrade "
    L"mode without firmware. Send the signal again (Ctrl+C) to stop after the report in flight.";

// Ticks timer 0 while it runs, as the window's timer would, until the worker
// has made its last call; then the tick that hands the buttons back. Held
// signals, looked at every tick: the first warns, the second asks the
// worker to stop.
void ServeWindowUntilWorkerEnds(CKelvaneDlg& dlg, TerminalWindow& window,
                                const CHeldSignals& signals) {
    const auto period = std::chrono::milliseconds(kTimerPeriodMs);
    auto nextTick = std::chrono::steady_clock::now() + period;
    int seen = 0;
    while (!window.WaitForWorkerEnd(nextTick)) {
        nextTick += period;
        const int arrived = signals.Count();
        if (seen == 0 && arrived > 0) {
            window.Notice(kFirstSignal);
        }
        if (seen < 2 && arrived >= 2) {
            dlg.RequestStop();
        }
        seen = arrived;
        if (window.IsTimerRunning()) {
            dlg.OnTimer();
        }
    }
    if (window.IsTimerRunning()) {
        dlg.OnTimer();
    }
}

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
    const auto unannounced = [&](Unannounced why) {
        window.Notice(
            why == Unannounced::NoDaemon
                ? FormatWide(L"udev's daemon is not running, so nothing announces new devices; "
                             L"looking for the %ls once a second",
                             name)
                : FormatWide(L"Announcements of new devices cannot be received here; looking for "
                             L"the %ls once a second",
                             name));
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

ExitStatus RunSession(Command command, CKelvaneDlg& dlg, TerminalWindow& window,
                      const std::optional<WaitForDevice>& wait) {
    if (!dlg.OnInitDialog() || !dlg.m_binVerified) {
        return kExitStartupFailed;
    }
    if (command == Command::Startup) {
        return kExitOk;
    }

    if (wait) {
        WaitForTheDevice(dlg, window, *wait);
    }
    dlg.OnConnectClicked();
    switch (dlg.m_protocolResult) {
    case ProtocolResult::NoDevice:
        return kExitNoDevice;
    case ProtocolResult::SeveralChosen:
        return kExitUsage;
    case ProtocolResult::Connected:
        break;
    default:
        return kExitHandshakeFailed;
    }
    if (command == Command::Connect) {
        return kExitOk;
    }

    const CHeldSignals signals;
    dlg.OnUpdateClicked();
    ServeWindowUntilWorkerEnds(dlg, window, signals);
    return dlg.m_protocolResult == ProtocolResult::Updated ? kExitOk : kExitUpdateFailed;
}

} // namespace kelvane::cli
