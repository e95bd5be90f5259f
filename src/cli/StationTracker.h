// Which devices the station takes, and when: each device once, known by its
// place (DeviceKey), and again only once it has been unplugged and plugged in
// again. A device that its update restarts comes back at its place with its
// serial number soon after: that is no new device. Pure: the station tells
// it what each look at the present devices shows and when each update ends.
#pragma once

#include "device/HIDDevice.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelvane::cli {

// How the station knows a device: its USB location; where the system gives
// none, "serial:" and its serial number; where neither, its node or path.
std::string DeviceKey(const HidDeviceInfo& device);

// What a look has to say besides which devices wait: each said once, when it
// begins.
struct StationSighting {
    enum class Kind {
        // Several devices that are plugged in have one key (no location, one
        // serial number): none of them can be told apart, so none is taken.
        Indistinct,
        // The device is back at its place with its serial number within the
        // restart time of its update: that device, restarted; not taken.
        Restarted,
    };
    Kind kind = Kind::Indistinct;
    std::vector<HidDeviceInfo> devices;
};

class CStationTracker {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit CStationTracker(std::chrono::milliseconds restartTime);

    // A look at the present devices, at `now`.
    std::vector<StationSighting> Saw(const std::vector<HidDeviceInfo>& present, TimePoint now);
    // The devices that wait for an update, in the order they came, as last seen.
    std::vector<HidDeviceInfo> Waiting() const;
    // The station takes the waiting device with this key.
    void Took(const std::string& key);
    // Its update ended at `now`; `updated`: it completed (the device may now
    // restart).
    void Ended(const std::string& key, bool updated, TimePoint now);
    // How many places it has in mind: those of present devices, and of
    // devices updated within the restart time, never more.
    size_t Known() const { return m_places.size() + m_indistinct.size(); }

private:
    struct Place {
        enum class State { Waiting, Taken, Ended } state = State::Waiting;
        HidDeviceInfo device; // as last seen while waiting, as taken since
        uint64_t arrival = 0;
        bool leftWhileTaken = false;
        bool present = true; // ended: at the last look
        bool updated = false;
        TimePoint endedAt{};
    };

    const std::chrono::milliseconds m_restartTime;
    std::map<std::string, Place> m_places;
    std::set<std::string> m_indistinct;
    uint64_t m_arrivals = 0;
};

} // namespace kelvane::cli
