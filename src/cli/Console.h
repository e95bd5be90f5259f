// What kelvane-cli takes from the platform's process and console.
#pragma once

namespace kelvane::cli {

// Standard output and standard error carry exactly the UTF-8 bytes written
// to them, to a console as to a pipe.
void PrepareOutputStreams();

// Whether standard error is a terminal that can redraw the status line in place.
bool StandardErrorIsTerminal();

} // namespace kelvane::cli
