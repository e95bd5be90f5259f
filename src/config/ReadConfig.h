// Reading the configuration document that travels inside the updater.
#pragma once

#include "config/UpdaterConfig.h"
#include "core/Resources.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

struct ConfigReading {
    bool complete = false; // every required value was read
    // For the log, in order: lines about values raised to their minimum, the
    // failure's message last, or the startup message's lines on success.
    std::vector<std::wstring> log;
    // The startup message's lines alone (the end of the log on success): how
    // to put the device into upgrade mode.
    std::vector<std::wstring> startupMessage;
};

// Reads the document's values into `config` in order; a value read before a
// failure stays. The document need not end in a zero byte.
ConfigReading ReadConfigDocument(std::span<const uint8_t> document, UpdaterConfig& config);

// Reads the configuration resource of the table (RT_XML 129) into `config`;
// a table without it, or whose resource cannot be loaded, gives the line that
// says so.
ConfigReading ReadConfigResource(const CResources& resources, UpdaterConfig& config);

} // namespace kelvane
