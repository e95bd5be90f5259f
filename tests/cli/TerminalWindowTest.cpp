#include "cli/TerminalWindow.h"
#include "cli/JsonEvents.h"
#include "support/MemoryStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace kelvane::cli {
namespace {

using test::MemoryStream;

// Carriage return, then the terminal sequence that erases from the cursor to the end of the line.
const std::string kErase = "\r\x1b[K";

std::string Status(const std::string& bar, const std::string& percent, const std::string& elapsed,
                   const std::string& left = {}) {
    return kErase + "[" + bar + "] " + percent + "%  " + elapsed +
           (left.empty() ? "" : "  " + left);
}

std::string Bar(int filled, int width) {
    return std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(width - filled), '.');
}

// Standard error is a pipe or a file of its own.
const ErrorStream kApart{};

// A terminal as wide as `columns` is at each drawing.
ErrorStream Terminal(const int& columns) {
    return {.terminalColumns = [&columns] { return columns; }, .sharesOutput = false};
}

const int kWide = 80;

TEST(TerminalWindow, WithoutATerminalPrintsLogAndBoxesOnly) {
    MemoryStream out, err;
    {
        TerminalWindow window(out.File(), err.File(), kApart);
        window.SetProgressRange(0, 1000);
        window.AppendLogLine(L"Verify bin file");
        window.WritingFirmware(true, L"Writing");
        window.SetProgressPos(500);
        window.SetStaticText(IDC_ELAPSED, L"00:07");
        window.AppendLogLine(L"Gr\u00fc\u00dfe \u20ac");
        window.AppendLogLine(L" ");
        window.MessageBox(L"Can't find device, please connect device!", L"Tamberlo Updater V1.13",
                          BoxIcon::Error);
    }
    EXPECT_EQ(out.Text(), "Verify bin file\nGr\xc3\xbc\xc3\x9f"
                          "e \xe2\x82\xac\n \n");
    EXPECT_EQ(err.Text(), "Can't find device, please connect device!\n");
}

// The status line shows the write alone: it is cleared around every printed
// line, and when the write ends it stays in its last state on a line of its
// own, so that nothing after it (the closing line, the box, a last tick of
// the timer) comes with a bar as if the update still ran.
TEST(TerminalWindow, StatusLineShowsTheWriteAndEndsOnALineOfItsOwn) {
    MemoryStream out, err;
    {
        TerminalWindow window(out.File(), err.File(), Terminal(kWide));
        window.SetProgressRange(0, 1000);
        window.AppendLogLine(L"first");
        window.SetStaticText(IDC_ELAPSED, L"00:00"); // the timer starts before the write
        window.WritingFirmware(true, L"Writing");
        window.SetProgressPos(500);
        window.AppendLogLine(L"second");
        window.SetStaticText(IDC_ELAPSED, L"01:05");
        window.SetProgressPos(1000);
        window.WritingFirmware(false, L"Writing");
        window.SetStaticText(IDC_ELAPSED, L"01:06");
        window.AppendLogLine(L"Update complete, new version is FW v01.13");
        window.MessageBox(L"Update complete, new version is FW V01.13", L"caption",
                          BoxIcon::Information);
    }
    EXPECT_EQ(out.Text(), "first\nsecond\nUpdate complete, new version is FW v01.13\n");
    EXPECT_EQ(err.Text(), Status(Bar(15, 30), " 50.0", "00:00") +              // position
                              kErase + Status(Bar(15, 30), " 50.0", "00:00") + // around "second"
                              Status(Bar(15, 30), " 50.0", "01:05") +          // elapsed
                              Status(Bar(30, 30), "100.0", "01:05") +          // position
                              "\n" +                                           // the write's end
                              "Update complete, new version is FW V01.13\n");
}

