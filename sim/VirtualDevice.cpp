#include "sim/VirtualDevice.h"

#include "device/ReportDescriptor.h"
#include "device/UniqueFd.h"

#include <umockdev.h>

#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace kelvane::sim {

namespace {

using SteadyTime = std::chrono::steady_clock;

constexpr uint8_t kBusUsb = 0x03;
constexpr uint32_t kHidrawMajor = 241;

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

bool Preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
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

// The testbed, one node per device, and the thread that carries reports
// between each node's pty and its model. ioctls, and reads and writes after an
// unplug, are answered by umockdev's handler thread through HandleIoctl and
// HandleTransfer; every other read and write goes straight to the pty.
class CVirtualDevice::Server {
public:
    Server(std::vector<VirtualHid> devices, Clients clients) {
        if (clients == Clients::ThisProcess && !Preloaded()) {
            throw std::runtime_error(
                "The virtual device needs the umockdev preload: run the test through "
                "umockdev-wrapper (kelvane_add_device_test() in CMake does).");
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
        std::lock_guard lock(m_testbedMutex);
        if (node.unplugged.exchange(true)) {
            return;
        }
        for (auto path = node.sysPaths.rbegin(); path != node.sysPaths.rend(); ++path) {
            umockdev_testbed_remove_device(m_testbed, path->c_str());
        }
        Wake();
    }

    uint32_t OpenCount(size_t device) const { return m_nodes.at(device)->opens; }

    std::string RootDir() const {
        gchar* root = umockdev_testbed_get_root_dir(m_testbed);
        std::string text = root;
        g_free(root);
        return text;
    }

private:
    struct Node {
        Server* server = nullptr;
        CDeviceModel* model = nullptr;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        bool usesReportIds = false;
        std::vector<std::string> sysPaths; // from the usb device down to the hidraw device
        int master = -1;                   // the pty's controlling side, owned by the testbed
        UMockdevIoctlBase* handler = nullptr;
        std::vector<uint8_t> assembling; // bytes of the report being written
        std::atomic<bool> unplugged{false};
        std::atomic<uint32_t> opens{0};
    };

    struct DueReply {
        SteadyTime::time_point at;
        Node* node;
        HidReport reply;
    };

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
        node->server = this;
        node->model = device.model;
        const ModelOptions defaults;
        const ModelOptions& options = device.model ? device.model->Options() : defaults;
        node->vendorId = device.vendorId.value_or(options.vendorId);
        node->productId = device.productId.value_or(options.productId);
        const auto layout = ParseReportDescriptor(device.reportDescriptor);
        node->usesReportIds = layout && layout->usesReportIds;

        const std::string usb = Format("/devices/pci0000:00/0000:00:14.0/usb1/1-%zu", index + 1);
        const std::string interface = usb + Format("/1-%zu:1.0", index + 1);
        const std::string hid = interface + Format("/%04X:%04X:%04X.%04zX", kBusUsb, node->vendorId,
                                                   node->productId, index + 1);
        const std::string hidraw = hid + Format("/hidraw/hidraw%d", device.node);
        const std::string hidId = device.hidId.value_or(
            Format("%04X:%08X:%08X", kBusUsb, node->vendorId, node->productId));
        const std::string description =
            "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
            Format("A: idVendor=%04x\nA: idProduct=%04x\n\n", node->vendorId, node->productId) +
            "P: " + interface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n" +
            "A: bInterfaceClass=03\n\n" + "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=" + hidId +
            "\nE: HID_NAME=Kelvane virtual device\nH: report_descriptor=" +
            Hex(device.reportDescriptor) + "\n\n" + "P: " + hidraw +
            Format("\nN: hidraw%d\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw%d\nA: dev=%u:%d\n",
                   device.node, device.node, kHidrawMajor, device.node) +
            "L: device=../../../" + hid.substr(hid.rfind('/') + 1) + "\n\n";
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(m_testbed, description.c_str(), &error)) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("Cannot add the virtual device to the testbed: " + message);
        }
        node->sysPaths = {"/sys" + usb, "/sys" + interface, "/sys" + hid, "/sys" + hidraw};

