#include "sim/VirtualDevice.h"

#include "device/linux/ReportDescriptor.h"
#include "device/linux/UniqueFd.h"
#include "sim/DescriptorPassing.h"
#include "sim/NodeIo.h"

#include <umockdev.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace kelvane::sim {

namespace {

using SteadyTime = std::chrono::steady_clock;

constexpr uint8_t kBusUsb = 0x03;
constexpr uint32_t kHidrawMajor = 241;
constexpr const char* kDeviceName = "Kelvane virtual device";

std::string Format(const char* format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        text += Format("%02X", byte);
    }
    return text;
}

} // namespace

std::vector<uint8_t> VendorReportDescriptor() {
    return {
        0x06, 0x00, 0xFF, // Usage Page (Vendor Defined 0xFF00)
        0x09, 0x01,       // Usage (0x01)
        0xA1, 0x01,       // Collection (Application)
        0x09, 0x02,       //   Usage (0x02)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x20,       //   Report Count (32)
        0x81, 0x02,       //   Input (Data, Variable, Absolute)
        0x09, 0x03,       //   Usage (0x03)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x20,       //   Report Count (32)
        0x91, 0x02,       //   Output (Data, Variable, Absolute)
        0xC0,             // End Collection
    };
}

// The testbed, one node per device, and the thread that serves every node's
// model. A node is an empty file in the testbed's /dev: umockdev redirects its
// opening there and answers its ioctls through HandleIoctl; the node preload
// (NodeIo.cpp) then connects the opened descriptor to the node's listening
// socket, whose connections carry one report per message both ways.
class CVirtualDevice::Server {
public:
    Server(std::vector<VirtualHid> devices, Clients clients, UdevDaemon daemon) {
        if (clients == Clients::ThisProcess && !Preloaded()) {
            throw std::runtime_error(
                std::string("The virtual device needs libumockdev-preload.so.0 and ") +
                kNodeIoLibrary +
                " in LD_PRELOAD: register the test with kelvane_add_device_test() in CMake.");
        }
        m_testbed = umockdev_testbed_new();
        if (daemon == UdevDaemon::Running) {
            MakeUdevControl();
        }
        AssignNodeNumbers(devices);
        const auto made = SteadyTime::now();
        for (size_t i = 0; i < devices.size(); ++i) {
            const std::optional<uint32_t> plugAfter = devices[i].plugAfterMs;
            Node& node = AddNode(i, std::move(devices[i]));
            if (plugAfter) {
                node.plugAt = made + std::chrono::milliseconds(*plugAfter);
            } else {
                Plug(node);
            }
        }
        m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        m_thread = std::thread([this] { Serve(); });
    }

    ~Server() {
        m_stop = true;
        Wake();
        m_thread.join();
        for (const auto& node : m_nodes) {
            if (node->handler != nullptr) {
                g_object_unref(node->handler);
            }
        }
        g_object_unref(m_testbed);
    }

    void Unplug(size_t device) {
        Node& node = *m_nodes.at(device);
        {
            std::lock_guard lock(m_mutex);
            if (node.unplugged.exchange(true) || !node.plugged) {
                return; // a device not plugged in yet never will be
            }
            // Announced as the kernel does, for HID stacks that watch udev (wine's).
            for (auto path = node.sysPaths.rbegin(); path != node.sysPaths.rend(); ++path) {
                umockdev_testbed_uevent(m_testbed, path->c_str(), "remove");
                umockdev_testbed_remove_device(m_testbed, path->c_str());
            }
        }
        if (std::this_thread::get_id() == m_thread.get_id()) {
            return; // hung up at the top of the next round
        }
        Wake();
        std::unique_lock lock(m_mutex);
        m_hungUp.wait(lock, [&] { return !node.listener; });
    }

    uint32_t OpenCount(size_t device) const { return m_nodes.at(device)->opens; }

