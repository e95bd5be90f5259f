// Verifying the firmware image against the configuration before it may be
// written: its size, and per section the vendor and product ID and the
// checksum.
#pragma once

#include "config/UpdaterConfig.h"
#include "image/BinBuffer.h"

#include <string>
#include <vector>

namespace kelvane {

struct ImageVerdict {
    bool passed = false;
    std::vector<std::wstring> log; // for the log, in order
};

// debug: also log the image's version.
ImageVerdict VerifyImage(const CBinBuffer& bin, const UpdaterConfig& config, bool debug);

} // namespace kelvane
