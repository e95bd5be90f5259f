// The updater: every piece of state for the life of the process and the
// operations on it. Each operation lives in the folder of its subsystem.
#pragma once

#include "config/BinSection.h"
#include "core/Clock.h"
#include "core/Resources.h"
#include "core/WindowServices.h"
#include "device/HIDDevice.h"
#include "image/BinBuffer.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kelvane {

// How the last connect handshake or update ended, for front ends that report it.
enum class ProtocolResult { None, NoDevice, NotInUpgradeMode, Connected, UpdateFailed, Updated };

class CKelvaneDlg {
public:
    // args: the process's arguments, program first.
    CKelvaneDlg(WindowServices& window, const CResources& resources, Clock& clock,
                std::vector<std::string> args);
    virtual ~CKelvaneDlg();
    CKelvaneDlg(const CKelvaneDlg&) = delete;
    CKelvaneDlg& operator=(const CKelvaneDlg&) = delete;

    // Start-up, on the window thread before the window is shown; true when it
    // ran to its end. (core/)
    bool OnInitDialog();
    // Appends one line to the log and selects it; from either thread. (core/)
    void AppendLog(const std::wstring& text);
    // (config/)
    bool ReadConfig();
    // (image/)
    bool VerifyBin();
    // The connect handshake, on the window thread. (protocol/)
    void OnConnectClicked();
    // Starts UpdateWorker on its own thread. (protocol/)
    void OnUpdateClicked();
    static unsigned UpdateWorker(CKelvaneDlg* dlg);

    // Timer 0 tick: the elapsed time while updating, else the hand-back of
    // the buttons. (core/)
    void OnTimer();
    // The close guard of OK and Cancel: no closing while an update runs or the
    // worker thread still lives, so it never touches a destroyed window. (core/)
    bool CanClose() const;
    bool IsWorkerAlive() const { return m_workerAlive.load(); }

    CHIDDevice m_device;
    CBinBuffer m_bin;
    std::atomic<bool> m_updating{false};
    // UpdaterConfig
    std::wstring m_deviceName = L"Updater";
    int32_t m_vid = 0;
    int32_t m_pid = 0;
    int32_t m_blockCount = 0;
    int32_t m_binSize = 0;
    std::vector<BinSection> m_sections;
    int32_t m_timeout = 1000;
    int32_t m_retryCount = 2;
    // The worker of the last update; joined once it has ended.
    std::thread m_hThread;
    std::atomic<uint32_t> m_startTick{0};
    std::string m_configVersion; // UTF-8
    bool m_debug = false;
    bool m_binVerified = false;
    // Raised before the worker starts, lowered as its very last step.
    std::atomic<bool> m_workerAlive{false};
    // Raised by a front end that must end an update early (kelvane-cli on a
    // second signal); the worker then stops after the report in flight.
    // Lowered when an update starts. (protocol/)
    std::atomic<bool> m_stopRequested{false};
    // Written by the handshake and the worker; read it once the worker has ended. (protocol/)
    ProtocolResult m_protocolResult = ProtocolResult::None;

    WindowServices& m_window;
    const CResources& m_resources;
    Clock& m_clock;

private:
    std::vector<std::string> m_args;
};

} // namespace kelvane
