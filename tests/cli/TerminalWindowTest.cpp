/*
 * Drives the terminal version of the updater's window and compares the exact bytes it writes. Each
 * test gives the window two MemoryStreams in place of standard output and standard error, calls it
 * as the updater would, and reads the streams back. Log lines belong on the first stream, while
 * message boxes, the status line and transfer causes belong on the second; with JSON all events go
 * to the first. Most tests close a scope around the window before reading, so that output from its
 * destructor is included.
 */
#include "cli/TerminalWindow.h"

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

// A FILE* whose bytes the test can read back: a binary file in the
// temporary directory (the C libraries share no in-memory stream).
class MemoryStream {
public:
    // The counter keeps streams of one process apart, and the clock value makes a clash with
    // another process unlikely. Binary mode keeps "\n" a single byte on Windows. m_path must stay
    // declared before m_file, which is opened from it.
    MemoryStream()
        : m_path(std::filesystem::temp_directory_path() /
                 ("kelvane-terminal-" + std::to_string(s_next++) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))),
          m_file(std::fopen(m_path.string().c_str(), "w+b")) {}
    // The file is closed before it is removed, since Windows does not delete a file the process
    // still holds open this way. The error_code overload keeps a failed removal from throwing out
    // of the destructor.
    ~MemoryStream() {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    // A copy would close the same FILE* twice.
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* File() const { return m_file; }
    // Returns what has been written so far and leaves the stream ready for more. The write
    // position, taken after the flush, gives the length to read.
    std::string Text() {
        std::fflush(m_file);
        const long end = std::ftell(m_file);
        std::string text(static_cast<size_t>(end), '\0');
        std::rewind(m_file);
        const size_t got = std::fread(text.data(), 1, text.size(), m_file);
        // Back to the end, so later writes append; C also requires a positioning call between
        // reading and writing on one stream.
        std::fseek(m_file, end, SEEK_SET);
        text.resize(got);
        return text;
    }

private:
    static inline std::atomic<int> s_next{0};
    std::filesystem::path m_path;
    std::FILE* m_file;
};

// Carriage return, then the terminal sequence that erases from the cursor to the end of the line.
const std::string kErase = "\r\x1b[K";

std::string Status(const std::string& bar, const std::string& percent, const std::string& elapsed) {
    return kErase + "[" + bar + "] " + percent + "%  " + elapsed;
}

// Progress and elapsed time leave no trace on either stream here, and a box prints its text
// without the caption.
TEST(TerminalWindow, WithoutATerminalPrintsLogAndBoxesOnly) {
    MemoryStream out, err;
    {
        TerminalWindow window(out.File(), err.File(), false);
        window.SetProgressRange(0, 1000);
        window.AppendLogLine(L"Verify bin file");
        window.SetProgressPos(500);
        window.SetStaticText(IDC_ELAPSED, L"00:07");
        window.AppendLogLine(L"Gr\u00fc\u00dfe \u20ac");
        window.AppendLogLine(L" ");
        window.MessageBox(L"Can't find device, please connect device!", L"Tamberlo Updater V1.13");
    }
    // The literal is split before the "e" because that letter is a hexadecimal digit and would be
    // read as part of \x9f.
    EXPECT_EQ(out.Text(), "Verify bin file\nGr\xc3\xbc\xc3\x9f"
                          "e \xe2\x82\xac\n \n");
    EXPECT_EQ(err.Text(), "Can't find device, please connect device!\n");
}

