// What a device says of itself (serial number, product name, location, path)
// as the device link shows it and matches a person's choice against it.
#include "FuzzInput.h"
#include "device/HIDDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvane;
    std::vector<std::string> fields = fuzz::Split(data, size, '\0');
    fields.resize(4);
    const HidDeviceInfo device{fields[0], fields[1], fields[2], fields[3], 0x1209, 0x0001};
    const std::string line = DescribeDevice(device);
    // One line, no control, nothing left to show otherwise: what is shown
    // shows as itself.
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            __builtin_trap();
        }
    }
    if (ShownDeviceText(line) != line) {
        __builtin_trap();
    }
    // A serial number names its device as it is and as it is shown, unless
    // the path or the location comes first.
    for (const std::string& choice : {device.serial, ShownDeviceText(device.serial)}) {
        if (!device.serial.empty() && ChosenDevices({device}, choice).size() != 1) {
            __builtin_trap();
        }
    }
    return 0;
}
