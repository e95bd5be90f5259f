#include "cli/Station.h"

#include "app/KelvaneDlg.h"
#include "cli/Console.h"
#include "cli/Session.h"
#include "cli/StationRecord.h"
#include "cli/StationTracker.h"
#include "cli/StationView.h"
#include "cli/TerminalWindow.h"
#include "core/Clock.h"
#include "core/HeldSignals.h"
#include "core/KeptLog.h"
#include "core/Text.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <system_error>
#include <thread>

namespace kelvane::cli {

namespace {

using SteadyTime = std::chrono::steady_clock;

// How often the station looks at its sessions, the signals and the table.
constexpr std::chrono::milliseconds kTick{100};
// The log lines a session keeps in mind, to find the one its box repeats.
constexpr size_t kRecentLines = 4;

constexpr const wchar_t* kNotStarted =
    L"Not updated: the station was stopped before this device's update began; the device was not "
    L"written, update it again";

std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// How a device is named in the station's lines: its place and serial number,
// as a person may be shown them.
std::wstring Label(const HidDeviceInfo& device) {
    std::string label = device.location;
    if (!device.serial.empty()) {
        label += (label.empty() ? "" : " ") + device.serial;
    }
    return Utf8ToWide(ShownDeviceText(label.empty() ? device.path : label));
}

StationRow RowOf(const HidDeviceInfo& device, const char* state) {
    StationRow row;
    row.place = ShownDeviceText(device.location);
    row.serial = ShownDeviceText(device.serial);
    row.state = state;
    return row;
}

RunResult ResultOf(ExitStatus status, std::optional<StationTally> tally = std::nullopt) {
    RunResult result;
    result.status = status;
    result.tally = tally;
    return result;
}

// One device's turn: a session of its own (see Station.h) whose start-up runs
// on the station's thread when it is made, and whose handshake and update run
// on a thread of its own, which acts as its window thread. Its window's
// events come here, under the window's lock.
class CStationJob final : public RunEvents {
public:
    CStationJob(const HidDeviceInfo& device, LogTime start, const std::string& logPath,
                CStationView& view, const CResources& resources,
                const std::vector<std::string>& updaterArgs, bool skipCurrent)
        : m_key(DeviceKey(device)), m_seen(device), m_start(start), m_logPath(logPath),
          m_view(view), m_log(logPath),
          m_window(stdout, stderr, ErrorStream{}, false, this, &m_log),
          m_dlg(m_window, resources, m_clock, updaterArgs), m_skipCurrent(skipCurrent) {
        if (view.Json() != nullptr) {
            m_json.emplace(stdout, m_key);
        }
        m_view.UpdateRow(m_key, [&](StationRow& row) { row = RowOf(device, "connecting"); });
        m_log.Write(KeptLogHeader("kelvane-cli"));
        if (!m_log.Failure().empty()) {
            m_window.Notice(KeptLogFailure(m_log));
        }
        // Its own choice of device: the place it was seen at, or, where the
        // system gives no place, its node or path; never the first device.
        m_dlg.m_deviceChoice = device.location.empty() ? device.path : device.location;
        if (StartUp(m_dlg) != kExitOk) {
            End(kExitStartupFailed);
            return;
        }
        try {
            m_thread = std::thread(&CStationJob::Run, this);
        } catch (const std::system_error& error) {
            m_window.AppendLogLine(FormatWide(L"Can't start this device's session (%ls)",
                                              Utf8ToWide(error.what()).c_str()));
            End(kExitStartupFailed);
        }
    }
    ~CStationJob() override {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        m_view.RemoveRow(m_key);
    }
    CStationJob(const CStationJob&) = delete;
    CStationJob& operator=(const CStationJob&) = delete;

    const std::string& Key() const { return m_key; }
    // Has its update stop after the report in flight, or not begin.
    void Stop() { m_stop = true; }
    bool Ended() const { return m_ended; }

