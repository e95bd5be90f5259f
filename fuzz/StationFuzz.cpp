// What devices say of themselves, as the station names their logs, writes
// their record lines and keeps track of them: a log's name stays a plain name
// in its folder, a record line is one line, and the tracker waits for each
// device it can tell apart once, never for one that is not plugged in.
#include "FuzzInput.h"
#include "cli/StationRecord.h"
#include "cli/StationTracker.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvane;
    using namespace kelvane::cli;
    // Devices of four texts each; a record separator (0x1E) ends a look.
    std::vector<std::vector<HidDeviceInfo>> looks(1);
    for (const std::string& text : fuzz::Split(data, size, '\x1e')) {
        std::vector<std::string> fields =
            fuzz::Split(reinterpret_cast<const uint8_t*>(text.data()), text.size(), '\0');
        fields.resize(4);
        looks.back().push_back({fields[0], fields[1], fields[2], fields[3], 0x1209, 0x0001});
        if (looks.back().size() % 3 == 0) {
            looks.emplace_back();
        }
    }
    CStationTracker tracker(std::chrono::seconds(5));
    std::chrono::steady_clock::time_point now{};
    for (const std::vector<HidDeviceInfo>& present : looks) {
        for (const HidDeviceInfo& device : present) {
            const std::string name = DeviceLogName(device.serial, LogTime{});
            if (!name.ends_with(".log") || name.size() > 64 + sizeof("_19700101T000000.000Z.log")) {
                __builtin_trap();
            }
            for (const char c : name) {
                if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) {
                    __builtin_trap();
                }
            }
            StationRecord record;
            record.device = device;
            if (RecordLine(record).find('\n') != std::string::npos) {
                __builtin_trap();
            }
        }
        tracker.Saw(present, now);
        std::set<std::string> keys;
        for (const HidDeviceInfo& device : present) {
            keys.insert(DeviceKey(device));
        }
        std::set<std::string> waiting;
        for (const HidDeviceInfo& device : tracker.Waiting()) {
            if (!keys.contains(DeviceKey(device)) || !waiting.insert(DeviceKey(device)).second) {
                __builtin_trap();
            }
        }
        if (!waiting.empty() && now.time_since_epoch().count() % 2 == 0) {
            tracker.Took(*waiting.begin());
            tracker.Ended(*waiting.begin(), true, now);
        }
        now += std::chrono::seconds(1);
    }
    return 0;
}
