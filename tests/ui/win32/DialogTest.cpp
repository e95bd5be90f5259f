// The native dialog in this process, run modally on a window thread of its
// own as the application runs it, and looked at from the test's thread: the
// template, the layout in the dialog's own units, the state after start-up,
// the close guard, the timer, the window services called from another
// thread, a connect without a device, the session's end refused while the
// firmware is being written, and the log list's context menu.
#include "core/Text.h"
#include "core/Version.h"
#include "support/FakeClock.h"
#include "support/RecordingWindow.h"
#include "support/TestResources.h"
#include "ui/win32/DialogProbe.h"
#include "win32/KelvaneWindow.h"
#include "win32/Resource.h"

#include <commctrl.h>
#include <commdlg.h>
#include <oleacc.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

namespace kelvane::test::win32 {
namespace {

using kelvane::win32::CKelvaneWindow;

constexpr DWORD kWaitMs = 10000;
// A worker that a failed test started may wait out the device's time-outs.
constexpr DWORD kTeardownMs = 60000;
const wchar_t* const kTitle = L"Tamberlo Updater V1.13";

// The dialog as designed, in dialog units.
struct ControlDesign {
    int id;
    const wchar_t* className;
    const wchar_t* text;
    RECT units; // left, top, right, bottom
    DWORD style;
    DWORD exStyle;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
const std::array<ControlDesign, 5> kDesign{{
    {IDC_LOG,
     L"ListBox",
     L"",
     {7, 7, 7 + 358, 7 + 160},
     // The horizontal scroll bar is ours, for lines wider than the list.
     kChild | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
     0},
    {IDC_UPDATE,
     L"Button",
     L"Update",
     {60, 170, 60 + 50, 170 + 14},
     kChild | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON,
     0},
    {IDC_PROGRESS,
     L"msctls_progress32",
     L"",
     {113, 170, 113 + 199, 170 + 14},
     kChild | WS_BORDER,
     0},
    {IDC_ELAPSED,
     L"Static",
     L"00:00",
     {315, 170, 315 + 50, 170 + 14},
     kChild | WS_GROUP | SS_CENTER | SS_CENTERIMAGE,
     WS_EX_STATICEDGE},
    {IDC_CONNECT,
     L"Button",
     L"Connect",
     {7, 170, 7 + 50, 170 + 14},
     kChild | WS_TABSTOP | BS_PUSHBUTTON,
     0},
}};
constexpr DWORD kDialogStyle =
    DS_SETFONT | DS_FIXEDSYS | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU;

// Reads an extended dialog template (DLGTEMPLATEEX and its items).
class TemplateReader {
public:
    explicit TemplateReader(const void* data) : m_at(static_cast<const BYTE*>(data)) {}
    template <typename T> T Take() {
        T value;
        std::memcpy(&value, m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }
    // A string, or an ordinal as "#n".
    std::wstring TakeNameOrOrdinal() {
        if (Peek() == 0xFFFF) {
            Take<WORD>();
            return L"#" + std::to_wstring(Take<WORD>());
        }
        return TakeString();
    }
    std::wstring TakeString() {
        std::wstring text;
        for (WORD c = Take<WORD>(); c != 0; c = Take<WORD>()) {
            text.push_back(static_cast<wchar_t>(c));
        }
        return text;
    }
    void AlignTo(size_t bytes) {
        while (reinterpret_cast<uintptr_t>(m_at) % bytes != 0) {
            ++m_at;
        }
    }
    void Skip(size_t bytes) { m_at += bytes; }

private:
    WORD Peek() const {
        WORD value;
        std::memcpy(&value, m_at, sizeof value);
        return value;
    }
    const BYTE* m_at;
};

// The class name the dialog manager gives a predefined class's ordinal.
std::wstring ClassName(const std::wstring& nameOrOrdinal) {
    if (nameOrOrdinal == L"#128") {
        return L"Button";
    }
    if (nameOrOrdinal == L"#130") {
        return L"Static";
    }
    if (nameOrOrdinal == L"#131") {
        return L"ListBox";
    }
    return nameOrOrdinal;
}

BOOL CALLBACK FindDialogStep(HWND window, LPARAM context) {
    if (GetWindow(window, GW_OWNER) == nullptr && ClassOf(window) == L"#32770") {
        *reinterpret_cast<HWND*>(context) = window;
        return FALSE;
    }
    return TRUE;
}

// The top-level dialog of a thread, or null.
HWND DialogOfThread(DWORD thread) {
    HWND found = nullptr;
    EnumThreadWindows(thread, FindDialogStep, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The dialog on a window thread of its own, started as the application
// starts it; closed and joined at the end unless the test did so.
class DialogRun {
public:
    explicit DialogRun(TestResources::Options options = {},
                       std::vector<std::string> args = {"kelvane-updater"})
        : m_resources(std::move(options)), m_window(m_resources, m_clock, std::move(args)) {
        m_thread = std::thread([this] {
            m_windowThread = GetCurrentThreadId();
            m_window.DoModal();
            m_ended = true;
        });
        // Shown once start-up (WM_INITDIALOG) has returned.
        m_ready = WaitFor(
            [this] {
                m_dialog = m_windowThread != 0 ? DialogOfThread(m_windowThread) : nullptr;
                return m_dialog != nullptr && IsWindowVisible(m_dialog);
            },
            kWaitMs);
    }
    // Stops an update a test left running, closes what it left open: its
    // boxes, then the dialog once no worker runs.
    ~DialogRun() {
        m_window.Dlg().RequestStop();
        const bool closed = WaitFor(
            [this] {
                if (m_ended) {
                    return true;
                }
                if (const HWND box = FindOwnedBox(m_dialog)) {
                    CloseBox(box);
                } else if (!m_window.Dlg().IsWorkerAlive()) {
                    PostMessageW(m_dialog, WM_COMMAND, IDCANCEL, 0);
                }
                return false;
            },
            kTeardownMs, 100);
        if (!closed) {
            ADD_FAILURE() << "the dialog did not close; a worker still runs";
        }
        m_thread.join();
    }
    DialogRun(const DialogRun&) = delete;
    DialogRun& operator=(const DialogRun&) = delete;

    bool Ready() const { return m_ready; }
    HWND Dialog() const { return m_dialog; }
    HWND Control(int id) const { return GetDlgItem(m_dialog, id); }
    CKelvaneWindow& Window() { return m_window; }
    CKelvaneDlg& Dlg() { return m_window.Dlg(); }
    FakeClock& Clock() { return m_clock; }
    const CResources& Resources() const { return m_resources; }
    DWORD WindowThread() const { return m_windowThread; }
    // The dialog is there still: its modal run has not ended.
    bool Open() const { return !m_ended && IsWindow(m_dialog); }
    bool Ended() {
        return WaitFor([this] { return m_ended.load(); }, kWaitMs);
    }

    // An update on no device, from the updater's own handlers: connect finds
    // nothing, and so gives the device link a time-out of 20 ms; every
    // attempt then fails within it, `attempts` times. Returns once the
    // worker has taken its start time and the timer runs, unless `ticked`
    // is false.
    void StartFailingUpdate(int32_t attempts = INT32_MAX, bool ticked = true) {
        // Read by the handlers, which the messages below run after this.
        Dlg().m_timeout = 20;
        Dlg().m_retryCount = attempts;
        // After an update, the timer's next tick gives "Connect" back.
        ASSERT_TRUE(
            WaitFor([&] { return IsWindowEnabled(Control(IDC_CONNECT)) != FALSE; }, kWaitMs));
        PostMessageW(Control(IDC_CONNECT), BM_CLICK, 0, 0);
        HWND box = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (box = FindOwnedBox(m_dialog)) != nullptr; }, kWaitMs));
        CloseBox(box);
        ASSERT_TRUE(WaitFor([&] { return FindOwnedBox(m_dialog) == nullptr; }, kWaitMs));
        // "Connect" leaves "Update" off: as after a handshake, it is on.
        m_window.EnableButton(IDC_UPDATE, true);
        m_window.SetStaticText(IDC_ELAPSED, L"--");
        PostMessageW(Control(IDC_UPDATE), BM_CLICK, 0, 0);
        if (ticked) {
            // The first tick shows no time passed since the start.
            ASSERT_TRUE(WaitFor([&] { return TextOf(Control(IDC_ELAPSED)) == L"00:00"; }, kWaitMs));
        }
    }
    // Has it stop before its next attempt, and waits for the worker's end.
    void StopUpdate() {
        Dlg().RequestStop();
        ASSERT_TRUE(WaitFor([&] { return !Dlg().IsWorkerAlive(); }, kWaitMs));
    }

