#include "cli/Console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

namespace kelvane::cli {

namespace {

std::string ToUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(size) - 1);
    return utf8;
}

// The console's output code page and error-stream mode as the program found
// them, given back when it ends: the console outlives the program.
UINT g_oldOutputCodePage = 0;
DWORD g_oldErrorMode = 0;
bool g_errorModeChanged = false;

void RestoreConsole() {
    if (g_oldOutputCodePage != 0) {
        SetConsoleOutputCP(g_oldOutputCodePage);
    }
    if (g_errorModeChanged) {
        SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), g_oldErrorMode);
    }
}

} // namespace

// The wide command line split by the platform's rules; argv would be in the
// ANSI code page and lose what it cannot spell.
std::vector<std::string> ProcessArguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
        for (int i = 0; i < count; ++i) {
            args.push_back(ToUtf8(wide[i]));
        }
        LocalFree(wide);
    }
    return args;
}

// Binary mode: no CR is added, bytes go out as written. A console shows
// them as UTF-8 only with its output code page set so.
void PrepareOutputStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        g_oldOutputCodePage = codePage;
    }
    std::atexit(RestoreConsole);
}

// The status line redraws itself with an escape sequence, which a console
// understands only with virtual-terminal processing on; without it, none is drawn.
bool StandardErrorIsTerminal() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(error, &mode)) {
        return false;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        return true;
    }
    if (!SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        return false;
    }
    g_oldErrorMode = mode;
    g_errorModeChanged = true;
    return true;
}

} // namespace kelvane::cli
