// Which devices the station takes: each once, by its place; again only after
// an unplug and a new plugging, which a device that restarts after its update
// is not; never one of several it cannot tell apart.
#include "cli/StationTracker.h"

#include <gtest/gtest.h>

namespace kelvane::cli {
namespace {

using namespace std::chrono_literals;
using Time = CStationTracker::TimePoint;

HidDeviceInfo At(std::string location, std::string serial = "KVSIM0001",
                 std::string path = "/dev/hidraw0") {
    return {.path = std::move(path),
            .location = std::move(location),
            .serial = std::move(serial),
            .product = "Kelvane virtual device",
            .vendorId = 0x1209,
            .productId = 0x0001};
}

std::vector<std::string> Keys(const std::vector<HidDeviceInfo>& devices) {
    std::vector<std::string> keys;
    for (const HidDeviceInfo& device : devices) {
        keys.push_back(DeviceKey(device));
    }
    return keys;
}

TEST(StationTracker, KnowsADeviceByItsPlaceElseItsSerialElseItsPath) {
    EXPECT_EQ(DeviceKey(At("1-4.2", "1-2")), "1-4.2");
    EXPECT_EQ(DeviceKey(At("", "1-2")), "serial:1-2");
    EXPECT_EQ(DeviceKey(At("", "", "\\\\?\\hid#vid_1209")), "\\\\?\\hid#vid_1209");
}

// Present devices wait in the order they came; a taken one no longer does,
// and once its turn has ended it is not taken again while it stays.
TEST(StationTracker, TakesEachPresentDeviceOnceInTheOrderTheyCame) {
    CStationTracker tracker(5s);
    const Time t0{};
    EXPECT_TRUE(tracker.Saw({At("1-2"), At("1-1")}, t0).empty());
    EXPECT_EQ(Keys(tracker.Waiting()), (std::vector<std::string>{"1-1", "1-2"}));
    tracker.Saw({At("1-2"), At("1-3"), At("1-1")}, t0 + 1s);
    EXPECT_EQ(Keys(tracker.Waiting()), (std::vector<std::string>{"1-1", "1-2", "1-3"}));
    tracker.Took("1-2");
    EXPECT_EQ(Keys(tracker.Waiting()), (std::vector<std::string>{"1-1", "1-3"}));
    tracker.Ended("1-2", false, t0 + 2s);
    for (int i = 3; i < 30; ++i) {
        tracker.Saw({At("1-2"), At("1-3"), At("1-1")}, t0 + std::chrono::seconds(i));
    }
    EXPECT_EQ(Keys(tracker.Waiting()), (std::vector<std::string>{"1-1", "1-3"}));
    // A waiting device that goes away is forgotten.
    tracker.Saw({At("1-2")}, t0 + 31s);
    EXPECT_TRUE(tracker.Waiting().empty());
    EXPECT_EQ(tracker.Known(), 1u);
}

// What an ended device comes back as: after an update, at its place with its
// serial number within the restart time, itself restarted; otherwise a new
// device. Leaving while taken counts as leaving.
TEST(StationTracker, TakesADeviceAgainOnlyWhenPluggedInAnew) {
    struct Case {
        const char* name;
        bool updated;
        bool leavesWhileTaken;          // and is back by the end
        std::chrono::seconds backAfter; // after the end; 0: back by the end
        std::string serialBack;
        bool takenAgain;
    };
    const Case cases[] = {
        {"updated, restarts within the restart time", true, false, 2s, "KVSIM0001", false},
        {"updated, restarts during its closing pause", true, true, 0s, "KVSIM0001", false},
        {"updated, back after the restart time", true, false, 7s, "KVSIM0001", true},
        {"updated, another device at the place at once", true, false, 1s, "KVSIM0099", true},
        {"failed, plugged in again", false, false, 1s, "KVSIM0001", true},
        {"failed as it was unplugged, back by the end", false, true, 0s, "KVSIM0001", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CStationTracker tracker(5s);
        const Time t0{};
        tracker.Saw({At("1-1")}, t0);
        tracker.Took("1-1");
        if (test.leavesWhileTaken) {
            tracker.Saw({}, t0 + 1s);
            tracker.Saw({At("1-1", test.serialBack)}, t0 + 2s);
        }
        const Time end = t0 + 3s;
        tracker.Ended("1-1", test.updated, end);
        std::vector<StationSighting> sightings;
        if (test.backAfter > 0s) {
            tracker.Saw({}, end + 500ms);
            sightings = tracker.Saw({At("1-1", test.serialBack)}, end + test.backAfter);
        } else {
            sightings = tracker.Saw({At("1-1", test.serialBack)}, end + 500ms);
        }
        EXPECT_EQ(tracker.Waiting().size(), test.takenAgain ? 1u : 0u);
        const bool restarted =
            sightings.size() == 1 && sightings[0].kind == StationSighting::Kind::Restarted;
        EXPECT_EQ(restarted, !test.takenAgain);
        // Said once: it stays, and is not said or taken again.
        EXPECT_TRUE(tracker.Saw({At("1-1", test.serialBack)}, end + 20s).empty());
    }
}

// Two devices with one key: neither is taken, which is said once; once one
// is gone the other is taken.
TEST(StationTracker, TakesNoneOfDevicesItCannotTellApart) {
    CStationTracker tracker(5s);
    const Time t0{};
    const auto first = At("", "SAME", "/dev/hidraw0");
    const auto second = At("", "SAME", "/dev/hidraw1");
    const std::vector<StationSighting> sightings = tracker.Saw({first, second, At("1-3")}, t0);
    ASSERT_EQ(sightings.size(), 1u);
    EXPECT_EQ(sightings[0].kind, StationSighting::Kind::Indistinct);
    EXPECT_EQ(sightings[0].devices, (std::vector<HidDeviceInfo>{first, second}));
    EXPECT_EQ(Keys(tracker.Waiting()), (std::vector<std::string>{"1-3"}));
    EXPECT_TRUE(tracker.Saw({first, second, At("1-3")}, t0 + 1s).empty());
    tracker.Saw({second, At("1-3")}, t0 + 2s);
    EXPECT_EQ(Keys(tracker.Waiting()), (std::vector<std::string>{"1-3", "serial:SAME"}));
    EXPECT_EQ(tracker.Waiting()[1].path, "/dev/hidraw1");
}

// A station that runs all day keeps no more in mind than what is plugged in
// and what was updated within the restart time.
TEST(StationTracker, ForgetsWhatIsGone) {
    CStationTracker tracker(5s);
    Time now{};
    for (int device = 0; device < 1000; ++device) {
        const auto plugged = At("1-" + std::to_string(device % 4), std::to_string(device));
        tracker.Saw({plugged}, now);
        tracker.Took(DeviceKey(plugged));
        now += 10s;
        tracker.Ended(DeviceKey(plugged), device % 2 == 0, now);
        now += 1s;
        tracker.Saw({}, now);
        EXPECT_LE(tracker.Known(), 1u);
    }
    EXPECT_LE(tracker.Known(), 1u);
    tracker.Saw({}, now + 6s);
    EXPECT_EQ(tracker.Known(), 0u);
}

} // namespace
} // namespace kelvane::cli
