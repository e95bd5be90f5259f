#include "sim/Testbed.h"

#include "device/linux/ReportDescriptor.h"
#include "sim/NodeIo.h"
#include "sim/NodeIoctls.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <span>
#include <stdexcept>
#include <system_error>

namespace kelvane::sim {

namespace {

// Written to a node's dev attribute with the node number as minor, so hidraw3 reads 241:3.
constexpr uint32_t kHidrawMajor = 241;

// Text beyond 511 characters is cut off without notice, so longer pieces are joined with +
// instead. The values go through C varargs: pass c_str(), not a std::string.
std::string Format(const char* format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string Hex(std::span<const uint8_t> bytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        text += Format("%02X", byte);
    }
    return text;
}

// A text attribute with exactly these bytes (umockdev reads escapes in the
// text form's values), left out when empty, as a device without the string has none.
std::string TextAttribute(const char* name, const std::string& value) {
    if (value.empty()) {
        return {};
    }
    return "H: " + std::string(name) + "=" +
           Hex({reinterpret_cast<const uint8_t*>(value.data()), value.size()}) + "\n";
}

// A value of a uevent property: the line ends at a newline, as any reader of
// the kernel's uevent file takes it.
std::string UeventValue(const std::string& value) {
    return value.substr(0, value.find('\n'));
}

// Takes ownership of the error, which must not be null: the text is copied before the error is
// freed.
std::string TakeMessage(GError* error) {
    const std::string message = error->message;
    g_error_free(error);
    return message;
}

} // namespace

CTestbed::CTestbed(std::vector<VirtualHid> devices, Clients clients, UdevDaemon daemon) {
    if (clients == Clients::ThisProcess && !Preloaded()) {
        throw std::runtime_error(
            std::string("The virtual device needs libumockdev-preload.so.0 and ") + kNodeIoLibrary +
            " in LD_PRELOAD: register the test with kelvane_add_device_test() in CMake.");
    }
    m_testbed = umockdev_testbed_new();
    if (daemon == UdevDaemon::Running) {
        MakeUdevControl();
    }
    // Must come before AddNode, which writes the number into the node's paths.
    AssignNodeNumbers(devices);
    // One starting point for every delay, so devices given the same plugAfterMs fall due together
    // however long the setup between them takes.
    const auto made = SteadyTime::now();
    for (size_t i = 0; i < devices.size(); ++i) {
        // Read before the device is moved into AddNode on the next line.
        const std::optional<uint32_t> plugAfter = devices[i].plugAfterMs;
        VirtualNode& node = AddNode(i, std::move(devices[i]));
        if (plugAfter) {
            node.plugAt = made + std::chrono::milliseconds(*plugAfter);
        } else {
            Plug(node);
        }
    }
}

CTestbed::~CTestbed() {
    // A node that was never plugged in has no handler to release.
    for (const auto& node : m_nodes) {
        if (node->handler != nullptr) {
            g_object_unref(node->handler);
        }
    }
    g_object_unref(m_testbed);
}

std::string CTestbed::RootDir() const {
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    std::string text = root;
    g_free(root);
    return text;
}

// Looks for both names anywhere in the variable, so full paths and either order pass; an unset
// variable counts as not preloaded.
bool CTestbed::Preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr &&
           std::strstr(preload, kNodeIoLibrary) != nullptr;
}

