// The device link against what real devices and real machines do that the
// plain virtual device does not: a write the kernel holds longer than the
// time-out, a node that hangs up or floods, a node the user may not open or
// that another updater holds, and a device that is plugged in later.
#include "device/HIDDevice.h"
#include "sim/VirtualDevice.h"
#include "support/TestDevice.h"
#include "support/Transfers.h"
#include "support/WithoutFileOverride.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kelvane {
namespace {

using sim::CDeviceModel;
using sim::CVirtualDevice;
using sim::FaultAction;
using sim::ModelOptions;
using sim::VirtualHid;
using std::chrono::milliseconds;
using test::Command;
using test::Elapsed;
using test::ExpectFullWait;
using test::ExpectUnansweredCommand;
using test::kSlackMs;
using test::WithoutFileOverride;

constexpr int32_t kVid = 0x1209;
constexpr int32_t kPid = 0x0001;
constexpr uint32_t kTimeout = 400; // ms

// The start code's writes are held `stallMs` each, `times` times.
ModelOptions StalledStartCode(uint32_t stallMs, uint32_t times = 1) {
    return test::ShippedDevice({.faults = {{.command = sim::kStart,
                                            .action = FaultAction::Stall,
                                            .times = times,
                                            .delayMs = stallMs}}});
}

// A write held longer than the time-out ends as a time-out when the time-out
// does, not when the device lets go (a write that waited for the release
// would come back written: the hold is shorter than the slack, since the
// retry must fit in one time-out). The device still takes the report (the
// kernel sends it) and answers it: the retry waits for that, drops the
// answer, and sends the report again, whose own answer is read as usual.
TEST(RealDeviceTest, HeldWriteTimesOutAtItsDeadlineAndTheRetryWaitsForItsAnswer) {
    CDeviceModel model(StalledStartCode(3 * kTimeout / 2));
    CVirtualDevice testbed({&model});
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));

    HidReport report = Command(0xC4);
    bool written = true;
    ExpectFullWait(Elapsed([&] { written = device.WriteReport(report); }), kTimeout);
    EXPECT_FALSE(written);
    ASSERT_TRUE(device.LastTransferFailure());
    EXPECT_EQ(DescribeTransferFailure(*device.LastTransferFailure()),
              "write: not completed within 400 ms (ETIMEDOUT)");
    // The caller reuses its buffer at once; the held write sent its own copy.
    report.fill(0xEE);

    ExpectFullWait(Elapsed([&] { written = device.WriteReport(Command(0xC3)); }), kTimeout / 2);
    EXPECT_TRUE(written);
    HidReport reply{};
    ASSERT_TRUE(device.ReadReport(reply));
    EXPECT_EQ(reply[3], 0xF3) << "the held report's answer was taken for the next one's";
    EXPECT_EQ(model.Received(), (std::vector<HidReport>{Command(0xC4), Command(0xC3)}));
}

// A later write waits for one still held, within its own deadline only; and
// a report other than the held one is sent once that write has ended.
TEST(RealDeviceTest, LaterWritesWaitForAHeldOneWithinTheirOwnDeadline) {
    CDeviceModel model(StalledStartCode(5 * kTimeout / 2));
    CVirtualDevice testbed({&model});
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));

    bool written = true;
    ExpectFullWait(Elapsed([&] { written = device.WriteReport(Command(0xC4)); }), kTimeout);
    EXPECT_FALSE(written);
    ExpectFullWait(Elapsed([&] { written = device.WriteReport(Command(0xC3)); }), kTimeout);
    EXPECT_FALSE(written) << "the held write outlasted this deadline too";
    ExpectFullWait(Elapsed([&] { written = device.WriteReport(Command(0xC3)); }), kTimeout / 2);
    EXPECT_TRUE(written);

    const std::vector<HidReport> received = model.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], Command(0xC4));
    EXPECT_EQ(received[1], Command(0xC3));
}