    // Returns once the window thread has handled every message posted so far,
    // and what those posted in turn: each round posts a marker (a bar
    // position nobody else sets) and waits until the bar shows it.
    void Settle(int rounds = 4) {
        for (int i = 0; i < rounds; ++i) {
            const int marker = ++m_marker;
            PostMessageW(Control(IDC_PROGRESS), PBM_SETPOS, marker, 0);
            ASSERT_TRUE(WaitFor(
                [&] { return SendMessageW(Control(IDC_PROGRESS), PBM_GETPOS, 0, 0) == marker; },
                kWaitMs));
        }
    }

private:
    TestResources m_resources;
    FakeClock m_clock{1000};
    CKelvaneWindow m_window;
    std::atomic<DWORD> m_windowThread{0};
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
    HWND m_dialog = nullptr;
    bool m_ready = false;
    int m_marker = 500;
};

// What the updater's core logs at start-up with these resources, as the
// oracle for the dialog's log.
std::vector<std::wstring> StartupLog(const CResources& resources) {
    RecordingWindow recording;
    FakeClock clock;
    CKelvaneDlg dlg(recording, resources, clock, {"kelvane-updater"});
    dlg.OnInitDialog();
    return recording.Log();
}

// Where the dialog manager puts a rectangle of the template: it maps the
// position and the size to pixels each on its own, so that the right edge is
// map(x) + map(cx), which for some fonts is a pixel off map(x + cx).
RECT ToPixels(HWND dialog, RECT units) {
    RECT mapped{units.left, units.top, units.right - units.left, units.bottom - units.top};
    MapDialogRect(dialog, &mapped);
    return {mapped.left, mapped.top, mapped.left + mapped.right, mapped.top + mapped.bottom};
}

// A control's rectangle in the dialog's client coordinates.
RECT PlaceOf(HWND dialog, HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// An icon's width and height in pixels.
SIZE IconSize(HICON icon) {
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) {
        return {};
    }
    BITMAP bitmap{};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    const LONG height = info.hbmColor != nullptr ? bitmap.bmHeight : bitmap.bmHeight / 2;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return {bitmap.bmWidth, height};
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

TEST(DialogTemplate, IsTheDesignToTheLetter) {
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_UPDATER_DIALOG),
                                      reinterpret_cast<LPCWSTR>(RT_DIALOG));
    ASSERT_NE(found, nullptr) << "no dialog template 102 in the program";
    TemplateReader in(LockResource(LoadResource(nullptr, found)));
    EXPECT_EQ(in.Take<WORD>(), 1);      // dlgVer
    EXPECT_EQ(in.Take<WORD>(), 0xFFFF); // an extended template
    EXPECT_EQ(in.Take<DWORD>(), 0u);    // help id
    EXPECT_EQ(in.Take<DWORD>(), static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(in.Take<DWORD>(), kDialogStyle);
    const WORD items = in.Take<WORD>();
    ASSERT_EQ(items, kDesign.size());
    const std::array<short, 4> frame{in.Take<short>(), in.Take<short>(), in.Take<short>(),
                                     in.Take<short>()};
    EXPECT_EQ(frame, (std::array<short, 4>{0, 0, 372, 191}));
    EXPECT_EQ(in.TakeNameOrOrdinal(), L""); // no menu
    EXPECT_EQ(in.TakeNameOrOrdinal(), L""); // the standard dialog class
    EXPECT_EQ(in.TakeString(), L"Updater");
    EXPECT_EQ(in.Take<WORD>(), 8); // points
    EXPECT_EQ(in.Take<WORD>(), 0); // weight
    EXPECT_EQ(in.Take<BYTE>(), 0); // italic
    EXPECT_EQ(in.Take<BYTE>(), 1); // character set
    EXPECT_EQ(in.TakeString(), L"MS Shell Dlg");

    for (const ControlDesign& design : kDesign) {
        SCOPED_TRACE(design.id);
        in.AlignTo(sizeof(DWORD));
        EXPECT_EQ(in.Take<DWORD>(), 0u); // help id
        EXPECT_EQ(in.Take<DWORD>(), design.exStyle);
        EXPECT_EQ(in.Take<DWORD>(), design.style);
        const std::array<short, 4> place{in.Take<short>(), in.Take<short>(), in.Take<short>(),
                                         in.Take<short>()};
        const RECT& u = design.units;
        EXPECT_EQ(place,
                  (std::array<short, 4>{static_cast<short>(u.left), static_cast<short>(u.top),
                                        static_cast<short>(u.right - u.left),
                                        static_cast<short>(u.bottom - u.top)}));
        EXPECT_EQ(in.Take<DWORD>(), static_cast<DWORD>(design.id));
        const std::wstring className = ClassName(in.TakeNameOrOrdinal());
        EXPECT_EQ(_wcsicmp(className.c_str(), design.className), 0) << "class " << className;
        EXPECT_EQ(in.TakeNameOrOrdinal(), design.text);
        in.Skip(in.Take<WORD>()); // creation data
    }
}

TEST(Dialog, LaysOutEveryControlInItsOwnFontsUnits) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const HWND dialog = run.Dialog();

