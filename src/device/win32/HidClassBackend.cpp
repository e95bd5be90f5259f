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

// How long a cancelled transfer is waited for. A driver completes a
// cancellation at once; one that does not within this may never, and its
// transfer is abandoned with the device.
constexpr DWORD kCancelWaitMs = 500;

// A transfer refused with no device open is as good as one whose device is gone.
bool IsGone(DWORD error) {
    return error == ERROR_INVALID_HANDLE || MeansDisconnected(error);
}

HidTransferError Refused(DWORD error) {
    return {error, false, IsGone(error)};
}

// One direction's transfer: its completion record with its own auto-reset
// event and its own copy of the report, which the system writes or reads
// and which outlives any transfer the system never gave back.
class COverlappedTransfer {
public:
    COverlappedTransfer() { Prepare(); }

    // 0 once the record has its event (made now if making it failed
    // before), else the system's error for making it.
    DWORD Prepare() {
        if (!m_slot) {
            m_slot = std::make_unique<Slot>();
        }
        if (!m_slot->event) {
            m_slot->event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
            if (!m_slot->event) {
                return GetLastError();
            }
        }
        return 0;
    }

    HidReport& Buffer() { return m_slot->report; }

    // Starts the transfer with `start` (ReadFile or WriteFile on the record
    // and the buffer) and waits for it at most timeoutMs; nothing when it
    // completed, even if only as it was being cancelled: the report moved,
    // so it must not be sent or read again. Nothing is under way when this
    // returns: a transfer still outstanding is cancelled and its
    // cancellation awaited, so it never completes into a later transfer's
    // record. One whose cancellation does not come is abandoned with its
    // record; `abandoned` is then raised and the device is to be let go.
    template <typename Start>
    std::optional<HidTransferError> Run(HANDLE device, uint32_t timeoutMs, bool& abandoned,
                                        Start start) {
        if (DWORD error = Prepare(); error != 0) {
            return Refused(error);
        }
        OVERLAPPED& overlapped = m_slot->overlapped;
        overlapped = OVERLAPPED{};
        overlapped.hEvent = m_slot->event.get();
        ResetEvent(overlapped.hEvent);
        if (!start(&overlapped, m_slot->report.data())) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                return Refused(error); // nothing under way
            }
        }
        const DWORD waited = WaitForSingleObject(overlapped.hEvent, timeoutMs);
        // The wait's own failure is the cause if the transfer does not complete.
        HidTransferError cause = TimeOut();
        if (waited != WAIT_OBJECT_0) {
            if (waited != WAIT_TIMEOUT) {
                cause = Refused(GetLastError());
            }
            CancelIoEx(device, &overlapped);
            if (WaitForSingleObject(overlapped.hEvent, kCancelWaitMs) != WAIT_OBJECT_0 &&
                !HasOverlappedIoCompleted(&overlapped)) {
                // The system may still write the record and the buffer: they
                // stay where they are for good, and the next transfer gets
                // new ones.
                static_cast<void>(m_slot.release()); // NOLINT(bugprone-unused-return-value)
                abandoned = true;
                return HidTransferError{cause.code, cause.timedOut, true};
            }
        }
        DWORD moved = 0; // how much moved is not examined
        if (GetOverlappedResult(device, &overlapped, &moved, FALSE)) {
            return std::nullopt;
        }
        return waited == WAIT_OBJECT_0 ? Refused(GetLastError()) : cause;
    }

private:
    struct Slot {
        OVERLAPPED overlapped{};
        UniqueHandle event;
        HidReport report{};
    };
    std::unique_ptr<Slot> m_slot;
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

// Windows has nothing to tell a user to do beyond the reason's own advice.
HidOpenFailure OpenFailure(const std::wstring& path, HidOpenFailure::Reason reason, DWORD error) {
    HidOpenFailure failure;
    failure.path = WideToUtf8(path);
    failure.reason = reason;
    failure.systemText = SystemErrorText(error);
    return failure;
}

// One updater per device: the HID class driver gives every open handle a
// copy of every input report, so a second updater would take the first's
// replies. wine's HID stack does not enforce share modes, so the device is
// held by a mutex named after its path, which every updater of ours makes
// while it has the device open. Nothing when another holds it already (or
// the mutex cannot be made), with the system's error.
UniqueHandle HoldDevice(const std::wstring& path, DWORD& error) {
    std::wstring name = L"Global\\Kelvane device ";
    for (const wchar_t c : path) {
        name += c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
    }
    SetLastError(0);
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    error = GetLastError();
    if (!mutex || error == ERROR_ALREADY_EXISTS) {
        return {};
    }
    return mutex;
}

