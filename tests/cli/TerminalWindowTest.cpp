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
    MemoryStream()
        : m_path(std::filesystem::temp_directory_path() /
                 ("kelvane-terminal-" + std::to_string(s_next++) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))),
          m_file(std::fopen(m_path.string().c_str(), "w+b")) {}
    ~MemoryStream() {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* File() const { return m_file; }
    std::string Text() {
        std::fflush(m_file);
        const long end = std::ftell(m_file);
        std::string text(static_cast<size_t>(end), '\0');
        std::rewind(m_file);
        const size_t got = std::fread(text.data(), 1, text.size(), m_file);
        std::fseek(m_file, end, SEEK_SET);
        text.resize(got);
        return text;
    }

private:
    static inline std::atomic<int> s_next{0};
    std::filesystem::path m_path;
    std::FILE* m_file;
};

const std::string kErase = "\r\x1b[K";

std::string Status(const std::string& bar, const std::string& percent, const std::string& elapsed) {
    return kErase + "[" + bar + "] " + percent + "%  " + elapsed;
}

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
    const std::string half = std::string(15, '#') + std::string(15, '.');
    const std::string full(30, '#');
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
        TerminalWindow window(out.File(), err.File(), true);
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

} // namespace
} // namespace kelvane::cli
