// kelvane-cli station: updates every device with the configured IDs that is
// plugged in, each once, up to --jobs at once, and writes a line of the
// record for each as its turn ends.
//
// Each device's turn is a session of its own in this process: its own
// CKelvaneDlg (configuration, image, device link, worker, retries), its own
// terminal window with its own kept log, on a thread of its own that is its
// window thread. What the sessions share is only what is read-only after
// start-up (the embedded resources) or made for several (each device's lock,
// the logind inhibitor each worker holds, JSON lines written whole). What the
// core holds for the whole process is the station's alone: the held signals
// (one CHeldSignals for the station's run) and libxml2's global state, which
// the configuration reader resets after each reading, so every session's
// start-up runs on the station's thread, one after the other.
#pragma once

#include "cli/CommandLine.h"
#include "cli/JsonEvents.h"
#include "core/Resources.h"

namespace kelvane::cli {

// Runs the station as the command line asks, until --count devices have
// ended or a signal (Ctrl+C): the first takes no new devices and lets the
// updates in progress end, a second stops them after the report in flight.
// With json, writes the run's result there. kExitOk when every device ended
// well (updated or skipped), kExitUpdateFailed when one did not or the
// record could not be written, kExitStartupFailed when start-up failed or the
// record or the log folder cannot be opened.
ExitStatus RunStation(const CommandLine& commandLine, const CResources& resources,
                      JsonEvents* json);

} // namespace kelvane::cli
