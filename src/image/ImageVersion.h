#pragma once

#include "config/BinSection.h"
#include "image/BinBuffer.h"

#include <cstdint>
#include <vector>

namespace kelvane {

// The version bytes the image holds: every section's verLen bytes from its
// verAddr, in section order. Only for an image that passed verification,
// whose ranges are known to lie inside it.
std::vector<uint8_t> ImageVersion(const CBinBuffer& bin, const std::vector<BinSection>& sections);

} // namespace kelvane
