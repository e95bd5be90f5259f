#include "core/KelvaneDlg.h"
#include "core/Text.h"
#include "image/ImageVersion.h"
#include "protocol/RunCommand.h"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>

namespace kelvane {

namespace {

constexpr int kProgressMax = 1000;
constexpr uint32_t kClosingPauseMs = 3000;
constexpr const wchar_t* kStopped =
    L"Update stopped as asked, after the report in flight: the device stays in upgrade mode "
    L"without complete firmware, run the update again";

// Every section of the image, 16 bytes per data report, advancing the bar
// after each acknowledgement. False when a report's attempts are used up.
bool SendSections(CKelvaneDlg& dlg) {
    const std::span<const uint8_t> image =
        dlg.m_bin.Empty() ? std::span<const uint8_t>()
                          : std::span<const uint8_t>(dlg.m_bin.m_data.get(),
                                                     static_cast<size_t>(dlg.m_bin.m_size));
    CommandReport report = MakeCommandReport(kDataCode);
    ReplyReport reply{};
    double progress = 0.0;
    for (const BinSection& section : dlg.m_sections) {
        if (section.size == 0) {
            continue;
        }
        // Each section has an equal share of the bar, whatever its size.
        const double share = kProgressMax / static_cast<double>(dlg.m_sections.size());
        const double step = share / (section.size * 0.0625);
        const uint32_t size = static_cast<uint32_t>(section.size);
        uint32_t address = static_cast<uint32_t>(section.mcuStartAddr);
        uint64_t offset = static_cast<uint32_t>(section.binStartAddr);
        uint16_t sequence = 0;
        for (uint32_t taken = 0; taken < size; taken += kBlockBytes) {
            FillDataReport(report, address, sequence, TakeImageBlock(image, offset));
            address += kBlockBytes;
            offset += kBlockBytes;
            sequence = NextSequenceNumber(sequence, dlg.m_blockCount);
            if (!RunCommand(dlg, report, dlg.m_retryCount, kDataMessages.attempts, reply)) {
                return false;
            }
            progress += step;
            // A last, short report of a section overshoots its share a little.
            dlg.m_window.SetProgressPos(std::min(static_cast<int>(progress), kProgressMax));
        }
    }
    return true;
}

// Erase, data, version, end. Returns the closing line of a failure, or
// nothing with the new version in `version`.
std::optional<std::wstring> RunUpdate(CKelvaneDlg& dlg, std::wstring& version) {
    ReplyReport reply{};
    if (!RunCommand(dlg, MakeCommandReport(kEraseCode), dlg.m_retryCount, kEraseMessages.attempts,
                    reply)) {
        return kEraseMessages.closing.Text();
    }
    if (!SendSections(dlg)) {
        return kDataMessages.closing.Text();
    }
    if (!RunCommand(dlg, MakeCommandReport(kVersionCode), dlg.m_retryCount,
                    kVersionMessages.attempts, reply)) {
        return kVersionMessages.closing.Text();
    }
    version = FormatVersion(reply, dlg.m_sections);
    // The device reads its version back from the flash just written: any
    // other version means the image did not arrive whole. No end code then,
    // so the device stays in upgrade mode rather than start an incomplete
    // firmware, and a new update can begin at once.
    const std::wstring expected = FormatVersionBytes(ImageVersion(dlg.m_bin, dlg.m_sections));
    if (version != expected) {
        return FormatWide(L"The device reports version v%ls but the image holds v%ls: the "
                          L"firmware was not written completely; run the update again",
                          version.c_str(), expected.c_str());
    }
    if (!RunCommand(dlg, MakeCommandReport(kEndCode), dlg.m_retryCount, kEndMessages.attempts,
                    reply)) {
        return kEndMessages.closing.Text();
    }
    return std::nullopt;
}

} // namespace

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
        m_updating = false;
        m_workerAlive = false;
        AppendLog(FormatWide(L"Can't start the update (%ls), press Connect to try again",
                             Utf8ToWide(error.what()).c_str()));
        m_window.EnableButton(IDC_CONNECT, true);
    }
}

unsigned CKelvaneDlg::UpdateWorker(CKelvaneDlg* dlg) {
    if (dlg == nullptr) {
        return 0;
    }
    dlg->m_startTick = dlg->m_clock.TickCount();
    dlg->m_window.StartTimer();

    std::wstring version;
    if (const std::optional<std::wstring> closing = RunUpdate(*dlg, version)) {
        dlg->m_window.EnableButton(IDC_UPDATE, false);
        dlg->m_protocolResult = ProtocolResult::UpdateFailed;
        dlg->m_updating = false;
        if (dlg->m_stopRequested) {
            dlg->AppendLog(kStopped); // whoever asked knows; no box to hold them up
        } else {
            dlg->AppendLog(*closing);
            ShowBox(*dlg, *closing);
        }
    } else {
        dlg->m_clock.Sleep(kClosingPauseMs);
        dlg->m_protocolResult = ProtocolResult::Updated;
        dlg->m_updating = false;
        dlg->AppendLog(FormatWide(L"Update complete, new version is FW v%ls", version.c_str()));
        ShowBox(*dlg, FormatWide(L"Update complete, new version is FW V%ls", version.c_str()));
        dlg->m_window.EnableButton(IDC_UPDATE, false);
    }
    // Last of all: from here on the window may close and the dialog go away.
    dlg->m_workerAlive = false;
    return 0;
}

} // namespace kelvane
