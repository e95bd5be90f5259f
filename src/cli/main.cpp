// kelvane-cli: the updater in a terminal, on the same core as the window.
#include "app/KelvaneDlg.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/Session.h"
#include "cli/TerminalWindow.h"
#include "core/Arguments.h"
#include "core/Clock.h"
#include "core/Resources.h"
#include "core/Version.h"

#include <cstdio>

using namespace kelvane;
using namespace kelvane::cli;

int main(int argc, char** argv) {
    PrepareOutputStreams();
    const std::vector<std::string> args = ProcessArguments(argc, argv);
    const CommandLine commandLine = ParseCommandLine(args);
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
    TerminalWindow window(stdout, stderr, StandardErrorIsTerminal(), commandLine.verbose);
    SystemClock clock;
    CKelvaneDlg dlg(window, CResources::Embedded(), clock, commandLine.updaterArgs);
    return RunSession(commandLine.command, dlg, window, commandLine.waitForDevice);
}
