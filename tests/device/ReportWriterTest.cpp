// The Linux link's writer thread on plain descriptors: a node that takes no
// more reports, and a write that the kernel holds past its caller's deadline.
#include "device/linux/ReportWriter.h"
#include "support/Transfers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace kelvane {
namespace {

using Outcome = CReportWriter::Outcome;
using std::chrono::milliseconds;
using test::Elapsed;
using test::ExpectFullWait;

constexpr uint32_t kTimeoutMs = 60;

CReportWriter::Deadline In(uint32_t ms) {
    return std::chrono::steady_clock::now() + milliseconds(ms);
}

// A device that never reads: its queue fills, and the write that finds it
// full is tried until its deadline and then given up, never sent later.
TEST(ReportWriterTest, WriteToANodeThatTakesNoMoreIsGivenUpAtItsDeadline) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    const auto node = std::make_shared<const UniqueFd>(pair[0]);
    const UniqueFd device(pair[1]);
    CReportWriter writer;
    HidReport report{};
    int accepted = 0;
    for (; accepted < 100'000; ++accepted) {
        ASSERT_TRUE(writer.WaitIdle(In(kTimeoutMs)));
        CReportWriter::Result result;
        const milliseconds elapsed = Elapsed([&] {
            writer.Post(node, report, In(kTimeoutMs));
            result = writer.Finish(In(kTimeoutMs + test::kSlackMs));
        });
        if (result.outcome != Outcome::Written) {
            EXPECT_EQ(result.outcome, Outcome::TimedOut);
            ExpectFullWait(elapsed, kTimeoutMs);
            break;
        }
    }
    EXPECT_LT(accepted, 100'000) << "the node's queue never filled";
    HidReport arrived{};
    int queued = 0;
    while (::read(device.Get(), arrived.data(), arrived.size()) > 0) {
        ++queued;
    }
    EXPECT_EQ(queued, accepted) << "the report given up went out after all";
}

// A write the kernel holds (a full pipe blocks it) is Held at the caller's
// deadline, and its end can be waited for again: Written once it went out.
TEST(ReportWriterTest, HeldWriteEndsOnTheThreadAfterItsCallerGaveUp) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const auto node = std::make_shared<const UniqueFd>(pipe[1]);
    const UniqueFd device(pipe[0]);
    ASSERT_GT(::fcntl(pipe[1], F_SETPIPE_SZ, 4096), 0);
    std::vector<char> filler(4096);
    ASSERT_EQ(::write(pipe[1], filler.data(), filler.size()), ssize_t{4096});

    CReportWriter writer;
    ASSERT_TRUE(writer.WaitIdle(In(kTimeoutMs)));
    CReportWriter::Result result;
    ExpectFullWait(Elapsed([&] {
                       writer.Post(node, HidReport{0x00, 0x55}, In(kTimeoutMs));
                       result = writer.Finish(In(kTimeoutMs));
                   }),
                   kTimeoutMs);
    EXPECT_EQ(result.outcome, Outcome::Held);
    EXPECT_FALSE(writer.WaitIdle(In(kTimeoutMs))) << "a new write would overtake the held one";

    ASSERT_EQ(::read(device.Get(), filler.data(), filler.size()), ssize_t{4096});
    EXPECT_EQ(writer.Finish(In(kTimeoutMs + test::kSlackMs)).outcome, Outcome::Written);
    HidReport arrived{};
    ASSERT_EQ(::read(device.Get(), arrived.data(), arrived.size()), ssize_t{kReportSize});
    EXPECT_EQ(arrived[1], 0x55);
}

} // namespace
} // namespace kelvane