    // The template's font: 8 points of the shell dialog font.
    LOGFONTW font{};
    ASSERT_NE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)),
                         sizeof font, &font),
              0);
    const HDC screen = GetDC(nullptr);
    EXPECT_EQ(font.lfHeight, -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);

    RECT client;
    GetClientRect(dialog, &client);
    const RECT size = ToPixels(dialog, {0, 0, 372, 191});
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    // In z order, which is the tab order: "Connect", "Update", the log, then
    // the others in the template's order.
    HWND child = GetWindow(dialog, GW_CHILD);
    for (const int id : {IDC_CONNECT, IDC_UPDATE, IDC_LOG, IDC_PROGRESS, IDC_ELAPSED}) {
        SCOPED_TRACE(id);
        const ControlDesign& design = *std::find_if(kDesign.begin(), kDesign.end(),
                                                    [&](const auto& d) { return d.id == id; });
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetDlgCtrlID(child), design.id);
        EXPECT_EQ(ClassOf(child), design.className);
        const RECT expected = ToPixels(dialog, design.units);
        const RECT placed = PlaceOf(dialog, child);
        EXPECT_TRUE(EqualRect(&placed, &expected))
            << "placed at " << Describe(placed) << ", the template says " << Describe(expected);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "a control the template does not have";

    // A fixed frame with a close box and nothing to minimise, maximise or size.
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE));
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
              static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CHILD), 0u);
    EXPECT_NE(GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
    EXPECT_EQ(GetParent(dialog), nullptr);
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
}

TEST(Dialog, ShowsTheStartUpAsTheUserFirstSeesIt) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const HWND dialog = run.Dialog();

    EXPECT_EQ(TextOf(dialog), kTitle);
    const std::vector<std::wstring> expected = StartupLog(run.Resources());
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(expected.back(), L"Bin verify passed");
    const HWND log = run.Control(IDC_LOG);
    EXPECT_EQ(ListLines(log), expected);
    EXPECT_EQ(SendMessageW(log, LB_GETCURSEL, 0, 0), static_cast<LRESULT>(expected.size() - 1));

    EXPECT_TRUE(IsWindowEnabled(run.Control(IDC_CONNECT)));
    EXPECT_FALSE(IsWindowEnabled(run.Control(IDC_UPDATE)));
    EXPECT_EQ(TextOf(run.Control(IDC_CONNECT)), L"Connect");
    EXPECT_EQ(TextOf(run.Control(IDC_UPDATE)), L"Update");
    EXPECT_EQ(TextOf(run.Control(IDC_ELAPSED)), L"00:00");
    PBRANGE range{};
    SendMessageW(run.Control(IDC_PROGRESS), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 1000);
    EXPECT_EQ(SendMessageW(run.Control(IDC_PROGRESS), PBM_GETPOS, 0, 0), 0);
    // Start-up ran to its end, so the first in the tab order has the focus.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetGUIThreadInfo(run.WindowThread(), &info));
    EXPECT_EQ(info.hwndFocus, run.Control(IDC_CONNECT));

    // No button is the default one, so Enter is OK unless a button has the
    // focus; "Connect" has it, and so is the default while it does.
    EXPECT_EQ(GetWindowLongPtrW(run.Control(IDC_UPDATE), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    EXPECT_EQ(GetWindowLongPtrW(run.Control(IDC_CONNECT), GWL_STYLE) & BS_TYPEMASK,
              BS_DEFPUSHBUTTON);
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(log), TRUE);
    EXPECT_EQ(GetWindowLongPtrW(run.Control(IDC_CONNECT), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);

    // The one icon, big, small and while a minimised window is dragged.
    const auto big = SendMessageW(dialog, WM_GETICON, ICON_BIG, 0);
    EXPECT_NE(big, 0);
    EXPECT_EQ(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0), big);
    EXPECT_EQ(SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0), big);

    // The manifest's common controls 6 are in use: their buttons know their ideal size.
    SIZE ideal{};
    EXPECT_TRUE(SendMessageW(run.Control(IDC_CONNECT), BCM_GETIDEALSIZE, 0,
                             reinterpret_cast<LPARAM>(&ideal)));
}

// Both the settings the manifest gives the system and what the system made
// of them: per-monitor (v2 on Windows 10 1703 and later), else system-aware.
TEST(Dialog, IsPerMonitorDpiAwareAsItsManifestSays) {
    for (const auto& [space, name, value] :
         {std::tuple{L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness",
                     L"PerMonitorV2"},
          std::tuple{L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware",
                     L"true"}}) {
        wchar_t setting[64] = {};
        SIZE_T length = 0;
        EXPECT_TRUE(
            QueryActCtxSettingsW(0, nullptr, space, name, setting, std::size(setting), &length))
            << testing::PrintToString(std::wstring(name)) << " is not in the manifest";
        EXPECT_EQ(std::wstring(setting), value);
    }
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(run.Dialog())),
              DPI_AWARENESS_PER_MONITOR_AWARE);
}

// The dialog manager rescales the template itself when the DPI changes;
// the icon is the dialog's own and must follow.
TEST(Dialog, TheIconFollowsTheDpi) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const HWND dialog = run.Dialog();
    const UINT opened = GetDpiForWindow(dialog);
    const auto expectIconFor = [&](UINT dpi) {
        SCOPED_TRACE(dpi);
        const auto big = reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0));
        const SIZE size = IconSize(big);
        EXPECT_EQ(size.cx, GetSystemMetricsForDpi(SM_CXICON, dpi));
        EXPECT_EQ(size.cy, GetSystemMetricsForDpi(SM_CYICON, dpi));
        EXPECT_EQ(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(big));
        EXPECT_EQ(SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0), reinterpret_cast<LRESULT>(big));
    };
    expectIconFor(opened);
    // As the system tells a window that moved to a monitor of another DPI,
    // with where it suggests the window goes: where it is.
    for (const UINT dpi : {opened == 96 ? 192u : 96u, opened}) {
        RECT suggested;
        GetWindowRect(dialog, &suggested);
        SendMessageW(dialog, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        expectIconFor(dpi);
    }
}

TEST(Dialog, OpensAlsoWhenStartUpStops) {
    TestResources::Options noImage;
    noImage.image = std::nullopt;
    DialogRun run(noImage);
    ASSERT_TRUE(run.Ready());
    EXPECT_EQ(TextOf(run.Dialog()), L"Updater");
    const std::vector<std::wstring> lines = ListLines(run.Control(IDC_LOG));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), L"Can't find bin resource");
    EXPECT_TRUE(IsWindowEnabled(run.Control(IDC_CONNECT)));
    EXPECT_FALSE(IsWindowEnabled(run.Control(IDC_UPDATE)));
}

