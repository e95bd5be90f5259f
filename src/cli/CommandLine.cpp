#include "cli/CommandLine.h"

#include "core/ProgramText.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace kelvane::cli {

namespace {

constexpr const char* kProgram = "kelvane-cli";
constexpr const char* kUsageLine =
    "usage: kelvane-cli [list|connect|update [--wait[=SECONDS]] [--device DEVICE]] [-v|--verbose] "
    "[--json] [--log FILE] [ARG...]";
constexpr const char* kWaitOption = "--wait";
constexpr const char* kVerboseOption = "--verbose";
constexpr const char* kDeviceOption = "--device";
constexpr const char* kLogOption = "--log";
constexpr const char* kJsonOption = "--json";
constexpr const char* kPrint0Option = "--print0";

// SECONDS of --wait: decimal digits only.
std::optional<std::chrono::seconds> ParseSeconds(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return std::chrono::seconds(value);
}

// Takes the result by value and changes only action and error, so the json flag found earlier
// survives and the caller can still answer in the form that was asked for.
CommandLine BadUsage(CommandLine result, const std::string& what) {
    result.action = CommandLine::Action::BadUsage;
    result.error = std::string(kProgram) + ": " + what + "; " + kUsageLine;
    return result;
}

// One entry of a list in the help: the name, then its text in a column of
// its own (on the next line after a long name), every line of it indented to
// that column.
std::string HelpEntry(std::string_view name, std::string_view text) {
    constexpr size_t kColumn = 14;
    std::string entry = "  " + std::string(name);
    // The name needs two spaces before it and at least two after it within the 14 columns, so ten
    // characters is the longest that shares its line: "--log FILE" makes 2 + 10 + 2 = 14 and
    // stays, "-v, --verbose" makes 17 and moves its text to the next line.
    if (entry.size() + 2 > kColumn) {
        entry += '\n';
        entry.append(kColumn, ' ');
    } else {
        entry.resize(kColumn, ' ');
    }
    for (const char c : text) {
        entry += c;
        // The indent follows every line break in the text, so a text must not end with one: the
        // closing line break is added below, and a second would leave a line of blanks.
        if (c == '\n') {
            entry.append(kColumn, ' ');
        }
    }
    return entry + '\n';
}

} // namespace

