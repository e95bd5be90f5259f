// The command line of kelvane-sim.
#pragma once

#include "sim/DeviceModel.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::sim {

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
    bool udevDaemon = true; // false: the testbed has no udev daemon
    std::vector<std::string> command;
};

struct ParsedArguments {
    bool help = false;
    bool version = false;
    std::string error; // what was wrong with the arguments
    SimOptions options;
};

ParsedArguments ParseSimArguments(const std::vector<std::string>& arguments);

// A fault in the form COMMAND:ACTION[,times=N|always][,at=ADDR[-ADDR]][,after=N],
// e.g. "data:refuse,times=always,at=0x100" or "start:silence,after=1".
std::optional<Fault> ParseFault(std::string_view text);

extern const char* const kSimUsage;

} // namespace kelvane::sim