class CloseGuard : public testing::TestWithParam<CloseWay> {};

TEST_P(CloseGuard, RefusesWhileAnUpdateRunsAndClosesAfterIt) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    // While an update runs.
    run.StartFailingUpdate();
    AskToClose(run.Dialog(), GetParam());
    run.Settle();
    ASSERT_TRUE(run.Open()) << Name(GetParam()) << " closed the dialog during an update";
    run.StopUpdate();
    // Refused attempts are not kept: nothing happens once the update is over.
    run.Settle();
    EXPECT_TRUE(run.Open()) << "a refused close took effect later";

    // While the worker shows how an update ended, its two attempts failed:
    // it has lowered the flag but lives until the box is closed.
    run.StartFailingUpdate(2, false);
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindOwnedBox(run.Dialog())) != nullptr; }, kWaitMs));
    EXPECT_EQ(BoxText(box), L"Device erase flash error(1110)");
    AskToClose(run.Dialog(), GetParam());
    run.Settle();
    ASSERT_TRUE(run.Open()) << Name(GetParam()) << " closed the dialog while its worker lived";
    CloseBox(box);
    ASSERT_TRUE(WaitFor([&] { return !run.Dlg().IsWorkerAlive(); }, kWaitMs));
    run.Settle();
    EXPECT_TRUE(run.Open()) << "a refused close took effect later";

    AskToClose(run.Dialog(), GetParam());
    EXPECT_TRUE(run.Ended()) << Name(GetParam()) << " did not close the idle dialog";
}

INSTANTIATE_TEST_SUITE_P(EveryWay, CloseGuard, testing::ValuesIn(kCloseWays),
                         [](const testing::TestParamInfo<CloseWay>& way) {
                             std::string name = Name(way.param);
                             std::erase_if(name, [](char c) { return !std::isalnum(c); });
                             return name;
                         });

TEST(Dialog, TimerShowsTheElapsedTimeThenHandsTheButtonsBack) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    run.StartFailingUpdate();
    run.Clock().now = 1000 + 61'999;
    EXPECT_TRUE(WaitFor([&] { return TextOf(run.Control(IDC_ELAPSED)) == L"01:01"; }, kWaitMs))
        << "the display shows " << testing::PrintToString(TextOf(run.Control(IDC_ELAPSED)));
    EXPECT_FALSE(IsWindowEnabled(run.Control(IDC_CONNECT)));

    // Once the update has ended, the next tick gives "Connect" back.
    run.StopUpdate();
    EXPECT_TRUE(
        WaitFor([&] { return IsWindowEnabled(run.Control(IDC_CONNECT)) != FALSE; }, kWaitMs));
    EXPECT_FALSE(IsWindowEnabled(run.Control(IDC_UPDATE)));
    EXPECT_EQ(TextOf(run.Control(IDC_ELAPSED)), L"01:01") << "the display must stay";

    // The timer is stopped: no later tick gives "Connect" back or shows a time.
    run.Window().EnableButton(IDC_CONNECT, false);
    run.Clock().now = 1000 + 200'000;
    Sleep(500);
    EXPECT_FALSE(IsWindowEnabled(run.Control(IDC_CONNECT)));
    EXPECT_EQ(TextOf(run.Control(IDC_ELAPSED)), L"01:01");
}

// Counts the progress bar's PBM_SETPOS messages on the window thread.
std::atomic<int> g_setPosCount{0};
HWND g_progress = nullptr;
LRESULT CALLBACK CountSetPos(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->hwnd == g_progress && message->message == PBM_SETPOS) {
        ++g_setPosCount;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(Dialog, ServesCallsFromAnotherThreadOnItsWindowThread) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    CKelvaneWindow& window = run.Window();
    const HWND log = run.Control(IDC_LOG);

    window.AppendLogLine(L"from another thread");
    const std::vector<std::wstring> lines = ListLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), L"from another thread");
    EXPECT_EQ(SendMessageW(log, LB_GETCURSEL, 0, 0), static_cast<LRESULT>(lines.size() - 1));
    EXPECT_EQ(window.GetTitle(), kTitle);
    window.SetTitle(std::wstring(300, L'x'));
    EXPECT_EQ(window.GetTitle(), std::wstring(300, L'x'));
    window.SetStaticText(IDC_ELAPSED, L"12:34");
    EXPECT_EQ(TextOf(run.Control(IDC_ELAPSED)), L"12:34");

    // Each position reaches the bar on the window thread, in order. (The
    // update hands the window a position only when it changes.)
    g_progress = run.Control(IDC_PROGRESS);
    g_setPosCount = 0;
    const HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, CountSetPos, nullptr, run.WindowThread());
    ASSERT_NE(hook, nullptr);
    for (int pos : {10, 11, 1000}) {
        window.SetProgressPos(pos);
        EXPECT_EQ(SendMessageW(g_progress, PBM_GETPOS, 0, 0), pos);
    }
    EXPECT_EQ(g_setPosCount.load(), 3);
    UnhookWindowsHookEx(hook);
    window.SetProgressPos(1500); // above the maximum shows the maximum
    EXPECT_EQ(SendMessageW(run.Control(IDC_PROGRESS), PBM_GETPOS, 0, 0), 1000);

    // Disabling the button that has the focus hands the focus on, so the
    // keyboard still reaches the dialog.
    SendMessageW(run.Dialog(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(run.Control(IDC_CONNECT)),
                 TRUE);
    window.EnableButton(IDC_CONNECT, false);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetGUIThreadInfo(run.WindowThread(), &info));
    EXPECT_EQ(info.hwndFocus, log);
    AskToClose(run.Dialog(), CloseWay::Escape);
    EXPECT_TRUE(run.Ended()) << "Escape after disabling the focused button";
}

// What the user of the dialog must know (the machine cannot be held awake
// while the firmware is written) is a line of its log, from the worker's
// thread as from any.
TEST(Dialog, ShowsANoticeAsALineOfItsLog) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const HWND log = run.Control(IDC_LOG);
    const size_t before = ListLines(log).size();
    std::thread worker([&] { run.Window().Notice(L"Sleep and shutdown could not be held off é"); });
    worker.join();
    const std::vector<std::wstring> lines = ListLines(log);
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), L"Sleep and shutdown could not be held off é");
    EXPECT_EQ(SendMessageW(log, LB_GETCURSEL, 0, 0), static_cast<LRESULT>(lines.size() - 1));
}

