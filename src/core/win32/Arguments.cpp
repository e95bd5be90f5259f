#include "core/Arguments.h"

#include "core/Text.h"

#include <windows.h>

#include <shellapi.h>

namespace kelvane {

// The wide command line split by the platform's rules (CommandLineToArgvW);
// argv would be in the ANSI code page and lose what it cannot spell.
std::vector<std::string> ProcessArguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
        for (int i = 0; i < count; ++i) {
            args.push_back(WideToUtf8(wide[i]));
        }
        LocalFree(wide);
    }
    return args;
}

} // namespace kelvane
