/*
 * Leaves the streams alone and asks isatty about standard error.
 */
#include "cli/Console.h"

#include <unistd.h>

namespace kelvane::cli {

void PrepareOutputStreams() {}

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

} // namespace kelvane::cli
