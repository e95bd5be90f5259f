// kelvane_dialog_driver: starts kelvane-updater.exe and drives it from this
// process as a user would, by messages to its dialog and keys.
//
//   update UPDATER [ARG...]  a whole update: Connect, Update, close attempts
//                            and a session's end during it (refused), the
//                            bar as a screen reader in this process reads it
//                            (oleacc), the final box; prints the log lines
//                            ("log: ...") and box texts ("box: ...") for the
//                            caller to compare, then closes the program.
//   box UPDATER ARG...       the program shows a box instead of its dialog
//                            (--help, --version): prints its text, closes it.
//   picture UPDATER OUT.bmp  the dialog after start-up, as on screen.
//   layout UPDATER           the dialog after start-up: its DPI awareness
//                            and DPI ("dpi: per-monitor 192"), its client
//                            size ("client: W H") and each control's place
//                            in it ("control: ID LEFT TOP RIGHT BOTTOM").
//   stray UPDATER            the private message that has the dialog run
//                            its pending calls, sent by this process with
//                            made-up parameters: the dialog answers it and
//                            nothing changes.
//
// Checks go to standard error as "FAIL: ..."; the exit status is 0 when all
// passed. Log lines and texts are UTF-8.
#include "app/WindowServices.h"
#include "core/Text.h"

#include "ui/win32/DialogProbe.h"

#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kelvane;
using namespace kelvane::test::win32;

constexpr DWORD kStartMs = 30000;
constexpr DWORD kStepMs = 30000;
constexpr DWORD kUpdateMs = 300000;
// The template's caption, which start-up replaces.
const std::wstring kTemplateTitle = L"Updater";

int g_failures = 0;

// Whether start-up has titled the dialog: as the test expects
// (KELVANE_TITLE, from the embedded configuration), or at all.
bool Titled(HWND dialog) {
    const std::wstring title = TextOf(dialog);
    const wchar_t* expected = _wgetenv(L"KELVANE_TITLE");
    return expected != nullptr ? title == expected : !title.empty() && title != kTemplateTitle;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++g_failures;
}

void Check(bool condition, const std::string& what) {
    if (!condition) {
        Fail(what);
    }
}

std::string Utf8(const std::wstring& text) {
    return WideToUtf8(text);
}

void Print(const char* kind, const std::wstring& text) {
    std::printf("%s: %s\n", kind, Utf8(text).c_str());
}

// The program under test, ended at the latest when this goes.
class Program {
public:
    Program(const std::wstring& path, const std::vector<std::wstring>& args) {
        std::wstring commandLine = L"\"" + path + L"\"";
        for (const std::wstring& arg : args) {
            commandLine += L" " + arg;
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &m_info)) {
            Fail("cannot start " + Utf8(path) + ": error " + std::to_string(GetLastError()));
        }
    }
    ~Program() {
        if (m_info.hProcess != nullptr) {
            if (Running()) {
                TerminateProcess(m_info.hProcess, 99);
            }
            CloseHandle(m_info.hThread);
            CloseHandle(m_info.hProcess);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return m_info.hProcess != nullptr; }
    bool Running() const { return WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT; }
    // The exit status once it has ended within the time, else nothing.
    std::optional<DWORD> Ended(DWORD timeoutMs) const {
        if (WaitForSingleObject(m_info.hProcess, timeoutMs) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD status = 0;
        GetExitCodeProcess(m_info.hProcess, &status);
        return status;
    }

    // Its first visible dialog-class top-level window, or null.
    HWND FindDialog() const {
        DialogSearch search{m_info.dwProcessId, nullptr};
        EnumWindows(FindDialogStep, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

private:
    struct DialogSearch {
        DWORD process;
        HWND found;
    };
    // A function, not a lambda, for EnumWindows' calling convention (DialogProbe.h).
    static BOOL CALLBACK FindDialogStep(HWND window, LPARAM context) {
        auto& search = *reinterpret_cast<DialogSearch*>(context);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == search.process && IsWindowVisible(window) && ClassOf(window) == L"#32770") {
            search.found = window;
            return FALSE;
        }
        return TRUE;
    }

    PROCESS_INFORMATION m_info{};
};

// The "mm:ss" of the elapsed-time display in seconds, or -1.
int Seconds(const std::wstring& display) {
    int minutes = 0;
    int seconds = 0;
    wchar_t end = 0;
    if (display.size() < 5 ||
        swscanf(display.c_str(), L"%d:%d%lc", &minutes, &seconds, &end) != 2 || seconds > 59) {
        return -1;
    }
    return minutes * 60 + seconds;
}

// The dialog's answer to a session that asks to end (a log-off), or -1
// without one.
LRESULT QueryEndSession(HWND dialog) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(dialog, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, kStepMs,
                            &result) == 0) {
        return -1;
    }
    return static_cast<LRESULT>(result);
}

