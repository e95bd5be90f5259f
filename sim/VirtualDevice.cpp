#include "sim/VirtualDevice.h"

#include "device/linux/ReportDescriptor.h"
#include "device/linux/UniqueFd.h"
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
#include <mutex>
#include <set>
#include <stdexcept>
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
    Server(std::vector<VirtualHid> devices, Clients clients) {
        if (clients == Clients::ThisProcess && !Preloaded()) {
            throw std::runtime_error(
                std::string("The virtual device needs libumockdev-preload.so.0 and ") +
                kNodeIoLibrary +
                " in LD_PRELOAD: register the test with kelvane_add_device_test() in CMake.");
        }
        m_testbed = umockdev_testbed_new();
        AssignNodeNumbers(devices);
        for (size_t i = 0; i < devices.size(); ++i) {
            AddNode(i, std::move(devices[i]));
        }
        m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        m_thread = std::thread([this] { Serve(); });
    }

    ~Server() {
        m_stop = true;
        Wake();
        m_thread.join();
        for (const auto& node : m_nodes) {
            g_object_unref(node->handler);
        }
        g_object_unref(m_testbed);
    }

    void Unplug(size_t device) {
        Node& node = *m_nodes.at(device);
        {
            std::lock_guard lock(m_mutex);
            if (node.unplugged.exchange(true)) {
                return;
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
    };

    struct Node {
        CDeviceModel* model = nullptr;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        bool usesReportIds = false;
        std::vector<uint8_t> reportDescriptor;
        std::string phys; // what HIDIOCGRAWPHYS answers: the usb port and interface
        std::vector<std::string> sysPaths; // from the usb device down to the hidraw device
        std::string socketPath;
        UMockdevIoctlBase* handler = nullptr;
        // Used by the server thread only, once it runs; the listener is closed
        // (under m_mutex) when the device is unplugged.
        UniqueFd listener;
        std::vector<Connection> connections;
        std::atomic<bool> unplugged{false};
        std::atomic<uint32_t> opens{0};
    };

    struct DueReply {
        SteadyTime::time_point at;
        Node* node;
        uint64_t connection;
        HidReport reply;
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

    void AddNode(size_t index, VirtualHid device) {
        auto node = std::make_unique<Node>();
        node->model = device.model;
        const ModelOptions defaults;
        const ModelOptions& options = device.model ? device.model->Options() : defaults;
        node->vendorId = device.vendorId.value_or(options.vendorId);
        node->productId = device.productId.value_or(options.productId);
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
        const std::string description =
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
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(m_testbed, description.c_str(), &error)) {
            throw std::runtime_error("Cannot add the virtual device to the testbed: " +
                                     TakeMessage(error));
        }
        node->sysPaths = {"/sys" + usb, "/sys" + interface, "/sys" + hid, "/sys" + hidraw};

        const std::string nodePath = Format("/dev/hidraw%d", device.node);
        MakeNode(*node, nodePath);
        node->handler = UMOCKDEV_IOCTL_BASE(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
        g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(HandleIoctl), node.get());
        g_signal_connect(node->handler, "client-connected", G_CALLBACK(HandleOpen), node.get());
        if (!umockdev_testbed_attach_ioctl(m_testbed, nodePath.c_str(), node->handler, &error)) {
            throw std::runtime_error("Cannot attach to " + nodePath + ": " + TakeMessage(error));
        }
        m_nodes.push_back(std::move(node));
    }

    static std::string TakeMessage(GError* error) {
        const std::string message = error->message;
        g_error_free(error);
        return message;
    }

    // The node file that umockdev opens, and the socket the preload connects
    // it to.
    void MakeNode(Node& node, const std::string& nodePath) {
        const std::string root = RootDir();
        const std::string name = nodePath.substr(nodePath.rfind('/') + 1);
        ::mkdir((root + "/dev").c_str(), 0755);
        ::mkdir((root + "/" + kNodeSocketDir).c_str(), 0755);
        UniqueFd placeholder(
            ::open((root + nodePath).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        node.socketPath = root + "/" + kNodeSocketDir + "/" + name;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        node.listener.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!placeholder || !node.listener || node.socketPath.size() >= sizeof address.sun_path) {
            throw std::runtime_error("Cannot make " + root + nodePath + ": " +
                                     std::strerror(errno));
        }
        node.socketPath.copy(address.sun_path, node.socketPath.size());
        if (::bind(node.listener.Get(), reinterpret_cast<const sockaddr*>(&address),
                   sizeof address) != 0 ||
            ::listen(node.listener.Get(), 8) != 0) {
            throw std::runtime_error("Cannot listen on " + node.socketPath + ": " +
                                     std::strerror(errno));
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
            if (!due.empty()) {
                const auto left =
                    std::max(SteadyTime::duration::zero(), due.front().at - SteadyTime::now());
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
            node.connections.push_back({UniqueFd(fd), ++m_lastConnection});
        }
    }

    // Hands every report waiting on the ready connections to the model, and
    // forgets connections the host has closed.
    void TakeReports(Node& node, const std::vector<size_t>& ready, std::vector<DueReply>& due) {
        std::vector<uint64_t> closed;
        for (const size_t i : ready) {
            const Connection& connection = node.connections[i];
            for (;;) {
                HidReport report{};
                const ssize_t got = ::recv(connection.fd.Get(), report.data(), report.size(), 0);
                if (got <= 0) {
                    if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                        closed.push_back(connection.id);
                    }
                    break;
                }
                if (node.unplugged) {
                    break;
                }
                const Response response = node.model->Receive(report);
                if (response.unplug) {
                    Unplug(static_cast<size_t>(
                        std::find_if(m_nodes.begin(), m_nodes.end(),
                                     [&](const auto& each) { return each.get() == &node; }) -
                        m_nodes.begin()));
                } else if (response.reply) {
                    const DueReply reply{SteadyTime::now() +
                                             std::chrono::milliseconds(response.delayMs),
                                         &node, connection.id, *response.reply};
                    due.insert(std::upper_bound(due.begin(), due.end(), reply,
                                                [](const DueReply& a, const DueReply& b) {
                                                    return a.at < b.at;
                                                }),
                               reply);
                }
            }
        }
        std::erase_if(node.connections, [&](const Connection& connection) {
            return std::find(closed.begin(), closed.end(), connection.id) != closed.end();
        });
    }

    // Sends the replies that are due, as hidraw delivers them: without the
    // report ID byte for a device that does not number its reports. A reply
    // for a connection that is gone, or one whose queue is full, is lost.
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
    m_server = std::make_unique<Server>(std::move(devices), clients);
}

CVirtualDevice::CVirtualDevice(std::vector<VirtualHid> devices, Clients clients)
    : m_server(std::make_unique<Server>(std::move(devices), clients)) {}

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
