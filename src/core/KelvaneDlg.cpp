#include "core/KelvaneDlg.h"

#include "core/Text.h"

namespace kelvane {

CKelvaneDlg::CKelvaneDlg(WindowServices& window, const CResources& resources, Clock& clock,
                         std::vector<std::string> args)
    : m_window(window), m_resources(resources), m_clock(clock), m_args(std::move(args)) {}

CKelvaneDlg::~CKelvaneDlg() {
    // A front end serves the worker's window calls until it has ended (the
    // close guard; the Qt window also after an exit, the terminal until the
    // worker is done), so by now it has made its last call and this returns
    // at once.
    if (m_hThread.joinable()) {
        m_hThread.join();
    }
}

void CKelvaneDlg::AppendLog(const std::wstring& text) {
    m_window.AppendLogLine(text);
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

void CKelvaneDlg::OnTimer() {
    if (m_updating.load()) {
        // Unsigned arithmetic keeps the difference right across the tick counter's wrap.
        const uint32_t elapsed = m_clock.TickCount() - m_startTick.load();
        const uint32_t seconds = elapsed / 1000;
        m_window.SetStaticText(IDC_ELAPSED, FormatWide(L"%02d:%02d", static_cast<int>(seconds / 60),
                                                       static_cast<int>(seconds % 60)));
        return;
    }
    m_window.EnableButton(IDC_UPDATE, false);
    m_window.EnableButton(IDC_CONNECT, true);
    m_window.StopTimer();
}

bool CKelvaneDlg::CanClose() const {
    return !m_updating.load() && !m_workerAlive.load();
}

} // namespace kelvane
