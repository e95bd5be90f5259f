/*
 * Turns kelvane-sim's command line into the list of virtual devices to create and the command to
 * run. CLI11 only splits the words; the values are read here, in a second pass over the options in
 * the order given, because they change a model that is known only once the configuration is
 * loaded. Each value becomes a Setting, applied to the common options or, after --for, kept for
 * one device. MakeDevices then copies the finished options into one SimDevice per device. Errors
 * travel as text in ParsedArguments, and the first one found ends the parse.
 */
#include "sim/SimOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <string>

namespace kelvane::sim {

// Written by hand, not generated by CLI11: an option added to kValueOptions or to
// ParseSimArguments shows up in --help only if it is added here too. The range of --devices is
// spelled out here as well, while the parser checks kMostDevices.
const char* const kSimUsage =
    R"(Usage: kelvane-sim [OPTION...] -- COMMAND [ARG...]
Runs COMMAND with a virtual USB HID device in upgrade mode that it finds under
/sys/class/hidraw and /dev/hidrawN and can update, and exits with its status.
An option's value follows it as the next word or after "=" (--latency=5).

  --config FILE             the device that the configuration document FILE
                            describes: its IDs, its sections and where they
                            go in flash (default: the configuration that this
                            kelvane-sim was built with)
  --firmware-version XX.YY  version bytes of the factory image, in every
                            section (default 01.0A)
  --no-upgrade-mode         the device answers nothing, not even the start code
  --latency MS              milliseconds added to every reply (default 0)
  --fault FAULT             a fault of the plan; may be given several times
  --second-device           a second device with the same IDs, after the first
                            (the first is /dev/hidraw0 at USB 1-1 with the
                            serial number KVSIM0001, the second /dev/hidraw1
                            at 1-2 with KVSIM0002)
  --serial SERIAL           the first device's serial number, byte for byte
                            (empty: none)
  --second-serial SERIAL    with --second-device: the second device's
  --product NAME            the devices' product name, byte for byte
                            (default Kelvane virtual device)
  --vid HEX, --pid HEX      the device's IDs (default: the configuration's)
  --plug-after MS           the devices are plugged in MS milliseconds after
                            COMMAND started, as a hot-plug announces them
  --second-plug-after MS    with --second-device: the second device is
                            plugged in MS milliseconds after COMMAND
                            started, whenever the first is
  --unplug-after MS         the device is unplugged MS milliseconds after
                            COMMAND started (if plugged in by then)
  --leave-after-end MS      MS milliseconds after the device has acknowledged
                            the end code it leaves the bus, as a device that
                            restarts into its new firmware
  --replug-after MS         after every unplug (--unplug-after,
                            --leave-after-end, a fault's unplug) the device is
                            plugged in again MS milliseconds later, at the
                            same place with the flash it had
  --no-udev-daemon          as on a machine whose udev daemon is not running:
                            no /run/udev/control, and no device plugged in or
                            out is announced (--plug-after: it just appears)
  --flash-out FILE          write the first device's flash to FILE at the end
  --second-flash-out FILE   with --second-device: write the second device's
                            flash to FILE at the end
  --devices N               N devices with the same IDs (1 to 64), the Nth at
                            USB 1-N with the serial number KVSIM000N; each
                            option applies to every one of them, except after
                            --for
  --for K                   with --devices: the options that follow, up to
                            the next --for, apply to the Kth device alone (on
                            top of those before the first --for), e.g.
                            --devices 3 --for 2 --plug-after 1500
                            --fault data:refuse,times=always
  --help                    show this text
  --version                 show the program's name and version

FAULT is COMMAND:ACTION[,times=N|always][,at=ADDR[-ADDR]][,after=N]
  COMMAND  erase, data, end, or start (the start and get-version code)
  ACTION   refuse, drop, delay=MS, garbage, silence, unplug, stall=MS or busy=MS
           (stall: the host's write of the report blocks for MS milliseconds,
           as a real device's write can, then the report is taken and answered;
           busy: the command is answered MS milliseconds late and the device
           takes no report until then, as a part busy erasing its flash: the
           host's next write blocks until the answer)
  times    how many watched reports it acts on, at least 1 (default 1)
  at       data reports only: device addresses watched (hexadecimal)
  after    how many watched reports pass before it acts (default 0)
Examples: --fault data:drop,at=0x100   --fault erase:refuse,times=always
          --fault start:silence,after=1 (silent from the update's version read)
          --fault data:stall=1500,at=0x100   --fault erase:busy=4500
)";

namespace {

// The whole text must be a number that fits 32 bits: "", "5ms", "-1" and "4294967296" give
// nullopt. A "0x" is taken off by hand, since from_chars does not accept the prefix; "0x" alone
// leaves an empty text and is refused.
std::optional<uint32_t> ParseNumber(std::string_view text, int base) {
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) {
        text.remove_prefix(2);
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The names are matched whole and in lower case; with anything else ParseFault refuses the fault.
std::optional<uint8_t> ParseCommand(std::string_view name) {
    if (name == "erase") {
        return kErase;
    }
    if (name == "data") {
        return kData;
    }
    if (name == "end") {
        return kEnd;
    }
    if (name == "start") {
        return kStart;
    }
    return std::nullopt;
}

// Reads the part between the colon and the first comma. The fault may be left half changed when
// this returns false, which does no harm because ParseFault then drops it. Stall and Busy keep
// their time in delayMs, the field that Delay uses too.
bool ParseAction(std::string_view text, Fault& fault) {
    const std::pair<std::string_view, FaultAction> actions[] = {
        {"refuse", FaultAction::Refuse},   {"drop", FaultAction::Drop},
        {"garbage", FaultAction::Garbage}, {"silence", FaultAction::Silence},
        {"unplug", FaultAction::Unplug},
    };
    for (const auto& [name, action] : actions) {
        if (text == name) {
            fault.action = action;
            return true;
        }
    }
    if (text.starts_with("delay=")) {
        const auto delay = ParseNumber(text.substr(6), 10);
        fault.action = FaultAction::Delay;
        fault.delayMs = delay.value_or(0);
        // Unlike stall and busy below, a delay of 0 is accepted; only a missing or malformed
        // number is refused.
        return delay.has_value();
    }
    // A write held, or a device busy, for no time is no fault.
    for (const auto& [prefix, action] :
         {std::pair{"stall=", FaultAction::Stall}, std::pair{"busy=", FaultAction::Busy}}) {
        if (text.starts_with(prefix)) {
            const auto hold = ParseNumber(text.substr(std::string_view(prefix).size()), 10);
            fault.action = action;
            fault.delayMs = hold.value_or(0);
            return hold.value_or(0) > 0;
        }
    }
    return false;
}

// Reads one comma-separated setting into the fault. A setting given twice overwrites the earlier
// value. "times=always" is tested before the "times=" prefix, because "always" would fail as a
// number.
bool ParseSetting(std::string_view setting, Fault& fault) {
    if (setting == "times=always") {
        fault.times = kEveryTime;
        return true;
    }
    if (setting.starts_with("times=")) {
        const auto count = ParseNumber(setting.substr(6), 10);
        fault.times = count.value_or(0);
        return count.value_or(0) > 0; // a fault that never acts is a typing error
    }
    if (setting.starts_with("after=")) {
        const auto count = ParseNumber(setting.substr(6), 10);
        fault.after = count.value_or(0);
        return count.has_value();
    }
    // The last setting left is "at=", which goes with data reports only: "erase:drop,at=0x100" is
    // refused here, as is an unknown or empty setting.
    if (!setting.starts_with("at=") || fault.command != kData) {
        return false;
    }
    const std::string_view range = setting.substr(3);
    const size_t dash = range.find('-');
    const auto first = ParseNumber(range.substr(0, dash), 16);
    // A single address is a range of one: "at=0x100" gives 0x100 to 0x100, and "at=0x100-0x1FF"
    // includes both ends. Both numbers are hexadecimal with or without "0x".
    const auto last = dash == range.npos ? first : ParseNumber(range.substr(dash + 1), 16);
    fault.firstAddress = first.value_or(0);
    fault.lastAddress = last.value_or(0);
    // A range that runs backwards, such as 0x200-0x100, is refused rather than swapped.
    return first && last && *first <= *last;
}

// Every section's version field takes the factory version's first verLen
// bytes: the widest field takes it all.
size_t VersionLength(const ModelOptions& model) {
    size_t length = 0;
    for (const SectionLayout& section : model.sections) {
        // Sections with version fields of 2 and 4 bytes give 4; no sections give 0.
        length = std::max<size_t>(length, section.verLen);
    }
    return length;
}

// Bytes in hexadecimal, parted by dots and kept in the order written: "01.0A" gives 0x01, 0x0A. A
// part has one or two digits, so "001" and "0x1" are refused, and an empty text gives nullopt
// instead of an empty version.
std::optional<std::vector<uint8_t>> ParseVersion(std::string_view text) {
    std::vector<uint8_t> bytes;
    while (!text.empty()) {
        const size_t dot = text.find('.');
        const auto byte = ParseNumber(text.substr(0, dot), 16);
        if (!byte || *byte > 0xFF || text.substr(0, dot).size() > 2) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(*byte));
        text.remove_prefix(dot == text.npos ? text.size() : dot + 1);
    }
    return bytes.empty() ? std::nullopt : std::optional(bytes);
}

} // namespace

// Cuts the text from the left. With "data:drop,at=0x100,after=2", the command is "data", the
// action "drop", and the loop hands "at=0x100" and then "after=2" to ParseSetting. The command is
// stored before the settings are read, because ParseSetting looks at it to decide whether "at=" is
// allowed.
std::optional<Fault> ParseFault(std::string_view text) {
    Fault fault;
    const size_t colon = text.find(':');
    const auto command = ParseCommand(text.substr(0, colon));
    // Without a colon the whole text was tried as the command, so "erase" alone gets this far and
    // is refused here, before npos is used as a position.
    if (!command || colon == text.npos) {
        return std::nullopt;
    }
    fault.command = *command;
    text.remove_prefix(colon + 1);
    const size_t comma = text.find(',');
    if (!ParseAction(text.substr(0, comma), fault)) {
        return std::nullopt;
    }
    // Each round drops everything up to the next comma and reads what follows it. A comma at the
    // very end leaves an empty setting, which ParseSetting refuses.
    while (text.find(',') != text.npos) {
        text.remove_prefix(text.find(',') + 1);
        if (!ParseSetting(text.substr(0, text.find(',')), fault)) {
            return std::nullopt;
        }
    }
    return fault;
}

namespace {

// What one value of an option does to the options: empty when it is taken,
// else what is wrong with it.
using ApplyValue = std::string (*)(std::string_view option, const std::string& value,
                                   SimOptions& options);

// Shared by the table below and by --devices and --for, so that a bad value is reported in the
// same words.
std::string Invalid(std::string_view option, const std::string& value) {
    return "invalid value for " + std::string(option) + ": " + value;
}

// An option that takes one value. The name is used to register the option with CLI11, to recognize
// it as the last word of the line, and in error messages; valueName is a label for CLI11 and
// checks nothing.
struct ValueOption {
    const char* name;
    const char* valueName;
    ApplyValue apply;
};

// A row here is enough for ParseSimArguments to accept an option, before or after --for. The
// functions run once the configuration's model is in place. They may store a fallback such as 0
// before they report an error, since the caller gives up at the first error.
const ValueOption kValueOptions[] = {
    {"--firmware-version", "XX.YY",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         // Exactly the bytes the device keeps its version in; fewer would
         // leave the rest as they were, more would be dropped.
         const auto version = ParseVersion(value);
         // The length comes from the configured sections, not from the option: if the widest
         // version field has 2 bytes, "01.0A" fits while "01" and "01.0A.02" are refused.
         const size_t length = VersionLength(options.model);
         if (!version) {
             return Invalid(option, value);
         }
         if (version->size() != length) {
             return std::string(option) + " takes " + std::to_string(length) +
                    " bytes (XX.YY), not " + value;
         }
         options.model.factoryVersion = *version;
         return std::string();
     }},
    {"--latency", "MS",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         const auto latency = ParseNumber(value, 10);
         options.model.latencyMs = latency.value_or(0);
         return latency ? std::string() : Invalid(option, value);
     }},
    {"--fault", "FAULT",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         const auto fault = ParseFault(value);
         if (fault) {
             // Faults add up where other options replace their earlier value. After --for, a fault
             // therefore joins the common ones instead of replacing them.
             options.model.faults.push_back(*fault);
         }
         return fault ? std::string() : Invalid(option, value);
     }},
    {"--vid", "HEX",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         const auto id = ParseNumber(value, 16);
         options.model.vendorId = static_cast<uint16_t>(id.value_or(0));
         // The cast above cuts the number to 16 bits, so the range is checked on the uncut one:
         // 10000 in hexadecimal would be stored as 0, but is refused here.
         return id && *id <= 0xFFFF ? std::string() : Invalid(option, value);
     }},
    {"--pid", "HEX",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         const auto id = ParseNumber(value, 16);
         options.model.productId = static_cast<uint16_t>(id.value_or(0));
         return id && *id <= 0xFFFF ? std::string() : Invalid(option, value);
     }},
    {"--plug-after", "MS",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         options.plugAfterMs = ParseNumber(value, 10);
         return options.plugAfterMs ? std::string() : Invalid(option, value);
     }},
    {"--second-plug-after", "MS",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         options.secondPlugAfterMs = ParseNumber(value, 10);
         return options.secondPlugAfterMs ? std::string() : Invalid(option, value);
     }},
    {"--unplug-after", "MS",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         options.unplugAfterMs = ParseNumber(value, 10);
         return options.unplugAfterMs ? std::string() : Invalid(option, value);
     }},
    {"--leave-after-end", "MS",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         options.leaveAfterEndMs = ParseNumber(value, 10);
         return options.leaveAfterEndMs ? std::string() : Invalid(option, value);
     }},
    {"--replug-after", "MS",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         options.replugAfterMs = ParseNumber(value, 10);
         return options.replugAfterMs ? std::string() : Invalid(option, value);
     }},
    {"--flash-out", "FILE",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         options.flashOut = value;
         // An empty name means "write no file" to MakeDevices and to the program's end, so it
         // cannot stand for a file that was asked for.
         return value.empty() ? std::string(option) + " needs a file name" : std::string();
     }},
    {"--second-flash-out", "FILE",
     [](std::string_view option, const std::string& value, SimOptions& options) {
         options.secondFlashOut = value;
         return value.empty() ? std::string(option) + " needs a file name" : std::string();
     }},
    // A device's strings can be anything: these take any value as it is.
    {"--serial", "SERIAL",
     [](std::string_view, const std::string& value, SimOptions& options) {
         options.serial = value;
         return std::string();
     }},
    {"--second-serial", "SERIAL",
     [](std::string_view, const std::string& value, SimOptions& options) {
         options.secondSerial = value;
         return std::string();
     }},
    {"--product", "NAME",
     [](std::string_view, const std::string& value, SimOptions& options) {
         options.product = value;
         return std::string();
     }},
};

