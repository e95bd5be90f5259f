/*
 * Answers a leading help or version option in a message box; otherwise builds the window on the
 * embedded resources and blocks in its modal run. InitInstance returns false either way.
 */
#include "win32/KelvaneApp.h"

#include "core/Arguments.h"
#include "core/Clock.h"
#include "core/ProgramText.h"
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
    // args[0] is the program itself, so a lone entry means no option was given.
    if (args.size() < 2) {
        return {};
    }
    if (args[1] == kVersionOption.name) {
        return FormatWide(L"%ls %ls", kProgram, Utf8ToWide(kVersion).c_str());
    }
    // Any other first argument yields no text, so the dialog runs and receives it.
    if (args[1] != kHelpOption.name) {
        return {};
    }
    std::wstring text = FormatWide(L"Usage: %ls.exe [%ls]\n\n%ls\n", kProgram,
                                   Utf8ToWide(kDebugArgument.name).c_str(),
                                   Utf8ToWide(kProgramDescription).c_str());
    for (const OptionText& option : {kDebugArgument, kHelpOption, kVersionOption}) {
        text += FormatWide(L"\n%ls\t%ls", Utf8ToWide(option.name).c_str(),
                           Utf8ToWide(option.help).c_str());
    }
    return text;
}

} // namespace

bool CKelvaneApp::InitInstance() {
    // Must precede the dialog: a template control whose class isn't registered, such as the
    // progress bar, makes its creation fail.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    std::vector<std::string> args = ProcessArguments(0, nullptr);
    if (const std::wstring text = InformationText(args); !text.empty()) {
        MessageBoxW(nullptr, text.c_str(), kProgram, MB_OK);
        return false;
    }

    // Declared before the window, which takes it by reference, so it outlives the worker joined in
    // the window's destruction.
    SystemClock clock;
    CKelvaneWindow window(CResources::Embedded(), clock, std::move(args));
    window.DoModal();
    return false;
}

} // namespace kelvane::win32