int RunUpdate(const std::wstring& updater, const std::vector<std::wstring>& args) {
    Program program(updater, args);
    HWND dialog = nullptr;
    if (!program.Started() ||
        !WaitFor([&] { return (dialog = program.FindDialog()) != nullptr; }, kStartMs)) {
        Fail("no dialog appeared");
        return 1;
    }
    const HWND log = GetDlgItem(dialog, IDC_LOG);
    const HWND connect = GetDlgItem(dialog, IDC_CONNECT);
    const HWND update = GetDlgItem(dialog, IDC_UPDATE);
    const HWND progress = GetDlgItem(dialog, IDC_PROGRESS);
    const HWND elapsed = GetDlgItem(dialog, IDC_ELAPSED);
    const auto display = [&] { return TextOf(elapsed); };

    Check(_wgetenv(L"KELVANE_TITLE") != nullptr && Titled(dialog),
          "the title is " + Utf8(TextOf(dialog)) + ", not that of KELVANE_TITLE");
    Check(IsWindowEnabled(connect) && !IsWindowEnabled(update),
          "after start-up Connect must be enabled and Update disabled");
    Check(display() == L"00:00", "the display starts at " + Utf8(display()));
    const size_t startupLines = ListLines(log).size();
    Check(startupLines > 0, "no start-up log");
    Check(QueryEndSession(dialog) == TRUE,
          "the dialog refused the session's end before the update");

    std::fprintf(stderr, "connect\n");
    PostMessageW(connect, BM_CLICK, 0, 0);
    if (!WaitFor([&] { return IsWindowEnabled(update) || FindOwnedBox(dialog) != nullptr; },
                 kStepMs) ||
        !IsWindowEnabled(update)) {
        const std::vector<std::wstring> lines = ListLines(log);
        Fail("Connect did not enable Update; the log ends " +
             Utf8(lines.empty() ? L"" : lines.back()));
        return 1;
    }

    std::fprintf(stderr, "update\n");
    const ULONGLONG clicked = GetTickCount64();
    PostMessageW(update, BM_CLICK, 0, 0);
    Check(WaitFor([&] { return !IsWindowEnabled(update) && !IsWindowEnabled(connect); }, kStepMs),
          "Update did not disable both buttons");
    Check(WaitFor([&] { return SendMessageW(progress, PBM_GETPOS, 0, 0) > 0; }, kStepMs),
          "the bar did not move");
    Check(WaitFor([&] { return Seconds(display()) >= 1; }, kStepMs),
          "the display did not count: " + Utf8(display()));
    {
        // From another process, as a screen reader asks: the bar's name,
        // role and a value that moves on.
        const ComForTest com;
        const AccessibleRead first = ReadAccessible(progress);
        Check(first.found == S_OK && first.name == L"Progress" &&
                  first.role == ROLE_SYSTEM_PROGRESSBAR,
              "a screen reader finds the bar as " + Utf8(first.name) + ", role " +
                  std::to_string(first.role));
        Check(WaitFor([&] { return ReadAccessible(progress).value != first.value; }, kStepMs),
              "a screen reader reads the bar's value stay at " + Utf8(first.value));
        const AccessibleRead time = ReadAccessible(elapsed);
        Check(time.name == L"Elapsed time" && Seconds(time.value) >= 1,
              "a screen reader reads the time as " + Utf8(time.name) + " " + Utf8(time.value));
        std::fprintf(stderr, "a screen reader reads: %s %s, then %s\n", Utf8(first.name).c_str(),
                     Utf8(first.value).c_str(), Utf8(ReadAccessible(progress).value).c_str());
    }

    // Every way of closing, while the update runs: all refused.
    for (CloseWay way : kCloseWays) {
        AskToClose(dialog, way);
        Sleep(200);
        Check(program.Running() && IsWindow(dialog),
              std::string(Name(way)) + " closed the dialog during the update");
        if (!program.Running()) {
            return 1;
        }
    }
    // Nor may the session end.
    Check(QueryEndSession(dialog) == FALSE, "the dialog let the session end during the update");
    Check(FindOwnedBox(dialog) == nullptr, "the update ended before the close attempts were made");

    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindOwnedBox(dialog)) != nullptr; }, kUpdateMs, 100)) {
        Fail("no box at the end of the update");
        return 1;
    }
    const ULONGLONG boxShown = GetTickCount64();
    const std::wstring boxText = BoxText(box);
    Check(TextOf(box) == TextOf(dialog), "the box's caption is " + Utf8(TextOf(box)));
    Check(!IsWindowEnabled(dialog), "the dialog is usable while the box is open");
    Sleep(300); // a tick or more after the flag went down
    const std::wstring frozen = display();
    std::fprintf(stderr, "box \"%s\" after %.1f s, the display shows %s\n", Utf8(boxText).c_str(),
                 static_cast<double>(boxShown - clicked) / 1000, Utf8(frozen).c_str());
    CloseBox(box);

    Check(WaitFor([&] { return IsWindowEnabled(connect) != FALSE; }, kStepMs),
          "Connect was not handed back");
    Check(!IsWindowEnabled(update), "Update is still enabled");
    Check(SendMessageW(progress, PBM_GETPOS, 0, 0) == 1000,
          "the bar ends at " + std::to_string(SendMessageW(progress, PBM_GETPOS, 0, 0)));
    Sleep(1500);
    Check(display() == frozen, "the display moved on to " + Utf8(display()));
    // The update's duration with its closing pause of 3 s, as this side saw it.
    const int shown = Seconds(frozen);
    Check(shown >= 3 && shown <= static_cast<int>((boxShown - clicked) / 1000) + 1,
          "the display shows " + Utf8(frozen));
    Check(program.Running() && IsWindow(dialog), "a refused close took effect after the update");
    Check(QueryEndSession(dialog) == TRUE,
          "the dialog still refused the session's end after the update");

    for (const std::wstring& line : ListLines(log)) {
        Print("log", line);
    }
    Print("box", boxText);

    PostMessageW(dialog, WM_CLOSE, 0, 0);
    const std::optional<DWORD> status = program.Ended(kStepMs);
    Check(status.has_value(), "the program did not end after WM_CLOSE");
    Check(status.value_or(0) == 0, "exit status " + std::to_string(status.value_or(0)));
    return g_failures == 0 ? 0 : 1;
}

