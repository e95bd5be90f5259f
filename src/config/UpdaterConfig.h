// What the configuration document gives the updater, read once at start-up
// and only read afterwards. The values before reading are the defaults that
// hold until then.
#pragma once

#include "config/BinSection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

struct UpdaterConfig {
    std::wstring m_deviceName = L"Updater";
    int32_t m_vid = 0;
    int32_t m_pid = 0;
    int32_t m_blockCount = 0;
    int32_t m_binSize = 0;
    std::vector<BinSection> m_sections;
    int32_t m_timeout = 1000; // milliseconds
    int32_t m_retryCount = 2;
    std::string m_configVersion; // UTF-8
};

} // namespace kelvane
