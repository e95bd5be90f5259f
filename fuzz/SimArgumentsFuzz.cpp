// kelvane-sim's command line, any arguments (the input cut at NUL bytes), and
// each argument read as a fault.
#include "FuzzInput.h"
#include "sim/SimOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> arguments = kelvane::fuzz::Arguments(data, size);
    // A device with one section, as a configuration would give it; --config
    // names a file that is never read.
    kelvane::sim::ParseSimArguments(arguments, [](const std::optional<std::string>&, std::string&) {
        return std::optional(kelvane::sim::ModelOptions{.sections = {{0x3FFF6, 2}}});
    });
    for (const std::string& argument : arguments) {
        kelvane::sim::ParseFault(argument);
    }
    return 0;
}
