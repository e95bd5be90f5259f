// kelvane-guest-device: the device model behind the kernel's own HID stack,
// for the kernel stage's virtual machine (tests/kernel/). It serves one
// CDeviceModel, with its fault plan, either as a USB gadget (configfs and
// f_hid on a device controller such as dummy_hcd's dummy_udc.0, which usbhid
// on the host side of that bus turns into a /dev/hidrawN) or through
// /dev/uhid as a HID device on the USB bus; the device is the one that the
// configuration built in describes. Once the host's hidraw node is
// there it prints it on a line of its own; it answers until SIGTERM or
// SIGINT, then unplugs the device and writes the flash out.
#include "device/linux/UniqueFd.h"
#include "sim/ConfiguredDevice.h"
#include "sim/DeviceModel.h"
#include "sim/SimOptions.h"

#include <CLI/CLI.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace kelvane;
using namespace kelvane::sim;
using SteadyTime = std::chrono::steady_clock;

constexpr int kUsageError = 64;
constexpr const char* kProduct = "Kelvane virtual device";
constexpr const char* kManufacturer = "Kelvane";
constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget";
// How long the host may take to make its node: usbhid's probe under
// emulation takes a fraction of it.
constexpr auto kNodeWait = std::chrono::seconds(30);

[[noreturn]] void Fail(const std::string& what, int error = errno) {
    throw std::runtime_error(what + ": " + std::generic_category().message(error));
}

