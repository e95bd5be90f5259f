// What the virtual device and the node preload (NodeIo.cpp) agree on.
#pragma once

namespace kelvane::sim {

// The directory under the testbed's root that holds one SOCK_SEQPACKET
// listening socket per virtual node, named like the node (hidraw0, ...).
inline constexpr const char* kNodeSocketDir = "kelvane-nodes";

// The preload's file name, as it appears in LD_PRELOAD.
inline constexpr const char* kNodeIoLibrary = "libkelvane_nodeio.so";

} // namespace kelvane::sim
