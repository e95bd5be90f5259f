// The device link's backend on Windows: SetupAPI enumeration of the HID
// interfaces, the HID class library for IDs and report lengths, overlapped
// transfers bounded by a wait on their event.
#include "device/HidBackend.h"

#include "core/Text.h"
#include "device/DeviceIds.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

namespace kelvane {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// For events and device handles; INVALID_HANDLE_VALUE is kept out of it.
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct DeviceSetDestroyer {
    void operator()(HDEVINFO set) const { SetupDiDestroyDeviceInfoList(set); }
};
using UniqueDeviceSet = std::unique_ptr<std::remove_pointer_t<HDEVINFO>, DeviceSetDestroyer>;

struct PreparsedDataFreer {
    void operator()(PHIDP_PREPARSED_DATA data) const { HidD_FreePreparsedData(data); }
};
using UniquePreparsedData =
    std::unique_ptr<std::remove_pointer_t<PHIDP_PREPARSED_DATA>, PreparsedDataFreer>;

UniqueHandle Adopt(HANDLE handle) {
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// More than the HID driver's input queue holds by default (32).
constexpr int kMaxQueuedReports = 64;

// One direction's completion record with its own auto-reset event.
class COverlappedTransfer {
public:
    COverlappedTransfer() { Prepare(); }

    // 0 once the record has its event (made now if making it failed
    // before), else the system's error for making it.
    DWORD Prepare() {
        if (!m_event) {
            m_event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
            if (!m_event) {
                return GetLastError();
            }
        }
        return 0;
    }

    // Starts the transfer with `start` (ReadFile or WriteFile on the record)
    // and waits for it at most timeoutMs; nothing when it completed, even if
    // only as it was being cancelled: the report moved, so it must not be
    // sent or read again. However the wait ends, nothing is under way when
    // this returns: a transfer still outstanding is cancelled and the end of
    // the cancellation awaited, so it never completes later into the
    // caller's buffer or into a later transfer's record.
    template <typename Start>
    std::optional<HidTransferError> Run(HANDLE device, uint32_t timeoutMs, Start start) {
        const ULONGLONG startTick = GetTickCount64();
        m_overlapped = OVERLAPPED{};
        m_overlapped.hEvent = m_event.get();
        ResetEvent(m_event.get());
        if (!start(&m_overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                return SleptOut(startTick, timeoutMs,
                                {error}); // refused at once: nothing under way
            }
        }
        const DWORD waited = WaitForSingleObject(m_event.get(), timeoutMs);
        // The wait's own failure is the cause if the transfer does not complete.
        HidTransferError cause{WAIT_TIMEOUT, true};
        if (waited != WAIT_OBJECT_0) {
            if (waited != WAIT_TIMEOUT) {
                cause = {GetLastError()};
            }
            CancelIoEx(device, &m_overlapped);
            DWORD ignored = 0;
            GetOverlappedResult(device, &m_overlapped, &ignored, TRUE);
            // Should waiting on the event fail, the record itself tells when
            // the system is done with it.
            while (!HasOverlappedIoCompleted(&m_overlapped)) {
                Sleep(1);
            }
        }
        DWORD moved = 0; // how much moved is not examined
        if (GetOverlappedResult(device, &m_overlapped, &moved, FALSE)) {
            return std::nullopt;
        }
        if (waited == WAIT_OBJECT_0) {
            cause = {GetLastError()};
        }
        return SleptOut(startTick, timeoutMs, cause);
    }

private:
    // A transfer that failed before its time-out (refused, cancelled after
    // a failed wait, or ended with an error as the device went away) moved
    // no report; it takes the whole wait and counts as timed out, so that
    // a retry never follows it at once. Taken as completed, a failed write
    // would be followed by a read for a command never sent.
    static HidTransferError SleptOut(ULONGLONG startTick, uint32_t timeoutMs,
                                     HidTransferError cause) {
        const ULONGLONG waited = GetTickCount64() - startTick;
        if (waited < timeoutMs) {
            Sleep(static_cast<DWORD>(timeoutMs - waited));
        }
        return cause;
    }

    UniqueHandle m_event;
    OVERLAPPED m_overlapped{};
};

// The device path of the interface, and its device in `device`; nothing when
// its detail record cannot be read, which ends the search.
std::optional<std::wstring> DevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData,
                                       SP_DEVINFO_DATA& device) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &size, nullptr);
    // A size short of the record's fixed part would have it written past its end.
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return std::nullopt;
    }
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]());
    if (!buffer) {
        return std::nullopt;
    }
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, size, nullptr, &device)) {
        return std::nullopt;
    }
    // The path ends within the buffer even if the system left it unterminated.
    const size_t capacity =
        (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
    return std::wstring(detail->DevicePath, wcsnlen(detail->DevicePath, capacity));
}

struct ReportLengths {
    USHORT input = 0;
    USHORT output = 0;
};

