// The device link's front, the same on every platform: it keeps the state
// that the callers see and hands the work to the platform's backend.
#include "device/HIDDevice.h"

#include "core/Text.h"
#include "device/HidBackend.h"

#include <algorithm>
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
    const std::string what = !failure.timedOut ? failure.systemText
                             : write ? FormatNarrow("not completed within %u ms", failure.timeoutMs)
                                     : FormatNarrow("no reply within %u ms", failure.timeoutMs);
    return FormatNarrow("%s: %s (%s)", write ? "write" : "read", what.c_str(),
                        ErrorCodeText(failure.error).c_str());
}

} // namespace kelvane