    std::string RootDir() const {
        gchar* root = umockdev_testbed_get_root_dir(m_testbed);
        std::string text = root;
        g_free(root);
        return text;
    }

private:
    struct Connection {
        UniqueFd fd;
        uint64_t id = 0;
        UniqueFd release; // where its writes are released, for a device that holds them
    };

    struct Node {
        CDeviceModel* model = nullptr;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        bool usesReportIds = false;
        std::vector<uint8_t> reportDescriptor;
        std::string phys; // what HIDIOCGRAWPHYS answers: the usb port and interface
        std::vector<std::string> sysPaths; // from the usb device down to the hidraw device
        std::string description;           // of all four, as umockdev reads it
        std::string nodePath;              // /dev/hidrawN
        std::string socketPath;
        bool holdsWrites = false;
        SteadyTime::time_point busyUntil{}; // server thread only
        UMockdevIoctlBase* handler = nullptr;
        // Set before the server thread starts; plugged under m_mutex.
        std::optional<SteadyTime::time_point> plugAt;
        bool plugged = false;
        // Used by the server thread only, once it runs; the listener is closed
        // (under m_mutex) when the device is unplugged.
        UniqueFd listener;
        std::vector<Connection> connections;
        std::atomic<bool> unplugged{false};
        std::atomic<uint32_t> opens{0};
    };

    // A reply to send, or a write to release, when it falls due.
    struct DueReply {
        SteadyTime::time_point at;
        Node* node;
        uint64_t connection;
        HidReport reply;
        bool release = false;
    };

    static bool Preloaded() {
        const char* preload = std::getenv("LD_PRELOAD");
        return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr &&
               std::strstr(preload, kNodeIoLibrary) != nullptr;
    }

    static void AssignNodeNumbers(std::vector<VirtualHid>& devices) {
        std::set<int> taken;
        for (const VirtualHid& device : devices) {
            if (device.node >= 0) {
                taken.insert(device.node);
            }
        }
        int next = 0;
        for (VirtualHid& device : devices) {
            while (device.node < 0) {
                if (taken.insert(next).second) {
                    device.node = next;
                }
                ++next;
            }
        }
    }

    // The node's record: its sysfs description, paths and node number.
    Node& AddNode(size_t index, VirtualHid device) {
        auto node = std::make_unique<Node>();
        node->model = device.model;
        const ModelOptions defaults;
        const ModelOptions& options = device.model ? device.model->Options() : defaults;
        node->vendorId = device.vendorId.value_or(options.vendorId);
        node->productId = device.productId.value_or(options.productId);
        node->holdsWrites = device.model != nullptr && PlansHeldWrites(options);
        const auto layout = ParseReportDescriptor(device.reportDescriptor);
        node->usesReportIds = layout && layout->usesReportIds;
        node->reportDescriptor = device.reportDescriptor;

        const std::string usb = Format("/devices/pci0000:00/0000:00:14.0/usb1/1-%zu", index + 1);
        const std::string interface = usb + Format("/1-%zu:1.0", index + 1);
        const std::string hidName =
            Format("%04X:%04X:%04X.%04zX", kBusUsb, node->vendorId, node->productId, index + 1);
        const std::string hid = interface + "/" + hidName;
        const std::string hidraw = hid + Format("/hidraw/hidraw%d", device.node);
        node->phys = Format("usb-0000:00:14.0-%zu/input0", index + 1);
        const std::string hidId = device.hidId.value_or(
            Format("%04X:%08X:%08X", kBusUsb, node->vendorId, node->productId));
        node->description =
            "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
            Format("A: idVendor=%04x\nA: idProduct=%04x\n\n", node->vendorId, node->productId) +
            "P: " + interface +
            "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=03\n\n" +
            "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=" + hidId +
            "\nE: HID_NAME=" + kDeviceName + "\nE: HID_PHYS=" + node->phys +
            "\nH: report_descriptor=" + Hex(device.reportDescriptor) + "\n\n" + "P: " + hidraw +
            Format("\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw%d\nA: dev=%u:%d\n", device.node,
                   kHidrawMajor, device.node) +
            "L: device=../../../" + hidName + "\n\n";
        node->sysPaths = {"/sys" + usb, "/sys" + interface, "/sys" + hid, "/sys" + hidraw};
        node->nodePath = Format("/dev/hidraw%d", device.node);
        m_nodes.push_back(std::move(node));
        return *m_nodes.back();
    }