std::optional<ReportLengths> MatchingDevice(HANDLE device, int32_t vendorId, int32_t productId) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(device, &attributes) || !IdMatches(vendorId, attributes.VendorID) ||
        !IdMatches(productId, attributes.ProductID)) {
        return std::nullopt;
    }
    PHIDP_PREPARSED_DATA raw = nullptr;
    if (!HidD_GetPreparsedData(device, &raw)) {
        return std::nullopt;
    }
    const UniquePreparsedData data(raw);
    HIDP_CAPS caps{};
    if (HidP_GetCaps(data.get(), &caps) != HIDP_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return ReportLengths{caps.InputReportByteLength, caps.OutputReportByteLength};
}

// One present HID interface as the device set gives it.
struct HidInterface {
    std::wstring path;
    std::wstring location; // empty when the system keeps none
};

// A device's location, as the system shows it ("Port_#0002.Hub_#0001"); the
// HID device's own, else its parent's (the USB device or interface).
std::wstring LocationOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    wchar_t text[256] = {};
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_LOCATION_INFORMATION, nullptr,
                                          reinterpret_cast<BYTE*>(text),
                                          sizeof text - sizeof(wchar_t), nullptr) &&
        text[0] != L'\0') {
        return text;
    }
    DEVINST parent = 0;
    ULONG size = sizeof text - sizeof(wchar_t);
    if (CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS ||
        CM_Get_DevNode_Registry_PropertyW(parent, CM_DRP_LOCATION_INFORMATION, nullptr, text, &size,
                                          0) != CR_SUCCESS) {
        return {};
    }
    return text;
}

// Calls visit with each present HID interface in the set's order until it
// returns true (then true). The search ends early where an interface's
// detail record cannot be read; an interface that cannot be fetched is
// skipped.
bool VisitHidInterfaces(const std::function<bool(const HidInterface&)>& visit) {
    GUID hidGuid{};
    HidD_GetHidGuid(&hidGuid);
    const HDEVINFO rawSet =
        SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (rawSet == INVALID_HANDLE_VALUE) {
        return false;
    }
    const UniqueDeviceSet set(rawSet);
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hidGuid, index, &interfaceData)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                return false;
            }
            continue;
        }
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        auto path = DevicePath(set.get(), interfaceData, device);
        if (!path) {
            return false;
        }
        if (visit({std::move(*path), LocationOf(set.get(), device)})) {
            return true;
        }
    }
}

// A handle that asks for no access: enough for the IDs and the strings,
// whoever holds the device.
UniqueHandle OpenForQueries(const std::wstring& path) {
    return Adopt(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
}

// One of the device's strings (HidD_GetSerialNumberString and the like),
// empty when it has none.
std::string DeviceString(HANDLE device, decltype(&HidD_GetProductString) get) {
    // The HID class driver's limit for a string, terminator included.
    wchar_t text[127] = {};
    if (!get(device, text, sizeof text - sizeof(wchar_t))) {
        return {};
    }
    return WideToUtf8(text);
}

// The device's IDs and what it tells of itself, if its IDs are the wanted ones.
std::optional<HidDeviceInfo> InfoOf(HANDLE device, const HidInterface& hid, int32_t vendorId,
                                    int32_t productId) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(device, &attributes) || !IdMatches(vendorId, attributes.VendorID) ||
        !IdMatches(productId, attributes.ProductID)) {
        return std::nullopt;
    }
    return HidDeviceInfo{
        .path = WideToUtf8(hid.path),
        .location = WideToUtf8(hid.location),
        .serial = DeviceString(device, HidD_GetSerialNumberString),
        .product = DeviceString(device, HidD_GetProductString),
        .vendorId = attributes.VendorID,
        .productId = attributes.ProductID,
    };
}

