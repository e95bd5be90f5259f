// The device's side of the update protocol, as plain deterministic code: a
// flash, upgrade mode, erase, data reports checked for address, sequence
// number and checksum, the version read back from flash, the end code, and a
// plan of faults. No I/O: the virtual device (VirtualDevice.h) carries reports
// between it and the real device link.
//
// Thread-safe: the virtual device drives it from its own thread while a test
// reads Flash() and Received().
#pragma once

#include "device/HIDDevice.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvane::sim {

inline constexpr uint8_t kErase = 0xC1;
inline constexpr uint8_t kData = 0xC2;
inline constexpr uint8_t kEnd = 0xC3;
inline constexpr uint8_t kStart = 0xC4; // also "get version"

// Where one section of the configuration keeps its version bytes in flash.
struct SectionLayout {
    uint32_t verAddr = 0;
    uint32_t verLen = 0;
};

enum class FaultAction {
    Refuse,  // answer the refusal code (0xE1..0xE4, status 0x00); the command is not carried out
    Drop,    // carry the command out, send no reply (a reply lost on the way)
    Delay,   // carry it out, send the reply delayMs later than usual
    Garbage, // carry it out, reply with bytes no command expects (0xA5 throughout)
    Silence, // from this report on, answer nothing and carry nothing out
    Unplug,  // from this report on, the device is gone (the virtual device removes it)
    // the device takes the report only delayMs after the host wrote it: the
    // host's write blocks that long, as hidraw's does while the USB transfer
    // waits; then the command is carried out and answered as usual
    Stall,
    // carry it out and answer delayMs later than usual, taking no report
    // until then: the host's next write blocks until the answer, as a part
    // busy erasing its flash holds off the next report
    Busy,
};

inline constexpr uint32_t kEveryTime = std::numeric_limits<uint32_t>::max();

// One fault of the plan. It watches well-formed reports of one command; for
// data reports, only those whose device address (bytes 4..7) lies in
// [firstAddress, lastAddress]. The first `after` watched reports pass
// unharmed; then each watched report uses up one of `times` (Refuse, Drop,
// Delay, Garbage, Stall), while Silence and Unplug act once and last. A repeated data
// report is watched again, so {.action = Refuse, .times = 2, .firstAddress =
// 0x100, .lastAddress = 0x100} refuses the first two attempts at 0x100, and
// {.command = kStart, .action = Silence, .after = 1} lets the connect's start
// code through and falls silent at the version read of the update.
struct Fault {
    uint8_t command = kData;
    FaultAction action = FaultAction::Refuse;
    uint32_t times = 1;
    uint32_t delayMs = 0; // Delay, Stall, Busy
    uint32_t firstAddress = 0;
    uint32_t lastAddress = std::numeric_limits<uint32_t>::max();
    uint32_t after = 0;
};

// The device and how it behaves. What a configuration describes (the IDs,
// the sections' version fields, the block count, where the flash lies) comes
// from DeviceFor (sim/ConfiguredDevice.h); the defaults are a device that no
// configuration names: no IDs, no version bytes, one part of flash.
struct ModelOptions {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint32_t flashSize = 0x40000;
    // The device address of the flash's first byte; SectionLayout's verAddr
    // and the data reports' addresses are device addresses.
    uint32_t flashBase = 0;
    std::vector<SectionLayout> sections{};
    uint32_t blockCount = 0;
    // Written at every section's verAddr (its first verLen bytes) in the
    // factory image, which is otherwise a generated image of flashSize bytes.
    std::vector<uint8_t> factoryVersion{0x01, 0x0A};
    bool upgradeMode = true; // off: nothing is answered, not even the start code
    uint32_t latencyMs = 0;  // added to every reply
    std::vector<Fault> faults{};
};

// What the device does with one report.
struct Response {
    std::optional<HidReport> reply{}; // byte 0 is the report ID, 0x00
    uint32_t delayMs = 0;             // latency plus any planned delay or stall
    uint32_t stallMs = 0;             // how long the host's write of the report is held
    uint32_t busyMs = 0;              // how long no further report is taken
    bool unplug = false;
    // The reply acknowledges the end code: the update is over, and a real
    // device now restarts into its new firmware.
    bool finished = false;
};

// The device's report descriptor: vendor-defined, with 32-byte input and
// output reports and no report ID, like the real device's.
std::vector<uint8_t> VendorReportDescriptor();

// Whether any fault of the plan holds the host's writes, which the virtual
// device must then be able to do.
bool PlansHeldWrites(const ModelOptions& options);

class CDeviceModel {
public:
    explicit CDeviceModel(ModelOptions options = {});
    virtual ~CDeviceModel() = default;
    CDeviceModel(const CDeviceModel&) = delete;
    CDeviceModel& operator=(const CDeviceModel&) = delete;

    // One output report as the host wrote it (byte 0 the report ID, ignored).
    Response Receive(const HidReport& report);
    // The device was unplugged and is plugged in again: what it held besides
    // its flash is gone (an erase, the last data report, a silence); what
    // is left of the fault plan stays.
    void PowerCycle();

    const ModelOptions& Options() const { return m_options; }
    // Copies, safe to take while the device is being driven.
    std::vector<uint8_t> Flash() const;
    std::vector<HidReport> Received() const; // every report, in order of arrival
    size_t ReceivedCount() const;
    bool Erased() const; // an erase was carried out

private:
    std::optional<HidReport> Answer(const HidReport& report);
    std::optional<HidReport> AcceptData(const HidReport& report);
    HidReport VersionReply() const;
    Fault* WatchingFault(const HidReport& report);

    const ModelOptions m_options;
    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_flash;
    std::vector<HidReport> m_received;
    std::vector<Fault> m_faults; // with the uses left
    bool m_erased = false;
    bool m_silent = false;
    std::optional<HidReport> m_lastAccepted; // the data report acknowledged last
};

} // namespace kelvane::sim
