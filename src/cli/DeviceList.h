// kelvane-cli list: the present devices with the configured IDs.
#pragma once

#include "cli/CommandLine.h"
#include "cli/JsonEvents.h"
#include "core/Resources.h"

#include <cstdio>

namespace kelvane::cli {

// One line a device on out, as Connect would try them, or with json a
// `device` event each; sends no report to any. With none, says so on err
// (json: a notice) and returns kExitNoDevice; a configuration that cannot
// be read is kExitStartupFailed with its lines. json's result is the
// caller's to write.
ExitStatus ListDevices(const CResources& resources, std::FILE* out, std::FILE* err,
                       JsonEvents* json);

} // namespace kelvane::cli
