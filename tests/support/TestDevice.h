// The device model that a test's configuration describes, as kelvane-sim
// makes it from the build's configuration.
#pragma once

#include "sim/ConfiguredDevice.h"
#include "support/TestResources.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::test {

inline sim::ModelOptions DeviceOf(const TestResources::Options& resources,
                                  std::vector<sim::Fault> faults = {}) {
    std::string error;
    std::optional<sim::ModelOptions> device =
        sim::DeviceFor(ReadConfiguration(resources.config.value()), error);
    if (!device) {
        throw std::runtime_error(error);
    }
    device->faults = std::move(faults);
    return *device;
}

// The device of the shipped configuration, behaving as `behaviour` says: its
// upgrade mode, latency, factory version and faults.
inline sim::ModelOptions ShippedDevice(const sim::ModelOptions& behaviour = {}) {
    sim::ModelOptions device = DeviceOf({}, behaviour.faults);
    device.upgradeMode = behaviour.upgradeMode;
    device.latencyMs = behaviour.latencyMs;
    device.factoryVersion = behaviour.factoryVersion;
    return device;
}

} // namespace kelvane::test