int RunBox(const std::wstring& updater, const std::vector<std::wstring>& args) {
    Program program(updater, args);
    HWND box = nullptr;
    if (!program.Started() ||
        !WaitFor([&] { return (box = program.FindDialog()) != nullptr; }, kStartMs)) {
        Fail("no box appeared");
        return 1;
    }
    Check(GetDlgItem(box, IDC_LOG) == nullptr, "the dialog opened instead of a box");
    Print("caption", TextOf(box));
    Print("box", BoxText(box));
    CloseBox(box);
    const std::optional<DWORD> status = program.Ended(kStepMs);
    Check(status == DWORD{0}, "the program did not end with 0 after its box");
    return g_failures == 0 ? 0 : 1;
}

int RunStray(const std::wstring& updater) {
    Program program(updater, {});
    HWND dialog = nullptr;
    if (!program.Started() ||
        !WaitFor([&] { return (dialog = program.FindDialog()) != nullptr; }, kStartMs) ||
        !WaitFor([&] { return Titled(dialog); }, kStepMs)) {
        Fail("no dialog appeared");
        return 1;
    }
    const HWND log = GetDlgItem(dialog, IDC_LOG);
    const HWND connect = GetDlgItem(dialog, IDC_CONNECT);
    const HWND update = GetDlgItem(dialog, IDC_UPDATE);
    const std::vector<std::wstring> lines = ListLines(log);
    const std::wstring title = TextOf(dialog);
    const bool connectEnabled = IsWindowEnabled(connect) != FALSE;
    const bool updateEnabled = IsWindowEnabled(update) != FALSE;
    // Null, small, and an address that is this process's, not the program's.
    // A program that took one for a call crashes or hangs: it answers
    // nothing more, and is ended with this process.
    for (const LPARAM stray : {LPARAM{0}, LPARAM{1}, static_cast<LPARAM>(0xDEADBEEF),
                               reinterpret_cast<LPARAM>(&lines)}) {
        PostMessageW(dialog, WM_APP + 1, 7, stray);
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(dialog, WM_APP + 1, 7, stray, SMTO_NORMAL, kStepMs, &result) == 0) {
            Fail("no answer to WM_APP+1 with lParam " + std::to_string(stray));
            return 1;
        }
    }
    Check(program.Running() && IsWindow(dialog), "the program ended after a stray WM_APP+1");
    Check(ListLines(log) == lines, "the log changed after a stray WM_APP+1");
    Check(TextOf(dialog) == title, "the title changed to " + Utf8(TextOf(dialog)));
    Check((IsWindowEnabled(connect) != FALSE) == connectEnabled &&
              (IsWindowEnabled(update) != FALSE) == updateEnabled,
          "a button changed after a stray WM_APP+1");
    // Queued after the posted ones, so it ends the program only once they
    // were handled.
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    const std::optional<DWORD> status = program.Ended(kStepMs);
    Check(status == DWORD{0}, "the program did not end with 0 after WM_CLOSE");
    return g_failures == 0 ? 0 : 1;
}