    // Once it has ended: what its record says.
    StationRecord Record() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        StationRecord record{.start = m_start,
                             .end = m_end,
                             .device = m_opened.value_or(m_seen),
                             .versionBefore = m_dlg.m_deviceVersion,
                             .versionAfter = {},
                             .outcome = m_outcome,
                             .step = std::nullopt,
                             .siteCode = std::nullopt,
                             .closingLine = {},
                             .log = m_logPath};
        if (m_outcome == StationOutcome::Updated) {
            record.versionAfter = m_dlg.m_updatedVersion;
        } else if (m_outcome == StationOutcome::Skipped) {
            record.versionAfter = m_dlg.m_deviceVersion;
        } else {
            record.step = m_failedStep;
            if (m_failedStep) {
                record.siteCode = m_window.LastSiteCodeOf(*m_failedStep);
            }
            record.closingLine = !m_boxedLine.empty() ? m_boxedLine
                                 : m_recent.empty()   ? std::wstring()
                                                      : m_recent.back();
        }
        return record;
    }

    // What its window shows.
    void Log(const std::wstring& text) override {
        m_recent.push_back(text);
        if (m_recent.size() > kRecentLines) {
            m_recent.pop_front();
        }
        if (m_json) {
            m_json->Log(text);
        }
    }
    void Progress(int position, uint64_t written, uint64_t total,
                  std::optional<uint32_t> remainingMs) override {
        m_view.UpdateRow(m_key, [&](StationRow& row) {
            row.fraction = position / 1000.0;
            row.state = position >= 1000 ? "finishing" : "writing";
            row.secondsLeft.reset();
            if (remainingMs) {
                row.secondsLeft = static_cast<int>((*remainingMs + 999) / 1000);
            }
        });
        if (m_json) {
            m_json->Progress(position, written, total, remainingMs);
        }
    }
    void Elapsed(int seconds) override {
        if (m_json) {
            m_json->Elapsed(seconds);
        }
    }
    void Box(const std::wstring& text, const std::wstring& caption) override {
        if (std::ranges::find(m_recent, text) != m_recent.end()) {
            m_boxedLine = text; // the closing line of a failure, which its box repeats
        }
        if (m_json) {
            m_json->Box(text, caption);
        }
    }
    void Notice(const std::wstring& text) override {
        if (m_json) {
            m_json->Notice(text);
        } else {
            m_view.Notice(text);
        }
    }
    void Device(const HidDeviceInfo& device) override {
        m_opened = device;
        if (m_json) {
            m_json->Device(device);
        }
    }

private:
    void Run() {
        ExitStatus status = Connect(m_dlg);
        if (status == kExitOk && m_skipCurrent && m_dlg.m_deviceVersion == m_dlg.m_binVersion) {
            m_window.AppendLogLine(FormatWide(L"Skipped: the device holds v%ls, the image's "
                                              L"version, already; nothing was written",
                                              m_dlg.m_deviceVersion.c_str()));
            m_outcome = StationOutcome::Skipped;
        } else if (status == kExitOk && m_stop) {
            m_window.AppendLogLine(kNotStarted);
            m_outcome = StationOutcome::Failed;
        } else if (status == kExitOk) {
            status = Update(m_dlg, m_window, [this] {
                if (m_stop) {
                    m_dlg.RequestStop();
                }
            });
            m_outcome = status == kExitOk ? StationOutcome::Updated : StationOutcome::Failed;
            m_failedStep = m_dlg.m_failedStep;
        }
        End(status);
    }

    // What a handshake that failed comes to, and the session's end.
    void End(ExitStatus status) {
        const auto& failure = m_dlg.OpenFailure();
        switch (status) {
        case kExitNoDevice:
            m_outcome = failure && (failure->reason == HidOpenFailure::Reason::Held ||
                                    failure->reason == HidOpenFailure::Reason::Busy)
                            ? StationOutcome::Busy
                            : StationOutcome::Failed;
            m_failedStep = ProtocolStep::Connect;
            break;
        case kExitHandshakeFailed:
            m_outcome = StationOutcome::NotInUpgradeMode;
            m_failedStep = ProtocolStep::Connect;
            break;
        case kExitUsage: // the place names two interfaces: none was used
        case kExitStartupFailed:
            m_outcome = StationOutcome::Failed;
            m_failedStep = ProtocolStep::Connect;
            break;
        default:
            break;
        }
        m_end = std::chrono::system_clock::now();
        m_ended = true;
    }

