// The answers to a virtual node's ioctls, as a real hidraw node gives them.
#pragma once

#include "sim/VirtualNode.h"

namespace kelvane::sim {

// A handler for umockdev to attach to the node: it answers the IDs, the
// report descriptor, the name and the physical path (HID stacks other than
// ours, such as wine's, read all of them), fails every ioctl with ENODEV once
// the device is unplugged, and counts the node's openings. The caller owns
// the handler (g_object_unref); the node must outlive it.
UMockdevIoctlBase* NewIoctlHandler(VirtualNode& node);

} // namespace kelvane::sim
