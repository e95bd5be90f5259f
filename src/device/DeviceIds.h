// Matching the configured vendor and product IDs against a device's.
#pragma once

#include <cstdint>

namespace kelvane {

// Whether a configured ID, a 32-bit signed number, names a device's 16-bit
// ID: IDs outside 0..65535 never match.
inline bool IdMatches(int32_t wanted, uint32_t actual) {
    return wanted >= 0 && wanted <= 0xFFFF && static_cast<uint32_t>(wanted) == actual;
}

} // namespace kelvane
