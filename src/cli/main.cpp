// kelvane-cli: the updater in a terminal, on the same core as the window.
#include "app/KelvaneDlg.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/DeviceList.h"
#include "cli/JsonEvents.h"
#include "cli/Session.h"
#include "cli/Station.h"
#include "cli/TerminalWindow.h"
#include "core/Arguments.h"
#include "core/Clock.h"
#include "core/KeptLog.h"
#include "core/Resources.h"
#include "core/Text.h"
#include "core/Version.h"

#include <cstdio>
#include <optional>
#include <utility>

using namespace kelvane;
using namespace kelvane::cli;

namespace {

// With --json, what a run that never reached the updater says: its one result.
int Answer(const CommandLine& commandLine, JsonEvents& json) {
    // Help and version keep the status a RunResult starts with; only bad usage sets another. Run
    // is listed to complete the switch, as main calls this for the other actions only.
    RunResult result;
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        json.Notice(Utf8ToWide(HelpText()));
        break;
    case CommandLine::Action::Version:
        result.version = kVersion;
        break;
    case CommandLine::Action::BadUsage:
        result.status = kExitUsage;
        result.error = commandLine.error;
        break;
    case CommandLine::Action::Run:
        break;
    }
    json.Result(result);
    return result.status;
}

} // namespace

int main(int argc, char** argv) {
    PrepareOutputStreams();
    const std::vector<std::string> args = ProcessArguments(argc, argv);
    const CommandLine commandLine = ParseCommandLine(args);
    std::optional<JsonEvents> json;
    if (commandLine.json) {
        json.emplace(stdout);
        if (commandLine.action != CommandLine::Action::Run) {
            return Answer(commandLine, *json);
        }
    }
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        std::fputs(HelpText().c_str(), stdout);
        return kExitOk;
    case CommandLine::Action::Version:
        std::printf("kelvane-cli %s\n", kVersion);
        return kExitOk;
    case CommandLine::Action::BadUsage:
        std::fprintf(stderr, "%s\n", commandLine.error.c_str());
        return kExitUsage;
    case CommandLine::Action::Run:
        break;
    }
    if (commandLine.command == Command::List) {
        const ExitStatus status = ListDevices(CResources::Embedded(), stdout, stderr,
                                              json ? &*json : nullptr, commandLine.print0);
        if (json) {
            RunResult result;
            result.status = status;
            json->Result(result);
        }
        return status;
    }
    if (commandLine.command == Command::Station) {
        return RunStation(commandLine, CResources::Embedded(), json ? &*json : nullptr);
    }
    std::optional<CKeptLog> keptLog;
    if (!commandLine.logFile.empty()) {
        keptLog.emplace(commandLine.logFile);
        keptLog->Write(KeptLogHeader("kelvane-cli"));
    }
    ErrorStream errorStream{.terminalColumns = nullptr,
                            .sharesOutput = StandardErrorSharesOutput()};
    if (StandardErrorIsTerminal()) {
        errorStream.terminalColumns = TerminalColumns;
    }
    TerminalWindow window(stdout, stderr, std::move(errorStream), commandLine.verbose,
                          json ? &*json : nullptr, keptLog ? &*keptLog : nullptr);
    if (keptLog && !keptLog->Failure().empty()) {
        window.Notice(KeptLogFailure(*keptLog));
    }
    SystemClock clock;
    CKelvaneDlg dlg(window, CResources::Embedded(), clock, commandLine.updaterArgs);
    dlg.m_deviceChoice = commandLine.device;
    const ExitStatus status =
        RunSession(commandLine.command, dlg, window, commandLine.waitForDevice);
    if (json) {
        RunResult result;
        result.status = status;
        if (status == kExitNoDevice || status == kExitHandshakeFailed ||
            status == kExitUpdateFailed) {
            result.step = dlg.m_failedStep;
            result.siteCode = window.LastSiteCodeOf(dlg.m_failedStep);
        }
        // Empty once the run did what it was asked.
        result.advice = WideToUtf8(dlg.m_advice);
        if (status == kExitUsage) {
            result.error = "kelvane-cli: --device " + commandLine.device +
                           " names several devices: give the node or USB location of one";
        }
        json->Result(result);
    }
    return status;
}
