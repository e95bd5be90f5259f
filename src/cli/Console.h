// What kelvane-cli takes from the platform's process and console.
#pragma once

namespace kelvane::cli {

// Standard output and standard error carry exactly the UTF-8 bytes written
// to them, to a console as to a pipe; a write to an output whose reader has
// gone fails, and ends nothing.
void PrepareOutputStreams();

// Whether standard error is a terminal that can redraw the status line in place.
bool StandardErrorIsTerminal();

// The width in columns of the terminal on standard error at this moment; 0
// when it does not say.
int TerminalColumns();

// Whether standard error goes where standard output goes: the same
// terminal (console), pipe or file.
bool StandardErrorSharesOutput();

} // namespace kelvane::cli
