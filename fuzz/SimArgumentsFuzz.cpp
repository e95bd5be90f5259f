// kelvane-sim's command line, any arguments (the input cut at NUL bytes), and
// each argument read as a fault.
#include "FuzzInput.h"
#include "sim/SimOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> arguments = kelvane::fuzz::Arguments(data, size);
    kelvane::sim::ParseSimArguments(arguments);
    for (const std::string& argument : arguments) {
        kelvane::sim::ParseFault(argument);
    }
    return 0;
}
