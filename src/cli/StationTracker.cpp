/*
 * Decides from successive looks at the plugged-in devices which of them wait for an update. Saw
 * keeps one Place per key; a place goes from Waiting to Taken (Took) to Ended (Ended) and is
 * forgotten once its device may count as new. The caller feeds it looks, picks from Waiting, and
 * reports back with the same key. It has no lock and no clock of its own: the times come in as
 * arguments.
 */
#include "cli/StationTracker.h"

#include <algorithm>
#include <utility>

namespace kelvane::cli {

std::string DeviceKey(const HidDeviceInfo& device) {
    if (!device.location.empty()) {
        return device.location;
    }
    // The prefix keeps a serial number such as "1-1" from matching another device's location.
    return device.serial.empty() ? device.path : "serial:" + device.serial;
}

CStationTracker::CStationTracker(std::chrono::milliseconds restartTime)
    : m_restartTime(restartTime) {}

std::vector<StationSighting> CStationTracker::Saw(const std::vector<HidDeviceInfo>& present,
                                                  TimePoint now) {
    std::map<std::string, std::vector<HidDeviceInfo>> seen;
    for (const HidDeviceInfo& device : present) {
        seen[DeviceKey(device)].push_back(device);
    }
    std::vector<StationSighting> sightings;
    std::set<std::string> indistinct;
    for (const auto& [key, devices] : seen) {
        if (devices.size() > 1) {
            indistinct.insert(key);
            // Only a key that was not shared at the last look is reported; one that clears and is
            // shared again later is reported again.
            if (!m_indistinct.contains(key)) {
                sightings.push_back({StationSighting::Kind::Indistinct, devices});
            }
        }
    }
    m_indistinct = std::move(indistinct);

    for (auto place = m_places.begin(); place != m_places.end();) {
        const auto here = seen.find(place->first);
        const bool single = here != seen.end() && here->second.size() == 1;
        Place& known = place->second;
        bool forget = false;
        switch (known.state) {
        case Place::State::Waiting:
            // A device that left, or whose key is now shared, loses its turn; back again, it gets
            // a new arrival number and queues last.
            forget = !single;
            if (single) {
                known.device = here->second.front();
            }
            break;
        case Place::State::Taken:
            // Stays set even if the device is back at the next look, so that Ended knows of the
            // absence.
            known.leftWhileTaken |= here == seen.end();
            break;
        case Place::State::Ended:
            if (here == seen.end()) {
                // Only an updated device may yet come back as itself.
                forget = !known.updated || now - known.endedAt > m_restartTime;
                known.present = false;
            } else if (!known.present) {
                // With a restart time of 30 s, an updated device seen again 12 s after its end is
                // the same one; after 31 s it is new.
                const bool restarted = known.updated && single &&
                                       here->second.front().serial == known.device.serial &&
                                       now - known.endedAt <= m_restartTime;
                if (restarted) {
                    known.present = true;
                    sightings.push_back({StationSighting::Kind::Restarted, here->second});
                } else {
                    forget = true; // plugged in anew: a new device, taken below
                }
            }
            break;
        }
        place = forget ? m_places.erase(place) : std::next(place);
    }
    // Comes after the walk above, so a place just forgotten is entered as Waiting within the same
    // look.
    for (const auto& [key, devices] : seen) {
        if (devices.size() == 1 && !m_places.contains(key)) {
            m_places[key] = Place{.device = devices.front(), .arrival = ++m_arrivals};
        }
    }
    return sightings;
}

std::vector<HidDeviceInfo> CStationTracker::Waiting() const {
    std::vector<const Place*> waiting;
    for (const auto& [key, place] : m_places) {
        if (place.state == Place::State::Waiting) {
            waiting.push_back(&place);
        }
    }
    // The map is ordered by key, not by arrival.
    std::ranges::sort(waiting, {}, &Place::arrival);
    std::vector<HidDeviceInfo> devices;
    for (const Place* place : waiting) {
        devices.push_back(place->device);
    }
    return devices;
}

void CStationTracker::Took(const std::string& key) {
    if (const auto place = m_places.find(key); place != m_places.end()) {
        place->second.state = Place::State::Taken;
        place->second.leftWhileTaken = false;
    }
}

void CStationTracker::Ended(const std::string& key, bool updated, TimePoint now) {
    if (const auto place = m_places.find(key); place != m_places.end()) {
        Place& ended = place->second;
        ended.state = Place::State::Ended;
        ended.updated = updated;
        ended.endedAt = now;
        // A device that left during its turn counts as absent, so the next look that finds it
        // judges whether it restarted.
        ended.present = !ended.leftWhileTaken;
    }
}

} // namespace kelvane::cli
