/*
 * Gives the Windows version as major.minor.build, such as "Windows 10.0.19045", or plain "Windows"
 * when it cannot be had.
 */
#include "core/KeptLog.h"
#include "core/Text.h"

#include <windows.h>

namespace kelvane {

// GetVersionEx answers as the program's manifest allows; ntdll's
// RtlGetVersion tells the version itself.
std::string SystemDescription() {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    // RtlGetVersion goes by this size, so it must be set before the call.
    info.dwOSVersionInfoSize = sizeof(info);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto rtlGetVersion =
        ntdll != nullptr ? reinterpret_cast<RtlGetVersionFunction>(
                               reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                         : nullptr;
    // The result is an NTSTATUS: zero is success.
    if (rtlGetVersion == nullptr || rtlGetVersion(&info) != 0) {
        return "Windows";
    }
    return FormatNarrow("Windows %lu.%lu.%lu", info.dwMajorVersion, info.dwMinorVersion,
                        info.dwBuildNumber);
}

} // namespace kelvane
