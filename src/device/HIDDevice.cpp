// The device link's front, the same on every platform: it keeps the state
// that the callers see and hands the work to the platform's backend.
#include "device/HIDDevice.h"

#include "core/Text.h"
#include "device/HidBackend.h"

namespace kelvane {

CHIDDevice::CHIDDevice() : m_backend(MakeHidBackend()) {}

CHIDDevice::~CHIDDevice() = default;

bool CHIDDevice::Open(int32_t vendorId, int32_t productId, uint32_t waitTimeout) {
    // The time-out holds whatever the outcome, and a device held before is
    // closed even when none is found.
    m_waitTimeout = waitTimeout;
    m_backend->Close();
    m_openFailure.reset();
    HidReportLengths lengths{m_inputReportLength, m_outputReportLength};
    const bool opened = m_backend->Open(vendorId, productId, lengths, m_openFailure);
    m_inputReportLength = lengths.input;
    m_outputReportLength = lengths.output;
    return opened;
}

bool CHIDDevice::WriteReport(const HidReport& report) {
    return Ended(HidTransferFailure::Operation::Write, m_backend->Write(report, m_waitTimeout));
}

bool CHIDDevice::ReadReport(HidReport& reply) {
    reply.fill(0);
    return Ended(HidTransferFailure::Operation::Read, m_backend->Read(reply, m_waitTimeout));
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

std::string DescribeTransferFailure(const HidTransferFailure& failure) {
    const bool write = failure.operation == HidTransferFailure::Operation::Write;
    const std::string what = !failure.timedOut ? failure.systemText
                             : write ? FormatNarrow("not completed within %u ms", failure.timeoutMs)
                                     : FormatNarrow("no reply within %u ms", failure.timeoutMs);
    return FormatNarrow("%s: %s (%s)", write ? "write" : "read", what.c_str(),
                        ErrorCodeText(failure.error).c_str());
}

} // namespace kelvane