    const std::string m_key;
    const HidDeviceInfo m_seen;
    const LogTime m_start;
    const std::string m_logPath;
    CStationView& m_view;
    std::optional<JsonEvents> m_json; // tagged with the device
    CKeptLog m_log;
    TerminalWindow m_window;
    SystemClock m_clock;
    CKelvaneDlg m_dlg;
    const bool m_skipCurrent;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::thread m_thread;

    // Written by the session's threads, read once it has ended.
    std::optional<HidDeviceInfo> m_opened;
    std::deque<std::wstring> m_recent;
    std::wstring m_boxedLine;
    StationOutcome m_outcome = StationOutcome::Failed;
    std::optional<ProtocolStep> m_failedStep;
    LogTime m_end{};
};

// A name for the device's log in the folder that no other file has yet.
std::string NewLogPath(const std::filesystem::path& folder, const HidDeviceInfo& device,
                       LogTime start) {
    const std::string name = DeviceLogName(device.serial, start);
    std::filesystem::path path = folder / PathOf(name);
    for (int n = 2; std::filesystem::exists(path); ++n) {
        path = folder / PathOf(name.substr(0, name.size() - 4) + "_" + std::to_string(n) + ".log");
    }
    return Utf8Of(path);
}

// What the station's line says of a device whose turn has ended.
std::wstring EndLine(const StationRecord& record) {
    const std::wstring label = Label(record.device);
    const double seconds = std::chrono::duration<double>(record.end - record.start).count();
    switch (record.outcome) {
    case StationOutcome::Updated:
        return FormatWide(L"%ls: updated from v%ls to v%ls in %.1f s", label.c_str(),
                          record.versionBefore.c_str(), record.versionAfter.c_str(), seconds);
    case StationOutcome::Skipped:
        return FormatWide(L"%ls: skipped, at v%ls, the image's version, already", label.c_str(),
                          record.versionAfter.c_str());
    case StationOutcome::Failed:
    case StationOutcome::NotInUpgradeMode:
    case StationOutcome::Busy:
        break;
    }
    const wchar_t* what = record.outcome == StationOutcome::Busy ? L"busy"
                          : record.outcome == StationOutcome::NotInUpgradeMode
                              ? L"not in upgrade mode"
                              : L"failed";
    return FormatWide(L"%ls: %ls: %ls (its log: %ls)", label.c_str(), what,
                      record.closingLine.c_str(), Utf8ToWide(record.log).c_str());
}

std::wstring SightingLine(const StationSighting& sighting, std::chrono::seconds restartTime) {
    const HidDeviceInfo& first = sighting.devices.front();
    if (sighting.kind == StationSighting::Kind::Restarted) {
        return FormatWide(L"%ls: back after its update, the same device restarted: not updated "
                          L"again (to update it again, unplug it for more than %lld s)",
                          Label(first).c_str(), static_cast<long long>(restartTime.count()));
    }
    return FormatWide(L"%ls: %zu devices plugged in have this serial number and no USB location, "
                      L"so none of them can be told apart and none is updated: unplug all but one",
                      Label(first).c_str(), sighting.devices.size());
}

// The station's run, once its start-up has passed.
class CStation {
public:
    CStation(const CommandLine& commandLine, const CResources& resources, CKelvaneDlg& first,
             CKeptLog& record, CStationView& view)
        : m_options(commandLine.station), m_args(commandLine.updaterArgs), m_resources(resources),
          m_first(first), m_record(record), m_view(view), m_logDir(PathOf(m_options.logDir)),
          m_tracker(std::chrono::duration_cast<std::chrono::milliseconds>(m_options.restartTime)) {}