void WriteFile(const std::string& path, const std::string& content) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd || ::write(fd.Get(), content.data(), content.size()) < 0) {
        Fail("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The names in a directory of sysfs, without "." and "..".
std::vector<std::string> Entries(const std::string& path) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    for (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr; entry != nullptr;
         entry = ::readdir(dir.get())) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    return names;
}

// One end of the device: where the host's output reports come in and the
// replies go out.
class DeviceEnd {
public:
    virtual ~DeviceEnd() = default;
    virtual int Fd() const = 0;
    // The next output report, if what came was one.
    virtual std::optional<HidReport> Take() = 0;
    // False when the report cannot go yet (poll for POLLOUT).
    virtual bool Send(const HidReport& reply) = 0;
    // The device goes away, as when its cable is pulled.
    virtual void Unplug() = 0;
};

// A gadget of its own under configfs, named after the serial number, with
// one HID function, bound to the controller.
class GadgetEnd final : public DeviceEnd {
public:
    GadgetEnd(const std::string& udc, const std::string& serial, const ModelOptions& device)
        : m_dir(std::string(kGadgets) + "/" + serial) {
        const std::vector<uint8_t> descriptor = VendorReportDescriptor();
        const std::string function = m_dir + "/functions/hid.usb0";
        const std::string config = m_dir + "/configs/c.1";
        for (const std::string& dir :
             {m_dir, m_dir + "/strings/0x409", function, config, config + "/strings/0x409"}) {
            if (::mkdir(dir.c_str(), 0755) != 0) {
                Fail("cannot make " + dir);
            }
        }
        m_made = true;
        WriteFile(m_dir + "/idVendor", std::to_string(device.vendorId));
        WriteFile(m_dir + "/idProduct", std::to_string(device.productId));
        WriteFile(m_dir + "/bcdUSB", "0x0200");
        WriteFile(m_dir + "/strings/0x409/manufacturer", kManufacturer);
        WriteFile(m_dir + "/strings/0x409/product", kProduct);
        WriteFile(m_dir + "/strings/0x409/serialnumber", serial);
        WriteFile(function + "/protocol", "0");
        WriteFile(function + "/subclass", "0");
        WriteFile(function + "/report_length", "32");
        WriteFile(function + "/report_desc", std::string(descriptor.begin(), descriptor.end()));
        WriteFile(config + "/strings/0x409/configuration", "Upgrade mode");
        if (::symlink(function.c_str(), (config + "/hid.usb0").c_str()) != 0) {
            Fail("cannot add the HID function to " + config);
        }
        WriteFile(m_dir + "/UDC", udc);
        m_bound = true;
        // The function's character device, hidgN, appears as it binds.
        const std::string dev = ReadFile(function + "/dev");
        m_fd.Reset(::open(("/dev/" + CharDeviceName("/sys/class/hidg", dev)).c_str(),
                          O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!m_fd) {
            Fail("cannot open the gadget's node " + dev);
        }
    }

    ~GadgetEnd() override {
        m_fd.Reset();
        try {
            Unplug();
        } catch (const std::exception&) {
            // the controller keeps the gadget; nothing more to do on the way out
        }
        if (!m_made) {
            return;
        }
        const std::string config = m_dir + "/configs/c.1";
        ::unlink((config + "/hid.usb0").c_str());
        for (const std::string& dir :
             {config + "/strings/0x409", config, m_dir + "/functions/hid.usb0",
              m_dir + "/strings/0x409", m_dir}) {
            ::rmdir(dir.c_str());
        }
    }
    GadgetEnd(const GadgetEnd&) = delete;
    GadgetEnd& operator=(const GadgetEnd&) = delete;

    int Fd() const override { return m_fd.Get(); }

    // f_hid hands over the report without its ID byte, which a device
    // without report IDs never sends.
    std::optional<HidReport> Take() override {
        HidReport report{};
        const ssize_t got = ::read(m_fd.Get(), report.data() + 1, report.size() - 1);
        return got > 0 ? std::optional(report) : std::nullopt;
    }

    bool Send(const HidReport& reply) override {
        return ::write(m_fd.Get(), reply.data() + 1, reply.size() - 1) >= 0 || errno != EAGAIN;
    }

    void Unplug() override {
        if (m_bound) {
            m_bound = false;
            WriteFile(m_dir + "/UDC", "\n");
        }
    }

private:
    // The name of the class device (hidg0, ...) whose dev attribute is `dev`.
    static std::string CharDeviceName(const std::string& classDir, const std::string& dev) {
        for (const std::string& name : Entries(classDir)) {
            if (ReadFile(classDir + "/" + name + "/dev") == dev) {
                return name;
            }
        }
        throw std::runtime_error("no device " + dev + " in " + classDir);
    }

    std::string m_dir;
    bool m_made = false;
    bool m_bound = false;
    UniqueFd m_fd;
};

// A HID device made through uhid, on the USB bus with the device's IDs.
class UhidEnd final : public DeviceEnd {
public:
    UhidEnd(const std::string& serial, const ModelOptions& device)
        : m_fd(::open("/dev/uhid", O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
        if (!m_fd) {
            Fail("cannot open /dev/uhid");
        }
        const std::vector<uint8_t> descriptor = VendorReportDescriptor();
        uhid_event event{};
        event.type = UHID_CREATE2;
        uhid_create2_req& create = event.u.create2;
        std::snprintf(reinterpret_cast<char*>(create.name), sizeof create.name, "%s", kProduct);
        std::snprintf(reinterpret_cast<char*>(create.phys), sizeof create.phys, "kelvane-uhid");
        std::snprintf(reinterpret_cast<char*>(create.uniq), sizeof create.uniq, "%s",
                      serial.c_str());
        create.rd_size = static_cast<uint16_t>(descriptor.size());
        create.bus = 0x03; // BUS_USB
        create.vendor = device.vendorId;
        create.product = device.productId;
        std::copy(descriptor.begin(), descriptor.end(), create.rd_data);
        Put(event);
        m_created = true;
    }

    // Closing /dev/uhid destroys the device too.
    ~UhidEnd() override = default;
    UhidEnd(const UhidEnd&) = delete;
    UhidEnd& operator=(const UhidEnd&) = delete;

    int Fd() const override { return m_fd.Get(); }

    // The report as hidraw's writer gave it, report ID byte first. The
    // kernel's requests for reports the device does not have are refused,
    // so that nobody waits for them.
    std::optional<HidReport> Take() override {
        uhid_event event{};
        if (::read(m_fd.Get(), &event, sizeof event) <= 0) {
            return std::nullopt;
        }
        if (event.type == UHID_GET_REPORT || event.type == UHID_SET_REPORT) {
            const uint32_t id =
                event.type == UHID_GET_REPORT ? event.u.get_report.id : event.u.set_report.id;
            uhid_event reply{};
            reply.type =
                event.type == UHID_GET_REPORT ? UHID_GET_REPORT_REPLY : UHID_SET_REPORT_REPLY;
            reply.u.get_report_reply.id = id;
            reply.u.get_report_reply.err = EIO;
            Put(reply);
            return std::nullopt;
        }
        if (event.type != UHID_OUTPUT) {
            return std::nullopt;
        }
        HidReport report{};
        std::copy_n(event.u.output.data, std::min<size_t>(event.u.output.size, report.size()),
                    report.begin());
        return report;
    }

    bool Send(const HidReport& reply) override {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<uint16_t>(reply.size() - 1);
        std::copy(reply.begin() + 1, reply.end(), event.u.input2.data);
        Put(event);
        return true;
    }

    void Unplug() override {
        if (m_created) {
            m_created = false;
            uhid_event event{};
            event.type = UHID_DESTROY;
            Put(event);
        }
    }

private:
    void Put(const uhid_event& event) {
        if (::write(m_fd.Get(), &event, sizeof event) < 0) {
            Fail("uhid refused an event");
        }
    }

    UniqueFd m_fd;
    bool m_created = false;
};

// The host's hidraw node of the device with this serial number (HID_UNIQ),
// once it is there.
std::string WaitForHostNode(const std::string& serial) {
    const auto until = SteadyTime::now() + kNodeWait;
    const std::string wanted = "HID_UNIQ=" + serial + "\n";
    while (SteadyTime::now() < until) {
        for (const std::string& name : Entries("/sys/class/hidraw")) {
            const std::string node = "/dev/" + name;
            if (ReadFile("/sys/class/hidraw/" + name + "/device/uevent").find(wanted) !=
                    std::string::npos &&
                ::access(node.c_str(), F_OK) == 0) {
                return node;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the host made no hidraw node for " + serial);
}

// Replies as the model times them, as the virtual device's reply loop does:
// a busy device takes no report until it is free, a planned unplug ends the
// device. Returns when SIGTERM or SIGINT comes.
void Serve(CDeviceModel& model, DeviceEnd& device, int signals) {
    struct Due {
        SteadyTime::time_point at;
        HidReport reply;
    };
    std::vector<Due> due;         // in time order
    std::deque<HidReport> outbox; // due, waiting for the device's endpoint
    SteadyTime::time_point busyUntil{};
    bool plugged = true;
    for (;;) {
        const auto now = SteadyTime::now();
        while (!due.empty() && due.front().at <= now) {
            outbox.push_back(due.front().reply);
            due.erase(due.begin());
        }
        while (plugged && !outbox.empty() && device.Send(outbox.front())) {
            outbox.pop_front();
        }
        std::optional<SteadyTime::time_point> wake;
        if (!due.empty()) {
            wake = due.front().at;
        }
        const bool taking = plugged && now >= busyUntil;
        if (plugged && !taking && (!wake || busyUntil < *wake)) {
            wake = busyUntil;
        }
        pollfd watched[] = {
            {signals, POLLIN, 0},
            {device.Fd(),
             static_cast<short>((taking ? POLLIN : 0) | (plugged && !outbox.empty() ? POLLOUT : 0)),
             0},
        };
        int timeout = -1;
        if (wake) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
            timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        if (::poll(watched, plugged ? 2 : 1, timeout) < 0 && errno != EINTR) {
            Fail("poll");
        }
        if (watched[0].revents != 0) {
            return;
        }
        if ((watched[1].revents & POLLIN) == 0) {
            continue;
        }
        const std::optional<HidReport> report = device.Take();
        if (!report) {
            continue;
        }
        const Response response = model.Receive(*report);
        const auto taken = std::max(SteadyTime::now(), busyUntil);
        busyUntil = taken + std::chrono::milliseconds(response.busyMs);
        if (response.unplug) {
            device.Unplug();
            plugged = false;
            due.clear();
            outbox.clear();
        } else if (response.reply) {
            const Due reply{taken + std::chrono::milliseconds(response.delayMs), *response.reply};
            due.insert(std::upper_bound(due.begin(), due.end(), reply,
                                        [](const Due& a, const Due& b) { return a.at < b.at; }),
                       reply);
        }
    }
}

// The program, which may throw; main() tells what went wrong.
int Run(int argc, char** argv) {
    CLI::App app("Serves the device model on the kernel's HID stack (gadget or uhid).",
                 "kelvane-guest-device");
    std::string mode;
    std::string udc = "dummy_udc.0";
    std::string serial = "KVSIM0001";
    std::string flashOut;
    std::vector<std::string> faults;
    std::string unreadable;
    std::optional<ModelOptions> configured = ConfiguredDevice(CResources::Embedded(), unreadable);
    if (!configured) {
        std::cerr << "kelvane-guest-device: " << unreadable << "\n";
        return 1;
    }
    ModelOptions& options = *configured;
    bool noUpgradeMode = false;
    app.add_option("mode", mode, "gadget or uhid")
        ->required()
        ->check(CLI::IsMember({"gadget", "uhid"}));
    app.add_option("--udc", udc, "the gadget's device controller (default dummy_udc.0)");
    app.add_option("--serial", serial, "the device's serial number (default KVSIM0001)");
    app.add_option("--fault", faults, "a fault of the plan, as kelvane-sim takes it");
    app.add_option("--latency", options.latencyMs, "milliseconds added to every reply");
    app.add_flag("--no-upgrade-mode", noUpgradeMode, "the device answers nothing");
    app.add_option("--flash-out", flashOut, "write the flash to this file at the end");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : kUsageError;
    }
    options.upgradeMode = !noUpgradeMode;
    for (const std::string& text : faults) {
        const std::optional<Fault> fault = ParseFault(text);
        if (!fault) {
            std::cerr << "kelvane-guest-device: invalid value for --fault: " << text << "\n";
            return kUsageError;
        }
        // The kernel takes the host's write before this program sees the
        // report, so a write cannot be held here.
        if (fault->action == FaultAction::Stall) {
            std::cerr << "kelvane-guest-device: stall cannot be served on the kernel's stack: "
                         "use busy\n";
            return kUsageError;
        }
        options.faults.push_back(*fault);
    }
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    const UniqueFd signals(::signalfd(-1, &mask, SFD_CLOEXEC));
    if (!signals) {
        Fail("signalfd");
    }
    CDeviceModel model(options);
    {
        std::unique_ptr<DeviceEnd> device;
        if (mode == "gadget") {
            device = std::make_unique<GadgetEnd>(udc, serial, options);
        } else {
            device = std::make_unique<UhidEnd>(serial, options);
        }
        std::cout << WaitForHostNode(serial) << std::endl;
        Serve(model, *device, signals.Get());
    }
    if (!flashOut.empty()) {
        const std::vector<uint8_t> flash = model.Flash();
        std::ofstream out(flashOut, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(flash.data()),
                  static_cast<std::streamsize>(flash.size()));
        if (!out) {
            Fail("cannot write the flash to " + flashOut);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "kelvane-guest-device: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "kelvane-guest-device: failed\n";
    }
    return 1;
}
