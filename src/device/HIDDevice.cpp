// The device link's front, the same on every platform: it keeps the state
// that the callers see and hands the work to the platform's backend.
#include "device/HIDDevice.h"

#include "core/Clock.h"
#include "core/Text.h"
#include "device/HidBackend.h"

#include <algorithm>
#include <cstdint>

namespace kelvane {

namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Its waits are the backend's own, in real time.
Clock& PlatformClock() {
    static SystemClock clock;
    return clock;
}

} // namespace

CHIDDevice::CHIDDevice() : CHIDDevice(MakeHidBackend(), PlatformClock()) {}

CHIDDevice::CHIDDevice(std::unique_ptr<HidBackend> backend, Clock& clock)
    : m_backend(std::move(backend)), m_clock(clock) {}

CHIDDevice::~CHIDDevice() = default;

bool CHIDDevice::Open(int32_t vendorId, int32_t productId, uint32_t waitTimeout,
                      std::string_view choice) {
    // The time-out holds whatever the outcome, and a device held before is
    // closed even when none is found.
    m_waitTimeout = waitTimeout;
    m_backend->Close();
    m_openFailure.reset();
    m_opened.reset();
    m_owed = Owed::Nothing; // a new opening gets its own queue
    HidReportLengths lengths{m_inputReportLength, m_outputReportLength};
    HidDeviceInfo opened;
    std::function<bool(const HidDeviceInfo&)> wanted;
    if (!choice.empty()) {
        wanted = [choice](const HidDeviceInfo& device) { return DeviceMatches(device, choice); };
    }
    if (!m_backend->Open(vendorId, productId, wanted, lengths, opened, m_openFailure)) {
        return false;
    }
    m_inputReportLength = lengths.input;
    m_outputReportLength = lengths.output;
    m_opened = std::move(opened);
    return true;
}

std::vector<HidDeviceInfo> CHIDDevice::List(int32_t vendorId, int32_t productId) {
    return ListHidDevices(vendorId, productId);
}

