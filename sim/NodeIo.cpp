// Preloaded ahead of umockdev's library wherever the virtual device serves
// clients (kelvane_add_device_test, kelvane-sim). A virtual hidraw node opens
// as umockdev opens it, so umockdev answers its ioctls; then the descriptor is
// replaced by a SOCK_SEQPACKET connection to the virtual device, which keeps
// hidraw's one-write-one-report behaviour and moves a report in microseconds.
// Its reads and writes go straight to the socket: umockdev would carry each
// to its handler thread and back.
#include "sim/NodeIo.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

namespace {

constexpr int kTrackedFds = 1 << 16;
std::atomic<bool> g_virtual[kTrackedFds];

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool IsVirtual(int fd) {
    return fd >= 0 && fd < kTrackedFds && g_virtual[fd];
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

// Puts a connection to the virtual device in place of the descriptor that
// umockdev opened, keeping its number (and so umockdev's ioctl handling).
int Connect(int fd, const char* path, int flags) {
    sockaddr_un address;
    if (fd < 0 || fd >= kTrackedFds || !SocketOf(path, address)) {
        return fd;
    }
    static const auto close = Next<int (*)(int)>("close");
    const int connection = ::socket(
        AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | ((flags & O_NONBLOCK) != 0 ? SOCK_NONBLOCK : 0),
        0);
    if (connection < 0 ||
        ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::dup3(connection, fd, (flags & O_CLOEXEC) != 0 ? O_CLOEXEC : 0) < 0) {
        const int error = errno;
        if (connection >= 0) {
            close(connection);
        }
        close(fd);
        errno = error == ECONNREFUSED || error == ENOENT ? ENODEV : error;
        return -1;
    }
    close(connection);
    g_virtual[fd] = true;
    return fd;
}

mode_t ModeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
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
    if (fd >= 0 && fd < kTrackedFds) {
        g_virtual[fd] = false;
    }
    return next(fd);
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
    return sent;
}

} // extern "C"
