/*
 * Copies the arguments' bytes unconverted, program name first, into owned strings.
 */
#include "core/Arguments.h"

namespace kelvane {

std::vector<std::string> ProcessArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace kelvane
