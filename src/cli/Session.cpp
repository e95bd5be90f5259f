#include "cli/Session.h"

#include <chrono>
#include <thread>

namespace kelvane::cli {

namespace {

using namespace std::chrono_literals;

constexpr auto kTimerPeriod = 100ms;
// How soon the end of the worker is noticed.
constexpr auto kPollPeriod = 10ms;

// Ticks timer 0 while it runs, as the window's timer would, until the worker
// has made its last call; then the tick that hands the buttons back.
void ServeWindowUntilWorkerEnds(CKelvaneDlg& dlg, TerminalWindow& window) {
    auto nextTick = std::chrono::steady_clock::now() + kTimerPeriod;
    while (dlg.IsWorkerAlive()) {
        std::this_thread::sleep_for(kPollPeriod);
        if (std::chrono::steady_clock::now() >= nextTick) {
            nextTick += kTimerPeriod;
            if (window.IsTimerRunning()) {
                dlg.OnTimer();
            }
        }
    }
    if (window.IsTimerRunning()) {
        dlg.OnTimer();
    }
    if (dlg.m_hThread.joinable()) {
        dlg.m_hThread.join();
    }
}

} // namespace

ExitStatus RunSession(Command command, CKelvaneDlg& dlg, TerminalWindow& window) {
    if (!dlg.OnInitDialog() || !dlg.m_binVerified) {
        return kExitStartupFailed;
    }
    if (command == Command::Startup) {
        return kExitOk;
    }

    dlg.OnConnectClicked();
    switch (dlg.m_protocolResult) {
    case ProtocolResult::NoDevice:
        return kExitNoDevice;
    case ProtocolResult::Connected:
        break;
    default:
        return kExitHandshakeFailed;
    }
    if (command == Command::Connect) {
        return kExitOk;
    }

    dlg.OnUpdateClicked();
    ServeWindowUntilWorkerEnds(dlg, window);
    return dlg.m_protocolResult == ProtocolResult::Updated ? kExitOk : kExitUpdateFailed;
}

} // namespace kelvane::cli
