// What kelvane-cli does once its command line is understood: start-up, then
// the handshake and the update as the command asks, with the calling thread
// acting as the window thread. The steps are also the station's, one session
// per device.
#pragma once

#include "app/KelvaneDlg.h"
#include "cli/CommandLine.h"
#include "cli/TerminalWindow.h"

#include <functional>

namespace kelvane::cli {

// dlg is freshly constructed on window. With `wait`, the handshake waits for
// the device to be plugged in first. While the firmware is being written, the
// signals that would end the process are held (core/HeldSignals.h): the first
// warns, a second has the update stop after the report in flight. Returns the
// process's exit status.
ExitStatus RunSession(Command command, CKelvaneDlg& dlg, TerminalWindow& window,
                      const std::optional<WaitForDevice>& wait = std::nullopt);

// The steps of a session, each with the exit status it comes to.
// Start-up: kExitOk when it ran to its end and the image passed.
ExitStatus StartUp(CKelvaneDlg& dlg);
// The handshake: kExitOk when the device answered.
ExitStatus Connect(CKelvaneDlg& dlg);
// The update after a handshake, until its worker has ended: the timer ticks
// as the window's would, and `eachTick` is called at every tick (to have the
// update stop, with dlg.RequestStop).
ExitStatus Update(CKelvaneDlg& dlg, TerminalWindow& window, const std::function<void()>& eachTick);

} // namespace kelvane::cli
