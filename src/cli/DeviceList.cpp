#include "cli/DeviceList.h"

#include "config/ReadConfig.h"
#include "core/Text.h"
#include "device/HIDDevice.h"

#include <string>

namespace kelvane::cli {

namespace {

void Say(std::FILE* err, JsonEvents* json, const std::wstring& text) {
    if (json != nullptr) {
        json->Notice(text);
        return;
    }
    const std::string line = WideToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
}

} // namespace

ExitStatus ListDevices(const CResources& resources, std::FILE* out, std::FILE* err,
                       JsonEvents* json, bool print0) {
    // Only the IDs and the name are wanted: the start-up message is not shown.
    UpdaterConfig config;
    if (const ConfigReading reading = ReadConfigResource(resources, config); !reading.complete) {
        for (const std::wstring& line : reading.log) {
            Say(err, json, line);
        }
        return kExitStartupFailed;
    }
    const std::vector<HidDeviceInfo> devices = CHIDDevice::List(config.m_vid, config.m_pid);
    for (const HidDeviceInfo& device : devices) {
        if (json != nullptr) {
            json->Device(device);
            continue;
        }
        std::string shown;
        if (print0) {
            for (const std::string* text : {&device.path, &device.location, &device.serial}) {
                if (!text->empty()) {
                    shown += *text + '\0';
                }
            }
        } else {
            shown = DescribeDevice(device) + "\n";
        }
        std::fwrite(shown.data(), 1, shown.size(), out);
        std::fflush(out);
    }
    if (devices.empty()) {
        Say(err, json,
            FormatWide(L"No %ls (%04x:%04x) is plugged in", config.m_deviceName.c_str(),
                       config.m_vid, config.m_pid));
        return kExitNoDevice;
    }
    return kExitOk;
}

} // namespace kelvane::cli