    // The device appears: its node with the socket behind it, then its sysfs
    // entries. When this process runs under umockdev's preload, umockdev
    // announces each sysfs device as it adds it, as the kernel and udev
    // announce a new one ("add" uevents, parents first): the node must be
    // ready by then.
    void Plug(Node& node) {
        std::lock_guard lock(m_mutex);
        if (node.unplugged) {
            return;
        }
        MakeNode(node);
        GError* error = nullptr;
        node.handler = UMOCKDEV_IOCTL_BASE(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
        g_signal_connect(node.handler, "handle-ioctl", G_CALLBACK(HandleIoctl), &node);
        g_signal_connect(node.handler, "client-connected", G_CALLBACK(HandleOpen), &node);
        if (!umockdev_testbed_attach_ioctl(m_testbed, node.nodePath.c_str(), node.handler,
                                           &error)) {
            throw std::runtime_error("Cannot attach to " + node.nodePath + ": " +
                                     TakeMessage(error));
        }
        if (!umockdev_testbed_add_from_string(m_testbed, node.description.c_str(), &error)) {
            throw std::runtime_error("Cannot add the virtual device to the testbed: " +
                                     TakeMessage(error));
        }
        node.plugged = true;
    }

    // Plugs the nodes whose time has come (server thread); the next time one
    // is due, if any.
    std::optional<SteadyTime::time_point> PlugDue() {
        std::optional<SteadyTime::time_point> next;
        const auto now = SteadyTime::now();
        for (const auto& node : m_nodes) {
            if (!node->plugAt) {
                continue;
            }
            if (*node->plugAt <= now) {
                node->plugAt.reset();
                try {
                    Plug(*node);
                } catch (const std::exception& error) {
                    // Nobody to hand it to on this thread: the device never appears.
                    std::fprintf(stderr, "kelvane virtual device: %s\n", error.what());
                }
            } else if (!next || *node->plugAt < *next) {
                next = node->plugAt;
            }
        }
        return next;
    }

    static std::string TakeMessage(GError* error) {
        const std::string message = error->message;
        g_error_free(error);
        return message;
    }

    // The node file that umockdev opens, the socket the preload connects it
    // to and, for a device that holds writes, the marker that tells the
    // preload so.
    void MakeNode(Node& node) {
        const std::string root = RootDir();
        const std::string name = node.nodePath.substr(node.nodePath.rfind('/') + 1);
        ::mkdir((root + "/dev").c_str(), 0755);
        ::mkdir((root + "/" + kNodeSocketDir).c_str(), 0755);
        UniqueFd placeholder(
            ::open((root + node.nodePath).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        node.socketPath = root + "/" + kNodeSocketDir + "/" + name;
        const bool marked =
            !node.holdsWrites || UniqueFd(::open((node.socketPath + kStallMarkerSuffix).c_str(),
                                                 O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        node.listener.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!placeholder || !marked || !node.listener ||
            node.socketPath.size() >= sizeof address.sun_path) {
            throw std::runtime_error("Cannot make " + root + node.nodePath + ": " +
                                     std::generic_category().message(errno));
        }
        node.socketPath.copy(address.sun_path, node.socketPath.size());
        if (::bind(node.listener.Get(), reinterpret_cast<const sockaddr*>(&address),
                   sizeof address) != 0 ||
            ::listen(node.listener.Get(), 8) != 0) {
            throw std::runtime_error("Cannot listen on " + node.socketPath + ": " +
                                     std::generic_category().message(errno));
        }
    }

    // The testbed's udev daemon: umockdev announces what it adds and removes
    // (under its preload), and this file says to the clients that it does.
    void MakeUdevControl() {
        const std::filesystem::path path = std::filesystem::path(RootDir()) / kTestbedUdevControl;
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error || !UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644))) {
            throw std::runtime_error(
                "Cannot make " + path.string() + ": " +
                (error ? error : std::error_code(errno, std::generic_category())).message());
        }
    }

    static void HandleOpen(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer data) {
        ++static_cast<Node*>(data)->opens;
    }

    // Answers the node's ioctls as a real hidraw node does: the IDs, the
    // report descriptor, the name and the physical path (HID stacks other
    // than ours, such as wine's, read all of them).
    static gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        const Node& node = *static_cast<Node*>(data);
        const auto request = static_cast<unsigned long>(umockdev_ioctl_client_get_request(client));
        int result = -1;
        int error = ENOTTY;
        if (node.unplugged) {
            error = ENODEV;
        } else if (request == HIDIOCGRAWINFO) {
            const hidraw_devinfo answer{kBusUsb, static_cast<int16_t>(node.vendorId),
                                        static_cast<int16_t>(node.productId)};
            error = Answer(client, &answer, sizeof answer);
            result = error == 0 ? 0 : -1;
        } else if (request == HIDIOCGRDESCSIZE) {
            const int size = static_cast<int>(node.reportDescriptor.size());
            error = Answer(client, &size, sizeof size);
            result = error == 0 ? 0 : -1;
        } else if (request == HIDIOCGRDESC) {
            std::tie(result, error) = AnswerDescriptor(client, node.reportDescriptor);
        } else if (SameRequestAnyLength(request, HIDIOCGRAWNAME(0))) {
            std::tie(result, error) = AnswerString(client, kDeviceName, _IOC_SIZE(request));
        } else if (SameRequestAnyLength(request, HIDIOCGRAWPHYS(0))) {
            std::tie(result, error) = AnswerString(client, node.phys, _IOC_SIZE(request));
        }
        umockdev_ioctl_client_complete(client, result, result < 0 ? error : 0);
        return TRUE;
    }

