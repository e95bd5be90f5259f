// One virtual HID device as the parts of the virtual device share it: the
// testbed that builds and plugs it (Testbed.h), the answers to its node's
// ioctls (NodeIoctls.h) and the loop that serves its model (ReplyLoop.h).
// Internal to the virtual device; VirtualDevice.h is its public face.
#pragma once

#include "device/linux/UniqueFd.h"
#include "sim/DeviceModel.h"

#include <umockdev.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::sim {

using SteadyTime = std::chrono::steady_clock;

inline constexpr uint8_t kBusUsb = 0x03;
inline constexpr const char* kDeviceName = "Kelvane virtual device";
inline constexpr const char* kManufacturer = "Kelvane";
// The serial number of the Nth device, from 1: KVSIM0001, KVSIM0002, ...
inline constexpr const char* kSerialFormat = "KVSIM%04zu";

// The host's open node: a connection to the node's socket.
struct Connection {
    UniqueFd fd;
    uint64_t id = 0;
    UniqueFd release; // where its writes are released, for a device that holds them
};

struct VirtualNode {
    // Set when the testbed is made, then only read.
    CDeviceModel* model = nullptr;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool usesReportIds = false;
    std::vector<uint8_t> reportDescriptor;
    std::string name;                  // what HIDIOCGRAWNAME answers: the product name
    std::string phys;                  // what HIDIOCGRAWPHYS answers: the usb port and interface
    std::vector<std::string> sysPaths; // from the usb device down to the hidraw device
    std::string description;           // of all four, as umockdev reads it
    std::string nodePath;              // /dev/hidrawN
    bool holdsWrites = false;
    // Set before the reply loop starts; plugged under the testbed's mutex.
    std::optional<SteadyTime::time_point> plugAt;
    bool plugged = false;
    std::string socketPath;
    UMockdevIoctlBase* handler = nullptr;
    // The reply loop's once it runs; the listener and the connections are
    // closed under the testbed's mutex when the device is unplugged.
    UniqueFd listener;
    std::vector<Connection> connections;
    SteadyTime::time_point busyUntil{};
    std::atomic<bool> unplugged{false};
    std::atomic<uint32_t> opens{0};
};

} // namespace kelvane::sim