// The middle of a rectangle.
POINT Middle(const RECT& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The dialog opens in the middle of the work area of the monitor it is on,
// not at the screen's corner, so that its boxes (which the system centres
// on that monitor) appear over it. Where it is larger than the work area
// (at 192 DPI on the tests' small screen), its top left corner stays in it.
TEST(Dialog, OpensInTheMiddleOfItsMonitor) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    RECT placed;
    ASSERT_TRUE(GetWindowRect(run.Dialog(), &placed));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(run.Dialog(), MONITOR_DEFAULTTONULL), &monitor));
    const RECT& work = monitor.rcWork;
    SCOPED_TRACE(Describe(placed) + " in " + Describe(work));
    const POINT middle = Middle(placed);
    const POINT workMiddle = Middle(work);
    if (placed.right - placed.left < work.right - work.left) {
        EXPECT_LE(std::abs(middle.x - workMiddle.x), 1);
        EXPECT_GT(placed.left, work.left) << "still at the corner";
    } else {
        EXPECT_EQ(placed.left, work.left);
    }
    if (placed.bottom - placed.top < work.bottom - work.top) {
        EXPECT_LE(std::abs(middle.y - workMiddle.y), 1);
    } else {
        EXPECT_EQ(placed.top, work.top);
    }
}

// Success and failure look different: each box has its icon, over the
// dialog, with the caption it was given and its one OK button.
TEST(Dialog, ShowsABoxOnTheCallingThreadOwnedByTheDialog) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    RECT dialogRect;
    ASSERT_TRUE(GetWindowRect(run.Dialog(), &dialogRect));
    for (const auto& [icon, systemIcon] :
         {std::pair{BoxIcon::Information, IDI_INFORMATION}, std::pair{BoxIcon::Error, IDI_ERROR}}) {
        SCOPED_TRACE(icon == BoxIcon::Error ? "error" : "information");
        struct Seen {
            HWND box = nullptr;
            DWORD thread = 0;
            std::wstring text, caption;
            bool dialogEnabled = true;
            bool okButton = false;
            int buttons = 0;
            HICON icon = nullptr;
            RECT rect{};
        } seen;
        std::thread closer([&] {
            if (!WaitFor([&] { return (seen.box = FindOwnedBox(run.Dialog())) != nullptr; },
                         kWaitMs)) {
                return;
            }
            seen.thread = GetWindowThreadProcessId(seen.box, nullptr);
            seen.text = BoxText(seen.box);
            seen.caption = TextOf(seen.box);
            seen.dialogEnabled = IsWindowEnabled(run.Dialog()) != FALSE;
            seen.okButton = GetDlgItem(seen.box, IDOK) != nullptr;
            seen.buttons = static_cast<int>(ChildrenOfClass(seen.box, L"Button").size());
            seen.icon = BoxIconOf(seen.box);
            GetWindowRect(seen.box, &seen.rect);
            CloseBox(seen.box);
        });
        run.Window().MessageBox(L"Update complete", L"a caption", icon); // returns once closed
        closer.join();
        ASSERT_NE(seen.box, nullptr) << "no box owned by the dialog";
        EXPECT_EQ(seen.thread, GetCurrentThreadId());
        EXPECT_EQ(seen.text, L"Update complete");
        EXPECT_EQ(seen.caption, L"a caption");
        EXPECT_FALSE(seen.dialogEnabled) << "the box is modal to the dialog";
        EXPECT_TRUE(IsWindowEnabled(run.Dialog()));
        EXPECT_TRUE(seen.okButton);
        EXPECT_EQ(seen.buttons, 1);
        EXPECT_EQ(seen.icon, LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(systemIcon)));
        const POINT middle = Middle(seen.rect);
        EXPECT_TRUE(PtInRect(&dialogRect, middle))
            << "the box at " << Describe(seen.rect) << ", the dialog at " << Describe(dialogRect);
    }
}

TEST(Dialog, ConnectWithoutADeviceShowsTheBoxThenLogsTheLine) {
    TestResources::Options otherDevice;
    const std::string shipped = otherDevice.config.value();
    const size_t at = shipped.find("<vid>0x1209</vid>");
    ASSERT_NE(at, std::string::npos);
    otherDevice.config = std::string(shipped).replace(at, 17, "<vid>0x1234</vid>");
    DialogRun run(otherDevice);
    ASSERT_TRUE(run.Ready());
    const HWND log = run.Control(IDC_LOG);
    const std::vector<std::wstring> before = ListLines(log);

    PostMessageW(run.Control(IDC_CONNECT), BM_CLICK, 0, 0);
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindOwnedBox(run.Dialog())) != nullptr; }, kWaitMs));
    EXPECT_EQ(BoxText(box), L"Can't find device, please connect device!");
    EXPECT_EQ(TextOf(box), kTitle);
    EXPECT_EQ(ListLines(log), before) << "the line comes only after the box";
    CloseBox(box);

    std::vector<std::wstring> expected = before;
    expected.push_back(L"Can't find device");
    expected.push_back(AdviceFor(Trouble::NoDevice, L"Tamberlo", kWindowWords));
    EXPECT_TRUE(WaitFor([&] { return ListLines(log) == expected; }, kWaitMs))
        << "the log ends " << testing::PrintToString(ListLines(log).back());
    EXPECT_TRUE(IsWindowEnabled(run.Control(IDC_CONNECT)));
    EXPECT_FALSE(IsWindowEnabled(run.Control(IDC_UPDATE)));
}

// A WM_QUIT ends the modal run whatever the close guard says; a worker
// that still runs then finds its window calls answered by nobody, at once.
TEST(Dialog, AfterAQuitTheWindowServicesDoNothing) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    run.StartFailingUpdate();
    PostThreadMessageW(run.WindowThread(), WM_QUIT, 0, 0);
    ASSERT_TRUE(run.Ended());
    EXPECT_FALSE(IsWindow(run.Dialog()));
    CKelvaneWindow& window = run.Window();
    window.AppendLogLine(L"too late");
    window.SetProgressPos(1000);
    window.EnableButton(IDC_CONNECT, true);
    window.StartTimer();
    EXPECT_EQ(window.GetTitle(), L"");
    run.StopUpdate(); // its window calls answered by nobody, it ends
}