// The window's pixels as the screen shows them, as a 24-bit BMP.
bool WritePicture(HWND window, const std::wstring& path) {
    RECT rect;
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    const int stride = (width * 3 + 3) & ~3;
    std::vector<char> pixels(static_cast<size_t>(stride) * height);
    const int lines = GetDIBits(memory, bitmap, 0, height, pixels.data(),
                                reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (lines != height) {
        return false;
    }
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    return out.good();
}

int RunPicture(const std::wstring& updater, const std::wstring& out) {
    Program program(updater, {});
    HWND dialog = nullptr;
    if (!program.Started() ||
        !WaitFor([&] { return (dialog = program.FindDialog()) != nullptr; }, kStartMs)) {
        Fail("no dialog appeared");
        return 1;
    }
    // Start-up done and painted: the title is set before the dialog shows.
    Check(WaitFor([&] { return Titled(dialog); }, kStepMs), "not titled");
    SetForegroundWindow(dialog);
    RedrawWindow(dialog, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    Sleep(1000);
    Check(WritePicture(dialog, out), "cannot write " + Utf8(out));
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    Check(program.Ended(kStepMs).has_value(), "the program did not end");
    return g_failures == 0 ? 0 : 1;
}

int RunLayout(const std::wstring& updater) {
    Program program(updater, {});
    HWND dialog = nullptr;
    if (!program.Started() ||
        !WaitFor([&] { return (dialog = program.FindDialog()) != nullptr; }, kStartMs) ||
        !WaitFor([&] { return Titled(dialog); }, kStepMs)) {
        Fail("no dialog appeared");
        return 1;
    }
    const DPI_AWARENESS awareness =
        GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(dialog));
    std::printf("dpi: %s %u\n",
                awareness == DPI_AWARENESS_PER_MONITOR_AWARE ? "per-monitor"
                : awareness == DPI_AWARENESS_SYSTEM_AWARE    ? "system"
                                                             : "unaware",
                GetDpiForWindow(dialog));
    RECT client;
    GetClientRect(dialog, &client);
    std::printf("client: %ld %ld\n", client.right, client.bottom);
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        RECT place;
        GetWindowRect(child, &place);
        MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&place), 2);
        std::printf("control: %d %ld %ld %ld %ld\n", GetDlgCtrlID(child), place.left, place.top,
                    place.right, place.bottom);
    }
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    Check(program.Ended(kStepMs).has_value(), "the program did not end");
    return g_failures == 0 ? 0 : 1;
}

} // namespace

int main() {
    _setmode(_fileno(stdout), _O_BINARY); // lines end in \n, as on Linux
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    const std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);
    if (count < 3) {
        std::fprintf(stderr, "usage: kelvane_dialog_driver update|box|picture|layout|stray UPDATER "
                             "[ARG...]\n");
        return 64;
    }
    const std::wstring& mode = args[1];
    const std::vector<std::wstring> rest(args.begin() + 3, args.end());
    if (mode == L"update") {
        return RunUpdate(args[2], rest);
    }
    if (mode == L"box") {
        return RunBox(args[2], rest);
    }
    if (mode == L"stray" && rest.empty()) {
        return RunStray(args[2]);
    }
    if (mode == L"layout" && rest.empty()) {
        return RunLayout(args[2]);
    }
    if (mode == L"picture" && rest.size() == 1) {
        return RunPicture(args[2], rest[0]);
    }
    std::fprintf(stderr, "kelvane_dialog_driver: unknown mode or arguments\n");
    return 64;
}
