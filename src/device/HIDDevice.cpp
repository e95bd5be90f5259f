// The device link's front, the same on every platform: it keeps the state
// that the callers see and hands the work to the platform's backend.
#include "device/HIDDevice.h"

#include "core/Clock.h"
#include "core/Text.h"
#include "device/HidBackend.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace kelvane {

namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(std::string_view a, std::string_view b, bool anyCase) {
    return anyCase ? std::equal(a.begin(), a.end(), b.begin(), b.end(),
                                [](char x, char y) { return AsciiLower(x) == AsciiLower(y); })
                   : a == b;
}

// Whether a person's choice names this text of a device's, as it is or as shown.
bool Names(std::string_view choice, const std::string& text, bool anyCase) {
    return !text.empty() &&
           (SameText(text, choice, anyCase) || SameText(ShownDeviceText(text), choice, anyCase));
}

struct Utf8Character {
    char32_t codePoint = 0;
    size_t length = 0;
};

// The well-formed UTF-8 sequence that `text` starts with (no overlong form,
// no surrogate, nothing above U+10FFFF); nothing when it starts with none.
std::optional<Utf8Character> FirstCharacter(std::string_view text) {
    const auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return Utf8Character{lead, 1};
    }
    Utf8Character character;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        character = {lead & 0x1Fu, 2};
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        character = {lead & 0x0Fu, 3};
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        character = {lead & 0x07u, 4};
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < character.length) {
        return std::nullopt;
    }
    for (size_t i = 1; i < character.length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        character.codePoint = (character.codePoint << 6) | (byte(i) & 0x3Fu);
    }
    const char32_t c = character.codePoint;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return std::nullopt;
    }
    return character;
}

// Characters that reorder the text around them, break its line, or take no
// room: two serial numbers that differ only in them look the same.
bool ReordersOrHides(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// Its waits are the backend's own, in real time.
Clock& PlatformClock() {
    static SystemClock clock;
    return clock;
}

} // namespace

std::string ShownDeviceText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const std::optional<Utf8Character> character = FirstCharacter(text);
        const char32_t c = character ? character->codePoint : 0;
        if (!character) {
            shown +=
                FormatNarrow("\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(text[0])));
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            shown += FormatNarrow("\\x%02x", static_cast<unsigned>(c));
        } else if (ReordersOrHides(c)) {
            shown += FormatNarrow("\\u%04x", static_cast<unsigned>(c));
        } else {
            shown.append(text.substr(0, character->length));
        }
        text.remove_prefix(character ? character->length : 1);
    }
    return shown;
}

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
    m_severalChosen.clear();
    HidReportLengths lengths{m_inputReportLength, m_outputReportLength};
    HidDeviceInfo opened;
    std::function<bool(const HidDeviceInfo&)> wanted;
    if (!choice.empty()) {
        std::vector<HidDeviceInfo> chosen = ChosenDevices(List(vendorId, productId), choice);
        if (chosen.size() != 1) {
            if (chosen.size() > 1) {
                m_severalChosen = std::move(chosen);
            }
            return false;
        }
        wanted = [path = chosen.front().path](const HidDeviceInfo& device) {
            return device.path == path;
        };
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

std::vector<HidDeviceInfo> ChosenDevices(const std::vector<HidDeviceInfo>& devices,
                                         std::string_view choice) {
    if (choice.empty()) {
        return devices;
    }
    // Each form, and whether it is compared without regard to letter case.
    const std::pair<std::string HidDeviceInfo::*, bool> forms[] = {
        {&HidDeviceInfo::path, true},
        {&HidDeviceInfo::location, false},
        {&HidDeviceInfo::serial, false},
    };
    for (const auto& form : forms) {
        std::vector<HidDeviceInfo> chosen;
        std::copy_if(devices.begin(), devices.end(), std::back_inserter(chosen),
                     [&](const HidDeviceInfo& device) {
                         return Names(choice, device.*form.first, form.second);
                     });
        if (!chosen.empty()) {
            return chosen;
        }
    }
    return {};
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
                                     const std::function<void(Unannounced)>& unannounced,
                                     std::string_view choice) {
    return WaitForHidDevice(vendorId, productId, limit, unannounced, choice);
}

std::string DescribeDevice(const HidDeviceInfo& device) {
    std::string details = FormatNarrow("%04x:%04x", device.vendorId, device.productId);
    for (const auto& [prefix, value] :
         {std::pair{"", &device.product}, std::pair{"serial ", &device.serial},
          std::pair{"at ", &device.location}}) {
        if (!value->empty()) {
            details += ", " + std::string(prefix) + ShownDeviceText(*value);
        }
    }
    return ShownDeviceText(device.path) + " (" + details + ")";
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