class HidClassBackend final : public HidBackend {
public:
    void Close() override {
        m_hDevice.reset();
        m_hold.reset();
    }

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
                    failure = OpenFailure(hid.path, ReasonOf(error), error);
                }
                return false;
            }
            const auto found = MatchingDevice(handle.get(), vendorId, productId);
            if (!found) {
                return false;
            }
            DWORD error = 0;
            UniqueHandle hold = HoldDevice(hid.path, error);
            if (!hold) {
                if (!failure) {
                    failure = OpenFailure(hid.path, HidOpenFailure::Reason::Held, error);
                }
                return false;
            }
            lengths = {found->input, found->output};
            // Without its completion events the device cannot be waited for:
            // it is found, but not opened, and no later one is tried.
            error = m_write.Prepare();
            if (error == 0) {
                error = m_read.Prepare();
            }
            if (error != 0) {
                failure = OpenFailure(hid.path, HidOpenFailure::Reason::Other, error);
                return true;
            }
            failure.reset();
            m_hDevice = std::move(handle);
            m_hold = std::move(hold);
            opened = info ? std::move(*info) : *InfoOf(m_hDevice.get(), hid, vendorId, productId);
            opening = true;
            return true;
        });
        return opening;
    }

    // Windows withdraws a report it still holds when its write is
    // cancelled, so no write is ever held past its time-out.
    HidWriteEnd Write(const HidReport& report, uint32_t timeoutMs) override {
        m_write.Prepare();
        const auto error = Transfer(m_write, timeoutMs, [&](OVERLAPPED* overlapped, BYTE* buffer) {
            std::copy(report.begin(), report.end(), buffer);
            DWORD count = 0;
            return WriteFile(Device(), buffer, static_cast<DWORD>(report.size()), &count,
                             overlapped) != FALSE;
        });
        return error ? HidWriteEnd{HidWriteEnd::State::Failed, *error}
                     : HidWriteEnd{HidWriteEnd::State::Written};
    }

    HidWriteEnd FinishWrite(uint32_t) override { return {HidWriteEnd::State::Failed, TimeOut()}; }

    std::optional<HidTransferError> Read(HidReport& reply, uint32_t timeoutMs) override {
        const auto error = Transfer(m_read, timeoutMs, [&](OVERLAPPED* overlapped, BYTE* buffer) {
            DWORD count = 0;
            return ReadFile(Device(), buffer, static_cast<DWORD>(reply.size()), &count,
                            overlapped) != FALSE;
        });
        if (!error) {
            reply = m_read.Buffer();
        }
        return error;
    }

private:
    // A transfer on the open device; one that had to be abandoned takes the
    // device with it, as if it had gone away.
    template <typename Start>
    std::optional<HidTransferError> Transfer(COverlappedTransfer& transfer, uint32_t timeoutMs,
                                             Start start) {
        bool abandoned = false;
        auto error = transfer.Run(Device(), timeoutMs, abandoned, start);
        if (abandoned) {
            m_hDevice.reset();
        }
        return error;
    }

    // Without a device the system refuses the transfer at once.
    HANDLE Device() const { return m_hDevice ? m_hDevice.get() : INVALID_HANDLE_VALUE; }

    UniqueHandle m_hDevice;
    UniqueHandle m_hold; // while m_hDevice is open (HoldDevice)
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
// second serves a command-line watch as well, and needs no announcement, so
// there is nothing to tell the caller of.
class LookingWatch final : public HidWatch {
public:
    std::optional<Unannounced> WhyUnannounced() const override { return std::nullopt; }

    bool Wait(std::chrono::steady_clock::time_point until) override {
        const auto now = std::chrono::steady_clock::now();
        const auto wake = until < m_nextLook ? until : m_nextLook;
        if (wake > now) {
            Sleep(static_cast<DWORD>(
                std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()));
        }
        if (std::chrono::steady_clock::now() < m_nextLook) {
            return false;
        }
        m_nextLook = std::chrono::steady_clock::now() + kLookEvery;
        return true;
    }

private:
    static constexpr std::chrono::milliseconds kLookEvery{250};
    std::chrono::steady_clock::time_point m_nextLook =
        std::chrono::steady_clock::now() + kLookEvery;
};

std::unique_ptr<HidWatch> WatchHidDevices() {
    return std::make_unique<LookingWatch>();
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

HidTransferError TimeOut() {
    return {WAIT_TIMEOUT, true};
}

// The codes of a removed device's transfers. A handle opened for reading and
// writing is refused access only once its device is being removed (the
// driver's STATUS_DELETE_PENDING), which is what wine's HID stack answers.
bool MeansDisconnected(uint32_t code) {
    switch (code) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED:
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
        return true;
    default:
        return false;
    }
}

std::string ErrorCodeText(uint32_t code) {
    return code == WAIT_TIMEOUT ? "WAIT_TIMEOUT"
                                : FormatNarrow("error %lu", static_cast<unsigned long>(code));
}

} // namespace kelvane
