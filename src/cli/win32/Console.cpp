#include "cli/Console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

namespace kelvane::cli {

namespace {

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
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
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

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// A process has one console: two console handles show on it both. Files are
// told apart by their volume and index; pipes cannot be, and count as apart.
bool StandardErrorSharesOutput() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode) && GetConsoleMode(error, &mode)) {
        return true;
    }
    BY_HANDLE_FILE_INFORMATION outFile{};
    BY_HANDLE_FILE_INFORMATION errorFile{};
    return GetFileType(out) == FILE_TYPE_DISK && GetFileType(error) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(out, &outFile) &&
           GetFileInformationByHandle(error, &errorFile) &&
           outFile.dwVolumeSerialNumber == errorFile.dwVolumeSerialNumber &&
           outFile.nFileIndexHigh == errorFile.nFileIndexHigh &&
           outFile.nFileIndexLow == errorFile.nFileIndexLow;
}

} // namespace kelvane::cli
