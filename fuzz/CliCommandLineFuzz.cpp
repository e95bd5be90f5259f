// kelvane-cli's command line, any arguments (the input cut at NUL bytes).
#include "FuzzInput.h"
#include "cli/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed = kelvane::cli::ParseCommandLine(kelvane::fuzz::Arguments(data, size));
    // The updater always gets its program name.
    if (parsed.updaterArgs.empty()) {
        __builtin_trap();
    }
    return 0;
}
