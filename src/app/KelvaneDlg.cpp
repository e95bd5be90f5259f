#include "app/KelvaneDlg.h"

#include "config/ReadConfig.h"
#include "core/SleepInhibitor.h"
#include "core/Text.h"
#include "image/ImageVersion.h"
#include "image/VerifyBin.h"
#include "protocol/Connect.h"
#include "protocol/Messages.h"
#include "protocol/Update.h"

#include <optional>
#include <system_error>

namespace kelvane {

namespace {

constexpr uint32_t kClosingPauseMs = 3000;
// What a caption takes of the title: a 260-character buffer with its terminator.
constexpr size_t kTitleLength = 259;
constexpr const wchar_t* kStopped =
    L"Update stopped as asked, after the report in flight: the device stays in upgrade mode "
    L"without complete firmware, run the update again";

// The line after "Can't find device" for a device that is there but cannot
// be opened: which one, what stands in the way, and what to do.
std::wstring CannotOpenLine(const HidOpenFailure& failure, const std::wstring& deviceName) {
    const std::wstring path = Utf8ToWide(ShownDeviceText(failure.path));
    const wchar_t* fix = L"plug it in again, and see the README if that does not help";
    switch (failure.reason) {
    case HidOpenFailure::Reason::Held:
        return FormatWide(L"%ls is a %ls that another updater is using: wait until its update "
                          L"has ended, or close that updater, then press Connect again",
                          path.c_str(), deviceName.c_str());
    case HidOpenFailure::Reason::Busy:
        fix = L"close the program that uses it and press Connect again";
        break;
    case HidOpenFailure::Reason::Gone:
        fix = L"plug it in again and press Connect again";
        break;
    case HidOpenFailure::Reason::AccessDenied: // the platform says what to do (fix)
    case HidOpenFailure::Reason::Other:
        break;
    }
    const std::wstring platformFix = Utf8ToWide(failure.fix);
    return FormatWide(L"%ls is a %ls but cannot be opened (%ls): %ls", path.c_str(),
                      deviceName.c_str(), Utf8ToWide(failure.systemText).c_str(),
                      platformFix.empty() ? fix : platformFix.c_str());
}

// Connect holds the window thread while this lives; the window shows it.
class BusyWindow {
public:
    explicit BusyWindow(WindowServices& window) : m_window(window) { m_window.Busy(true); }
    ~BusyWindow() { m_window.Busy(false); }
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

private:
    WindowServices& m_window;
};

} // namespace

CKelvaneDlg::CKelvaneDlg(WindowServices& window, const CResources& resources, Clock& clock,
                         std::vector<std::string> args)
    : m_timeLeft(kClosingPauseMs), m_window(window), m_resources(resources), m_clock(clock),
      m_args(std::move(args)) {}

CKelvaneDlg::~CKelvaneDlg() {
    if (m_hThread.joinable()) {
        m_hThread.join();
    }
}

void CKelvaneDlg::AppendLog(const std::wstring& text) {
    m_window.AppendLogLine(text);
}

void CKelvaneDlg::ShowBox(const std::wstring& text, BoxIcon icon) {
    m_window.MessageBox(text, m_window.GetTitle().substr(0, kTitleLength), icon);
}

bool CKelvaneDlg::OnInitDialog() {
    m_window.SetIcons();
    if (!ReadConfig()) {
        return false;
    }

    const ResourceEntry* image = m_resources.Find(kBinType, kImageId);
    if (image == nullptr) {
        AppendLog(L"Can't find bin resource");
        return false;
    }
    if (!image->bytes) {
        AppendLog(L"Can't load bin resource");
        return false;
    }
    m_bin = CBinBuffer(image->bytes->data(), static_cast<int32_t>(image->bytes->size()));

    // Only the first argument after the program counts, exactly as written.
    m_debug = m_args.size() >= 2 && m_args[1] == "-debug";

    m_binVerified = VerifyBin();
    m_window.SetProgressRange(0, 1000);

    if (!m_resources.Version()) {
        return false;
    }
    m_window.SetTitle(m_deviceName + L" Updater V" + Utf8ToWide(m_configVersion));
    return true;
}

bool CKelvaneDlg::ReadConfig() {
    ConfigReading reading = ReadConfigResource(m_resources, *this);
    for (const std::wstring& line : reading.log) {
        AppendLog(line);
    }
    m_upgradeSteps = std::move(reading.startupMessage);
    return reading.complete;
}

bool CKelvaneDlg::VerifyBin() {
    const ImageVerdict verdict = VerifyImage(m_bin, *this, m_debug);
    for (const std::wstring& line : verdict.log) {
        AppendLog(line);
    }
    if (verdict.passed) {
        m_binVersion = FormatVersionBytes(ImageVersion(m_bin.Bytes(), m_sections));
    }
    return verdict.passed;
}

void CKelvaneDlg::OnTimer() {
    if (m_updating.load()) {
        // Unsigned arithmetic keeps the difference right across the tick counter's wrap.
        const uint32_t elapsed = m_clock.TickCount() - m_startTick.load();
        m_window.SetStaticText(IDC_ELAPSED, FormatMinutesSeconds(elapsed / 1000));
        return;
    }
    m_window.EnableButton(IDC_UPDATE, false);
    m_window.EnableButton(IDC_CONNECT, true);
    m_window.StopTimer();
}

bool CKelvaneDlg::CanClose() const {
    return !m_updating.load() && !m_workerAlive.load();
}

bool CKelvaneDlg::OpenDevice() {
    if (!m_device.Open(m_vid, m_pid, static_cast<uint32_t>(m_timeout), m_deviceChoice)) {
        return false;
    }
    const HidDeviceInfo& opened = *m_device.OpenedDevice();
    m_window.DeviceOpened(opened);
    if (!m_deviceChoice.empty()) {
        return true;
    }
    // The first one stands, as ever; whoever has several plugged in learns
    // which one it is and how to take another.
    const size_t present = CHIDDevice::List(m_vid, m_pid).size();
    if (present > 1) {
        const size_t others = present - 1;
        m_window.SeveralDevices(FormatWide(
            L"Using %ls; %zu other device%ls with the same IDs %ls plugged in: choose one with "
            L"kelvane-cli --device (kelvane-cli list shows them all), or unplug the others",
            Utf8ToWide(DescribeDevice(opened)).c_str(), others, others == 1 ? L"" : L"s",
            others == 1 ? L"is" : L"are"));
    }
    return true;
}

void CKelvaneDlg::RefuseSeveralChosen() {
    const std::vector<HidDeviceInfo>& chosen = m_device.m_severalChosen;
    AppendLog(FormatWide(L"\"%ls\" names %zu %ls devices that are plugged in, so none was used "
                         L"and nothing was sent:",
                         Utf8ToWide(ShownDeviceText(m_deviceChoice)).c_str(), chosen.size(),
                         m_deviceName.c_str()));
    for (const HidDeviceInfo& device : chosen) {
        AppendLog(Utf8ToWide(DescribeDevice(device)));
    }
    Advise(L"Give kelvane-cli --device the node or USB location of the one to use "
           L"(kelvane-cli list shows them all), or unplug the others");
}

void CKelvaneDlg::OnConnectClicked() {
    m_advice.clear();
    m_lastAttempt.reset();
    bool opened = false;
    std::optional<std::wstring> version;
    {
        const BusyWindow busy(m_window);
        opened = OpenDevice();
        if (opened) {
            version = SendStartCode(m_device, m_retryCount, m_sections, *this);
        }
    }
    // Flashing must never start without a device that has just answered the
    // start code, so every failed handshake takes "Update" away.
    if (!opened) {
        m_window.EnableButton(IDC_UPDATE, false);
        m_failedStep = ProtocolStep::Connect;
        // Several are there: not finding one would be the wrong thing to say.
        if (!m_device.m_severalChosen.empty()) {
            m_protocolResult = ProtocolResult::SeveralChosen;
            RefuseSeveralChosen();
            return;
        }
        m_protocolResult = ProtocolResult::NoDevice;
        ShowBox(L"Can't find device, please connect device!", BoxIcon::Error);
        AppendLog(L"Can't find device");
        if (const auto& failure = m_device.m_openFailure) {
            Advise(CannotOpenLine(*failure, m_deviceName));
        } else if (!m_deviceChoice.empty()) {
            Advise(FormatWide(L"No %ls plugged in is \"%ls\": give a node, USB location or "
                              L"serial number that kelvane-cli list shows",
                              m_deviceName.c_str(),
                              Utf8ToWide(ShownDeviceText(m_deviceChoice)).c_str()));
        } else {
            Advise(AdviceFor(Trouble::NoDevice, m_deviceName, m_window.Words()));
        }
        return;
    }

    if (!version) {
        m_window.EnableButton(IDC_UPDATE, false);
        m_protocolResult = ProtocolResult::NotInUpgradeMode;
        m_failedStep = ProtocolStep::Connect;
        m_updating = false;
        const std::wstring text = kNotInUpgradeMode.Text();
        AppendLog(text);
        Advise(AdviceFor(TroubleOf(ProtocolStep::Connect, DeviceWentAway()), m_deviceName,
                         m_window.Words()));
        ShowBox(text, BoxIcon::Error);
        return;
    }

    m_protocolResult = ProtocolResult::Connected;
    m_deviceVersion = *version;
    AppendLog(L"");
    AppendLog(FormatWide(L"Current version: v%ls", version->c_str()));
    const std::optional<std::wstring> imageVersion = ImageVersionText();
    if (imageVersion) {
        m_window.EnableButton(IDC_UPDATE, true);
    }
    AppendLog(ConnectedLine(*m_device.OpenedDevice(), m_deviceName, *version, imageVersion));
}

void CKelvaneDlg::OnUpdateClicked() {
    // The window thread never waits for the worker, which may be waiting for
    // it: a click that comes while the last worker lives is ignored.
    if (m_workerAlive) {
        return;
    }
    m_window.EnableButton(IDC_CONNECT, false);
    m_window.EnableButton(IDC_UPDATE, false);
    m_updating = true;
    m_stopRequested = false;
    m_advice.clear();
    m_lastAttempt.reset();
    // It has made its last call: this returns at once.
    if (m_hThread.joinable()) {
        m_hThread.join();
    }
    m_workerAlive = true;
    try {
        m_hThread = std::thread(UpdateWorker, this);
    } catch (const std::system_error& error) {
        // Nothing else would lower the flags or give "Connect" back, and the
        // window could never be closed.
        m_protocolResult = ProtocolResult::UpdateFailed;
        m_failedStep = ProtocolStep::Erase;
        m_updating = false;
        m_workerAlive = false;
        AppendLog(FormatWide(L"Can't start the update (%ls), press Connect to try again",
                             Utf8ToWide(error.what()).c_str()));
        m_window.EnableButton(IDC_CONNECT, true);
    }
}

void CKelvaneDlg::RequestStop() {
    m_stopRequested = true;
}

unsigned CKelvaneDlg::UpdateWorker(CKelvaneDlg* dlg) {
    if (dlg == nullptr) {
        return 0;
    }
    dlg->m_startTick = dlg->m_clock.TickCount();
    dlg->m_window.StartTimer();

    const UpdateOutcome outcome = dlg->WriteFirmware();
    if (outcome.failure) {
        // Asked before the flag comes down: from then on the timer may give
        // "Connect" back, whose handshake uses the device.
        const bool gone = dlg->DeviceWentAway();
        dlg->m_window.EnableButton(IDC_UPDATE, false);
        dlg->m_protocolResult = ProtocolResult::UpdateFailed;
        dlg->m_failedStep = outcome.failedStep;
        dlg->m_updating = false;
        if (dlg->m_stopRequested) {
            dlg->AppendLog(kStopped); // whoever asked knows; no box to hold them up
        } else {
            dlg->AppendLog(*outcome.failure);
            dlg->Advise(AdviceFor(dlg->TroubleOf(outcome.failedStep, gone), dlg->m_deviceName,
                                  dlg->m_window.Words()));
            dlg->ShowBox(*outcome.failure, BoxIcon::Error);
        }
    } else {
        dlg->m_protocolResult = ProtocolResult::Updated;
        dlg->m_updatedVersion = outcome.version;
        dlg->m_updating = false;
        dlg->AppendLog(
            FormatWide(L"Update complete, new version is FW v%ls", outcome.version.c_str()));
        dlg->ShowBox(
            FormatWide(L"Update complete, new version is FW V%ls", outcome.version.c_str()),
            BoxIcon::Information);
        dlg->m_window.EnableButton(IDC_UPDATE, false);
    }
    // From here on the window may close and the updater go away: the flag
    // first, then the notice, which touches nothing of the updater.
    WindowServices& window = dlg->m_window;
    dlg->m_workerAlive = false;
    window.WorkerEnded();
    return 0;
}

UpdateOutcome CKelvaneDlg::WriteFirmware() {
    const std::wstring why = FormatWide(L"Writing the %ls's firmware", m_deviceName.c_str());
    const CSleepInhibitor inhibitor(why);
    if (!inhibitor.Failure().empty() && !m_sleepNoticeGiven) {
        m_sleepNoticeGiven = true;
        m_window.Notice(FormatWide(L"Sleep and shutdown could not be held off during the update "
                                   L"(%ls): keep the machine awake and on until it ends",
                                   inhibitor.Failure().c_str()));
    }
    m_window.WritingFirmware(true, why);
    m_timeLeft.Reset();
    UpdateOutcome outcome =
        RunUpdate(m_device, {m_bin.Bytes(), m_sections, m_blockCount, m_retryCount}, *this);
    // The closing pause is part of the write: the device may still be at it.
    if (!outcome.failure) {
        AppendLog(kCheckingLine);
        m_window.TimeLeft(std::nullopt);
        m_clock.Sleep(kClosingPauseMs);
    }
    m_window.WritingFirmware(false, why);
    return outcome;
}

bool CKelvaneDlg::DeviceWentAway() const {
    const auto& cause = m_device.LastTransferFailure();
    return cause && cause->gone;
}

Trouble CKelvaneDlg::TroubleOf(ProtocolStep failedStep, bool deviceGone) const {
    if (deviceGone) {
        return failedStep == ProtocolStep::Connect ? Trouble::GoneAtConnect
               : failedStep == ProtocolStep::Erase ? Trouble::GoneAtErase
                                                   : Trouble::GoneDuringWrite;
    }
    // A device that does not take the start code is not in upgrade mode,
    // however it fails to answer.
    if (failedStep == ProtocolStep::Connect) {
        return Trouble::NotInUpgradeMode;
    }
    // A step that failed without a failed attempt of its own read back
    // another version than the image's.
    if (!m_lastAttempt || m_lastAttempt->first != failedStep) {
        return Trouble::Incomplete;
    }
    return IsTimeOutSite(m_lastAttempt->second) ? Trouble::TimedOut : Trouble::Refused;
}

void CKelvaneDlg::Advise(const std::wstring& advice) {
    AppendLog(advice);
    m_advice = advice;
}

std::optional<std::wstring> CKelvaneDlg::ImageVersionText() const {
    if (m_bin.Empty() || !m_binVerified) {
        return std::nullopt;
    }
    return FormatVersionBytes(ImageVersion(m_bin.Bytes(), m_sections));
}

std::wstring CKelvaneDlg::HelpText() const {
    return WindowHelp(m_deviceName, m_upgradeSteps, ImageVersionText());
}

void CKelvaneDlg::AttemptFailed(const std::wstring& line, ProtocolStep step, int siteCode) {
    m_lastAttempt = {step, siteCode};
    AppendLog(line);
    m_window.AttemptFailed(step, siteCode);
}

void CKelvaneDlg::TransferFailed(const HidTransferFailure& cause) {
    m_window.TransferFailed(cause);
}

void CKelvaneDlg::Progress(int position, uint64_t bytesWritten, uint64_t totalBytes) {
    m_window.BytesWritten(bytesWritten, totalBytes);
    m_window.TimeLeft(m_timeLeft.At(m_clock.TickCount(), bytesWritten, totalBytes));
    m_window.SetProgressPos(position);
}

bool CKelvaneDlg::StopRequested() const {
    return m_stopRequested;
}

} // namespace kelvane