// With a device that answers at once, neither the writer's thread nor the
// reply grace shows: a few hundred exchanges take next to no time (a wait of
// 5 ms in each would already take longer than the slack).
TEST(RealDeviceTest, UnheldWritesReturnAtOnce) {
    CDeviceModel model(test::ShippedDevice());
    CVirtualDevice testbed({&model});
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    const milliseconds elapsed = Elapsed([&] {
        for (int i = 0; i < 300; ++i) {
            HidReport reply{};
            ASSERT_TRUE(device.WriteReport(Command(0xC4)));
            ASSERT_TRUE(device.ReadReport(reply));
            ASSERT_EQ(reply[3], 0xF4);
        }
    });
    EXPECT_LT(elapsed.count(), kSlackMs);
    EXPECT_EQ(model.Received().size(), 300u);
}

// The node as umockdev opens it when the virtual device does not serve it:
// the empty file in the testbed's /dev.
std::string UnservedNode(const CVirtualDevice& testbed) {
    EXPECT_EQ(::unlink((testbed.RootDir() + "/kelvane-nodes/hidraw0").c_str()), 0);
    return testbed.RootDir() + "/dev/hidraw0";
}

// A read that returns no bytes is the other end hanging up: a time-out after
// the full wait, not a reply of zeros.
TEST(RealDeviceTest, ReadOfNoBytesIsAHangUp) {
    CDeviceModel model(test::ShippedDevice());
    CVirtualDevice testbed({&model});
    UnservedNode(testbed);
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    ExpectUnansweredCommand(device, kTimeout);
}

// A node with an endless supply of input reports cannot hold the discarding
// of queued reports past the write's deadline.
TEST(RealDeviceTest, FloodOfInputReportsCannotHoldAWrite) {
    CDeviceModel model(test::ShippedDevice());
    CVirtualDevice testbed({&model});
    const std::string node = UnservedNode(testbed);
    // Reads of 33 bytes each for far longer than the time-out (through
    // umockdev, which serves reads of the nodes it emulates).
    ASSERT_EQ(::truncate(node.c_str(), off_t{1} << 22), 0);
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    bool written = true;
    ExpectFullWait(Elapsed([&] { written = device.WriteReport(Command(0xC4)); }), kTimeout);
    EXPECT_FALSE(written);
}

// A node with the IDs that cannot be opened is skipped as before, and Open
// says which node and why; a later node that opens clears it.
TEST(RealDeviceTest, OpenSaysWhichMatchingNodeCannotBeOpenedAndWhy) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
        HidOpenFailure::Reason reason;
        const char* systemText;
    };
    const Case cases[] = {
        {"unreadable", [](const std::string& node) { ::chmod(node.c_str(), 0); },
         HidOpenFailure::Reason::AccessDenied, "Permission denied"},
        {"gone", [](const std::string& node) { ::unlink(node.c_str()); },
         HidOpenFailure::Reason::Gone, "No such file or directory"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CDeviceModel model(test::ShippedDevice());
        CVirtualDevice testbed({&model});
        test.spoil(testbed.RootDir() + "/dev/hidraw0");
        CHIDDevice device;
        const WithoutFileOverride asAUser;
        EXPECT_FALSE(device.Open(kVid, kPid, kTimeout));
        ASSERT_TRUE(device.m_openFailure);
        EXPECT_EQ(device.m_openFailure->path, "/dev/hidraw0");
        EXPECT_EQ(device.m_openFailure->reason, test.reason);
        EXPECT_EQ(device.m_openFailure->systemText, test.systemText);
    }

    CDeviceModel first(test::ShippedDevice());
    CDeviceModel second(test::ShippedDevice());
    CVirtualDevice testbed(std::vector<CDeviceModel*>{&first, &second});
    ::chmod((testbed.RootDir() + "/dev/hidraw0").c_str(), 0);
    CHIDDevice device;
    const WithoutFileOverride asAUser;
    EXPECT_TRUE(device.Open(kVid, kPid, kTimeout));
    EXPECT_FALSE(device.m_openFailure);
    EXPECT_FALSE(device.Open(0x1234, kPid, kTimeout));
    EXPECT_FALSE(device.m_openFailure) << "no device with those IDs is there at all";
}

