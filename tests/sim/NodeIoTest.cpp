// The node preload's own bookkeeping, in a process that runs under it: the
// mode it hands on to open(), which descriptors it treats as virtual nodes,
// the testbed's udev daemon that it shows; and a node opened twice as the
// kernel's hidraw has it: every opener reads every input report, and a lock
// taken through one opening holds against the other.
#include "sim/VirtualDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace kelvane::sim {
namespace {

// open() with O_CREAT or O_TMPFILE passes a mode, which must arrive.
TEST(NodeIoTest, HandsOnTheModeThatWasPassed) {
    char dir[] = "/tmp/kelvane-nodeio-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const mode_t oldMask = ::umask(0);
    const std::string created = std::string(dir) + "/created";
    const int withCreate = ::open(created.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
    const int temporary = ::open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0604);
    ::umask(oldMask);
    ASSERT_GE(withCreate, 0);
    ASSERT_GE(temporary, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(withCreate, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    ASSERT_EQ(::fstat(temporary, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0604u);
    // And a directory opened without one opens as usual.
    const int directory = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(directory, 0);
    for (const int fd : {withCreate, temporary, directory}) {
        ::close(fd);
    }
    ::unlink(created.c_str());
    ::rmdir(dir);
}

// A testbed shows its udev daemon, or its absence, in place of the machine's:
// /run/udev/control is the testbed's, and without the daemon a uevent monitor
// gets the kernel's own socket rather than umockdev's, which would hear the
// testbed's announcements.
TEST(NodeIoTest, ShowsTheTestbedsUdevDaemonOrItsAbsence) {
    for (const UdevDaemon daemon : {UdevDaemon::Running, UdevDaemon::NotRunning}) {
        const bool running = daemon == UdevDaemon::Running;
        SCOPED_TRACE(running ? "daemon running" : "daemon not running");
        const CVirtualDevice testbed(std::vector<VirtualHid>{}, Clients::ThisProcess, daemon);
        EXPECT_EQ(::access("/run/udev/control", F_OK) == 0, running);
        const int monitor =
            ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
        ASSERT_GE(monitor, 0) << std::strerror(errno);
        int domain = 0;
        socklen_t length = sizeof domain;
        EXPECT_EQ(::getsockopt(monitor, SOL_SOCKET, SO_DOMAIN, &domain, &length), 0);
        EXPECT_EQ(domain, running ? AF_UNIX : AF_NETLINK);
        ::close(monitor);
    }
}

// Puts the pipe's write end at `number`, the way each case frees the number.
using Replace = std::function<void(int number, int pipeEnd)>;

// Runs `body` on a thread whose descriptor table is a copy of the process's,
// its own: the testbed's threads open descriptors at any moment, and a
// number freed in a shared table goes to whoever opens next.
void WithOwnDescriptorTable(const std::function<void()>& body) {
    std::thread thread([&body] {
        ASSERT_EQ(::unshare(CLONE_FILES), 0) << std::strerror(errno);
        body();
    });
    thread.join();
}

// A descriptor number that was a virtual node and now holds something else
// must reach that something else, not the virtual device.
TEST(NodeIoTest, ForgetsANodeThatIsReplacedOrClosed) {
    const std::pair<const char*, Replace> cases[] = {
        {"dup2", [](int number, int pipeEnd) { ASSERT_EQ(::dup2(pipeEnd, number), number); }},
        {"dup3",
         [](int number, int pipeEnd) { ASSERT_EQ(::dup3(pipeEnd, number, O_CLOEXEC), number); }},
        {"close_range",
         [](int number, int pipeEnd) {
             ASSERT_EQ(::close_range(number, number, 0), 0);
             // The lowest free number from `number` on is `number` itself.
             ASSERT_EQ(::fcntl(pipeEnd, F_DUPFD_CLOEXEC, number), number);
         }},
    };
    for (const auto& [name, replace] : cases) {
        SCOPED_TRACE(name);
        CDeviceModel model;
        CVirtualDevice testbed({&model});
        const int node = ::open("/dev/hidraw0", O_RDWR | O_CLOEXEC);
        ASSERT_GE(node, 0);
        int pipeEnds[2];
        ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0); // a test that fails, not hangs
        // In the thread's table the number is the pipe's from here on; in
        // the process's it stays the node, which is closed below.
        WithOwnDescriptorTable([&, &replace = replace] {
            replace(node, pipeEnds[1]);
            EXPECT_EQ(::write(node, "x", 1), 1);
        });
        char got = 0;
        EXPECT_EQ(::read(pipeEnds[0], &got, 1), 1);
        EXPECT_EQ(got, 'x');
        for (const int fd : {node, pipeEnds[0], pipeEnds[1]}) {
            ::close(fd);
        }
        EXPECT_TRUE(model.Received().empty());
    }
}

// close_range that only marks descriptors close-on-exec leaves the node as it is.
TEST(NodeIoTest, KeepsANodeThatCloseRangeOnlyMarks) {
    CDeviceModel model;
    CVirtualDevice testbed({&model});
    const int node = ::open("/dev/hidraw0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(node, 0);
    ASSERT_EQ(::close_range(node, node, CLOSE_RANGE_CLOEXEC), 0);
    const HidReport start{0x00, 0x55, 0x4F, kStart};
    EXPECT_EQ(::write(node, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    ::close(node);
    for (int i = 0; i < 1000 && model.Received().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(model.Received().size(), 1u);
    EXPECT_EQ(model.Received()[0], start);
}

TEST(NodeIoTest, EveryOpenerReadsEveryReplyAndALockHoldsTheNode) {
    CDeviceModel model;
    CVirtualDevice testbed({&model});
    const int asking = ::open("/dev/hidraw0", O_RDWR | O_CLOEXEC);
    const int listening = ::open("/dev/hidraw0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(asking, 0);
    ASSERT_GE(listening, 0);

    const HidReport start{0x00, 0x55, 0x4F, kStart};
    ASSERT_EQ(::write(asking, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    for (const int node : {asking, listening}) {
        pollfd ready{node, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "no reply on " << node;
        HidReport reply{};
        ASSERT_EQ(::read(node, reply.data() + 1, reply.size() - 1), 32);
        EXPECT_EQ(reply[3], 0xF4) << "the start code's acknowledgement";
    }

    ASSERT_EQ(::flock(asking, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(::flock(listening, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(asking);
    EXPECT_EQ(::flock(listening, LOCK_EX | LOCK_NB), 0) << "the lock went with its opening";
    ::close(listening);
}

} // namespace
} // namespace kelvane::sim