TEST(TerminalWindow, StatusLineIsClearedAroundEveryPrintedLine) {
    MemoryStream out, err;
    {
        TerminalWindow window(out.File(), err.File(), true);
        window.SetProgressRange(0, 1000); // nothing moves yet: no status line
        window.AppendLogLine(L"first");
        window.SetProgressPos(500);
        window.AppendLogLine(L"second");
        window.SetStaticText(IDC_ELAPSED, L"01:05");
        window.SetProgressPos(1000);
        window.MessageBox(L"Update complete", L"caption");
    }
    EXPECT_EQ(out.Text(), "first\nsecond\n");
    // The bar has 30 cells, so position 500 of 1000 fills 15 of them.
    const std::string half = std::string(15, '#') + std::string(15, '.');
    const std::string full(30, '#');
    // The percentage is padded to five characters, so " 50.0" and "100.0" take the same width. The
    // time reads 00:00 until a text is set. A printed line first erases the status, then the
    // status is drawn again below it.
    EXPECT_EQ(err.Text(), Status(half, " 50.0", "00:00") +              // position
                              kErase + Status(half, " 50.0", "00:00") + // around "second"
                              Status(half, " 50.0", "01:05") +          // elapsed
                              Status(full, "100.0", "01:05") +          // position
                              kErase + "Update complete\n" + Status(full, "100.0", "01:05") +
                              "\n"); // the window's end keeps the last state on its own line
}

TEST(TerminalWindow, RemembersButtonsTitleAndTimer) {
    MemoryStream out, err;
    TerminalWindow window(out.File(), err.File(), false);
    EXPECT_TRUE(window.IsButtonEnabled(IDC_CONNECT));
    EXPECT_FALSE(window.IsButtonEnabled(IDC_UPDATE));
    window.EnableButton(IDC_UPDATE, true);
    window.EnableButton(IDC_CONNECT, false);
    EXPECT_TRUE(window.IsButtonEnabled(IDC_UPDATE));
    EXPECT_FALSE(window.IsButtonEnabled(IDC_CONNECT));

    EXPECT_EQ(window.GetTitle(), L"Updater");
    // A title of 300 characters must come back whole, without being cut to a fixed length.
    window.SetTitle(std::wstring(300, L't'));
    EXPECT_EQ(window.GetTitle(), std::wstring(300, L't'));

    EXPECT_FALSE(window.IsTimerRunning());
    window.StartTimer();
    EXPECT_TRUE(window.IsTimerRunning());
    window.StopTimer();
    EXPECT_FALSE(window.IsTimerRunning());
    // Changing buttons, title or timer only updates remembered state and prints nothing.
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "");
}

// The worker logs and moves the bar while the main thread ticks the timer:
// every line arrives whole and in its thread's order.
TEST(TerminalWindow, LinesFromTwoThreadsStayWhole) {
    MemoryStream out, err;
    constexpr int kLines = 500;
    {
        TerminalWindow window(out.File(), err.File(), true);
        // The worker uses the window by reference, so it has to be joined before the scope
        // destroys the window.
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
        // How the two threads interleave is open. A line must therefore be the next one expected
        // from either thread; a torn, repeated or reordered line matches neither counter.
        if (line == "main " + std::to_string(nextMain)) {
            ++nextMain;
        } else {
            ASSERT_EQ(line, "worker " + std::to_string(nextWorker));
            ++nextWorker;
        }
        start = end + 1;
    }
    // The final counts reveal lines lost at the end, which the loop alone would not notice.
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
            TerminalWindow window(out.File(), err.File(), false, verbose);
            window.AppendLogLine(L"Read data reply fail(1200)");
            window.TransferFailed(timedOut);
            window.AppendLogLine(L"Write data fail(1186)");
            window.TransferFailed(gone);
        }
        EXPECT_EQ(out.Text(), "Read data reply fail(1200)\nWrite data fail(1186)\n");
        // The expected text is built with DescribeTransferFailure, so this checks prefix, order
        // and stream but not the wording of the cause.
        EXPECT_EQ(err.Text(), verbose ? "kelvane-cli: " + DescribeTransferFailure(timedOut) +
                                            "\nkelvane-cli: " + DescribeTransferFailure(gone) + "\n"
                                      : "");
    }
}