// A device that cannot be opened cannot be asked for its IDs; its path names
// them ("...vid_1209&pid_0001...").
bool PathNamesIds(std::wstring path, int32_t vendorId, int32_t productId) {
    std::transform(path.begin(), path.end(), path.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return path.find(FormatWide(L"vid_%04x&pid_%04x", static_cast<unsigned>(vendorId),
                                static_cast<unsigned>(productId))) != std::wstring::npos;
}

// Windows has no per-user access rule to install for a HID device: one that
// refuses access is kept by the system for itself, so access denied is "Other".
HidOpenFailure::Reason ReasonOf(DWORD error) {
    switch (error) {
    case ERROR_SHARING_VIOLATION:
        return HidOpenFailure::Reason::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
        return HidOpenFailure::Reason::Gone;
    default:
        return HidOpenFailure::Reason::Other;
    }
}

class HidClassBackend final : public HidBackend {
public:
    void Close() override { m_hDevice.reset(); }

    // The first interface in the set's order that is wanted, opens and
    // matches wins. What the device tells of itself is asked through a
    // handle without access, which any device gives.
    bool Open(int32_t vendorId, int32_t productId,
              const std::function<bool(const HidDeviceInfo&)>& wanted, HidReportLengths& lengths,
              HidDeviceInfo& opened, std::optional<HidOpenFailure>& failure) override {
        bool opening = false;
        VisitHidInterfaces([&](const HidInterface& hid) {
            std::optional<HidDeviceInfo> info;
            if (const UniqueHandle queries = OpenForQueries(hid.path)) {
                info = InfoOf(queries.get(), hid, vendorId, productId);
            }
            if (wanted && (!info || !wanted(*info))) {
                return false;
            }
            UniqueHandle handle = Adopt(CreateFileW(hid.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
            if (!handle) {
                const DWORD error = GetLastError();
                if (!failure && (info || PathNamesIds(hid.path, vendorId, productId))) {
                    failure = HidOpenFailure{WideToUtf8(hid.path), ReasonOf(error),
                                             SystemErrorText(error)};
                }
                return false;
            }
            const auto found = MatchingDevice(handle.get(), vendorId, productId);
            if (!found) {
                return false;
            }
            lengths = {found->input, found->output};
            // Without its completion events the device cannot be waited for:
            // it is found, but not opened, and no later one is tried.
            DWORD error = m_write.Prepare();
            if (error == 0) {
                error = m_read.Prepare();
            }
            if (error != 0) {
                failure = HidOpenFailure{WideToUtf8(hid.path), HidOpenFailure::Reason::Other,
                                         SystemErrorText(error)};
                return true;
            }
            failure.reset();
            m_hDevice = std::move(handle);
            opened = info ? std::move(*info) : *InfoOf(m_hDevice.get(), hid, vendorId, productId);
            opening = true;
            return true;
        });
        return opening;
    }

    std::optional<HidTransferError> Write(const HidReport& report, uint32_t timeoutMs) override {
        DiscardQueuedReports();
        return m_write.Run(Device(), timeoutMs, [&](OVERLAPPED* overlapped) {
            DWORD count = 0;
            return WriteFile(Device(), report.data(), report.size(), &count, overlapped) != FALSE;
        });
    }

    std::optional<HidTransferError> Read(HidReport& reply, uint32_t timeoutMs) override {
        return m_read.Run(Device(), timeoutMs, [&](OVERLAPPED* overlapped) {
            DWORD count = 0;
            return ReadFile(Device(), reply.data(), reply.size(), &count, overlapped) != FALSE;
        });
    }

private:
    // The HID driver queues input reports: a reply that came after its read
    // gave up must not be taken for the answer to the next command, and
    // replies carry nothing that tells whose they are. So before every write
    // whatever is queued is read off: a queued report completes a read at
    // once, and the first read that does not is cancelled. (wine's HID class
    // driver does not implement HidD_FlushQueue; this works on every stack.)
    void DiscardQueuedReports() {
        HidReport scratch{};
        for (int discarded = 0; discarded < kMaxQueuedReports && !Read(scratch, 0); ++discarded) {
        }
    }

    // Without a device the system refuses the transfer at once; it then
    // takes the whole wait and counts as timed out.
    HANDLE Device() const { return m_hDevice ? m_hDevice.get() : INVALID_HANDLE_VALUE; }

    UniqueHandle m_hDevice;
    COverlappedTransfer m_write;
    COverlappedTransfer m_read;
};

} // namespace

std::unique_ptr<HidBackend> MakeHidBackend() {
    return std::make_unique<HidClassBackend>();
}

std::vector<HidDeviceInfo> ListHidDevices(int32_t vendorId, int32_t productId) {
    std::vector<HidDeviceInfo> devices;
    VisitHidInterfaces([&](const HidInterface& hid) {
        if (const UniqueHandle handle = OpenForQueries(hid.path)) {
            if (auto info = InfoOf(handle.get(), hid, vendorId, productId)) {
                devices.push_back(std::move(*info));
            }
        }
        return false;
    });
    return devices;
}

// Windows announces new devices only to windows and to callbacks registered
// with the configuration manager; a look at the present ones four times a
// second serves a command-line wait as well, and needs no announcement, so
// there is nothing to tell the caller of.
DeviceWait WaitForHidDevice(int32_t vendorId, int32_t productId,
                            std::optional<std::chrono::milliseconds> limit,
                            const std::function<void(Unannounced)>&, std::string_view choice) {
    constexpr DWORD kLookEveryMs = 250;
    const auto start = std::chrono::steady_clock::now();
    while (ChosenDevices(ListHidDevices(vendorId, productId), choice).empty()) {
        if (limit && std::chrono::steady_clock::now() - start >= *limit) {
            return DeviceWait::TimedOut;
        }
        Sleep(kLookEveryMs);
    }
    return DeviceWait::Present;
}

// Without the full stop and line break that the system ends them with, so
// that they fit inside a sentence.
std::string SystemErrorText(uint32_t code) {
    wchar_t text[512] = {};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, static_cast<DWORD>(std::size(text)), nullptr);
    std::wstring words(text, length);
    while (!words.empty() && (std::iswspace(words.back()) || words.back() == L'.')) {
        words.pop_back();
    }
    return words.empty() ? FormatNarrow("error %lu", static_cast<unsigned long>(code))
                         : WideToUtf8(words);
}

std::string ErrorCodeText(uint32_t code) {
    return code == WAIT_TIMEOUT ? "WAIT_TIMEOUT"
                                : FormatNarrow("error %lu", static_cast<unsigned long>(code));
}

} // namespace kelvane
