// What the virtual device and the node preload (NodeIo.cpp) agree on.
#pragma once

namespace kelvane::sim {

// The directory under the testbed's root that holds one SOCK_SEQPACKET
// listening socket per virtual node, named like the node (hidraw0, ...).
inline constexpr const char* kNodeSocketDir = "kelvane-nodes";

// Beside a node's socket, a file with this suffix (hidraw0.stalls) says that
// the device may hold writes. The preload then hands the virtual device, as
// the first message of the connection, one end of a socket pair (one byte of
// kReleaseChannel with the descriptor attached); after each report it writes,
// it waits there for one byte, which the virtual device sends once it has
// taken the report.
inline constexpr const char* kStallMarkerSuffix = ".stalls";
inline constexpr char kReleaseChannel = 'R';

// The preload's file name, as it appears in LD_PRELOAD.
inline constexpr const char* kNodeIoLibrary = "libkelvane_nodeio.so";

} // namespace kelvane::sim