    ExitStatus Run() {
        const CHeldSignals signals;
        CDeviceWatch watch(m_first.m_vid, m_first.m_pid);
        SayWaiting();
        bool looked = false;
        for (;;) {
            if (const auto devices = watch.Next(SteadyTime::now() + kTick)) {
                for (const StationSighting& sighting : m_tracker.Saw(*devices, SteadyTime::now())) {
                    Say(sighting);
                }
                if (const auto why = watch.WhyUnannounced(); !looked && why) {
                    m_view.Notice(FormatWide(L"%ls; looking for them once a second",
                                             Utf8ToWide(why->why).c_str()));
                }
                looked = true;
            }
            EndTurns();
            HeedSignals(signals.Count());
            TakeWaiting();
            std::vector<StationRow> waiting;
            for (const HidDeviceInfo& device : m_tracker.Waiting()) {
                waiting.push_back(RowOf(device, "waiting"));
            }
            m_view.Refresh(waiting);
            if (m_jobs.empty() && !Taking()) {
                break;
            }
        }
        m_view.Line(FormatWide(L"%d updated, %d failed, %d skipped", m_tally.updated,
                               m_tally.failed, m_tally.skipped));
        const ExitStatus status = m_allWell && !m_recordBroken ? kExitOk : kExitUpdateFailed;
        if (JsonEvents* json = m_view.Json()) {
            json->Result(ResultOf(status, m_tally));
        }
        return status;
    }

private:
    bool Taking() const {
        return !m_stopping && !m_recordBroken && (!m_options.count || m_taken < *m_options.count);
    }

    void SayWaiting() {
        const std::wstring count = m_options.count
                                       ? FormatWide(L", until %u have ended", *m_options.count)
                                       : std::wstring();
        m_view.Notice(FormatWide(
            L"Waiting for %ls devices (%04x:%04x) to be plugged in; updating up to %u at once%ls. "
            L"The record goes to %ls, each device's log to %ls. Ctrl+C takes no new devices",
            m_first.m_deviceName.c_str(), m_first.m_vid, m_first.m_pid, m_options.jobs,
            count.c_str(), Utf8ToWide(m_options.record).c_str(),
            Utf8ToWide(m_options.logDir).c_str()));
    }

    // A device's line, or with --json a notice tagged with it.
    void Say(const StationSighting& sighting) {
        const std::wstring line = SightingLine(sighting, m_options.restartTime);
        if (m_view.Json() != nullptr) {
            JsonEvents(stdout, DeviceKey(sighting.devices.front())).Notice(line);
        } else {
            m_view.Line(line);
        }
    }

    void TakeWaiting() {
        for (const HidDeviceInfo& device : m_tracker.Waiting()) {
            if (!Taking() || m_jobs.size() >= m_options.jobs) {
                return;
            }
            m_tracker.Took(DeviceKey(device));
            ++m_taken;
            if (m_view.Json() != nullptr) {
                JsonEvents(stdout, DeviceKey(device)).Started(device);
            }
            m_view.Line(Label(device) + L": updating");
            const LogTime start = std::chrono::system_clock::now();
            m_jobs.push_back(
                std::make_unique<CStationJob>(device, start, NewLogPath(m_logDir, device, start),
                                              m_view, m_resources, m_args, m_options.skipCurrent));
        }
    }

