// Every failure of every protocol step logs its own site code: for the start
// code at connect and each command of the update, each of the four ways an
// attempt can fail, with the step's closing line and box once the attempts
// are used up, and nothing sent after it.
//
// A write can only time out when the node does not take the report. This
// executable stands in for write(), which the device link calls, and fails
// the chosen report as the kernel does when the device never takes it
// (ETIMEDOUT); the link then waits out its time-out and reports the write as
// timed out. It also stands in for poll(), to see whether the link waits for
// a reply on the node after such a write.
#include "DeviceRig.h"

#include <dlfcn.h>
#include <poll.h>

#include <atomic>
#include <cerrno>

namespace {

// The report whose writes fail: its command code (-1: none) and, for a data
// report, its device address; the first `g_passFirst` writes of it go through.
std::atomic<int> g_failCode{-1};
std::atomic<uint32_t> g_failAddress{0};
std::atomic<int> g_passFirst{0};

std::atomic<int> g_nodeFd{-1};            // where the last command report was written
std::atomic<int> g_failedWrites{0};       // writes refused so far
std::atomic<int> g_readWaits{0};          // waits for input on the node
std::atomic<int> g_readWaitsAfterFail{0}; // ... after the first refused write

uint32_t AddressOf(const uint8_t* report) {
    return (uint32_t{report[4]} << 24) | (uint32_t{report[5]} << 16) | (uint32_t{report[6]} << 8) |
           report[7];
}

void ResetStandIns() {
    g_failCode = -1;
    g_failAddress = 0;
    g_passFirst = 0;
    g_nodeFd = -1;
    g_failedWrites = 0;
    g_readWaits = 0;
    g_readWaitsAfterFail = 0;
}

} // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    const auto* report = static_cast<const uint8_t*>(buffer);
    if (count == kelvane::kReportSize && report[1] == 0x55 && report[2] == 0x4F) {
        g_nodeFd = fd;
        const bool chosen = report[3] == g_failCode &&
                            (report[3] != kelvane::kDataCode || AddressOf(report) == g_failAddress);
        if (chosen && g_passFirst-- <= 0) {
            ++g_failedWrites;
            errno = ETIMEDOUT;
            return -1;
        }
    }
    return next(fd, buffer, count);
}

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const auto next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    for (nfds_t i = 0; i < count; ++i) {
        if ((fds[i].events & POLLIN) != 0 && fds[i].fd == g_nodeFd) {
            ++g_readWaits;
            if (g_failedWrites > 0) {
                ++g_readWaitsAfterFail;
            }
        }
    }
    return next(fds, count, timeout);
}

namespace kelvane {
namespace {

using test::DeviceRig;

enum Outcome { kWriteTimedOut, kReadTimedOut, kRefused, kUnrecognised };
constexpr const char* kOutcomeNames[] = {"write timed out", "read timed out", "refused",
                                         "unrecognised reply"};

struct Step {
    const char* name;
    bool atConnect; // else during the update
    uint8_t code;
    uint32_t address;      // the data report that fails
    uint32_t after;        // reports of this code that go through first
    size_t before;         // reports the device receives before the step
    std::wstring lines[4]; // per Outcome
    std::wstring closing;
};

// With the small layout: the start code, the erase, 256 data reports, the
// version read and the end code.
const Step kSteps[] = {
    {"start code at connect",
     true,
     kVersionCode,
     0,
     0,
     0,
     {L"Write start code fail(293)", L"Read start code reply fail(307)",
      L"Can't enter into upgrade mode(318)", L"Unknow reply code(325)"},
     L"Device is not in upgrade mode(377)"},
    {"erase",
     false,
     kEraseCode,
     0,
     0,
     1,
     {L"Write erase code fail(1045)", L"Read erase code reply fail(1059)", L"Can't erase mcu(1070)",
      L"Unknow reply code(1077)"},
     L"Device erase flash error(1110)"},
    {"data report at 0x100",
     false,
     kDataCode,
     0x100,
     0,
     2 + 0x10,
     {L"Write data fail(1186)", L"Read data reply fail(1200)", L"Can't write data(1211)",
      L"Unknow reply code(1218)"},
     L"Device download data Error(1251)"},
    {"get version",
     false,
     kVersionCode,
     0,
     1,
     2 + 256,
     {L"Write get version code fail(1285)", L"Read get version code reply fail(1299)",
      L"Can't get version(1310)", L"Unknow reply code(1317)"},
     L"Write get version code fail(1370)"},
    {"end",
     false,
     kEndCode,
     0,
     0,
     3 + 256,
     {L"Write end code fail(1397)", L"Read end code reply fail(1411)",
      L"Can't enter into end mode(1422)", L"Unknow reply code(1429)"},
     L"Write end code fail(1462)"},
};

sim::ModelOptions ModelFor(const Step& step, Outcome outcome) {
    sim::ModelOptions options;
    options.sections = {{.verAddr = test::kSmallVersionAddr, .verLen = 2}};
    const sim::FaultAction actions[] = {sim::FaultAction::Refuse, sim::FaultAction::Drop,
                                        sim::FaultAction::Refuse, sim::FaultAction::Garbage};
    if (outcome != kWriteTimedOut) {
        options.faults = {{.command = step.code,
                           .action = actions[outcome],
                           .times = sim::kEveryTime,
                           .firstAddress = step.address,
                           .lastAddress = step.address,
                           .after = step.after}};
    }
    return options;
}

TEST(SiteCodes, EachStepAndOutcomeLogsItsOwnLineThenTheClosingOne) {
    for (const Step& step : kSteps) {
        for (const Outcome outcome : {kWriteTimedOut, kReadTimedOut, kRefused, kUnrecognised}) {
            SCOPED_TRACE(std::string(step.name) + ", " + kOutcomeNames[outcome]);
            ResetStandIns();
            if (outcome == kWriteTimedOut) {
                g_failCode = step.code;
                g_failAddress = step.address;
                g_passFirst = static_cast<int>(step.after);
            }
            DeviceRig rig(ModelFor(step, outcome), test::SmallLayout());
            rig.StartUp(test::kLostTimeoutMs, 2);

            rig.dlg.OnConnectClicked();
            if (!step.atConnect) {
                ASSERT_TRUE(rig.window.buttons[IDC_UPDATE]);
                rig.Update();
            }

            const std::wstring& line = step.lines[outcome];
            EXPECT_EQ(rig.NewLog(), (std::vector<std::wstring>{line, line, step.closing}));
            ASSERT_FALSE(rig.window.boxes.empty());
            EXPECT_EQ(rig.window.boxes.back().text, step.closing);

            // Both attempts reached the device, or (write timed out) neither
            // did; nothing was sent after them.
            const size_t reached = outcome == kWriteTimedOut ? 0 : 2;
            const std::vector<HidReport> received = rig.model.Received();
            ASSERT_EQ(received.size(), step.before + reached);
            for (size_t i = step.before; i < received.size(); ++i) {
                EXPECT_EQ(received[i][3], step.code);
            }
            if (outcome == kWriteTimedOut) {
                EXPECT_EQ(g_failedWrites.load(), 2);
                EXPECT_EQ(g_readWaitsAfterFail.load(), 0) << "a reply was awaited after the "
                                                             "write timed out";
            } else if (outcome == kReadTimedOut) {
                EXPECT_GE(g_readWaits.load(), 2) << "the stand-in for poll saw no wait for a "
                                                    "reply: the link waits some other way";
            }
        }
    }
}

} // namespace
} // namespace kelvane