// The device that options describe.
SimDevice DeviceOf(const SimOptions& options) {
    // The model is copied with its faults and latency, so devices made from the same options share
    // no state. The hid part gets no model pointer here; main sets it once the CDeviceModel
    // exists.
    SimDevice device{.model = options.model, .hid = {}, .flashOut = options.flashOut};
    device.hid.serial = options.serial;
    device.hid.product = options.product;
    device.hid.plugAfterMs = options.plugAfterMs;
    device.hid.unplugAfterMs = options.unplugAfterMs;
    device.hid.leaveAfterEndMs = options.leaveAfterEndMs;
    device.hid.replugAfterMs = options.replugAfterMs;
    return device;
}

// One option as given, to be applied to some device's options.
using Setting = std::function<std::string(SimOptions&)>;

// What --devices and --for come to, once every option is known.
std::string MakeDevices(SimOptions& options, std::optional<uint32_t> count,
                        const std::map<uint32_t, std::vector<Setting>>& forDevice) {
    if (!count) {
        if (!forDevice.empty()) {
            return "--for needs --devices";
        }
        options.devices.push_back(DeviceOf(options));
        if (options.secondDevice) {
            SimDevice second = DeviceOf(options);
            // Set even when --second-serial was not given, so that the second device does not take
            // over the first one's --serial.
            second.hid.serial = options.secondSerial;
            // Tests whether the option was given, not its value: after --plug-after 500, a
            // --second-plug-after 0 still means 0, and without it the second device also waits 500
            // ms.
            second.hid.plugAfterMs =
                options.secondPlugAfterMs ? options.secondPlugAfterMs : options.plugAfterMs;
            second.flashOut = options.secondFlashOut;
            options.devices.push_back(std::move(second));
        }
        return {};
    }
    if (options.secondDevice || options.secondSerial || options.secondPlugAfterMs ||
        !options.secondFlashOut.empty()) {
        return "--devices does not go with --second-device and its options: give them after "
               "--for 2";
    }
    // DeviceOf would copy the path into every device, and each flash written at the end would
    // replace the one before it.
    if (!options.flashOut.empty()) {
        return "--flash-out with --devices names one device's file: give it after --for K";
    }
    // The map is sorted by device number, so its last key is the highest one asked for: --devices
    // 3 with a setting after --for 4 fails here.
    if (const auto last = forDevice.rbegin(); last != forDevice.rend() && last->first > *count) {
        return "--for " + std::to_string(last->first) + ": there are only " +
               std::to_string(*count) + " devices (--devices " + std::to_string(*count) + ")";
    }
    for (uint32_t k = 1; k <= *count; ++k) {
        // Starts from the finished common options and puts the device's own settings on top, in
        // the order given. With "--latency 5 --devices 3 --for 2 --latency 20", devices 1 and 3
        // answer after 5 ms more and device 2 after 20.
        SimOptions each = options;
        if (const auto settings = forDevice.find(k); settings != forDevice.end()) {
            for (const Setting& setting : settings->second) {
                setting(each); // taken already, on a scratch copy
            }
        }
        options.devices.push_back(DeviceOf(each));
    }
    return {};
}

} // namespace

