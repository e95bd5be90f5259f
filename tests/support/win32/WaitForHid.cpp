// kelvane_wait_hid VID PID: waits, at most ten seconds, until a HID device
// with these IDs (hexadecimal) is present, as the device link would find it.
// wine's HID bus announces the devices of a new session a little after its
// first program has started; tests start the program under test after this.
#include "device/HIDDevice.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvane_wait_hid VID PID (hexadecimal)\n");
        return 64;
    }
    const auto vendorId = static_cast<int32_t>(std::strtoul(argv[1], nullptr, 16));
    const auto productId = static_cast<int32_t>(std::strtoul(argv[2], nullptr, 16));
    if (kelvane::CHIDDevice::WaitForDevice(vendorId, productId, std::chrono::seconds(10)) ==
        kelvane::DeviceWait::Present) {
        return 0;
    }
    std::fprintf(stderr, "kelvane_wait_hid: no HID device %04x:%04x after ten seconds\n",
                 static_cast<unsigned>(vendorId), static_cast<unsigned>(productId));
    return 1;
}
