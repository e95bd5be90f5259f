// The updater: every piece of state for the life of the process, the
// start-up sequence and the lifecycle of an update. Its operations keep the
// names of the window's handlers; each is a thin adapter over a layer below,
// talking to the window through WindowServices.
#pragma once

#include "app/Guidance.h"
#include "app/WindowServices.h"
#include "config/UpdaterConfig.h"
#include "core/Clock.h"
#include "core/Resources.h"
#include "device/HIDDevice.h"
#include "image/BinBuffer.h"
#include "protocol/ProtocolEvents.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvane {

struct UpdateOutcome;

// How the last connect handshake or update ended, for front ends that report it.
// SeveralChosen: the device choice named more than one device, so none was used.
enum class ProtocolResult {
    None,
    NoDevice,
    SeveralChosen,
    NotInUpgradeMode,
    Connected,
    UpdateFailed,
    Updated,
};

class CKelvaneDlg : public UpdaterConfig, private ProtocolEvents {
public:
    // args: the process's arguments, program first.
    CKelvaneDlg(WindowServices& window, const CResources& resources, Clock& clock,
                std::vector<std::string> args);
    // Joins the last worker, which has made its last window call by then: a
    // front end serves the worker's calls until WorkerEnded.
    ~CKelvaneDlg() override;
    CKelvaneDlg(const CKelvaneDlg&) = delete;
    CKelvaneDlg& operator=(const CKelvaneDlg&) = delete;

    // Start-up, on the window thread before the window is shown; true when it
    // ran to its end.
    bool OnInitDialog();
    // The connect handshake, on the window thread.
    void OnConnectClicked();
    // Starts the update on a worker thread of its own, whose end reaches the
    // window through WindowServices::WorkerEnded. A click while the last
    // worker lives is ignored.
    void OnUpdateClicked();
    // Has a running update stop after the report in flight, for a front end
    // that must end early (kelvane-cli on a second signal).
    void RequestStop();

    // Timer 0 tick: the elapsed time while updating, else the hand-back of
    // the buttons.
    void OnTimer();
    // The close guard of OK and Cancel: no closing while an update runs or the
    // worker still lives, so it never touches a destroyed window.
    bool CanClose() const;
    // From the update's start until its worker's last call (WorkerEnded).
    bool IsWorkerAlive() const { return m_workerAlive; }
    // After a handshake that found the device there but could not open it:
    // which one, and why.
    const std::optional<HidOpenFailure>& OpenFailure() const { return m_device.m_openFailure; }
    // What the windows show for F1. After start-up.
    std::wstring HelpText() const;

    // Set once by start-up.
    bool m_binVerified = false;
    // The image's version as "Current version" shows a device's, once it
    // passed verification.
    std::wstring m_binVersion;
    // The version the device gave at the last successful handshake, and the
    // one it read back after the last update that completed; as the log shows
    // them, without the "v".
    std::wstring m_deviceVersion;
    std::wstring m_updatedVersion;
    // Written by the handshake and the worker; read it once the worker has ended.
    ProtocolResult m_protocolResult = ProtocolResult::None;
    // With NoDevice, SeveralChosen, NotInUpgradeMode or UpdateFailed: the step that failed.
    ProtocolStep m_failedStep = ProtocolStep::Connect;
    // After a failed handshake or update: the line of ours that said what to
    // do, as logged; empty when none was (a stop asked for). Written and
    // read as m_protocolResult is.
    std::wstring m_advice;
    // The device that Connect opens (kelvane-cli --device): its node or path,
    // USB location or serial number (ChosenDevices). Empty: the first with
    // the IDs.
    std::string m_deviceChoice;

private:
    // Start-up's steps; their lines go to the log.
    bool ReadConfig();
    bool VerifyBin();
    // Appends one line to the log and selects it; from either thread.
    void AppendLog(const std::wstring& text);
    // A box owned by the window, captioned with its title at this moment.
    void ShowBox(const std::wstring& text, BoxIcon icon);
    static unsigned UpdateWorker(CKelvaneDlg* dlg);
    // The worker's erase to end and closing pause, with the machine kept
    // from sleeping and the window told.
    UpdateOutcome WriteFirmware();

    // Connect's search for the device: true when it opened one.
    bool OpenDevice();
    // Whether the last transfer failed because the device went away,
    // whatever code the system gave.
    bool DeviceWentAway() const;
    // What stands behind a failure of that step, after its closing line.
    Trouble TroubleOf(ProtocolStep failedStep, bool deviceGone) const;
    // Logs the line that says what to do, after a failure's closing line.
    void Advise(const std::wstring& advice);
    // The version that Update writes, when the image may be written.
    std::optional<std::wstring> ImageVersionText() const;
    // Connect's lines when the choice named several devices.
    void RefuseSeveralChosen();

    // What the protocol reports while it runs.
    void AttemptFailed(const std::wstring& line, ProtocolStep step, int siteCode) override;
    void TransferFailed(const HidTransferFailure& cause) override;
    void Progress(int position, uint64_t bytesWritten, uint64_t totalBytes) override;
    bool StopRequested() const override;

    CHIDDevice m_device;
    CBinBuffer m_bin;
    std::atomic<bool> m_updating{false};
    // The worker of the last update; joined once it has ended.
    std::thread m_hThread;
    std::atomic<uint32_t> m_startTick{0};
    bool m_debug = false;
    // Raised before the worker starts, lowered as its last step but one.
    std::atomic<bool> m_workerAlive{false};
    // Lowered when an update starts.
    std::atomic<bool> m_stopRequested{false};
    // Said once: sleep and shutdown could not be held off. The workers run
    // one after the other.
    bool m_sleepNoticeGiven = false;
    // The step and site code of the last failed attempt of the handshake or
    // the update running, whichever thread runs it.
    std::optional<std::pair<ProtocolStep, int>> m_lastAttempt;
    // The worker's own.
    CTimeLeft m_timeLeft;
    // The configuration's steps to upgrade mode, from start-up.
    std::vector<std::wstring> m_upgradeSteps;

    WindowServices& m_window;
    const CResources& m_resources;
    Clock& m_clock;
    std::vector<std::string> m_args;
};

} // namespace kelvane
