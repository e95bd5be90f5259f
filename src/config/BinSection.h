#pragma once

#include <cstdint>

namespace kelvane {

// One image section of the configuration. Offsets count bytes from the start
// of the image; mcuStartAddr is an address in the device's memory. A field
// whose text does not parse keeps -1, which the verification rejects.
struct BinSection {
    int32_t binStartAddr = -1;
    int32_t size = -1;
    int32_t mcuStartAddr = -1;
    int32_t vidAddr = -1;
    int32_t pidAddr = -1;
    int32_t verAddr = -1;
    int32_t verLen = -1;
    int32_t checksumAddr = -1;

    bool operator==(const BinSection&) const = default;
};

} // namespace kelvane