std::string HelpText() {
    return std::string(kUsageLine) + "\n\n" + kProgramDescription +
           "\nkelvane-cli does it in a terminal: the log goes to standard output, messages\n"
           "to standard error.\n"
           "\nCommands:\n" +
           HelpEntry("(none)", "start-up only: read the configuration, verify the image") +
           HelpEntry("connect", "start-up, then connect to the device") +
           HelpEntry("update", "start-up, connect, then write the firmware into the device") +
           HelpEntry("list", "list the devices with the configured IDs: node or path, USB\n"
                             "location, serial number, name; sends them nothing. With\n"
                             "--print0: the node or path, USB location and serial number of\n"
                             "each as they are, each ended by a NUL byte, for programs") +
           "\nOptions:\n" +
           HelpEntry("--wait[=SECONDS]",
                     "with connect or update: first wait until the device is plugged in\n"
                     "(for at most SECONDS; Ctrl+C ends the wait)") +
           HelpEntry(std::string("-v, ") + kVerboseOption,
                     "after each attempt whose transfer failed, the system's cause on\n"
                     "standard error (the log stays as it is)") +
           HelpEntry("--device DEVICE",
                     "with connect or update: the device to use, by node (/dev/hidraw3)\n"
                     "or device path, USB location (1-4.2) or serial number, as list\n"
                     "shows them; without it, the first device with the IDs") +
           HelpEntry(kJsonOption,
                     "standard output carries one JSON object a line, flushed as it is\n"
                     "written: log, progress, elapsed, box, notice, device, and last of\n"
                     "all one result with the exit status (see the manual page)") +
           HelpEntry("--log FILE", "append the log to FILE, each line with its time, after a\n"
                                   "header naming the program, the system and the device") +
           HelpEntry(kHelpOption.name, kHelpOption.help) +
           HelpEntry(kVersionOption.name, kVersionOption.help) +
           "\nThe updater's own arguments (ARG...; after \"--\", every word is one):\n" +
           HelpEntry(kDebugArgument.name, kDebugArgument.help) +
           "\n"
           "While the firmware is being written, Ctrl+C, SIGTERM and SIGHUP do not stop\n"
           "kelvane-cli: the first only warns that stopping leaves the device in upgrade\n"
           "mode without firmware; a second stops the update after the report in flight\n"
           "(exit status 4).\n"
           "\n"
           "Exit status: 0 done, 1 start-up failed or the image did not verify,\n"
           "2 no device found, 3 the device is not in upgrade mode, 4 the update\n"
           "failed, 64 bad usage.\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    result.updaterArgs.push_back(args.empty() ? kProgram : args[0]);
    // The command is the first word or none: a later "update" is the updater's.
    size_t first = 1;
    if (args.size() > 1 && (args[1] == "connect" || args[1] == "update" || args[1] == "list")) {
        result.command = args[1] == "connect"  ? Command::Connect
                         : args[1] == "update" ? Command::Update
                                               : Command::List;
        first = 2;
    }

    // Known before anything can go wrong, so that even a bad command line
    // gets its answer as JSON.
    const auto from = args.begin() + static_cast<ptrdiff_t>(std::min(first, args.size()));
    const auto separatorWord = std::find(from, args.end(), std::string("--"));
    result.json = std::find(from, separatorWord, std::string(kJsonOption)) != separatorWord;

    CLI::App app(kProgramDescription, kProgram);
    // A word with one dash is the updater's: with no short options CLI11
    // leaves "-debug" whole (rather than reading -d -e -b -u -g), and "/x"
    // is no option on Windows either. Words that are no option of ours come
    // back in order, the updater's arguments among them.
    app.allow_extras();
    app.allow_windows_style_options(false);
    app.set_help_flag();
    const CLI::Option* help = app.add_flag(kHelpOption.name);
    const CLI::Option* version = app.add_flag(kVersionOption.name);
    app.add_flag(std::string("-v,") + kVerboseOption, result.verbose);
    app.add_flag(kJsonOption);
    app.add_flag(kPrint0Option, result.print0);
    const CLI::Option* device = app.add_option(kDeviceOption, result.device)
                                    ->expected(0, 1)
                                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    const CLI::Option* log = app.add_option(kLogOption, result.logFile)
                                 ->expected(0, 1)
                                 ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string waitValue;
    const CLI::Option* wait = app.add_option(kWaitOption, waitValue)
                                  ->expected(0, 1)
                                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // CLI11 takes the words last first.
    std::vector<std::string> words;
    if (args.size() > first) {
        words.assign(args.rbegin(), args.rend() - static_cast<ptrdiff_t>(first));
    }
    try {
        app.parse(words);
    } catch (const CLI::ParseError& error) {
        return BadUsage(result, error.what());
    }
    // --help or --version, whichever came first, whatever else is there.
    for (const CLI::Option* option : app.parse_order()) {
        if (option == help || option == version) {
            result.action =
                option == help ? CommandLine::Action::Help : CommandLine::Action::Version;
            return result;
        }
    }
    // A first word that is no option is a command, mistyped if it is none of
    // ours: run as start-up alone, it would look like a success.
    if (first == 1 && args.size() > 1 && !args[1].starts_with("-")) {
        return BadUsage(result, "unknown command \"" + args[1] +
                                    "\" (the commands are list, connect and update)");
    }
    // Before "--", a word with two dashes is an option we do not know.
    const std::vector<std::string> extras = app.remaining();
    const auto separator = std::find(extras.begin(), extras.end(), "--");
    const auto unknown = std::find_if(
        extras.begin(), separator, [](const std::string& word) { return word.starts_with("--"); });
    if (unknown != separator) {
        return BadUsage(result, "unknown option " + *unknown);
    }
    if (wait->count() > 0) {
        if (result.command == Command::Startup || result.command == Command::List) {
            return BadUsage(result, std::string(kWaitOption) + " needs connect or update");
        }
        // No value (--wait, --wait=): as long as it takes.
        const auto limit = waitValue.empty() ? std::nullopt : ParseSeconds(waitValue);
        if (!waitValue.empty() && !limit) {
            return BadUsage(result,
                            std::string(kWaitOption) + "=" + waitValue + " takes whole seconds");
        }
        result.waitForDevice = WaitForDevice{limit};
    }
    const bool connects = result.command == Command::Connect || result.command == Command::Update;
    if (device->count() > 0 && !connects) {
        return BadUsage(result, std::string(kDeviceOption) + " needs connect or update");
    }
    if (device->count() > 0 && result.device.empty()) {
        return BadUsage(result, std::string(kDeviceOption) +
                                    " needs a node, USB location or serial number");
    }
    if (log->count() > 0 && result.command == Command::List) {
        return BadUsage(result, std::string(kLogOption) + " does not go with list");
    }
    if (log->count() > 0 && result.logFile.empty()) {
        return BadUsage(result, std::string(kLogOption) + " needs a file name");
    }
    if (result.command == Command::List && !extras.empty()) {
        return BadUsage(result, "list takes no argument but --json or --print0");
    }
    if (result.print0 && result.command != Command::List) {
        return BadUsage(result, std::string(kPrint0Option) + " needs list");
    }
    if (result.print0 && result.json) {
        return BadUsage(result, std::string(kPrint0Option) + " does not go with --json");
    }
    for (auto word = extras.begin(); word != extras.end(); ++word) {
        if (word != separator) {
            result.updaterArgs.push_back(*word);
        }
    }
    return result;
}

} // namespace kelvane::cli