// One updater per device: while one link holds the node, another (here or in
// another process, ours or any program that locks the node as we do) skips
// it and says that it is held, and takes the next device if there is one.
// The lock goes with the device: at the next Open, even while the kernel
// still holds a write of the old one, and when the link goes.
TEST(RealDeviceTest, ASecondLinkCannotOpenAHeldDevice) {
    CDeviceModel first(StalledStartCode(3 * kTimeout));
    CDeviceModel second(test::ShippedDevice());
    CVirtualDevice testbed(std::vector<CDeviceModel*>{&first, &second});
    auto holder = std::make_unique<CHIDDevice>();
    ASSERT_TRUE(holder->Open(kVid, kPid, kTimeout, "/dev/hidraw0"));

    CHIDDevice other;
    EXPECT_FALSE(other.Open(kVid, kPid, kTimeout, "/dev/hidraw0"));
    ASSERT_TRUE(other.m_openFailure);
    EXPECT_EQ(other.m_openFailure->path, "/dev/hidraw0");
    EXPECT_EQ(other.m_openFailure->reason, HidOpenFailure::Reason::Held);
    ASSERT_TRUE(other.Open(kVid, kPid, kTimeout));
    EXPECT_EQ(other.OpenedDevice()->path, "/dev/hidraw1") << "the free one is taken";
    EXPECT_FALSE(other.m_openFailure);

    // The kernel still holds this write when the link opens the device again.
    EXPECT_FALSE(holder->WriteReport(Command(0xC4)));
    EXPECT_TRUE(holder->Open(kVid, kPid, kTimeout, "/dev/hidraw0"));
    holder.reset();
    EXPECT_TRUE(other.Open(kVid, kPid, kTimeout, "/dev/hidraw0"));

    // A lock of another program's on the node counts the same.
    other.Open(0x1234, kPid, kTimeout);
    const int foreign = ::open("/dev/hidraw0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(::flock(foreign, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(other.Open(kVid, kPid, kTimeout, "/dev/hidraw0"));
    ASSERT_TRUE(other.m_openFailure);
    EXPECT_EQ(other.m_openFailure->reason, HidOpenFailure::Reason::Held);
    ::close(foreign);
    EXPECT_TRUE(other.Open(kVid, kPid, kTimeout, "/dev/hidraw0"));
}

// The limit lies well beyond the plug and the slack, so a wait that runs to
// it is seen.
TEST(RealDeviceTest, WaitForDeviceReturnsOnceOneWithTheIdsIsPlugged) {
    constexpr uint32_t kPlugMs = 500;
    constexpr milliseconds kLimit(kPlugMs + 2 * kSlackMs);
    CDeviceModel model(test::ShippedDevice());
    CDeviceModel other(ModelOptions{.vendorId = 0x1234});
    CVirtualDevice testbed(std::vector<VirtualHid>{{.model = &other, .plugAfterMs = 100},
                                                   {.model = &model, .plugAfterMs = kPlugMs}});
    DeviceWait outcome = DeviceWait::TimedOut;
    std::vector<Unannounced> told;
    ExpectFullWait(Elapsed([&] {
                       outcome = CHIDDevice::WaitForDevice(
                           kVid, kPid, kLimit, [&](Unannounced why) { told.push_back(why); });
                   }),
                   kPlugMs);
    EXPECT_EQ(outcome, DeviceWait::Present);
    EXPECT_TRUE(told.empty()) << "the testbed's udev daemon announces the device";
    CHIDDevice device;
    EXPECT_TRUE(device.Open(kVid, kPid, kTimeout));

    // Present already: at once, whatever the limit.
    for (const milliseconds limit : {milliseconds(0), kLimit}) {
        outcome = DeviceWait::TimedOut;
        EXPECT_LT(Elapsed([&] { outcome = CHIDDevice::WaitForDevice(kVid, kPid, limit); }).count(),
                  kSlackMs);
        EXPECT_EQ(outcome, DeviceWait::Present) << limit.count();
    }
}

// Where udev's daemon is not running, nothing announces a device that is
// plugged in: the wait says so, once, and finds the device by looking again.
// The limit only guards against a wait that never looks (the device comes
// after 300 ms, the wait gives up after 30 s).
TEST(RealDeviceTest, WaitForDeviceFindsADeviceThatIsNotAnnounced) {
    CDeviceModel model(test::ShippedDevice());
    CVirtualDevice testbed(std::vector<VirtualHid>{{.model = &model, .plugAfterMs = 300}},
                           sim::Clients::ThisProcess, sim::UdevDaemon::NotRunning);
    std::vector<Unannounced> told;
    const DeviceWait outcome = CHIDDevice::WaitForDevice(
        kVid, kPid, milliseconds(30000), [&](Unannounced why) { told.push_back(why); });
    EXPECT_EQ(outcome, DeviceWait::Present);
    EXPECT_EQ(told, (std::vector<Unannounced>{
                        {Unannounced::Reason::NoManager,
                         "udev's daemon is not running, so nothing announces new devices"}}));
    CHIDDevice device;
    EXPECT_TRUE(device.Open(kVid, kPid, kTimeout));

    // Present already: nothing to say.
    told.clear();
    EXPECT_EQ(CHIDDevice::WaitForDevice(kVid, kPid, milliseconds(0),
                                        [&](Unannounced why) { told.push_back(why); }),
              DeviceWait::Present);
    EXPECT_TRUE(told.empty());
}

// With a choice, the wait is for the device it names: another that is
// there, or that comes first, does not end it.
TEST(RealDeviceTest, WaitForDeviceWaitsForTheChosenOne) {
    constexpr uint32_t kPlugMs = 500;
    constexpr milliseconds kLimit(kPlugMs + 2 * kSlackMs);
    CDeviceModel first(test::ShippedDevice());
    CDeviceModel second(test::ShippedDevice());
    CVirtualDevice testbed(
        std::vector<VirtualHid>{{.model = &first}, {.model = &second, .plugAfterMs = kPlugMs}});
    for (const char* choice : {"KVSIM0002", "1-2", "/dev/hidraw1"}) {
        SCOPED_TRACE(choice);
        DeviceWait outcome = DeviceWait::TimedOut;
        const milliseconds took =
            Elapsed([&] { outcome = CHIDDevice::WaitForDevice(kVid, kPid, kLimit, {}, choice); });
        EXPECT_EQ(outcome, DeviceWait::Present);
        if (choice == std::string("KVSIM0002")) {
            ExpectFullWait(took, kPlugMs);
        }
    }
    DeviceWait outcome = DeviceWait::Present;
    ExpectFullWait(Elapsed([&] {
                       outcome = CHIDDevice::WaitForDevice(kVid, kPid, milliseconds(kTimeout), {},
                                                           "KVSIM0009");
                   }),
                   kTimeout);
    EXPECT_EQ(outcome, DeviceWait::TimedOut);
}

TEST(RealDeviceTest, WaitForDeviceEndsAtItsLimit) {
    CDeviceModel other(ModelOptions{.vendorId = 0x1234});
    CVirtualDevice testbed(std::vector<VirtualHid>{{.model = &other, .plugAfterMs = 50}});
    DeviceWait outcome = DeviceWait::Present;
    ExpectFullWait(
        Elapsed([&] { outcome = CHIDDevice::WaitForDevice(kVid, kPid, milliseconds(kTimeout)); }),
        kTimeout);
    EXPECT_EQ(outcome, DeviceWait::TimedOut);
}

} // namespace
} // namespace kelvane
