// Preloaded ahead of umockdev's library wherever the virtual device serves
// clients (kelvane_add_device_test, kelvane-sim). A virtual hidraw node opens
// as umockdev opens it, so umockdev answers its ioctls; then the descriptor is
// replaced by a SOCK_SEQPACKET connection to the virtual device, which keeps
// hidraw's one-write-one-report behaviour and moves a report in microseconds.
// A lock on it (flock) locks the node, as on a real one, not the connection.
// Its reads and writes go straight to the socket: umockdev would carry each
// to its handler thread and back. It also shows the testbed's udev daemon, or
// its absence, in place of the machine's (NodeIo.h).
#include "sim/NodeIo.h"

#include "sim/DescriptorPassing.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/close_range.h>
#include <linux/netlink.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

namespace {

constexpr int kTrackedFds = 1 << 16;
std::atomic<bool> g_virtual[kTrackedFds];
// For a virtual node whose device may hold writes: its release channel's
// descriptor plus one (0: none).
std::atomic<int> g_release[kTrackedFds];
// For a virtual node: the node file as umockdev opened it, which its locks
// go to, plus one.
std::atomic<int> g_node[kTrackedFds];

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int CloseUntracked(int fd) {
    static const auto close = Next<int (*)(int)>("close");
    return close(fd);
}

bool Tracked(int fd) {
    return fd >= 0 && fd < kTrackedFds;
}

bool IsVirtual(int fd) {
    return Tracked(fd) && g_virtual[fd];
}

// The descriptor no longer is the virtual node it was (closed or replaced).
void Forget(int fd) {
    if (!Tracked(fd)) {
        return;
    }
    g_virtual[fd] = false;
    for (std::atomic<int>* kept : {&g_release[fd], &g_node[fd]}) {
        if (const int other = kept->exchange(0) - 1; other >= 0) {
            CloseUntracked(other);
        }
    }
}

// The socket of a /dev/hidrawN that the testbed holds; not one of the machine's.
bool SocketOf(const char* path, sockaddr_un& address) {
    const char* root = ::getenv("UMOCKDEV_DIR");
    constexpr size_t kPrefix = sizeof("/dev/") - 1;
    if (path == nullptr || root == nullptr || ::strncmp(path, "/dev/hidraw", 11) != 0) {
        return false;
    }
    address = {};
    address.sun_family = AF_UNIX;
    const int length = ::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s/%s", root,
                                  kelvane::sim::kNodeSocketDir, path + kPrefix);
    struct stat status {};
    return length > 0 && static_cast<size_t>(length) < sizeof address.sun_path &&
           ::stat(address.sun_path, &status) == 0 && S_ISSOCK(status.st_mode);
}

// For a device that may hold writes, the release channel (see NodeIo.h),
// handed to the virtual device over the new connection; -1 for any other
// device. False when it cannot be set up.
bool OpenReleaseChannel(int connection, const sockaddr_un& address, int& release) {
    release = -1;
    char marker[PATH_MAX];
    struct stat status {};
    const int length = ::snprintf(marker, sizeof marker, "%s%s", address.sun_path,
                                  kelvane::sim::kStallMarkerSuffix);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof marker ||
        ::stat(marker, &status) != 0) {
        return true;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    const bool sent =
        kelvane::sim::SendByteWithDescriptor(connection, kelvane::sim::kReleaseChannel, pair[1]);
    const int error = errno;
    CloseUntracked(pair[1]);
    if (!sent) {
        CloseUntracked(pair[0]);
        errno = error;
        return false;
    }
    release = pair[0];
    return true;
}

// Puts a connection to the virtual device in place of the descriptor that
// umockdev opened, keeping its number (and so umockdev's ioctl handling).
// A copy of that descriptor stays open for the node's locks: every opener of
// the node opens the same file, so their locks meet as on a real node.
int Connect(int fd, const char* path, int flags) {
    sockaddr_un address;
    if (!Tracked(fd) || !SocketOf(path, address)) {
        return fd;
    }
    static const auto dup3 = Next<int (*)(int, int, int)>("dup3");
    const int connection = ::socket(
        AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | ((flags & O_NONBLOCK) != 0 ? SOCK_NONBLOCK : 0),
        0);
    int release = -1;
    const int node = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (connection < 0 || node < 0 ||
        ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !OpenReleaseChannel(connection, address, release) ||
        dup3(connection, fd, (flags & O_CLOEXEC) != 0 ? O_CLOEXEC : 0) < 0) {
        const int error = errno;
        if (connection >= 0) {
            CloseUntracked(connection);
        }
        if (release >= 0) {
            CloseUntracked(release);
        }
        if (node >= 0) {
            CloseUntracked(node);
        }
        CloseUntracked(fd);
        errno = error == ECONNREFUSED || error == ENOENT ? ENODEV : error;
        return -1;
    }
    CloseUntracked(connection);
    g_release[fd] = release + 1;
    g_node[fd] = node + 1;
    g_virtual[fd] = true;
    return fd;
}

