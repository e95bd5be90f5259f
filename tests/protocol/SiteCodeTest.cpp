// Every failure of every protocol step logs its own site code: for the start
// code at connect and each command of the update, each of the four ways an
// attempt can fail, with the step's closing line and box once the attempts
// are used up, the advice for what went wrong after it, and nothing sent
// after them.
//
// A write times out when the node holds it past the time-out, as the kernel
// does while the USB stack cannot deliver the report: the virtual device's
// stall fault holds it for longer than both attempts together. Had the link
// waited for a reply after such a write, the held report's late answer would
// be taken and the second attempt would go through.
#include "DeviceRig.h"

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

// Longer than two attempts' time-outs.
constexpr uint32_t kStallMs = 5 * test::kLostTimeoutMs / 2;

sim::ModelOptions ModelFor(const Step& step, Outcome outcome) {
    const sim::FaultAction actions[] = {sim::FaultAction::Stall, sim::FaultAction::Drop,
                                        sim::FaultAction::Refuse, sim::FaultAction::Garbage};
    return test::SmallDevice({{.command = step.code,
                               .action = actions[outcome],
                               .times = sim::kEveryTime,
                               .delayMs = kStallMs,
                               .firstAddress = step.address,
                               .lastAddress = step.address,
                               .after = step.after}});
}

// What the line after the closing one says to do: at connect, to start the
// device in upgrade mode; during the update, for a device that stopped
// answering, another USB port; for one that refused, or answered nonsense,
// to try again.
std::wstring AdviceFor(const Step& step, Outcome outcome) {
    if (step.atConnect) {
        return L"The Tamberlo did not answer as it does in upgrade mode: unplug it, start it in "
               L"upgrade mode as the steps at the start of the log say, and press Connect again";
    }
    if (outcome == kWriteTimedOut || outcome == kReadTimedOut) {
        return L"The Tamberlo stopped answering: plug it into a USB port of the computer itself, "
               L"not a hub, and press Connect, then Update";
    }
    return L"The Tamberlo refused the update. Try again: press Connect, then Update; if it is "
           L"refused again, send this log to support (right-click it and choose Save log\u2026)";
}

TEST(SiteCodes, EachStepAndOutcomeLogsItsOwnLineThenTheClosingOne) {
    for (const Step& step : kSteps) {
        for (const Outcome outcome : {kWriteTimedOut, kReadTimedOut, kRefused, kUnrecognised}) {
            SCOPED_TRACE(std::string(step.name) + ", " + kOutcomeNames[outcome]);
            DeviceRig rig(ModelFor(step, outcome), test::SmallLayout());
            rig.StartUp(test::kLostTimeoutMs, 2);

            rig.dlg.OnConnectClicked();
            if (!step.atConnect) {
                ASSERT_TRUE(rig.window.buttons[IDC_UPDATE]);
                rig.Update();
            }

            const std::wstring& line = step.lines[outcome];
            EXPECT_EQ(rig.NewLog(), (std::vector<std::wstring>{line, line, step.closing,
                                                               AdviceFor(step, outcome)}));
            ASSERT_FALSE(rig.window.boxes.empty());
            EXPECT_EQ(rig.window.boxes.back().text, step.closing);

            // Both attempts reached the device, or (write timed out) the held
            // first one alone: the second waited for it in vain. Nothing was
            // sent after them.
            const size_t reached = outcome == kWriteTimedOut ? 1 : 2;
            const std::vector<HidReport> received = rig.model.Received();
            ASSERT_EQ(received.size(), step.before + reached);
            for (size_t i = step.before; i < received.size(); ++i) {
                EXPECT_EQ(received[i][3], step.code);
            }
        }
    }
}

} // namespace
} // namespace kelvane