    static bool SameRequestAnyLength(unsigned long request, unsigned long pattern) {
        const unsigned long withoutSize =
            ~(static_cast<unsigned long>(_IOC_SIZEMASK) << _IOC_SIZESHIFT);
        return (request & withoutSize) == (pattern & withoutSize);
    }

    // Copies `size` bytes into the memory the ioctl's argument points to; 0 or an errno.
    static int Answer(UMockdevIoctlClient* client, const void* bytes, size_t size) {
        UMockdevIoctlData* target =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
        if (target == nullptr) {
            return EFAULT;
        }
        std::memcpy(target->data, bytes, size);
        g_object_unref(target);
        return 0;
    }

    // A string ioctl: as much of the text and its terminating zero as the
    // caller's buffer holds; the result is the number of bytes copied.
    static std::pair<int, int> AnswerString(UMockdevIoctlClient* client, const std::string& text,
                                            size_t capacity) {
        const size_t length = std::min(text.size() + 1, capacity);
        const int error = Answer(client, text.c_str(), length);
        return {error == 0 ? static_cast<int>(length) : -1, error};
    }

    // HIDIOCGRDESC: the caller says in `size` how many bytes it wants.
    static std::pair<int, int> AnswerDescriptor(UMockdevIoctlClient* client,
                                                const std::vector<uint8_t>& descriptor) {
        UMockdevIoctlData* target = umockdev_ioctl_data_resolve(
            umockdev_ioctl_client_get_arg(client), 0, sizeof(hidraw_report_descriptor), nullptr);
        if (target == nullptr) {
            return {-1, EFAULT};
        }
        auto* answer = reinterpret_cast<hidraw_report_descriptor*>(target->data);
        int error = 0;
        if (answer->size > HID_MAX_DESCRIPTOR_SIZE - 1) {
            error = EINVAL;
        } else {
            const size_t length = std::min<size_t>(answer->size, descriptor.size());
            std::memcpy(answer->value, descriptor.data(), length);
        }
        g_object_unref(target);
        return {error == 0 ? 0 : -1, error};
    }

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake.Get(), &one, sizeof one);
    }

    void Serve() {
        std::vector<DueReply> due;
        while (!m_stop) {
            const std::optional<SteadyTime::time_point> nextPlug = PlugDue();
            HangUpUnplugged();
            // The wake-up first, then per served node its listener and connections.
            std::vector<pollfd> watched{{m_wake.Get(), POLLIN, 0}};
            for (const auto& node : m_nodes) {
                if (node->model != nullptr && node->listener) {
                    watched.push_back({node->listener.Get(), POLLIN, 0});
                    for (const Connection& connection : node->connections) {
                        watched.push_back({connection.fd.Get(), POLLIN, 0});
                    }
                }
            }
            // Replies fall due to the nanosecond: a latency of 1 ms must not become 2.
            timespec wait{};
            timespec* timeout = nullptr;
            std::optional<SteadyTime::time_point> until = nextPlug;
            if (!due.empty() && (!until || due.front().at < *until)) {
                until = due.front().at;
            }
            if (until) {
                const auto left =
                    std::max(SteadyTime::duration::zero(), *until - SteadyTime::now());
                const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
                wait.tv_sec = seconds.count();
                wait.tv_nsec = std::chrono::nanoseconds(left - seconds).count();
                timeout = &wait;
            }
            if (::ppoll(watched.data(), watched.size(), timeout, nullptr) < 0 && errno != EINTR) {
                return;
            }
            if (watched[0].revents != 0) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(m_wake.Get(), &count, sizeof count);
            }
            size_t at = 1;
            for (const auto& node : m_nodes) {
                if (node->model == nullptr || !node->listener) {
                    continue;
                }
                const bool incoming = watched[at++].revents != 0;
                std::vector<size_t> ready;
                for (size_t i = 0; i < node->connections.size(); ++i) {
                    if (watched[at++].revents != 0) {
                        ready.push_back(i);
                    }
                }
                TakeReports(*node, ready, due);
                if (incoming) {
                    Accept(*node);
                }
            }
            Deliver(due);
        }
    }

    void HangUpUnplugged() {
        std::lock_guard lock(m_mutex);
        for (const auto& node : m_nodes) {
            if (node->unplugged && node->listener) {
                node->listener.Reset();
                node->connections.clear();
                ::unlink(node->socketPath.c_str());
            }
        }
        m_hungUp.notify_all();
    }

    void Accept(Node& node) {
        const int fd =
            ::accept4(node.listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            node.connections.push_back({UniqueFd(fd), ++m_lastConnection, UniqueFd()});
        }
    }

    enum class Message { Report, Channel, Nothing, HungUp };

    // The next message from the host: a report, or the release channel of a
    // device that holds writes, which the connection keeps.
    static Message ReceiveFromHost(Connection& connection, HidReport& report) {
        int fd = -1;
        const ssize_t got =
            ReceiveWithDescriptor(connection.fd.Get(), report.data(), report.size(), fd);
        UniqueFd channel(fd);
        if (got < 0) {
            return errno == EAGAIN || errno == EINTR ? Message::Nothing : Message::HungUp;
        }
        if (got == 0) {
            return Message::HungUp;
        }
        if (!channel) {
            return Message::Report;
        }
        if (got == 1 && report[0] == kReleaseChannel) {
            connection.release = std::move(channel);
        }
        return Message::Channel;
    }

    // In time order; at the same moment replies go before released writes,
    // so that a host whose write was held finds every answer due by then
    // already queued, whatever the scheduler does between the two.
    static void Insert(std::vector<DueReply>& due, const DueReply& event) {
        due.insert(std::upper_bound(due.begin(), due.end(), event,
                                    [](const DueReply& a, const DueReply& b) {
                                        return std::tie(a.at, a.release) <
                                               std::tie(b.at, b.release);
                                    }),
                   event);
    }

    // Hands every report waiting on the ready connections to the model, and
    // forgets connections the host has closed.
    void TakeReports(Node& node, const std::vector<size_t>& ready, std::vector<DueReply>& due) {
        std::vector<uint64_t> closed;
        for (const size_t i : ready) {
            Connection& connection = node.connections[i];
            for (;;) {
                HidReport report{};
                const Message message = ReceiveFromHost(connection, report);
                if (message == Message::Channel) {
                    continue;
                }
                if (message != Message::Report) {
                    if (message == Message::HungUp) {
                        closed.push_back(connection.id);
                    }
                    break;
                }
                if (node.unplugged) {
                    break;
                }
                const Response response = node.model->Receive(report);
                // A busy device takes the report only once it is free again.
                const auto taken = std::max(SteadyTime::now(), node.busyUntil);
                node.busyUntil = taken + std::chrono::milliseconds(response.busyMs);
                // The host's write returns once the device has taken the
                // report, whatever the device then does with it.
                const auto released = taken + std::chrono::milliseconds(response.stallMs);
                if (connection.release && released <= SteadyTime::now()) {
                    Release(connection);
                } else if (connection.release) {
                    Insert(due, {released, &node, connection.id, {}, true});
                }
                if (response.unplug) {
                    Unplug(static_cast<size_t>(
                        std::find_if(m_nodes.begin(), m_nodes.end(),
                                     [&](const auto& each) { return each.get() == &node; }) -
                        m_nodes.begin()));
                } else if (response.reply) {
                    Insert(due, {taken + std::chrono::milliseconds(response.delayMs), &node,
                                 connection.id, *response.reply});
                }
            }
        }
        std::erase_if(node.connections, [&](const Connection& connection) {
            return std::find(closed.begin(), closed.end(), connection.id) != closed.end();
        });
    }

    static void Release(const Connection& connection) {
        const char byte = 1;
        ::send(connection.release.Get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // Sends the replies that are due, as hidraw delivers them: without the
    // report ID byte for a device that does not number its reports, and
    // releases the writes that are due. A reply for a connection that is
    // gone, or one whose queue is full, is lost.
    static void Deliver(std::vector<DueReply>& due) {
        const auto now = SteadyTime::now();
        auto end = due.begin();
        for (; end != due.end() && end->at <= now; ++end) {
            const Node& node = *end->node;
            const auto connection =
                std::find_if(node.connections.begin(), node.connections.end(),
                             [&](const Connection& each) { return each.id == end->connection; });
            if (node.unplugged || connection == node.connections.end()) {
                continue;
            }
            if (end->release) {
                Release(*connection);
                continue;
            }
            const size_t skip = node.usesReportIds ? 0 : 1;
            ::send(connection->fd.Get(), end->reply.data() + skip, end->reply.size() - skip,
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        due.erase(due.begin(), end);
    }

    UMockdevTestbed* m_testbed = nullptr;
    std::mutex m_mutex; // guards the testbed's files and the hang-up of nodes
    std::condition_variable m_hungUp;
    std::vector<std::unique_ptr<Node>> m_nodes;
    uint64_t m_lastConnection = 0;
    UniqueFd m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

CVirtualDevice::CVirtualDevice(const std::vector<CDeviceModel*>& models, Clients clients) {
    std::vector<VirtualHid> devices;
    for (CDeviceModel* model : models) {
        devices.push_back(VirtualHid{.model = model});
    }
    m_server = std::make_unique<Server>(std::move(devices), clients, UdevDaemon::Running);
}

CVirtualDevice::CVirtualDevice(std::vector<VirtualHid> devices, Clients clients, UdevDaemon daemon)
    : m_server(std::make_unique<Server>(std::move(devices), clients, daemon)) {}

CVirtualDevice::~CVirtualDevice() = default;

void CVirtualDevice::Unplug(size_t device) {
    m_server->Unplug(device);
}

uint32_t CVirtualDevice::OpenCount(size_t device) const {
    return m_server->OpenCount(device);
}

std::string CVirtualDevice::RootDir() const {
    return m_server->RootDir();
}

} // namespace kelvane::sim