// Logging off and shutting down would end the write: while the firmware is
// being written the dialog refuses the session's end, before and after it
// lets it go. The worker tells the window from its own thread, as here.
TEST(Dialog, RefusesTheSessionsEndOnlyWhileTheFirmwareIsBeingWritten) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    // Shutting down, logging off, and a restart that closes applications.
    const auto answers = [&] {
        std::vector<LRESULT> given;
        for (const LPARAM why : {LPARAM{0}, static_cast<LPARAM>(ENDSESSION_LOGOFF),
                                 static_cast<LPARAM>(ENDSESSION_CLOSEAPP)}) {
            given.push_back(SendMessageW(run.Dialog(), WM_QUERYENDSESSION, 0, why));
        }
        return given;
    };
    const std::vector<LRESULT> allowed(3, TRUE);
    const std::vector<LRESULT> refused(3, FALSE);
    EXPECT_EQ(answers(), allowed) << "before the write";
    run.Window().WritingFirmware(true, L"Writing the Tamberlo's firmware");
    EXPECT_EQ(answers(), refused) << "during the write";
    run.Window().WritingFirmware(false, L"Writing the Tamberlo's firmware");
    EXPECT_EQ(answers(), allowed) << "after the write";
    EXPECT_TRUE(run.Open()) << "the question closed the dialog";
}

TEST(Dialog, ADisabledButtonNeverClicks) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const HWND update = run.Control(IDC_UPDATE);
    PostMessageW(run.Dialog(), WM_COMMAND, MAKEWPARAM(IDC_UPDATE, BN_CLICKED),
                 reinterpret_cast<LPARAM>(update));
    run.Settle();
    EXPECT_FALSE(run.Dlg().IsWorkerAlive());
    EXPECT_TRUE(run.Dlg().CanClose());
    EXPECT_TRUE(IsWindowEnabled(run.Control(IDC_CONNECT)));
}

// The clipboard's Unicode text, read from this thread.
std::wstring ClipboardText() {
    if (!OpenClipboard(nullptr)) {
        return L"(the clipboard could not be opened)";
    }
    std::wstring text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* at = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = at;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// An item's text in a menu.
std::wstring MenuItemText(HMENU menu, UINT position) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, position, text, static_cast<int>(std::size(text)), MF_BYPOSITION);
    return text;
}

// Asked for from the keyboard (Shift+F10, the menu key: no point given), the
// log list's context menu shows its two items at the list.
TEST(Dialog, LogMenuOpensAtTheListFromTheKeyboard) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const HWND log = run.Control(IDC_LOG);
    PostMessageW(run.Dialog(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(log), -1);
    HWND popup = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            popup = FindWindowW(L"#32768", nullptr);
            return popup != nullptr && IsWindowVisible(popup);
        },
        kWaitMs))
        << "no menu";
    const auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    EXPECT_EQ(GetMenuItemCount(menu), 2);
    EXPECT_EQ(MenuItemText(menu, 0), L"Copy all");
    EXPECT_EQ(MenuItemText(menu, 1), L"Save log\u2026");
    POINT listCorner{};
    ClientToScreen(log, &listCorner);
    RECT placed;
    GetWindowRect(popup, &placed);
    EXPECT_EQ(placed.left, listCorner.x);
    EXPECT_EQ(placed.top, listCorner.y);
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(popup); }, kWaitMs)) << "the menu stays";
}

// The log list's context menu: "Copy all", as the menu sends it, puts every line on the
// clipboard; "Save log…" past the common dialog writes the kept log's format
// to a file whose name is not ASCII, and a folder that is not there gets a
// line that says so.
TEST(Dialog, LogMenuCopiesAndSavesTheWholeLog) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    CKelvaneWindow& window = run.Window();
    const HWND log = run.Control(IDC_LOG);
    const HidDeviceInfo device{.path = R"(\\?\hid#vid_1209&pid_0001#7&1a2b3c&0&0000#{4d1e55b2})",
                               .location = "Port_#0002.Hub_#0001",
                               .serial = "KVSIM0002",
                               .product = "Kelvane virtual device",
                               .vendorId = 0x1209,
                               .productId = 0x0001};
    window.DeviceOpened(device);
    window.AppendLogLine(L"Gr\u00fc\u00dfe \u20ac \u0436");
    window.AppendLogLine(L"Current version: v1.12");
    const std::vector<std::wstring> lines = ListLines(log);
    ASSERT_GE(lines.size(), 3u);

    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    SendMessageW(run.Dialog(), WM_COMMAND, MAKEWPARAM(CKelvaneWindow::kCopyAllCommand, 0), 0);
    std::wstring all;
    for (const std::wstring& line : lines) {
        all += line + L"\r\n";
    }
    EXPECT_EQ(ClipboardText(), all);

    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("kelvane-save-" + std::to_string(GetCurrentProcessId()) +
                                          "-" + std::to_string(GetTickCount64()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / L"Protokoll \u00e4\u0436.log";
    window.SaveLog(WideToUtf8(file.wstring()));
    std::ifstream saved(file, std::ios::binary);
    ASSERT_TRUE(saved) << "nothing saved as " << WideToUtf8(file.wstring());
    std::vector<std::string> written;
    for (std::string line; std::getline(saved, line);) {
        written.push_back(line);
    }
    saved.close();
    ASSERT_EQ(written.size(), 3 + lines.size());
    EXPECT_EQ(written[0], std::string("# kelvane-updater ") + kVersion);
    EXPECT_TRUE(written[1].starts_with("# System: Windows")) << written[1];
    EXPECT_EQ(written[2], "# Device: " + DescribeDevice(device));
    const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z ");
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = written[3 + i];
        EXPECT_TRUE(line.size() >= 25 && std::regex_match(line.substr(0, 25), stamp)) << line;
        EXPECT_EQ(line.substr(std::min<size_t>(25, line.size())), WideToUtf8(lines[i]));
    }

    const std::filesystem::path missing = folder / "none" / "x.log";
    window.SaveLog(WideToUtf8(missing.wstring()));
    EXPECT_EQ(ListLines(log).back(), L"Can't save the log to " + missing.wstring() +
                                         L" (No such file or directory): choose a folder you "
                                         L"can write to");
    std::filesystem::remove_all(folder);
}

// How wide the list draws `text`, in pixels, in its own font.
int DrawnWidth(HWND list, const std::wstring& text) {
    HDC dc = GetDC(list);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    return size.cx;
}

bool HorizontalBarShows(HWND list) {
    SCROLLBARINFO bar{};
    bar.cbSize = sizeof bar;
    return GetScrollBarInfo(list, OBJID_HSCROLL, &bar) &&
           (bar.rgstate[0] & STATE_SYSTEM_INVISIBLE) == 0;
}