// Collects the requested numbers first, so that an automatic one never takes a number requested
// later in the list. For -1, 0, -1 the set starts as {0}: the first device tries 0, fails and gets
// 1, and the last gets 2.
void CTestbed::AssignNodeNumbers(std::vector<VirtualHid>& devices) {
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
VirtualNode& CTestbed::AddNode(size_t index, VirtualHid device) {
    auto node = std::make_unique<VirtualNode>();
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
    // The USB device's serial number, which the kernel also gives the HID
    // device as its unique ID.
    const std::string serial = device.serial.value_or(Format(kSerialFormat, index + 1));
    node->name = device.product.value_or(kDeviceName);
    const std::string hidId =
        device.hidId.value_or(Format("%04X:%08X:%08X", kBusUsb, node->vendorId, node->productId));
    node->description =
        "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
        Format("A: idVendor=%04x\nA: idProduct=%04x\n", node->vendorId, node->productId) +
        "A: manufacturer=" + kManufacturer + "\n" + TextAttribute("product", node->name) +
        TextAttribute("serial", serial) + "\n" + "P: " + interface +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=03\n\n" + "P: " + hid +
        "\nE: SUBSYSTEM=hid\nE: HID_ID=" + hidId + "\nE: HID_NAME=" + UeventValue(node->name) +
        "\nE: HID_PHYS=" + node->phys + "\nE: HID_UNIQ=" + UeventValue(serial) +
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
// announces each sysfs device as it adds it, as the kernel and udev announce
// a new one ("add" uevents, parents first): the node must be ready by then.
void CTestbed::Plug(VirtualNode& node) {
    std::lock_guard lock(m_mutex);
    // Unplug may have come before the plug time; the device then stays away for good.
    if (node.unplugged) {
        return;
    }
    MakeNode(node);
    GError* error = nullptr;
    // The node keeps this reference until the destructor drops it.
    node.handler = NewIoctlHandler(node);
    if (!umockdev_testbed_attach_ioctl(m_testbed, node.nodePath.c_str(), node.handler, &error)) {
        throw std::runtime_error("Cannot attach to " + node.nodePath + ": " + TakeMessage(error));
    }
    if (!umockdev_testbed_add_from_string(m_testbed, node.description.c_str(), &error)) {
        throw std::runtime_error("Cannot add the virtual device to the testbed: " +
                                 TakeMessage(error));
    }
    // Set last: if a step above throws, Unplug finds the node not plugged and leaves the testbed
    // alone.
    node.plugged = true;
}

// Takes no lock itself, since Plug locks the mutex and it is not recursive. With devices due at
// 100 and 300 ms, a call at 150 ms plugs in the first and returns the time of the second; once
// none is waiting it returns nothing.
std::optional<SteadyTime::time_point> CTestbed::PlugDue() {
    std::optional<SteadyTime::time_point> next;
    const auto now = SteadyTime::now();
    for (const auto& node : m_nodes) {
        if (!node->plugAt) {
            continue;
        }
        if (*node->plugAt <= now) {
            // Cleared before the attempt, so a failed plug is not tried again on each call.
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

bool CTestbed::Unplug(VirtualNode& node) {
    std::lock_guard lock(m_mutex);
    // The exchange comes first so that the mark is set even for a device not plugged in yet, which
    // is what stops a later Plug. A second call finds the mark and returns false.
    if (node.unplugged.exchange(true) || !node.plugged) {
        return false;
    }
    // Announced as the kernel does, for HID stacks that watch udev (wine's).
    for (auto path = node.sysPaths.rbegin(); path != node.sysPaths.rend(); ++path) {
        // Sent while the sysfs entry still exists; children go before their parents.
        umockdev_testbed_uevent(m_testbed, path->c_str(), "remove");
        umockdev_testbed_remove_device(m_testbed, path->c_str());
    }
    return true;
}

void CTestbed::HangUpUnplugged() {
    std::lock_guard lock(m_mutex);
    for (const auto& node : m_nodes) {
        // The open listener shows that the node has not been hung up yet, so repeated calls pass
        // over finished nodes.
        if (node->unplugged && node->listener) {
            node->listener.Reset();
            node->connections.clear();
            ::unlink(node->socketPath.c_str());
        }
    }
    m_hungUp.notify_all();
}

void CTestbed::WaitUntilHungUp(const VirtualNode& node) {
    std::unique_lock lock(m_mutex);
    // The condition is checked under the mutex, so a hang-up that came before the wait is not
    // missed. Don't call this on the reply loop's thread: it would wait for its own work.
    m_hungUp.wait(lock, [&] { return !node.listener; });
}

// The node file that umockdev opens, the socket the preload connects it to
// and, for a device that holds writes, the marker that tells the preload so.
void CTestbed::MakeNode(VirtualNode& node) {
    // Runs with the mutex held by Plug. The results of the two mkdir calls below are not checked,
    // because the directories exist from the second node on; if one is really missing, creating
    // the file in it fails.
    const std::string root = RootDir();
    const std::string name = node.nodePath.substr(node.nodePath.rfind('/') + 1);
    ::mkdir((root + "/dev").c_str(), 0755);
    ::mkdir((root + "/" + kNodeSocketDir).c_str(), 0755);
    UniqueFd placeholder(
        ::open((root + node.nodePath).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    node.socketPath = root + "/" + kNodeSocketDir + "/" + name;
    // A device that does not hold writes needs no marker and passes straight away. Otherwise the
    // descriptor closes at once and the empty file's presence is the sign.
    const bool marked =
        !node.holdsWrites || UniqueFd(::open((node.socketPath + kStallMarkerSuffix).c_str(),
                                             O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // SOCK_SEQPACKET keeps message boundaries, so one report stays one message.
    node.listener.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!placeholder || !marked || !node.listener ||
        node.socketPath.size() >= sizeof address.sun_path) {
        throw std::runtime_error("Cannot make " + root + node.nodePath + ": " +
                                 std::generic_category().message(errno));
    }
    // copy() adds no terminator; the zeroed address supplies it, and the length check above leaves
    // room for it.
    node.socketPath.copy(address.sun_path, node.socketPath.size());
    if (::bind(node.listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 ||
        ::listen(node.listener.Get(), 8) != 0) {
        throw std::runtime_error("Cannot listen on " + node.socketPath + ": " +
                                 std::generic_category().message(errno));
    }
}

// The testbed's udev daemon: umockdev announces what it adds and removes
// (under its preload), and this file says to the clients that it does.
void CTestbed::MakeUdevControl() {
    // kTestbedUdevControl has to be relative: joining an absolute path with / would discard the
    // testbed's root.
    const std::filesystem::path path = std::filesystem::path(RootDir()) / kTestbedUdevControl;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error || !UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644))) {
        // A directory failure is held in error, a failed open in errno; the message uses whichever
        // applies.
        throw std::runtime_error(
            "Cannot make " + path.string() + ": " +
            (error ? error : std::error_code(errno, std::generic_category())).message());
    }
}

} // namespace kelvane::sim
