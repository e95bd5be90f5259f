#include "cli/Console.h"

#include <unistd.h>

namespace kelvane::cli {

std::vector<std::string> ProcessArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareOutputStreams() {}

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

} // namespace kelvane::cli