// A line wider than the list can be read whole: the list scrolls sideways
// as far as its widest line, and a shorter line after it takes nothing away.
TEST(Dialog, LogScrollsSidewaysAsFarAsItsWidestLine) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const HWND log = run.Control(IDC_LOG);
    RECT inside;
    GetClientRect(log, &inside);
    EXPECT_FALSE(HorizontalBarShows(log)) << "the start-up lines fit";
    EXPECT_LE(SendMessageW(log, LB_GETHORIZONTALEXTENT, 0, 0), inside.right);

    const std::wstring path =
        LR"(Using \\?\hid#vid_1209&pid_0001&mi_00#7&2f3c1a9b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"
        LR"( (1209:0001, Kelvane virtual device, serial KVSIM0001, at Port_#0002.Hub_#0001); )"
        L"1 other has the same IDs: give kelvane-cli --device the one to use";
    const int wide = DrawnWidth(log, path);
    ASSERT_GT(wide, inside.right) << "the line fits the list anyway";
    run.Window().AppendLogLine(path);
    const LRESULT extent = SendMessageW(log, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GE(extent, wide);
    EXPECT_LE(extent, wide + DrawnWidth(log, L"MMMM")) << "far wider than the line";
    EXPECT_TRUE(HorizontalBarShows(log));

    run.Window().AppendLogLine(L"Update complete");
    EXPECT_EQ(SendMessageW(log, LB_GETHORIZONTALEXTENT, 0, 0), extent);
}

BOOL CALLBACK FindTipStep(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<std::pair<HWND, HWND>*>(context);
    if (GetWindow(window, GW_OWNER) == search.first && ClassOf(window) == TOOLTIPS_CLASSW) {
        search.second = window;
        return FALSE;
    }
    return TRUE;
}

// The tooltip the dialog owns, or null.
HWND TipOf(HWND dialog) {
    std::pair<HWND, HWND> search{dialog, nullptr};
    EnumWindows(FindTipStep, reinterpret_cast<LPARAM>(&search));
    return search.second;
}

std::wstring TipTextFor(HWND tip, HWND owner, HWND tool) {
    wchar_t text[256] = {};
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.hwnd = owner;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = text;
    SendMessageW(tip, TTM_GETTEXTW, std::size(text), reinterpret_cast<LPARAM>(&info));
    return text;
}

// The time left goes where the dialog's template leaves room: the bar's
// tooltip, which a screen reader reads as the bar's description. The
// closing pause, whose line the core logs, clears it.
TEST(Dialog, ShowsTheTimeLeftInTheBarsTooltip) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const ComForTest com;
    const HWND tip = TipOf(run.Dialog());
    ASSERT_NE(tip, nullptr) << "no tooltip";
    const HWND bar = run.Control(IDC_PROGRESS);
    EXPECT_EQ(TipTextFor(tip, run.Dialog(), bar), L"");
    std::thread worker([&] { run.Window().TimeLeft(25'400); });
    worker.join();
    EXPECT_EQ(TipTextFor(tip, run.Dialog(), bar), L"00:26 left");
    EXPECT_EQ(ReadAccessible(bar).description, L"00:26 left");
    run.Window().TimeLeft(std::nullopt);
    EXPECT_EQ(TipTextFor(tip, run.Dialog(), bar), L"");
    EXPECT_EQ(ReadAccessible(bar).description, L"");
}

// A screen reader, through the accessibility interfaces (oleacc), finds the
// controls by their names and roles, and reads the bar's and the time's
// values.
TEST(Dialog, EveryControlHasWhatAScreenReaderReads) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const ComForTest com;
    run.Window().SetProgressPos(250);
    run.Window().SetStaticText(IDC_ELAPSED, L"01:05");
    struct Expected {
        int id;
        const wchar_t* name;
        long role;
        const wchar_t* value;
    };
    for (const Expected& expected :
         {Expected{IDC_LOG, L"Log", ROLE_SYSTEM_LIST, L""},
          Expected{IDC_PROGRESS, L"Progress", ROLE_SYSTEM_PROGRESSBAR, L"25%"},
          Expected{IDC_ELAPSED, L"Elapsed time", ROLE_SYSTEM_STATICTEXT, L"01:05"},
          Expected{IDC_CONNECT, L"Connect", ROLE_SYSTEM_PUSHBUTTON, nullptr},
          Expected{IDC_UPDATE, L"Update", ROLE_SYSTEM_PUSHBUTTON, nullptr}}) {
        SCOPED_TRACE(expected.id);
        const AccessibleRead read = ReadAccessible(run.Control(expected.id));
        ASSERT_EQ(read.found, S_OK);
        EXPECT_EQ(read.name, expected.name);
        EXPECT_EQ(read.role, expected.role);
        if (expected.value != nullptr) {
            EXPECT_EQ(read.value, expected.value);
        }
    }
}

// A screen reader presses "Connect" through its default action, as the
// keyboard or the mouse would: here it finds no device and says so.
TEST(Dialog, AScreenReaderPressesConnect) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const ComForTest com;
    const auto [action, done] = DoDefaultAction(run.Control(IDC_CONNECT));
    EXPECT_EQ(action, L"Press");
    EXPECT_EQ(done, S_OK);
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindOwnedBox(run.Dialog())) != nullptr; }, kWaitMs))
        << "Connect was not pressed";
    EXPECT_EQ(BoxText(box), L"Can't find device, please connect device!");
    CloseBox(box);
    ASSERT_TRUE(WaitFor([&] { return FindOwnedBox(run.Dialog()) == nullptr; }, kWaitMs));
    // "Update" is disabled: pressed, it does nothing.
    EXPECT_EQ(DoDefaultAction(run.Control(IDC_UPDATE)).second, S_OK);
    run.Settle();
    EXPECT_FALSE(run.Dlg().IsWorkerAlive());
}

GUITHREADINFO FocusOf(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(thread, &info);
    return info;
}

// Tab goes "Connect", "Update", the log, and round again; Shift+Tab back.
TEST(Dialog, TabGoesFromConnectToUpdateToTheLog) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    run.Window().EnableButton(IDC_UPDATE, true);
    ASSERT_EQ(FocusOf(run.WindowThread()).hwndFocus, run.Control(IDC_CONNECT));
    for (const int next : {IDC_UPDATE, IDC_LOG, IDC_CONNECT}) {
        SCOPED_TRACE(next);
        PostKey(run.Dialog(), VK_TAB);
        EXPECT_TRUE(WaitFor(
            [&] { return FocusOf(run.WindowThread()).hwndFocus == run.Control(next); }, kWaitMs));
    }
}

// F1 shows the updater's help in a box over the dialog.
TEST(Dialog, F1ShowsTheHelp) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const std::wstring help = run.Dlg().HelpText();
    ASSERT_FALSE(help.empty());
    // As the keyboard gives it: the system makes WM_HELP of the key itself.
    SetForegroundWindow(run.Dialog());
    PressKey(VK_F1);
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindOwnedBox(run.Dialog())) != nullptr; }, kWaitMs))
        << "F1 showed nothing";
    EXPECT_EQ(TextOf(box), kHelpTitle);
    EXPECT_EQ(BoxText(box), help);
    EXPECT_EQ(BoxIconOf(box), LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_INFORMATION)));
    // F1 again, in the box, shows no second one.
    PressKey(VK_F1);
    run.Settle();
    CloseBox(box);
    EXPECT_TRUE(WaitFor([&] { return FindOwnedBox(run.Dialog()) == nullptr; }, kWaitMs))
        << "a second help box";
}

