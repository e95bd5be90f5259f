// The device that the benchmark's embedded configuration describes, as
// kelvane-sim serves it by default.
#pragma once

#include "core/Resources.h"
#include "sim/ConfiguredDevice.h"

#include <stdexcept>
#include <string>

namespace kelvane::bench {

inline sim::ModelOptions EmbeddedDevice() {
    std::string error;
    const std::optional<sim::ModelOptions> device =
        sim::ConfiguredDevice(CResources::Embedded(), error);
    if (!device) {
        throw std::runtime_error(error);
    }
    return *device;
}

} // namespace kelvane::bench