// With --json every event is one line on standard output, in order, and
// nothing goes to standard error, even on a terminal: non-ASCII text stays
// UTF-8, each second of the elapsed time comes once, progress carries the
// bytes written, and the last failed attempt's site code counts only for
// its own step.
TEST(TerminalWindow, JsonPutsEveryEventOnALineOfItsOwn) {
    MemoryStream out, err;
    {
        // Declared before the window, which is given its address, so that it outlives the window.
        JsonEvents json(out.File());
        TerminalWindow window(out.File(), err.File(), true, true, &json);
        window.SetProgressRange(0, 1000);
        window.AppendLogLine(L"Gr\u00fc\u00dfe \"\u20ac\"");
        window.DeviceOpened({.path = "/dev/hidraw1",
                             .location = "1-4.2",
                             .serial = "KVSIM0002",
                             .product = "Kelvane virtual device",
                             .vendorId = 0x1209,
                             .productId = 0x0001});
        window.SeveralDevices(L"Using /dev/hidraw1");
        window.SetProgressPos(0);
        // Writes no event itself: the counts appear with the next position, as 16 of 4096 at
        // position 3. Position 0 came earlier and reports zeros.
        window.BytesWritten(16, 4096);
        window.SetProgressPos(3);
        window.SetStaticText(IDC_ELAPSED, L"00:00");
        // 01:05 becomes 1 * 60 + 5 = 65 seconds. The repeated text gives no second event, and
        // neither does the 00:00 before it.
        window.SetStaticText(IDC_ELAPSED, L"01:05");
        window.SetStaticText(IDC_ELAPSED, L"01:05");
        // Only remembered, with no line of its own; LastSiteCodeOf returns it for the Data step
        // and nothing for Version.
        window.AttemptFailed(ProtocolStep::Data, 1211);
        window.TransferFailed({HidTransferFailure::Operation::Read, 110, true, 3000, "gone"});
        window.MessageBox(L"Device download data Error(1251)", L"Tamberlo Updater V1.13");
        EXPECT_EQ(window.LastSiteCodeOf(ProtocolStep::Data), 1211);
        EXPECT_EQ(window.LastSiteCodeOf(ProtocolStep::Version), std::nullopt);
        // The empty error and version are left out of the result line, and status 4 is accompanied
        // by the outcome "update-failed".
        json.Result({.status = 4,
                     .step = ProtocolStep::Data,
                     .siteCode = 1211,
                     .error = {},
                     .version = {}});
    }
    // Ids are written in decimal, so 0x1209 appears as 4617, and quotes inside a text are escaped.
    // The range call adds no line.
    EXPECT_EQ(
        out.Text(),
        "{\"event\":\"log\",\"text\":\"Gr\xc3\xbc\xc3\x9f"
        "e \\\"\xe2\x82\xac\\\"\"}\n"
        "{\"event\":\"device\",\"path\":\"/dev/hidraw1\",\"vendorId\":4617,\"productId\":1,"
        "\"name\":\"Kelvane virtual device\",\"serial\":\"KVSIM0002\",\"location\":\"1-4.2\"}\n"
        "{\"event\":\"notice\",\"text\":\"Using /dev/hidraw1\"}\n"
        "{\"event\":\"progress\",\"position\":0,\"bytes\":0,\"total\":0}\n"
        "{\"event\":\"progress\",\"position\":3,\"bytes\":16,\"total\":4096}\n"
        "{\"event\":\"elapsed\",\"seconds\":65}\n"
        "{\"event\":\"notice\",\"text\":\"kelvane-cli: " +
            DescribeTransferFailure(
                {HidTransferFailure::Operation::Read, 110, true, 3000, "gone"}) +
            "\"}\n"
            "{\"event\":\"box\",\"text\":\"Device download data Error(1251)\","
            "\"caption\":\"Tamberlo Updater V1.13\"}\n"
            "{\"event\":\"result\",\"status\":4,\"outcome\":\"update-failed\","
            "\"step\":\"data\",\"siteCode\":1211}\n");
    EXPECT_EQ(err.Text(), "");
}

} // namespace
} // namespace kelvane::cli
