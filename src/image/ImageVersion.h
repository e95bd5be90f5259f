#pragma once

#include "config/BinSection.h"
#include <cstdint>
#include <span>
#include <vector>

namespace kelvane {

// The version bytes the image holds: every section's verLen bytes from its
// verAddr, in section order. Only for an image that passed verification,
// whose ranges are known to lie inside it.
std::vector<uint8_t> ImageVersion(std::span<const uint8_t> image,
                                  const std::vector<BinSection>& sections);

} // namespace kelvane
