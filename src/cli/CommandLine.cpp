#include "cli/CommandLine.h"

#include <charconv>
#include <string_view>

namespace kelvane::cli {

namespace {

constexpr const char* kUsageLine =
    "usage: kelvane-cli [connect|update [--wait[=SECONDS]]] [ARG...]";

// SECONDS of --wait=SECONDS: decimal digits only.
std::optional<std::chrono::seconds> ParseSeconds(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return std::chrono::seconds(value);
}

} // namespace

const char* const kHelp =
    "usage: kelvane-cli [connect|update [--wait[=SECONDS]]] [ARG...]\n"
    "\n"
    "Starts the firmware updater in the terminal: reads the configuration it\n"
    "carries, writes the log to standard output and verifies the firmware image.\n"
    "\n"
    "Commands:\n"
    "  (none)    start-up only\n"
    "  connect   start-up, then connect to the device\n"
    "  update    start-up, connect, then write the firmware into the device\n"
    "\n"
    "ARG...      the updater's own arguments; \"-debug\" as the first of them also\n"
    "            logs the firmware image's version\n"
    "  --wait[=SECONDS]  with connect or update: first wait until the device is\n"
    "            plugged in (for at most SECONDS; Ctrl+C ends the wait)\n"
    "  --help    show this text\n"
    "  --version show the program's name and version\n"
    "\n"
    "While the firmware is being written, Ctrl+C, SIGTERM and SIGHUP do not stop\n"
    "kelvane-cli: the first only warns that stopping leaves the device in upgrade\n"
    "mode without firmware; a second stops the update after the report in flight\n"
    "(exit status 4).\n"
    "\n"
    "Exit status: 0 done, 1 start-up failed or the image did not verify,\n"
    "2 no device found, 3 the device is not in upgrade mode, 4 the update\n"
    "failed, 64 bad usage.\n";

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    result.updaterArgs.push_back(args.empty() ? "kelvane-cli" : args[0]);
    size_t first = 1;
    if (args.size() > 1) {
        const std::string_view word = args[1];
        if (word == "connect" || word == "update") {
            result.command = word == "connect" ? Command::Connect : Command::Update;
            first = 2;
        }
    }
    for (size_t i = first; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "--version") {
            result.action =
                arg == "--help" ? CommandLine::Action::Help : CommandLine::Action::Version;
            return result;
        }
        if (arg == "--wait" || arg.starts_with("--wait=")) {
            const bool limited = arg.starts_with("--wait=");
            const auto limit = limited ? ParseSeconds(arg.substr(7)) : std::nullopt;
            if (result.command == Command::Startup || (limited && !limit)) {
                result.action = CommandLine::Action::BadUsage;
                result.error =
                    "kelvane-cli: " + std::string(arg) +
                    (limited && !limit ? " takes whole seconds" : " needs connect or update") +
                    "; " + kUsageLine;
                return result;
            }
            result.waitForDevice = WaitForDevice{limit};
            continue;
        }
        if (arg.starts_with("--")) {
            result.action = CommandLine::Action::BadUsage;
            result.error = "kelvane-cli: unknown option " + std::string(arg) + "; " + kUsageLine;
            return result;
        }
        result.updaterArgs.emplace_back(arg);
    }
    return result;
}

} // namespace kelvane::cli