// Once the update's pace is known, the line says the time left, to the
// second above; as the closing pause begins it goes again. The advice speaks
// of kelvane-cli.
TEST(TerminalWindow, StatusLineShowsTheTimeLeftOnceKnown) {
    MemoryStream out, err;
    {
        TerminalWindow window(out.File(), err.File(), Terminal(kWide));
        EXPECT_EQ(std::wstring(window.Words().update), L"run kelvane-cli update again");
        window.SetProgressRange(0, 1000);
        window.SetStaticText(IDC_ELAPSED, L"00:07");
        window.WritingFirmware(true, L"Writing");
        window.SetProgressPos(100);
        window.TimeLeft(22'001);
        window.SetProgressPos(500);
        window.TimeLeft(std::nullopt);
        window.SetProgressPos(1000);
    }
    EXPECT_EQ(err.Text(), Status(Bar(3, 30), " 10.0", "00:07") +
                              Status(Bar(15, 30), " 50.0", "00:07", "00:23 left") +
                              Status(Bar(30, 30), "100.0", "00:07") + "\n");
}

// Short of the terminal's last column, where many terminals wrap: the bar
// narrows, then goes, leaving the figures; too narrow even for them, nothing
// is drawn. A terminal that does not say its width is taken as 80 wide. The
// width is asked at each drawing, so a resized terminal is followed.
TEST(TerminalWindow, StatusLineFitsTheTerminal) {
    const std::pair<int, std::string> cases[] = {
        {0, Status(Bar(15, 30), " 50.0", "00:07")},
        {80, Status(Bar(15, 30), " 50.0", "00:07")},
        {48, Status(Bar(15, 30), " 50.0", "00:07")},
        {40, Status(Bar(11, 23), " 50.0", "00:07")},
        {27, Status(Bar(5, 10), " 50.0", "00:07")},
        {26, kErase + " 50.0%  00:07"},
        {14, kErase + " 50.0%  00:07"},
        {13, ""},
    };
    for (const auto& [columns, status] : cases) {
        SCOPED_TRACE(columns);
        MemoryStream out, err;
        {
            TerminalWindow window(out.File(), err.File(), Terminal(columns));
            window.SetProgressRange(0, 1000);
            window.SetStaticText(IDC_ELAPSED, L"00:07");
            window.WritingFirmware(true, L"Writing");
            window.SetProgressPos(500);
        }
        EXPECT_EQ(err.Text(), status.empty() ? "" : status + "\n");
    }
    int columns = kWide;
    MemoryStream out, err;
    {
        TerminalWindow window(out.File(), err.File(), Terminal(columns));
        window.SetProgressRange(0, 1000);
        window.WritingFirmware(true, L"Writing");
        window.SetProgressPos(500);
        columns = 40;
        window.SetProgressPos(1000);
    }
    EXPECT_EQ(err.Text(),
              Status(Bar(15, 30), " 50.0", "00:00") + Status(Bar(23, 23), "100.0", "00:00") + "\n");
}

// Where standard error goes where standard output goes (one terminal, pipe or
// file), a box's text, which the log line next to it says, is not printed
// again; kelvane-cli's own lines are.
TEST(TerminalWindow, BoxesAreNotRepeatedWhereTheLogIsSeen) {
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "apart");
        MemoryStream out, err;
        {
            TerminalWindow window(out.File(), err.File(),
                                  {.terminalColumns = nullptr, .sharesOutput = shared});
            window.AppendLogLine(L"Device is not in upgrade mode(377)");
            window.MessageBox(L"Device is not in upgrade mode(377)", L"Tamberlo Updater V1.13",
                              BoxIcon::Error);
            window.Notice(L"kelvane-cli: a notice");
        }
        EXPECT_EQ(out.Text(), "Device is not in upgrade mode(377)\n");
        EXPECT_EQ(err.Text(), shared
                                  ? "kelvane-cli: a notice\n"
                                  : "Device is not in upgrade mode(377)\nkelvane-cli: a notice\n");
    }
}

// The buttons show nothing on a terminal; the title and the timer are kept.
TEST(TerminalWindow, RemembersTitleAndTimerAndShowsNoButtons) {
    MemoryStream out, err;
    TerminalWindow window(out.File(), err.File(), kApart);
    window.EnableButton(IDC_UPDATE, true);
    window.EnableButton(IDC_CONNECT, false);

    EXPECT_EQ(window.GetTitle(), L"Updater");
    window.SetTitle(std::wstring(300, L't'));
    EXPECT_EQ(window.GetTitle(), std::wstring(300, L't'));

    EXPECT_FALSE(window.IsTimerRunning());
    window.StartTimer();
    EXPECT_TRUE(window.IsTimerRunning());
    window.StopTimer();
    EXPECT_FALSE(window.IsTimerRunning());
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "");
}

// The worker logs and moves the bar while the main thread ticks the timer:
// every line arrives whole and in its thread's order.
TEST(TerminalWindow, LinesFromTwoThreadsStayWhole) {
    MemoryStream out, err;
    constexpr int kLines = 500;
    {
        const int columns = kWide;
        TerminalWindow window(out.File(), err.File(), Terminal(columns));
        window.WritingFirmware(true, L"Writing");
        std::thread worker([&window] {
            for (int i = 0; i < kLines; ++i) {
                window.AppendLogLine(L"worker " + std::to_wstring(i));
                window.SetProgressPos(i);
            }
        });
        for (int i = 0; i < kLines; ++i) {
            window.AppendLogLine(L"main " + std::to_wstring(i));
            window.SetStaticText(IDC_ELAPSED, L"00:01");
        }
        worker.join();
    }
    int nextMain = 0, nextWorker = 0;
    const std::string text = out.Text();
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        if (line == "main " + std::to_string(nextMain)) {
            ++nextMain;
        } else {
            ASSERT_EQ(line, "worker " + std::to_string(nextWorker));
            ++nextWorker;
        }
        start = end + 1;
    }
    EXPECT_EQ(nextMain, kLines);
    EXPECT_EQ(nextWorker, kLines);
}

