#pragma once

#include <cstdint>

namespace kelvane {

// One image section of the configuration. Offsets count bytes from the start
// of the image; a field whose text does not parse keeps -1, which the
// verification rejects. mcuStartAddr is an address in the device's 32-bit
// address space, where every value is valid (some parts have their flash
// above 0x80000000), so whether its text parsed is kept beside it.
struct BinSection {
    int32_t binStartAddr = -1;
    int32_t size = -1;
    uint32_t mcuStartAddr = 0;
    int32_t vidAddr = -1;
    int32_t pidAddr = -1;
    int32_t verAddr = -1;
    int32_t verLen = -1;
    int32_t checksumAddr = -1;
    bool mcuStartAddrParsed = true;

    bool operator==(const BinSection&) const = default;
};

} // namespace kelvane
