// kelvane-cli list: the present devices with the configured IDs.
#pragma once

#include "cli/CommandLine.h"
#include "cli/JsonEvents.h"
#include "core/Resources.h"

#include <cstdio>

namespace kelvane::cli {

// One line a device on out, as Connect would try them, each text shown as
// DescribeDevice shows it; with json a `device` event each; with print0 its
// node or path, USB location and serial number, those it has, as they are,
// each ended by a NUL byte. Sends no report to any. With none, says so on err
// (json: a notice) and returns kExitNoDevice; a configuration that cannot
// be read is kExitStartupFailed with its lines. json's result is the
// caller's to write.
ExitStatus ListDevices(const CResources& resources, std::FILE* out, std::FILE* err,
                       JsonEvents* json, bool print0 = false);

} // namespace kelvane::cli
