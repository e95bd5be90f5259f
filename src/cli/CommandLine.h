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
    // Every device with the configured IDs that is plugged in, each once,
    // several at once, with a record of each (cli/Station.h).
    Station,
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

// The station's options.
struct StationOptions {
    uint32_t jobs = 4;             // --jobs N: updates at once, 1 to kMostJobs
    std::optional<uint32_t> count; // --count N: end once N devices have ended; unset: never
    bool skipCurrent = false;      // --skip-current: no update for a device at the image's version
    std::string record = "kelvane-station.jsonl"; // --record FILE, UTF-8: one line per device
    std::string logDir = "kelvane-station-logs";  // --log-dir DIR, UTF-8: each device's log
    // --restart-time SECONDS: a device back at its place with the same serial
    // number this soon after its update completed is that device restarting.
    std::chrono::seconds restartTime{5};
};
inline constexpr uint32_t kMostJobs = 64;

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
    StationOptions station; // only with station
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
