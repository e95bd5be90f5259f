#include "win32/KelvaneApp.h"

#include "core/Arguments.h"
#include "core/Clock.h"
#include "core/Resources.h"
#include "core/Text.h"
#include "core/Version.h"
#include "win32/KelvaneWindow.h"

#include <commctrl.h>

#include <string>
#include <vector>

namespace kelvane::win32 {
namespace {

constexpr const wchar_t* kProgram = L"kelvane-updater";

// What --help or --version asks for as the first argument; empty when the
// dialog is to run. A program without a console answers in a box.
std::wstring InformationText(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return {};
    }
    if (args[1] == "--version") {
        return FormatWide(L"%ls %ls", kProgram, Utf8ToWide(kVersion).c_str());
    }
    if (args[1] == "--help") {
        return L"Usage: kelvane-updater.exe [-debug]\n\n"
               L"Writes the firmware that travels inside this program into the device.\n\n"
               L"-debug\tas the first argument: also log the firmware image's version\n"
               L"--help\tshow this text\n"
               L"--version\tshow the program's name and version";
    }
    return {};
}

} // namespace

bool CKelvaneApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    std::vector<std::string> args = ProcessArguments(0, nullptr);
    if (const std::wstring text = InformationText(args); !text.empty()) {
        MessageBoxW(nullptr, text.c_str(), kProgram, MB_OK);
        return false;
    }

    SystemClock clock;
    CKelvaneWindow window(CResources::Embedded(), clock, std::move(args));
    window.DoModal();
    return false;
}

} // namespace kelvane::win32