    void EndTurns() {
        for (auto job = m_jobs.begin(); job != m_jobs.end();) {
            if (!(*job)->Ended()) {
                ++job;
                continue;
            }
            const StationRecord record = (*job)->Record();
            const std::string line = RecordLine(record);
            m_record.Write(line + "\n");
            if (!m_record.Failure().empty() && !m_recordBroken) {
                m_recordBroken = true;
                m_view.Notice(FormatWide(
                    L"kelvane-cli: cannot write the record to %ls (%ls): taking no new devices; "
                    L"the updates in progress go on to their end",
                    Utf8ToWide(m_options.record).c_str(), Utf8ToWide(m_record.Failure()).c_str()));
            }
            m_tracker.Ended((*job)->Key(), record.outcome == StationOutcome::Updated,
                            SteadyTime::now());
            const bool well = EndedWell(record.outcome);
            m_allWell = m_allWell && well;
            ++(!well                                       ? m_tally.failed
               : record.outcome == StationOutcome::Skipped ? m_tally.skipped
                                                           : m_tally.updated);
            if (m_view.Json() != nullptr) {
                JsonEvents(stdout, (*job)->Key()).Record(line);
            }
            job = m_jobs.erase(job); // its row goes with it
            m_view.Line(EndLine(record));
        }
    }

    void HeedSignals(int arrived) {
        if (m_signals == 0 && arrived > 0 && m_jobs.empty()) {
            m_stopping = true;
            m_view.Notice(L"kelvane-cli: taking no new devices; none is being updated, so the "
                          L"station ends");
        } else if (m_signals == 0 && arrived > 0) {
            m_stopping = true;
            m_view.Notice(FormatWide(
                L"kelvane-cli: taking no new devices; the %zu update%ls in progress go%ls on to "
                L"%ls end. Send the signal again (Ctrl+C) to stop %ls after the report in flight",
                m_jobs.size(), m_jobs.size() == 1 ? L"" : L"s", m_jobs.size() == 1 ? L"es" : L"",
                m_jobs.size() == 1 ? L"its" : L"their", m_jobs.size() == 1 ? L"it" : L"them"));
        }
        if (m_signals < 2 && arrived >= 2) {
            for (const auto& job : m_jobs) {
                job->Stop();
            }
        }
        m_signals = arrived;
    }

    const StationOptions& m_options;
    const std::vector<std::string>& m_args;
    const CResources& m_resources;
    CKelvaneDlg& m_first;
    CKeptLog& m_record;
    CStationView& m_view;
    const std::filesystem::path m_logDir;
    CStationTracker m_tracker;
    std::list<std::unique_ptr<CStationJob>> m_jobs;
    uint32_t m_taken = 0;
    StationTally m_tally;
    bool m_allWell = true;
    bool m_recordBroken = false;
    bool m_stopping = false;
    int m_signals = 0;
};

} // namespace

ExitStatus RunStation(const CommandLine& commandLine, const CResources& resources,
                      JsonEvents* json) {
    const auto fail = [json](ExitStatus status) {
        if (json != nullptr) {
            json->Result(ResultOf(status));
        }
        return status;
    };
    // The station's own start-up, shown once, as kelvane-cli shows it.
    TerminalWindow window(stdout, stderr, ErrorStream{}, false, json);
    SystemClock clock;
    CKelvaneDlg first(window, resources, clock, commandLine.updaterArgs);
    if (StartUp(first) != kExitOk) {
        return fail(kExitStartupFailed);
    }
    const StationOptions& options = commandLine.station;
    CKeptLog record(options.record);
    std::error_code made;
    std::filesystem::create_directories(PathOf(options.logDir), made);
    if (!record.Failure().empty() || made) {
        window.Notice(
            !record.Failure().empty()
                ? FormatWide(L"kelvane-cli: cannot write the record to %ls (%ls): give --record a "
                             L"file in a folder you can write to",
                             Utf8ToWide(options.record).c_str(),
                             Utf8ToWide(record.Failure()).c_str())
                : FormatWide(L"kelvane-cli: cannot make the folder %ls for the devices' logs "
                             L"(%ls): give --log-dir a folder you can write to",
                             Utf8ToWide(options.logDir).c_str(),
                             Utf8ToWide(made.message()).c_str()));
        return fail(kExitStartupFailed);
    }
    CStationView view(stdout, stderr,
                      StandardErrorIsTerminal() ? std::function<int()>(TerminalColumns) : nullptr,
                      json);
    return CStation(commandLine, resources, first, record, view).Run();
}

} // namespace kelvane::cli
