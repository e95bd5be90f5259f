// The device link's front, the same on every platform: it keeps the state
// that the callers see and hands the work to the platform's backend.
#include "device/HIDDevice.h"

#include "core/Text.h"
#include "device/HidBackend.h"

#include <algorithm>

namespace kelvane {

namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

CHIDDevice::CHIDDevice() : m_backend(MakeHidBackend()) {}

CHIDDevice::~CHIDDevice() = default;

bool CHIDDevice::Open(int32_t vendorId, int32_t productId, uint32_t waitTimeout,
                      std::string_view choice) {
    // The time-out holds whatever the outcome, and a device held before is
    // closed even when none is found.
    m_waitTimeout = waitTimeout;
    m_backend->Close();
    m_openFailure.reset();
    m_opened.reset();
    m_lateReply = LateReply::None;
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
    if (m_lateReply == LateReply::Trailing) {
        DiscardTrailingReplies();
    }
    return Ended(HidTransferFailure::Operation::Write, m_backend->Write(report, m_waitTimeout));
}

bool CHIDDevice::ReadReport(HidReport& reply) {
    reply.fill(0);
    const auto error = m_backend->Read(reply, m_waitTimeout);
    if (error && error->timedOut) {
        m_lateReply = LateReply::Possible;
    } else if (!error && m_lateReply == LateReply::Possible) {
        m_lateReply = LateReply::Trailing;
    }
    return Ended(HidTransferFailure::Operation::Read, error);
}

// The backend discards what is queued before each write, but after a retry
// the two replies of one command can come a little apart: the second would
// be taken for the next command's answer, and replies carry no address.
void CHIDDevice::DiscardTrailingReplies() {
    m_lateReply = LateReply::None;
    constexpr int kMostReplies = 8; // a device that never stops talking cannot hold the write
    HidReport stray{};
    for (int i = 0; i < kMostReplies && !m_backend->Read(stray, kTrailingReplyWaitMs); ++i) {
    }
}

bool CHIDDevice::Ended(HidTransferFailure::Operation operation,
                       std::optional<HidTransferError> error) {
    if (!error) {
        m_lastTransferFailure.reset();
        return true;
    }
    m_lastTransferFailure = HidTransferFailure{operation, error->code, error->timedOut,
                                               m_waitTimeout, SystemErrorText(error->code)};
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

bool DeviceWasDisconnected(const HidTransferFailure& failure) {
    return !failure.timedOut && MeansDisconnected(failure.error);
}

std::string DescribeTransferFailure(const HidTransferFailure& failure) {
    const bool write = failure.operation == HidTransferFailure::Operation::Write;
    const std::string what = DeviceWasDisconnected(failure) ? "the device was disconnected"
                             : !failure.timedOut            ? failure.systemText
                             : write ? FormatNarrow("not completed within %u ms", failure.timeoutMs)
                                     : FormatNarrow("no reply within %u ms", failure.timeoutMs);
    return FormatNarrow("%s: %s (%s)", write ? "write" : "read", what.c_str(),
                        ErrorCodeText(failure.error).c_str());
}

} // namespace kelvane