// "Save log…" proposes the log's name with the day and the device's serial
// number, in the user's documents.
TEST(Dialog, SaveLogProposesADatedNameInTheDocuments) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    HidDeviceInfo device;
    device.serial = "KV/SIM 7";
    run.Window().DeviceOpened(device);
    PWSTR documents = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents), S_OK);
    const std::wstring folder = documents;
    CoTaskMemFree(documents);
    SYSTEMTIME today{};
    GetLocalTime(&today);
    const std::wstring name = FormatWide(L"kelvane-updater-%04u-%02u-%02u-KV_SIM_7.log",
                                         today.wYear, today.wMonth, today.wDay);

    PostMessageW(run.Dialog(), WM_COMMAND, MAKEWPARAM(CKelvaneWindow::kSaveLogCommand, 0), 0);
    HWND chooser = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            chooser = FindOwnedBox(run.Dialog());
            return chooser != nullptr && TextOf(chooser) == L"Save log";
        },
        kWaitMs))
        << "no file chooser";
    wchar_t text[MAX_PATH] = {};
    SendMessageW(chooser, CDM_GETSPEC, std::size(text), reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::wstring(text), name);
    SendMessageW(chooser, CDM_GETFOLDERPATH, std::size(text), reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::filesystem::path(text), std::filesystem::path(folder));
    PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(WaitFor([&] { return FindOwnedBox(run.Dialog()) == nullptr; }, kWaitMs));
}

// While Connect holds the window thread: the wait cursor, each line drawn
// as it is logged, and what was clicked meanwhile not run afterwards. The
// hook runs this on the window thread, as Connect does, with no message
// loop in between.
struct BusyProbe {
    CKelvaneWindow* window = nullptr;
    HWND dialog = nullptr;
    UINT message = 0;
    bool ran = false;
    bool waitCursor = false;
    bool drawnAtOnce = false;
    bool cursorBack = false;
};
BusyProbe g_busy;

LRESULT CALLBACK HoldLikeConnect(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->hwnd == g_busy.dialog && message->message == g_busy.message &&
        !g_busy.ran) {
        g_busy.ran = true;
        const HWND log = GetDlgItem(g_busy.dialog, IDC_LOG);
        const HWND connect = GetDlgItem(g_busy.dialog, IDC_CONNECT);
        g_busy.window->Busy(true);
        g_busy.waitCursor =
            GetCursor() == LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT));
        g_busy.window->AppendLogLine(L"Read start code reply fail(307)");
        g_busy.drawnAtOnce = GetUpdateRect(log, nullptr, FALSE) == FALSE;
        // The user clicks "Connect" again meanwhile.
        PostMessageW(connect, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
        PostMessageW(connect, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
        g_busy.window->Busy(false);
        g_busy.cursorBack =
            GetCursor() != LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(Dialog, WhileConnectHoldsTheWindowThread) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const HWND connect = run.Control(IDC_CONNECT);
    // The click as posted here does click "Connect" when nothing holds it.
    PostMessageW(connect, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    PostMessageW(connect, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindOwnedBox(run.Dialog())) != nullptr; }, kWaitMs))
        << "the posted click does not click";
    CloseBox(box);
    ASSERT_TRUE(WaitFor([&] { return FindOwnedBox(run.Dialog()) == nullptr; }, kWaitMs));
    run.Settle();

    g_busy = {&run.Window(), run.Dialog(), RegisterWindowMessageW(L"KelvaneHoldLikeConnect")};
    const HHOOK hook =
        SetWindowsHookExW(WH_CALLWNDPROC, HoldLikeConnect, nullptr, run.WindowThread());
    ASSERT_NE(hook, nullptr);
    SendMessageW(run.Dialog(), g_busy.message, 0, 0);
    UnhookWindowsHookEx(hook);
    ASSERT_TRUE(g_busy.ran);
    EXPECT_TRUE(g_busy.waitCursor);
    EXPECT_TRUE(g_busy.drawnAtOnce) << "the line waits for the message loop to be drawn";
    EXPECT_TRUE(g_busy.cursorBack);
    run.Settle();
    Sleep(300);
    EXPECT_EQ(FindOwnedBox(run.Dialog()), nullptr) << "the click made while busy ran after";
}

// The captions that turned active on the dialog's window thread: wine's
// FlashWindowEx shows a flash as WM_NCACTIVATE with TRUE.
std::atomic<int> g_captionsLit{0};
HWND g_flashed = nullptr;
LRESULT CALLBACK CountCaptionsLit(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->hwnd == g_flashed && message->message == WM_NCACTIVATE &&
        message->wParam != FALSE) {
        ++g_captionsLit;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// How an update ends is made known to whoever looks elsewhere: the dialog
// flashes in the taskbar when its box comes while another window is in
// front, and not when the dialog is.
TEST(Dialog, FlashesAtTheEndOnlyWhenNotInFront) {
    DialogRun run;
    ASSERT_TRUE(run.Ready());
    const HWND elsewhere =
        CreateWindowExW(0, L"Static", L"elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                        100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(elsewhere, nullptr);
    g_flashed = run.Dialog();
    const HHOOK hook =
        SetWindowsHookExW(WH_CALLWNDPROC, CountCaptionsLit, nullptr, run.WindowThread());
    ASSERT_NE(hook, nullptr);
    for (const bool inFront : {false, true}) {
        SCOPED_TRACE(inFront ? "in front" : "behind another window");
        SetForegroundWindow(inFront ? run.Dialog() : elsewhere);
        ASSERT_TRUE(
            WaitFor([&] { return GetForegroundWindow() == (inFront ? run.Dialog() : elsewhere); },
                    kWaitMs));
        run.Settle();
        g_captionsLit = 0;
        int litBeforeTheBox = -1;
        std::thread closer([&] {
            HWND box = nullptr;
            if (WaitFor([&] { return (box = FindOwnedBox(run.Dialog())) != nullptr; }, kWaitMs)) {
                litBeforeTheBox = g_captionsLit;
                CloseBox(box);
            }
        });
        run.Window().MessageBox(L"Update complete", L"a caption", BoxIcon::Information);
        closer.join();
        if (inFront) {
            EXPECT_EQ(litBeforeTheBox, 0) << "flashed while in front";
        } else {
            EXPECT_GE(litBeforeTheBox, 1) << "no flash";
        }
    }
    UnhookWindowsHookEx(hook);
    DestroyWindow(elsewhere);
}

} // namespace
} // namespace kelvane::test::win32