// In a testbed, where its stand-in for udev's control file is; false outside
// one, or when the path would not fit.
bool TestbedUdevControl(char (&path)[PATH_MAX]) {
    const char* root = ::getenv("UMOCKDEV_DIR");
    if (root == nullptr) {
        return false;
    }
    const int length =
        ::snprintf(path, sizeof path, "%s/%s", root, kelvane::sim::kTestbedUdevControl);
    return length > 0 && static_cast<size_t>(length) < sizeof path;
}

int Access(const char* path, int mode) {
    static const auto next = Next<int (*)(const char*, int)>("access");
    return next(path, mode);
}

// open() has a mode argument only with O_CREAT or O_TMPFILE; O_TMPFILE
// includes O_DIRECTORY's bit, so it is tested whole.
mode_t ModeOf(int flags, va_list arguments) {
    const bool passed = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return passed ? va_arg(arguments, mode_t) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return Connect(next(path, flags, mode), path, flags);
}

int open64(const char* path, int flags, ...) {
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return Connect(next(path, flags, mode), path, flags);
}

int close(int fd) {
    static const auto next = Next<int (*)(int)>("close");
    Forget(fd);
    return next(fd);
}

// A descriptor that dup2, dup3 or close_range replaces or closes is no
// longer the virtual node: its number may come back as anything.
int dup2(int from, int to) noexcept {
    static const auto next = Next<int (*)(int, int)>("dup2");
    const int result = next(from, to);
    if (result >= 0 && from != to) {
        Forget(to);
    }
    return result;
}

int dup3(int from, int to, int flags) noexcept {
    static const auto next = Next<int (*)(int, int, int)>("dup3");
    const int result = next(from, to, flags);
    if (result >= 0) {
        Forget(to);
    }
    return result;
}

int close_range(unsigned first, unsigned last, int flags) noexcept {
    static const auto next = Next<int (*)(unsigned, unsigned, int)>("close_range");
    const int result = next(first, last, flags);
    if (result == 0 && (flags & CLOSE_RANGE_CLOEXEC) == 0) {
        for (unsigned fd = first; fd <= last && fd < kTrackedFds; ++fd) {
            Forget(static_cast<int>(fd));
        }
    }
    return result;
}

// The function's name is also that of fcntl.h's struct for record locks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int flock(int fd, int operation) noexcept {
    static const auto next = Next<int (*)(int, int)>("flock");
    const int node = IsVirtual(fd) ? g_node[fd] - 1 : -1;
    return next(node >= 0 ? node : fd, operation);
}
#pragma GCC diagnostic pop

// libudev asks whether udev's daemon runs by this call.
int access(const char* path, int mode) noexcept {
    char control[PATH_MAX];
    if (::strcmp(path, kelvane::sim::kUdevControl) == 0 && TestbedUdevControl(control)) {
        return Access(control, mode);
    }
    return Access(path, mode);
}

// umockdev hands every uevent monitor a socket that hears the testbed's
// announcements. In a testbed without udev's daemon nobody announces, so a
// monitor gets a socket of the kernel's own, past umockdev, which hears
// nothing of the testbed's devices.
int socket(int domain, int type, int protocol) noexcept {
    static const auto next = Next<int (*)(int, int, int)>("socket");
    char control[PATH_MAX];
    if (domain == AF_NETLINK && protocol == NETLINK_KOBJECT_UEVENT && TestbedUdevControl(control) &&
        Access(control, F_OK) != 0) {
        return static_cast<int>(::syscall(SYS_socket, domain, type, protocol));
    }
    return next(domain, type, protocol);
}

ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto next = Next<Read>("read");
    if (!IsVirtual(fd)) {
        return next(fd, buffer, count);
    }
    const ssize_t got = ::recv(fd, buffer, count, 0);
    if (got == 0) {
        errno = ENODEV; // the device went away, as a vanished hidraw node reports it
        return -1;
    }
    return got;
}

// Like hidraw's, a write returns once the device has taken the report: at
// once, unless the device holds it (see OpenReleaseChannel).
ssize_t write(int fd, const void* buffer, size_t count) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto next = Next<Write>("write");
    if (!IsVirtual(fd)) {
        return next(fd, buffer, count);
    }
    const ssize_t sent = ::send(fd, buffer, count, MSG_NOSIGNAL);
    if (sent < 0 && errno == EPIPE) {
        errno = ENODEV;
    }
    const int release = g_release[fd] - 1;
    if (sent < 0 || release < 0) {
        return sent;
    }
    char byte = 0;
    ssize_t got = 0;
    while ((got = ::recv(release, &byte, 1, 0)) < 0 && errno == EINTR) {
    }
    if (got <= 0) {
        errno = ENODEV; // unplugged while it held the report
        return -1;
    }
    return sent;
}

} // extern "C"
