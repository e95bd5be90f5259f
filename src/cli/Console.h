// What kelvane-cli takes from the platform's process and console.
#pragma once

#include <string>
#include <vector>

namespace kelvane::cli {

// The process's arguments as UTF-8, program first.
std::vector<std::string> ProcessArguments(int argc, char** argv);

// Standard output and standard error carry exactly the UTF-8 bytes written
// to them, to a console as to a pipe.
void PrepareOutputStreams();

// Whether standard error is a terminal that can redraw the status line in place.
bool StandardErrorIsTerminal();

} // namespace kelvane::cli
