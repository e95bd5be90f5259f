// What kelvane-cli does once its command line is understood: start-up, then
// the handshake and the update as the command asks, with this thread acting
// as the window thread.
#pragma once

#include "app/KelvaneDlg.h"
#include "cli/CommandLine.h"
#include "cli/TerminalWindow.h"

namespace kelvane::cli {

// dlg is freshly constructed on window. With `wait`, the handshake waits for
// the device to be plugged in first. While the firmware is being written, the
// signals that would end the process are held (core/HeldSignals.h): the first
// warns, a second has the update stop after the report in flight. Returns the
// process's exit status.
ExitStatus RunSession(Command command, CKelvaneDlg& dlg, TerminalWindow& window,
                      const std::optional<WaitForDevice>& wait = std::nullopt);

} // namespace kelvane::cli
