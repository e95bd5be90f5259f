// The device that a configuration document describes, as the virtual device
// serves it: the configuration is the one description of the device, for the
// updater and for its virtual counterpart alike.
#pragma once

#include "config/UpdaterConfig.h"
#include "core/Resources.h"
#include "sim/DeviceModel.h"

#include <optional>
#include <string>

namespace kelvane::sim {

// Flash comes in parts of this size; the virtual device has as many as the
// configuration's sections reach.
inline constexpr uint32_t kFlashPart = 0x40000;
// A span of the sections' device addresses beyond this is refused, not
// allocated.
inline constexpr uint64_t kMaxFlashBytes = uint64_t{64} * 1024 * 1024;

// The configuration's IDs and block count; each section's version field at
// the device address where that part of the image goes; a flash of whole
// parts from the part where the lowest section begins to the one where the
// highest ends. Empty, with `error` set, when the sections span more than
// kMaxFlashBytes.
std::optional<ModelOptions> DeviceFor(const UpdaterConfig& config, std::string& error);

// The device that the table's configuration resource describes (the
// embedded one of a program), or the configuration document at `path`. Empty,
// with `error` set to what went wrong and what to do, when it cannot be read
// as the updater reads it.
std::optional<ModelOptions> ConfiguredDevice(const CResources& resources, std::string& error);
std::optional<ModelOptions> ConfiguredDevice(const std::string& path, std::string& error);

} // namespace kelvane::sim