// Works in four steps: CLI11 splits the words, `device` supplies the configured model, the
// settings are applied in order, and the words left over are checked for the command. A caller
// must look at help, version and error before it uses the options, since an early return leaves
// them incomplete.
ParsedArguments ParseSimArguments(const std::vector<std::string>& arguments,
                                  const DeviceSource& device) {
    ParsedArguments parsed;
    SimOptions& options = parsed.options;
    CLI::App app("", "kelvane-sim");
    // Words that are no option come back in order: the command after "--",
    // and anything before it, which is an error.
    app.allow_extras();
    app.allow_windows_style_options(false);
    // Without arguments this removes CLI11's built-in help option, which would end the parse with
    // an exception; --help is then an ordinary flag, handled below.
    app.set_help_flag();
    const CLI::Option* help = app.add_flag("--help");
    const CLI::Option* version = app.add_flag("--version");
    const CLI::Option* noUpgradeMode = app.add_flag("--no-upgrade-mode");
    bool noUdevDaemon = false;
    std::optional<std::string> configPath;
    app.add_option("--config", configPath)->type_name("FILE")->expected(1);
    app.add_flag("--second-device", options.secondDevice);
    app.add_flag("--no-udev-daemon", noUdevDaemon);
    std::map<const CLI::Option*, const ValueOption*> valueOptions;
    for (const ValueOption& option : kValueOptions) {
        // No variable is bound: the values stay in the CLI11 option as text and are read back
        // below. TakeAll keeps the values of a repeated option, which --fault needs, and which
        // lets a later value override an earlier one.
        valueOptions[app.add_option(option.name)
                         ->type_name(option.valueName)
                         ->expected(1)
                         ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)] = &option;
    }
    // Numbered from 1: how many devices, and which one the options after it are for.
    const CLI::Option* devices = app.add_option("--devices")
                                     ->expected(1)
                                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    const CLI::Option* forDevice =
        app.add_option("--for")->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // CLI11 takes the words last first.
    std::vector<std::string> words(arguments.rbegin(), arguments.rend());
    try {
        app.parse(words);
    } catch (const CLI::ArgumentMismatch& error) {
        // Values run out only at the end of the line, after the option.
        const std::string last = arguments.back().substr(0, arguments.back().find('='));
        const bool takesValue = last == "--devices" || last == "--for" ||
                                std::ranges::any_of(kValueOptions, [&](const ValueOption& option) {
                                    return last == option.name;
                                });
        parsed.error = takesValue ? last + " needs a value" : error.what();
        return parsed;
    } catch (const CLI::ParseError& error) {
        parsed.error = error.what();
        return parsed;
    }
    // Asked for before the command, --help and --version are answered,
    // whichever came first.
    for (const CLI::Option* option : app.parse_order()) {
        if (option == help || option == version) {
            (option == help ? parsed.help : parsed.version) = true;
            return parsed;
        }
    }
    // The other options change the device that the configuration describes.
    std::optional<ModelOptions> configured = device(configPath, parsed.error);
    if (!configured) {
        return parsed;
    }
    // Has to happen before the settings are applied: --vid and the like would be overwritten by
    // it, and --firmware-version needs the sections.
    options.model = std::move(*configured);
    options.udevDaemon = !noUdevDaemon;
    // Each value in the order given: the first that is wrong is the one told,
    // and a later one overrides an earlier. After --for K a setting is the
    // Kth device's alone, checked on a scratch copy as it comes.
    std::map<const CLI::Option*, size_t> taken;
    std::optional<uint32_t> count;
    std::optional<uint32_t> target;
    std::map<uint32_t, std::vector<Setting>> settingsFor;
    for (const CLI::Option* option : app.parse_order()) {
        if (option == devices || option == forDevice) {
            const std::string name = option == devices ? "--devices" : "--for";
            // The parse order names an option once for each time it was given, and `taken` counts
            // how many of its values have been used. For "--for 1 ... --for 3" the first visit
            // reads results()[0], which is 1, and the second results()[1], which is 3.
            const std::string& value = option->results().at(taken[option]++);
            const auto number = ParseNumber(value, 10);
            // Whether --for exceeds the number of devices is left to MakeDevices, because
            // --devices may come later on the line. Zero is refused for both.
            if (!number || *number == 0 || (option == devices && *number > kMostDevices)) {
                parsed.error = Invalid(name, value);
                return parsed;
            }
            (option == devices ? count : target) = number;
            continue;
        }
        Setting setting;
        if (option == noUpgradeMode) {
            setting = [](SimOptions& each) {
                each.model.upgradeMode = false;
                return std::string();
            };
        } else if (const auto valueOption = valueOptions.find(option);
                   valueOption != valueOptions.end()) {
            // The value is copied into the setting, because MakeDevices applies it again later, to
            // the device's own copy of the options.
            setting = [entry = valueOption->second, value = option->results().at(taken[option]++)](
                          SimOptions& each) { return entry->apply(entry->name, value, each); };
        } else {
            // --config, --second-device and --no-udev-daemon end here: CLI11 has already stored
            // them, and they concern the whole run even when they follow --for.
            continue;
        }
        SimOptions scratch = options;
        // Before the first --for, the setting goes straight into the common options. After it,
        // only the scratch copy changes, and the setting is kept for MakeDevices, which can then
        // ignore its result.
        parsed.error = setting(target ? scratch : options);
        if (!parsed.error.empty()) {
            return parsed;
        }
        if (target) {
            settingsFor[*target].push_back(std::move(setting));
        }
    }
    const std::vector<std::string> extras = app.remaining();
    const auto separator = std::find(extras.begin(), extras.end(), "--");
    // Checked after the loop, because --second-device may stand anywhere among the options.
    if (!options.secondFlashOut.empty() && !options.secondDevice) {
        parsed.error = "--second-flash-out needs --second-device";
    } else if (options.secondSerial && !options.secondDevice) {
        parsed.error = "--second-serial needs --second-device";
    } else if (options.secondPlugAfterMs && !options.secondDevice) {
        parsed.error = "--second-plug-after needs --second-device";
    } else if (separator != extras.begin()) {
        // Something stands before "--", or there are words but no "--" at all: "kelvane-sim ls" is
        // told that ls is an unknown option.
        parsed.error = "unknown option " + extras.front();
    } else if (separator == extras.end() || separator + 1 == extras.end()) {
        // Reached with no words left over, or with "--" as the last of them. The end is tested
        // first, so that separator + 1 is formed only from a valid position.
        parsed.error = "no command given after --";
    } else {
        // The result may again be an error, such as --second-device together with --devices. The
        // command is stored either way, without the "--" itself.
        parsed.error = MakeDevices(options, count, settingsFor);
        options.command.assign(separator + 1, extras.end());
    }
    return parsed;
}

} // namespace kelvane::sim
