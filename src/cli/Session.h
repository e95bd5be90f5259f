// What kelvane-cli does once its command line is understood: start-up, then
// the handshake and the update as the command asks, with this thread acting
// as the window thread.
#pragma once

#include "cli/CommandLine.h"
#include "cli/TerminalWindow.h"
#include "core/KelvaneDlg.h"

namespace kelvane::cli {

// dlg is freshly constructed on window. Returns the process's exit status.
ExitStatus RunSession(Command command, CKelvaneDlg& dlg, TerminalWindow& window);

} // namespace kelvane::cli
