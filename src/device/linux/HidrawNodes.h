// The hidraw nodes that udev lists for a vendor and product ID.
#pragma once

#include "device/linux/ReportDescriptor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

struct HidrawNode {
    std::string path; // /dev/hidrawN, as udev names it
    ReportLayout layout;
};

// Every hidraw node (hidraw0, hidraw1, ... in numeric order) whose parent HID
// device carries the IDs in its HID_ID and has a report descriptor that
// parses. IDs outside 0..65535 never match.
std::vector<HidrawNode> FindHidrawNodes(int32_t vendorId, int32_t productId);

} // namespace kelvane
