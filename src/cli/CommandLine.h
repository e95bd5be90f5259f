// The command line of kelvane-cli: an optional command word, then the
// updater's own arguments.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::cli {

enum class Command {
    Startup, // start-up alone: the log, the image verified
    Connect,
    Update,
    List, // the devices with the configured IDs, without sending them anything
};

// What the process exits with; scripts rely on these numbers.
enum ExitStatus : int {
    kExitOk = 0,
    kExitStartupFailed = 1,   // start-up stopped early or the image failed verification
    kExitNoDevice = 2,        // no device with the configured IDs
    kExitHandshakeFailed = 3, // the device did not acknowledge the start code
    kExitUpdateFailed = 4,    // a step of the update used up its attempts
    kExitUsage = 64,
};

// --wait[=SECONDS]: before connecting, wait for the device to be plugged in.
struct WaitForDevice {
    std::optional<std::chrono::seconds> limit; // unset: as long as it takes
};

struct CommandLine {
    enum class Action { Run, Help, Version, BadUsage };
    Action action = Action::Run;
    Command command = Command::Startup;
    std::optional<WaitForDevice> waitForDevice; // only with connect or update
    bool verbose = false; // the system's cause of each failed transfer, on standard error
    // --json: standard output carries one JSON object a line (cli/JsonEvents.h),
    // also when the command line is bad.
    bool json = false;
    // list --print0: each device's node or path, USB location and serial
    // number as they are, each ended by a NUL byte, for the shell's
    // completion.
    bool print0 = false;
    // --device DEVICE, only with connect or update: the device's node or path,
    // USB location or serial number. Empty: the first with the IDs.
    std::string device;
    // --log FILE: the log is appended to FILE with the time of each line
    // (core/KeptLog.h). UTF-8; empty: none.
    std::string logFile;
    // The updater's arguments, program first; only "-debug" right after the
    // program means anything to it.
    std::vector<std::string> updaterArgs;
    // For BadUsage: one line saying what was wrong and how to call it.
    std::string error;
};

// The usage, for --help.
std::string HelpText();

// args: the process's arguments, program first. The command, if any, is the
// first of them; options take their value after "=" or as the next word
// (--wait 30), and after "--" every word is the updater's.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

} // namespace kelvane::cli