bool DeviceMatches(const HidDeviceInfo& device, std::string_view choice) {
    const auto samePath = [&] {
        return std::equal(device.path.begin(), device.path.end(), choice.begin(), choice.end(),
                          [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
    };
    return !choice.empty() && (samePath() || device.location == choice || device.serial == choice);
}

bool CHIDDevice::WriteReport(const HidReport& report) {
    if (m_owed == Owed::Write && !FinishHeldWrite()) {
        return false;
    }
    SettleOwedReply();
    const uint32_t start = m_clock.TickCount();
    if (!ReadOffQueued()) {
        // A device that never stops talking: nothing can be told apart.
        return Failed(HidTransferFailure::Operation::Write, TimeOut(), start);
    }
    const HidWriteEnd end = m_backend->Write(report, m_waitTimeout);
    switch (end.state) {
    case HidWriteEnd::State::Written:
        m_owed = Owed::Reply;
        m_takenAt = m_clock.TickCount();
        return Succeeded();
    case HidWriteEnd::State::Held:
        m_owed = Owed::Write;
        break;
    case HidWriteEnd::State::Failed:
        break;
    }
    return Failed(HidTransferFailure::Operation::Write, end.error, start);
}

// The report of a write that ran out of time may still go out; nothing else
// may go before it has, since its reply would be taken for the next one's.
bool CHIDDevice::FinishHeldWrite() {
    const uint32_t start = m_clock.TickCount();
    const HidWriteEnd end = m_backend->FinishWrite(m_waitTimeout);
    switch (end.state) {
    case HidWriteEnd::State::Written:
        m_owed = Owed::Reply;
        m_takenAt = m_clock.TickCount();
        return true;
    case HidWriteEnd::State::Held:
        return Failed(HidTransferFailure::Operation::Write, end.error, start);
    case HidWriteEnd::State::Failed:
        m_owed = Owed::Nothing;
        return true;
    }
    return true;
}

// The read gave up on the reply one time-out after the report; a second
// lets a slow or busy device answer and keeps the wait tied to what the
// configuration allows the device. A reply later still is taken as lost.
void CHIDDevice::SettleOwedReply() {
    if (m_owed != Owed::Reply) {
        return;
    }
    m_owed = Owed::Nothing;
    const uint64_t bound = 2 * uint64_t{m_waitTimeout};
    const uint32_t since = m_clock.TickCount() - m_takenAt;
    if (since < bound) {
        HidReport stray{};
        // The reply, or none by the bound, or a device that is gone: settled all the same.
        m_backend->Read(stray,
                        static_cast<uint32_t>(std::min<uint64_t>(bound - since, UINT32_MAX)));
    }
}

// Replies that nothing owes (garbage, or a device that answers twice) are
// read off before every write; a device that never stops sending cannot hold
// the write past its time-out. One read that finds nothing, normally.
bool CHIDDevice::ReadOffQueued() {
    const uint32_t start = m_clock.TickCount();
    HidReport stray{};
    while (!m_backend->Read(stray, 0)) {
        if (m_clock.TickCount() - start >= m_waitTimeout) {
            return false;
        }
    }
    return true;
}

bool CHIDDevice::ReadReport(HidReport& reply) {
    reply.fill(0);
    const uint32_t start = m_clock.TickCount();
    const auto error = m_backend->Read(reply, m_waitTimeout);
    if (!error || error->gone) {
        m_owed = Owed::Nothing; // taken, or owed by a device that is no more
    }
    return error ? Failed(HidTransferFailure::Operation::Read, *error, start) : Succeeded();
}

bool CHIDDevice::Succeeded() {
    m_lastTransferFailure.reset();
    return true;
}

bool CHIDDevice::Failed(HidTransferFailure::Operation operation, const HidTransferError& error,
                        uint32_t start) {
    if (error.gone) {
        m_owed = Owed::Nothing;
    }
    if (!error.timedOut) {
        const uint32_t waited = m_clock.TickCount() - start;
        if (waited < m_waitTimeout) {
            m_clock.Sleep(m_waitTimeout - waited);
        }
    }
    m_lastTransferFailure = HidTransferFailure{
        operation, error.code, error.timedOut, m_waitTimeout, SystemErrorText(error.code),
        error.gone};
    return false;
}

DeviceWait CHIDDevice::WaitForDevice(int32_t vendorId, int32_t productId,
                                     std::optional<std::chrono::milliseconds> limit,
                                     const std::function<void(Unannounced)>& unannounced) {
    return WaitForHidDevice(vendorId, productId, limit, unannounced);
}

std::string DescribeDevice(const HidDeviceInfo& device) {
    std::string details = FormatNarrow("%04x:%04x", device.vendorId, device.productId);
    for (const auto& [prefix, value] :
         {std::pair{"", &device.product}, std::pair{"serial ", &device.serial},
          std::pair{"at ", &device.location}}) {
        if (!value->empty()) {
            details += ", " + std::string(prefix) + *value;
        }
    }
    return device.path + " (" + details + ")";
}

std::string DescribeTransferFailure(const HidTransferFailure& failure) {
    const bool write = failure.operation == HidTransferFailure::Operation::Write;
    const std::string code = ErrorCodeText(failure.error);
    std::string what;
    if (failure.timedOut) {
        what =
            write ? FormatNarrow("not completed within %u ms (%s)", failure.timeoutMs, code.c_str())
                  : FormatNarrow("no reply within %u ms (%s)", failure.timeoutMs, code.c_str());
    } else if (failure.gone) {
        what = FormatNarrow("the device was disconnected (%s, %s)", failure.systemText.c_str(),
                            code.c_str());
    } else {
        what = FormatNarrow("%s (%s)", failure.systemText.c_str(), code.c_str());
    }
    return (write ? "write: " : "read: ") + what;
}

} // namespace kelvane
