// The virtual device: a umockdev testbed in this process holding USB HID
// devices with their sysfs entries (usb device, interface, hid device with
// uevent and report_descriptor, hidraw class device) and /dev/hidrawN nodes,
// each served by a device model on a background thread, so the real device
// link finds and drives them with its ordinary code.
//
// A process whose own code opens the nodes must run with the node preload
// (libkelvane_nodeio.so, built here) and umockdev's preload in LD_PRELOAD, as
// kelvane_add_device_test() in CMake arranges; the constructor throws
// std::runtime_error otherwise, or when the testbed cannot be built. One
// instance per process at a time (the testbed sets UMOCKDEV_DIR); keep it
// alive while a CHIDDevice transfers on its nodes.
#pragma once

#include "sim/DeviceModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::sim {

// One HID interface in the testbed.
struct VirtualHid {
    // Serves the node. Null: the node exists but nothing reads from it or
    // answers (a device that never reads).
    CDeviceModel* model = nullptr;
    // IDs in sysfs and in the answer to HIDIOCGRAWINFO; unset: the model's
    // (0000:0000 without a model).
    std::optional<uint16_t> vendorId{};
    std::optional<uint16_t> productId{};
    // The uevent's HID_ID value as written; unset: "0003:%08X:%08X" of the IDs.
    std::optional<std::string> hidId{};
    std::vector<uint8_t> reportDescriptor = VendorReportDescriptor();
    // N of hidrawN; negative: the first number not yet taken, from 0.
    int node = -1;
    // Unset: present from the start. Else the device is plugged in that many
    // milliseconds after the virtual device was made, with the uevents that
    // announce a new device where udev's daemon runs (UdevDaemon).
    std::optional<uint32_t> plugAfterMs{};
    // Unset: never. Else the device is unplugged that many milliseconds after
    // the virtual device was made, if it is plugged in by then.
    std::optional<uint32_t> unplugAfterMs{};
    // Unset: never. Else that many milliseconds after the reply that
    // acknowledges the end code has gone out, the device leaves the bus, as
    // a device does that restarts into its new firmware (or is taken away
    // once done).
    std::optional<uint32_t> leaveAfterEndMs{};
    // Unset: an unplugged device stays away. Else it is plugged in again that
    // many milliseconds after each unplug (whatever unplugged it), at the same
    // place, with the flash it had and nothing else of its state (its model
    // is power-cycled).
    std::optional<uint32_t> replugAfterMs{};
    // The USB device's serial number and product name, any bytes but NUL;
    // unset: KVSIM0001, KVSIM0002, ... by its place, and "Kelvane virtual
    // device". An empty serial number: the device has none.
    std::optional<std::string> serial{};
    std::optional<std::string> product{};
};

// Who opens the nodes: this process (tests, which must run under the
// preloads), or child processes started with them (kelvane-sim).
enum class Clients { ThisProcess, ChildProcesses };

// Whether the testbed is a machine whose udev daemon runs: then a device
// plugged in or out is announced to the clients' uevent monitors, and
// /run/udev/control is there for them. Without the daemon neither is, so a
// device plugged in later appears without a word.
enum class UdevDaemon { Running, NotRunning };

class CVirtualDevice {
public:
    // One matching device per model, hidraw0, hidraw1, ... in order.
    explicit CVirtualDevice(const std::vector<CDeviceModel*>& models,
                            Clients clients = Clients::ThisProcess);
    explicit CVirtualDevice(std::vector<VirtualHid> devices, Clients clients = Clients::ThisProcess,
                            UdevDaemon daemon = UdevDaemon::Running);
    virtual ~CVirtualDevice();
    CVirtualDevice(const CVirtualDevice&) = delete;
    CVirtualDevice& operator=(const CVirtualDevice&) = delete;

    // The device is gone: its sysfs entries and node vanish, and reads,
    // writes and ioctls on a node opened before fail with ENODEV.
    void Unplug(size_t device = 0);
    // How often the node of this device was opened.
    uint32_t OpenCount(size_t device = 0) const;
    // The testbed's root (its UMOCKDEV_DIR).
    std::string RootDir() const;

private:
    class Server;
    std::unique_ptr<Server> m_server;
};

} // namespace kelvane::sim