        const std::string nodePath = Format("/dev/hidraw%d", device.node);
        node->master = umockdev_testbed_get_dev_fd(m_testbed, nodePath.c_str());
        // Reports are binary: no signals, flow control or line editing on the pty.
        termios mode{};
        ::tcgetattr(node->master, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(node->master, TCSANOW, &mode);

        node->handler = UMOCKDEV_IOCTL_BASE(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
        g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(HandleIoctl), node.get());
        g_signal_connect(node->handler, "handle-read", G_CALLBACK(HandleTransfer), node.get());
        g_signal_connect(node->handler, "handle-write", G_CALLBACK(HandleTransfer), node.get());
        g_signal_connect(node->handler, "client-connected", G_CALLBACK(HandleOpen), node.get());
        if (!umockdev_testbed_attach_ioctl(m_testbed, nodePath.c_str(), node->handler, &error)) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("Cannot attach to " + nodePath + ": " + message);
        }
        m_nodes.push_back(std::move(node));
    }

    static void HandleOpen(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer data) {
        ++static_cast<Node*>(data)->opens;
    }

    static gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        const Node& node = *static_cast<Node*>(data);
        if (node.unplugged) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        if (umockdev_ioctl_client_get_request(client) != HIDIOCGRAWINFO) {
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return TRUE;
        }
        UMockdevIoctlData* info = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                              0, sizeof(hidraw_devinfo), nullptr);
        if (info == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        const hidraw_devinfo answer{kBusUsb, static_cast<int16_t>(node.vendorId),
                                    static_cast<int16_t>(node.productId)};
        std::memcpy(info->data, &answer, sizeof answer);
        g_object_unref(info);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }

    // Reads and writes go to the pty while the device is there.
    static gboolean HandleTransfer(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        if (!static_cast<Node*>(data)->unplugged) {
            return FALSE;
        }
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake.Get(), &one, sizeof one);
    }

    void Serve() {
        std::vector<DueReply> due;
        while (!m_stop) {
            std::vector<pollfd> watched{{m_wake.Get(), POLLIN, 0}};
            std::vector<Node*> served;
            for (const auto& node : m_nodes) {
                if (node->model != nullptr && !node->unplugged) {
                    watched.push_back({node->master, POLLIN, 0});
                    served.push_back(node.get());
                }
            }
            int timeout = -1;
            if (!due.empty()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(due.front().at -
                                                                               SteadyTime::now());
                timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
            }
            if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
                return;
            }
            if (watched[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(m_wake.Get(), &count, sizeof count);
            }
            for (size_t i = 0; i < served.size(); ++i) {
                if (watched[i + 1].revents & POLLIN) {
                    TakeReports(*served[i], due);
                }
            }
            Deliver(due);
        }
    }

    // Splits what the host wrote into 33-byte reports and hands each to the model.
    void TakeReports(Node& node, std::vector<DueReply>& due) {
        uint8_t bytes[4096];
        const ssize_t got = ::read(node.master, bytes, sizeof bytes);
        if (got <= 0) {
            return;
        }
        node.assembling.insert(node.assembling.end(), bytes, bytes + got);
        size_t used = 0;
        while (node.assembling.size() - used >= kReportSize && !node.unplugged) {
            HidReport report;
            std::copy_n(node.assembling.begin() + static_cast<ptrdiff_t>(used), kReportSize,
                        report.begin());
            used += kReportSize;
            const Response response = node.model->Receive(report);
            if (response.unplug) {
                Unplug(static_cast<size_t>(&node - m_nodes.front().get()));
            } else if (response.reply) {
                const DueReply reply{SteadyTime::now() +
                                         std::chrono::milliseconds(response.delayMs),
                                     &node, *response.reply};
                due.insert(std::upper_bound(
                               due.begin(), due.end(), reply,
                               [](const DueReply& a, const DueReply& b) { return a.at < b.at; }),
                           reply);
            }
        }
        node.assembling.erase(node.assembling.begin(),
                              node.assembling.begin() + static_cast<ptrdiff_t>(used));
    }

    // Writes the replies that are due, as hidraw delivers them: without the
    // report ID byte for a device that does not number its reports.
    static void Deliver(std::vector<DueReply>& due) {
        const auto now = SteadyTime::now();
        auto end = due.begin();
        for (; end != due.end() && end->at <= now; ++end) {
            if (end->node->unplugged) {
                continue;
            }
            const size_t skip = end->node->usesReportIds ? 0 : 1;
            [[maybe_unused]] const ssize_t written =
                ::write(end->node->master, end->reply.data() + skip, end->reply.size() - skip);
        }
        due.erase(due.begin(), end);
    }

    UMockdevTestbed* m_testbed = nullptr;
    std::mutex m_testbedMutex;
    std::vector<std::unique_ptr<Node>> m_nodes;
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
