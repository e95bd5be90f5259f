// What the updater does to its one window. The Qt window, the native dialog,
// the terminal and the tests' recorder realise it. A call from the worker
// thread must have taken effect on the window thread when it returns.
#pragma once

#include "app/DialogLayout.h"
#include "app/Guidance.h"
#include "device/HIDDevice.h"
#include "protocol/ProtocolEvents.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane {

enum ControlId : int {
    IDC_LOG = KELVANE_IDC_LOG,
    IDC_UPDATE = KELVANE_IDC_UPDATE,
    IDC_PROGRESS = KELVANE_IDC_PROGRESS,
    IDC_ELAPSED = KELVANE_IDC_ELAPSED,
    IDC_CONNECT = KELVANE_IDC_CONNECT,
};

// Timer 0's period.
inline constexpr int kTimerPeriodMs = 100;

// The icon a message box shows: how it went.
enum class BoxIcon { Information, Error };

class WindowServices {
public:
    virtual ~WindowServices() = default;

    // The line becomes the last item of the log and is selected (scrolled into view).
    virtual void AppendLogLine(const std::wstring& text) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgressPos(int pos) = 0;
    // id is IDC_UPDATE or IDC_CONNECT.
    virtual void EnableButton(int id, bool enabled) = 0;
    virtual void SetTitle(const std::wstring& title) = 0;
    // The whole current title.
    virtual std::wstring GetTitle() = 0;
    // Modal, one OK button, owned by the window; returns when the user closed it.
    virtual void MessageBox(const std::wstring& text, const std::wstring& caption,
                            BoxIcon icon) = 0;
    // Timer 0: ticks every kTimerPeriodMs on the window thread until stopped;
    // each tick calls CKelvaneDlg::OnTimer.
    virtual void StartTimer() = 0;
    virtual void StopTimer() = 0;
    // id is IDC_ELAPSED.
    virtual void SetStaticText(int id, const std::wstring& text) = 0;
    // Big and small window icon from the updater's own icon.
    virtual void SetIcons() = 0;
    // The system's cause of a failed transfer, right after the log line of
    // its attempt; for a window that can show more than the log. From either
    // thread.
    virtual void TransferFailed(const HidTransferFailure& /*cause*/) {}
    // Right after the log line of every failed attempt: the step of the
    // protocol it was of and its site code. From either thread.
    virtual void AttemptFailed(ProtocolStep /*step*/, int /*siteCode*/) {}
    // Right before each new progress position: the bytes of the image that
    // the device has taken, of all it is to take. Worker thread.
    virtual void BytesWritten(uint64_t /*written*/, uint64_t /*total*/) {}
    // Connect has opened this device. Window thread.
    virtual void DeviceOpened(const HidDeviceInfo& /*device*/) {}
    // Connect holds the window thread while it waits for the device, from
    // Busy(true) to Busy(false): the window shows that it is busy, and draws
    // the log's lines as they come, taking no input meanwhile. Window thread.
    virtual void Busy(bool /*busy*/) {}
    // Right before each new progress position, and once more as the closing
    // pause begins: the time the update has left, once its pace is known.
    // Worker thread.
    virtual void TimeLeft(std::optional<uint32_t> /*milliseconds*/) {}
    // The words of this front end in the updater's advice.
    virtual const RetryWords& Words() const { return kWindowWords; }
    // Connect took the first of several devices with the IDs; the text says
    // which, how many others there are and how to choose. A line of our own:
    // the windows show it in their log, kelvane-cli where it puts its own
    // lines. Window thread.
    virtual void SeveralDevices(const std::wstring& text) { AppendLogLine(text); }

    // The firmware is being written (from the erase to the end of the update,
    // whichever way it ends), or no longer: while it is, the window holds off
    // what would end the program or the session. why says what is going on,
    // for the system to show whoever tries.
    virtual void WritingFirmware(bool /*writing*/, const std::wstring& /*why*/) {}
    // A line of our own for whoever watches the program: that the machine
    // cannot be held awake, as the write begins. The windows show it in
    // their log; kelvane-cli where it puts its own lines. From either thread.
    virtual void Notice(const std::wstring& text) { AppendLogLine(text); }

    // The update's worker has made its last call to the window and ends:
    // called on the worker's thread as the very last thing it does, so it
    // must neither wait for the window thread nor call back into the updater.
    // From here on the window may close.
    virtual void WorkerEnded() = 0;
};

} // namespace kelvane