// Verbose, the system's cause of a failed transfer follows its attempt's log
// line, on standard error; otherwise it is not shown. The log is the same.
TEST(TerminalWindow, VerboseShowsTheCauseOfAFailedTransfer) {
    const HidTransferFailure timedOut{HidTransferFailure::Operation::Read, 110, true, 3000,
                                      "Connection timed out"};
    const HidTransferFailure gone{HidTransferFailure::Operation::Write, 19, false, 3000,
                                  "No such device"};
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        MemoryStream out, err;
        {
            TerminalWindow window(out.File(), err.File(), kApart, verbose);
            window.AppendLogLine(L"Read data reply fail(1200)");
            window.TransferFailed(timedOut);
            window.AppendLogLine(L"Write data fail(1186)");
            window.TransferFailed(gone);
        }
        EXPECT_EQ(out.Text(), "Read data reply fail(1200)\nWrite data fail(1186)\n");
        EXPECT_EQ(err.Text(), verbose ? "kelvane-cli: " + DescribeTransferFailure(timedOut) +
                                            "\nkelvane-cli: " + DescribeTransferFailure(gone) + "\n"
                                      : "");
    }
}

// With --json every event is one line on standard output, in order, and
// nothing goes to standard error, even on a terminal: non-ASCII text stays
// UTF-8, each second of the elapsed time comes once, progress carries the
// bytes written (the first event too, whose position is still 0), and the last failed attempt's
// site code counts only for its own step.
TEST(TerminalWindow, JsonPutsEveryEventOnALineOfItsOwn) {
    MemoryStream out, err;
    {
        JsonEvents json(out.File());
        const int columns = kWide;
        TerminalWindow window(out.File(), err.File(), Terminal(columns), true, &json);
        window.SetProgressRange(0, 1000);
        window.AppendLogLine(L"Gr\u00fc\u00dfe \"\u20ac\"");
        window.DeviceOpened({.path = "/dev/hidraw1",
                             .location = "1-4.2",
                             .serial = "KVSIM0002",
                             .product = "Kelvane virtual device",
                             .vendorId = 0x1209,
                             .productId = 0x0001});
        window.SeveralDevices(L"Using /dev/hidraw1");
        window.WritingFirmware(true, L"Writing");
        window.BytesWritten(16, 4096);
        window.SetProgressPos(0);
        window.BytesWritten(64, 4096);
        window.SetProgressPos(3);
        window.SetStaticText(IDC_ELAPSED, L"00:00");
        window.SetStaticText(IDC_ELAPSED, L"01:05");
        window.SetStaticText(IDC_ELAPSED, L"01:05");
        window.AttemptFailed(ProtocolStep::Data, 1211);
        window.TransferFailed({HidTransferFailure::Operation::Read, 110, true, 3000, "gone"});
        window.MessageBox(L"Device download data Error(1251)", L"Tamberlo Updater V1.13",
                          BoxIcon::Error);
        EXPECT_EQ(window.LastSiteCodeOf(ProtocolStep::Data), 1211);
        EXPECT_EQ(window.LastSiteCodeOf(ProtocolStep::Version), std::nullopt);
        window.TimeLeft(12'345);
        window.SetProgressPos(4);
        json.Result({.status = 4,
                     .step = ProtocolStep::Data,
                     .siteCode = 1211,
                     .advice = "Try again",
                     .error = {},
                     .version = {},
                     .tally = std::nullopt});
    }
    EXPECT_EQ(
        out.Text(),
        "{\"event\":\"log\",\"text\":\"Gr\xc3\xbc\xc3\x9f"
        "e \\\"\xe2\x82\xac\\\"\"}\n"
        "{\"event\":\"device\",\"path\":\"/dev/hidraw1\",\"vendorId\":4617,\"productId\":1,"
        "\"name\":\"Kelvane virtual device\",\"serial\":\"KVSIM0002\",\"location\":\"1-4.2\"}\n"
        "{\"event\":\"notice\",\"text\":\"Using /dev/hidraw1\"}\n"
        "{\"event\":\"progress\",\"position\":0,\"bytes\":16,\"total\":4096,"
        "\"remainingMs\":null}\n"
        "{\"event\":\"progress\",\"position\":3,\"bytes\":64,\"total\":4096,"
        "\"remainingMs\":null}\n"
        "{\"event\":\"elapsed\",\"seconds\":65}\n"
        "{\"event\":\"notice\",\"text\":\"kelvane-cli: " +
            DescribeTransferFailure(
                {HidTransferFailure::Operation::Read, 110, true, 3000, "gone"}) +
            "\"}\n"
            "{\"event\":\"box\",\"text\":\"Device download data Error(1251)\","
            "\"caption\":\"Tamberlo Updater V1.13\"}\n"
            "{\"event\":\"progress\",\"position\":4,\"bytes\":64,\"total\":4096,"
            "\"remainingMs\":12345}\n"
            "{\"event\":\"result\",\"status\":4,\"outcome\":\"update-failed\","
            "\"step\":\"data\",\"siteCode\":1211,\"advice\":\"Try again\"}\n");
    EXPECT_EQ(err.Text(), "");
}

} // namespace
} // namespace kelvane::cli
