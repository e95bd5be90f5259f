// The command line of kelvane-sim.
#pragma once

#include "sim/DeviceModel.h"
#include "sim/VirtualDevice.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::sim {

// One virtual device as the options make it: its model, how it is served
// (hid.model is left null, for whoever makes the model) and where its flash
// goes at the end (empty: nowhere).
struct SimDevice {
    ModelOptions model;
    VirtualHid hid;
    std::string flashOut;
};

// The most devices --devices makes.
inline constexpr uint32_t kMostDevices = 64;

struct SimOptions {
    ModelOptions model;
    bool secondDevice = false;
    std::string flashOut;       // empty: the flash is not written out
    std::string secondFlashOut; // the second device's; only with secondDevice
    // The devices' serial numbers (the second's only with secondDevice) and
    // product name; unset: the virtual device's own.
    std::optional<std::string> serial;
    std::optional<std::string> secondSerial;
    std::optional<std::string> product;
    // Unset: the devices are there from the start.
    std::optional<uint32_t> plugAfterMs;
    // The second device's, only with secondDevice; unset: as the first's.
    std::optional<uint32_t> secondPlugAfterMs;
    // Unplugged that long after the command started; after the end code was
    // acknowledged; plugged in again that long after each unplug. Unset: not.
    std::optional<uint32_t> unplugAfterMs;
    std::optional<uint32_t> leaveAfterEndMs;
    std::optional<uint32_t> replugAfterMs;
    bool udevDaemon = true; // false: the testbed has no udev daemon
    std::vector<std::string> command;
    // What the options come to: every virtual device, in order (the first,
    // the second with secondDevice, or those of --devices, each with what
    // --for gave it on top of the rest).
    std::vector<SimDevice> devices;
};

struct ParsedArguments {
    bool help = false;
    bool version = false;
    std::string error; // what was wrong with the arguments
    SimOptions options;
};

// The device before the options change it: the one that the configuration
// document at configPath describes (--config), or without one the one that
// the program carries. Empty, with `error` set, when it cannot be read.
using DeviceSource = std::function<std::optional<ModelOptions>(
    const std::optional<std::string>& configPath, std::string& error)>;

ParsedArguments ParseSimArguments(const std::vector<std::string>& arguments,
                                  const DeviceSource& device);

// A fault in the form COMMAND:ACTION[,times=N|always][,at=ADDR[-ADDR]][,after=N],
// e.g. "data:refuse,times=always,at=0x100" or "start:silence,after=1".
std::optional<Fault> ParseFault(std::string_view text);

extern const char* const kSimUsage;

} // namespace kelvane::sim
