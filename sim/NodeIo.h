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

// What tells libudev (and so the updater's wait) that udev's daemon runs, and
// the testbed's own stand-in for it, under its root: the preload points the
// one to the other. A testbed without it is a machine whose daemon is not
// running: the preload then gives the clients' uevent monitors the kernel's
// own socket, which hears no announcement of the testbed's devices.
inline constexpr const char* kUdevControl = "/run/udev/control";
inline constexpr const char* kTestbedUdevControl = "run/udev/control";

// The preload's file name, as it appears in LD_PRELOAD.
inline constexpr const char* kNodeIoLibrary = "libkelvane_nodeio.so";

} // namespace kelvane::sim
