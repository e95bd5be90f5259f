// kelvane-sim's command line and its fault specifications.
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

namespace kelvane::sim {
namespace {

// The device these tests start from, as a configuration with one section
// would describe it.
const ModelOptions kConfigured{
    .vendorId = 0x1209, .productId = 0x0001, .sections = {{0x3FFF6, 2}}, .blockCount = 64};

// The command line over the configured device; --config is not given.
ParsedArguments ParseSimArguments(const std::vector<std::string>& arguments) {
    // The qualified name reaches the parser that takes a device source. Unqualified, the lookup
    // would stop at this helper of the same name, which takes one argument, and the call would not
    // compile.
    return sim::ParseSimArguments(arguments,
                                  [](const std::optional<std::string>& path, std::string&) {
                                      // The source gets an empty path when no --config was given,
                                      // which is what the tests using this helper rely on. An
                                      // unexpected path is reported but the device is still
                                      // returned, so the test goes on. The path is dereferenced
                                      // only when the expectation fails, that is, when there is
                                      // one.
                                      EXPECT_FALSE(path) << "--config " << *path;
                                      // Returns a copy, so options applied in one parse cannot
                                      // reach kConfigured or the next parse.
                                      return std::optional(kConfigured);
                                  });
}

// Compares two faults field by field. A field added to Fault has to be added here as well, or the
// tests would pass whatever the parser puts in it.
bool SameFault(const Fault& a, const Fault& b) {
    return a.command == b.command && a.action == b.action && a.times == b.times &&
           a.delayMs == b.delayMs && a.firstAddress == b.firstAddress &&
           a.lastAddress == b.lastAddress && a.after == b.after;
}

// Fields that an expected fault leaves out take the defaults of Fault, so each case also checks
// that the parser leaves the rest alone. "erase:refuse" names only the command because refusing is
// the default action, and the "data" cases name no command because that is the default one.
// Addresses are hexadecimal with or without 0x: "at=100-1ff" gives 0x100 to 0x1FF, and a single
// address such as "at=0x100" becomes both the first and the last.
TEST(SimOptionsTest, ParsesFaultSpecifications) {
    const std::pair<const char*, Fault> cases[] = {
        {"erase:refuse", {.command = kErase}},
        {"erase:refuse,times=always", {.command = kErase, .times = kEveryTime}},
        {"data:drop,at=0x100",
         {.action = FaultAction::Drop, .firstAddress = 0x100, .lastAddress = 0x100}},
        {"data:refuse,times=3,at=100-1ff",
         {.times = 3, .firstAddress = 0x100, .lastAddress = 0x1FF}},
        {"data:delay=250", {.action = FaultAction::Delay, .delayMs = 250}},
        {"end:garbage", {.command = kEnd, .action = FaultAction::Garbage}},
        {"start:silence,after=1", {.command = kStart, .action = FaultAction::Silence, .after = 1}},
        {"data:unplug,at=0x20000-0x3ffff",
         {.action = FaultAction::Unplug, .firstAddress = 0x20000, .lastAddress = 0x3FFFF}},
    };
    for (const auto& [text, expected] : cases) {
        const auto fault = ParseFault(text);
        // Has to be an ASSERT, since the next line dereferences the result. A failure here ends
        // the test, so the cases after it are not tried.
        ASSERT_TRUE(fault) << text;
        EXPECT_TRUE(SameFault(*fault, expected)) << text;
    }
}

// One wrong part spoils the whole specification: "data:refuse" alone would parse, but with a
// trailing comma, an unknown key, a negative count or a range that runs backwards (0x200-0x100)
// nothing is returned. An address is also refused where the command is erase, although the same
// "at=" form is accepted for data.
TEST(SimOptionsTest, RejectsMalformedFaults) {
    const char* const texts[] = {
        "",
        "data",
        "data:",
        "write:refuse",
        "data:explode",
        "data:delay",
        "data:delay=x",
        "data:refuse,times=",
        "data:refuse,times=-1",
        "erase:refuse,at=0x10",
        "data:refuse,at=0x200-0x100",
        "data:refuse,at=0xzz",
        "data:refuse,color=red",
        "data:refuse,",
    };
    for (const char* text : texts) {
        // An EXPECT, so that one text wrongly accepted does not keep the remaining ones from being
        // tried.
        EXPECT_FALSE(ParseFault(text)) << text;
    }
}

// Every option, its value as the next word or after "=".
TEST(SimOptionsTest, ParsesTheCommandLine) {
    // Holds a second "--" on purpose. Only the first one ends the simulator's options; the later
    // one and the "-debug" behind it belong to the command and must come through unchanged.
    const std::vector<std::string> command = {"--", "kelvane-cli", "update", "--", "-debug"};
    // Both spellings carry the same values, so one set of expectations serves for both. The ids
    // are hexadecimal in either case and with or without the prefix: "0x04d8" and "F00D" become
    // 0x04D8 and 0xF00D.
    const std::vector<std::string> spellings[] = {
        {"--firmware-version", "02.0b", "--no-upgrade-mode", "--latency", "3", "--fault",
         "erase:refuse", "--fault", "data:drop", "--second-device", "--vid", "0x04d8", "--pid",
         "F00D", "--flash-out", "/tmp/flash.bin", "--second-flash-out", "/tmp/second.bin"},
        {"--firmware-version=02.0b", "--no-upgrade-mode", "--latency=3", "--fault=erase:refuse",
         "--fault=data:drop", "--second-device", "--vid=0x04d8", "--pid=F00D",
         "--flash-out=/tmp/flash.bin", "--second-flash-out=/tmp/second.bin"},
    };
    // Takes each spelling by value, because the command is appended to it below and the array is
    // const.
    for (std::vector<std::string> arguments : spellings) {
        SCOPED_TRACE(arguments[0]);
        arguments.insert(arguments.end(), command.begin(), command.end());
        const ParsedArguments parsed = ParseSimArguments(arguments);
        ASSERT_EQ(parsed.error, "");
        const SimOptions& options = parsed.options;
        // Each part of the version is read as a hexadecimal byte: "02.0b" gives 0x02 and 0x0B.
        EXPECT_EQ(options.model.factoryVersion, (std::vector<uint8_t>{0x02, 0x0B}));
        EXPECT_FALSE(options.model.upgradeMode);
        EXPECT_EQ(options.model.latencyMs, 3u);
        // Checked with ASSERT because the two lines after it index into the list. The faults keep
        // the order in which they were given.
        ASSERT_EQ(options.model.faults.size(), 2u);
        EXPECT_EQ(options.model.faults[0].command, kErase);
        EXPECT_EQ(options.model.faults[1].action, FaultAction::Drop);
        EXPECT_TRUE(options.secondDevice);
        EXPECT_EQ(options.model.vendorId, 0x04D8);
        EXPECT_EQ(options.model.productId, 0xF00D);
        EXPECT_EQ(options.flashOut, "/tmp/flash.bin");
        EXPECT_EQ(options.secondFlashOut, "/tmp/second.bin");
        EXPECT_EQ(options.command,
                  (std::vector<std::string>{"kelvane-cli", "update", "--", "-debug"}));
    }

    // The shortest command line that parses: no options, only a command. kConfigured names neither
    // a version nor an upgrade mode, so the values below are the defaults.
    const ParsedArguments defaults = ParseSimArguments({"--", "true"});
    ASSERT_EQ(defaults.error, "");
    EXPECT_EQ(defaults.options.model.factoryVersion, (std::vector<uint8_t>{0x01, 0x0A}));
    EXPECT_TRUE(defaults.options.model.upgradeMode);

    // Help is answered without a "--" and a command, which would otherwise be an error.
    EXPECT_TRUE(ParseSimArguments({"--help"}).help);
    // Asked for before the command, they are answered; after "--" they are the command's.
    EXPECT_TRUE(ParseSimArguments({"--latency", "3", "--version", "--bogus"}).version);
    // The same word that is answered before "--" must set neither flag behind it.
    const ParsedArguments commandsOwn = ParseSimArguments({"--", "kelvane-cli", "--version"});
    EXPECT_FALSE(commandsOwn.version);
    EXPECT_FALSE(commandsOwn.help);
}

// A value can be missing in two ways: nothing follows the option, or nothing follows its "=". An
// option that takes a value takes the next word even if that is "--", so "--latency -- true"
// complains about the value "--" and not about a missing command. Numbers must also fit: "10000"
// is 0x10000, one more than 16 bits hold, and the "100" in "1.100" is 0x100, too large for a byte.
TEST(SimOptionsTest, NamesWhatIsWrongWithTheCommandLine) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "no command given after --"},
        {{"--latency", "5"}, "no command given after --"},
        {{"--bogus", "--", "true"}, "unknown option --bogus"},
        {{"--latency"}, "--latency needs a value"},
        {{"--latency", "soon", "--", "true"}, "invalid value for --latency: soon"},
        {{"--vid", "10000", "--", "true"}, "invalid value for --vid: 10000"},
        {{"--firmware-version", "1.100", "--", "true"},
         "invalid value for --firmware-version: 1.100"},
        {{"--firmware-version", "", "--", "true"}, "invalid value for --firmware-version: "},
        {{"--fault", "data:maybe", "--", "true"}, "invalid value for --fault: data:maybe"},
        {{"--latency=soon", "--", "true"}, "invalid value for --latency: soon"},
        {{"--latency", "--", "true"}, "invalid value for --latency: --"},
        {{"--latency", "3", "--pid="}, "--pid needs a value"},
        {{"--bogus=1", "--", "true"}, "unknown option --bogus=1"},
        {{"true"}, "unknown option true"},
        {{"--latency", "3", "-x", "--", "true"}, "unknown option -x"},
        {{"--"}, "no command given after --"},
        // The first wrong value in the order given is the one told.
        {{"--vid", "1", "--latency", "x", "--vid", "y", "--", "true"},
         "invalid value for --latency: x"},
    };
    for (const auto& [arguments, error] : cases) {
        // Compares the whole message, so a change of wording in the parser has to be made in these
        // tables too.
        EXPECT_EQ(ParseSimArguments(arguments).error, error);
    }
}

TEST(SimOptionsTest, ParsesHeldWritesAndALaterPlug) {
    // A stall keeps its duration in delayMs, the field that "delay" uses as well; the action tells
    // the two apart. The options after the duration work as for other faults, so "at=0x100" again
    // sets both ends of the range.
    const auto stall = ParseFault("data:stall=1500,at=0x100");
    ASSERT_TRUE(stall);
    EXPECT_TRUE(SameFault(*stall, {.action = FaultAction::Stall,
                                   .delayMs = 1500,
                                   .firstAddress = 0x100,
                                   .lastAddress = 0x100}));
    // Busy also keeps its duration in delayMs, here 4500.
    const auto busy = ParseFault("erase:busy=4500");
    ASSERT_TRUE(busy);
    EXPECT_TRUE(
        SameFault(*busy, {.command = kErase, .action = FaultAction::Busy, .delayMs = 4500}));

    // A delayed plug alone must leave the udev daemon on; the two settings are independent, and
    // the case with --no-udev-daemon below sets both.
    const ParsedArguments parsed = ParseSimArguments({"--plug-after", "2000", "--", "true"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.plugAfterMs, 2000u);
    EXPECT_TRUE(parsed.options.udevDaemon);
    const SimOptions defaults = ParseSimArguments({"--", "true"}).options;
    // Without the option the time is unset, so a reader of the options has to allow for there
    // being none.
    EXPECT_FALSE(defaults.plugAfterMs);
    EXPECT_TRUE(defaults.udevDaemon);

    const ParsedArguments quiet =
        ParseSimArguments({"--plug-after=2000", "--no-udev-daemon", "--", "true"});
    ASSERT_EQ(quiet.error, "");
    EXPECT_EQ(quiet.options.plugAfterMs, 2000u);
    EXPECT_FALSE(quiet.options.udevDaemon);
}

// A device's strings are taken byte for byte, whatever they hold; an empty
// serial number is a device without one. The second device's serial number
// and plug time need the second device.
TEST(SimOptionsTest, TakesTheDevicesStringsAsGiven) {
    // Shell syntax, a newline, a terminal escape sequence and a byte that is not valid UTF-8: a
    // parser that trimmed, escaped or decoded its input would change at least one of them. In C++
    // a hexadecimal escape runs on as long as hexadecimal digits follow, so mind the character
    // behind "\x1b" when editing this.
    const std::string odd = "$(id) `id`\n\x1b[2J\xff";
    const ParsedArguments parsed =
        ParseSimArguments({"--serial", odd, "--second-device", "--second-serial", "", "--product",
                           "T\xc3\xa4m", "--second-plug-after", "1500", "--", "true"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.serial, odd);
    // Given but empty, which differs from not given: the defaults below have no second serial
    // number at all. An empty word is therefore a proper value here, while --firmware-version and
    // --flash-out refuse one.
    EXPECT_EQ(parsed.options.secondSerial, "");
    EXPECT_EQ(parsed.options.product, "T\xc3\xa4m");
    EXPECT_EQ(parsed.options.secondPlugAfterMs, 1500u);
    const SimOptions defaults = ParseSimArguments({"--", "true"}).options;
    EXPECT_FALSE(defaults.serial);
    EXPECT_FALSE(defaults.secondSerial);
    EXPECT_FALSE(defaults.product);
    EXPECT_FALSE(defaults.secondPlugAfterMs);

    // Without --second-device there is nothing for the value to apply to, so it is an error rather
    // than being silently ignored.
    EXPECT_EQ(ParseSimArguments({"--second-serial", "X", "--", "true"}).error,
              "--second-serial needs --second-device");
    EXPECT_EQ(ParseSimArguments({"--second-plug-after", "5", "--", "true"}).error,
              "--second-plug-after needs --second-device");
    // Here --second-device is present, so that the complaint is about the value and not about the
    // missing device.
    EXPECT_EQ(
        ParseSimArguments({"--second-device", "--second-plug-after", "x", "--", "true"}).error,
        "invalid value for --second-plug-after: x");
}

// A value given again overrides the one before; --fault adds to the plan.
TEST(SimOptionsTest, LaterValuesOverrideEarlierOnes) {
    // Mixes the two spellings to show that they set the same value: "--latency 3" is replaced by
    // "--latency=4". The repeated --vid ends as 0x5678, read as hexadecimal.
    const ParsedArguments parsed =
        ParseSimArguments({"--latency", "3", "--fault", "erase:refuse", "--latency=4",
                           "--fault=data:drop", "--vid", "1234", "--vid", "5678", "--", "true"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.model.latencyMs, 4u);
    EXPECT_EQ(parsed.options.model.vendorId, 0x5678);
    // Both faults remain, the earlier one first; had --fault replaced its value as --latency does,
    // only data:drop would be left.
    ASSERT_EQ(parsed.options.model.faults.size(), 2u);
    EXPECT_EQ(parsed.options.model.faults[0].command, kErase);
    EXPECT_EQ(parsed.options.model.faults[1].action, FaultAction::Drop);
}

// --config names the configuration whose device the other options change,
// wherever it stands; one that cannot be read is the error told.
TEST(SimOptionsTest, StartsFromTheDeviceOfTheConfigurationGiven) {
    // Differs from kConfigured in product id, sections and block count, so the checks below can
    // tell which device the parse started from.
    const ModelOptions twoSections{.vendorId = 0x1209,
                                   .productId = 0x0002,
                                   .sections = {{0x1FFF6, 2}, {0x3FFF6, 2}},
                                   .blockCount = 32};
    // Stands in for reading a configuration: it knows one path and otherwise fills in the error.
    // Comparing an empty path with "two.xml" is simply false, so a command line without --config
    // falls through to the error.
    const DeviceSource source = [&](const std::optional<std::string>& path, std::string& error) {
        if (path == "two.xml") {
            return std::optional(twoSections);
        }
        error = path ? "cannot read the configuration " + *path : "no configuration built in";
        // Spelled out in full because the lambda's return type is deduced: both returns must have
        // the same type, and std::nullopt would not match the first.
        return std::optional<ModelOptions>();
    };
    // In the second order --vid stands before --config. Its value must still win, so the parser
    // cannot just load the device when it reaches --config: that would put 0x1209 back over
    // 0x04D8.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--config", "two.xml", "--vid", "04d8", "--", "true"},
          std::vector<std::string>{"--vid=04d8", "--config=two.xml", "--", "true"}}) {
        SCOPED_TRACE(arguments[0]);
        const ParsedArguments parsed = sim::ParseSimArguments(arguments, source);
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.options.model.vendorId, 0x04D8);
        // The product id, block count and sections were not given as options and so must come from
        // the configuration.
        EXPECT_EQ(parsed.options.model.productId, 0x0002);
        EXPECT_EQ(parsed.options.model.blockCount, 32u);
        EXPECT_EQ(parsed.options.model.sections.size(), 2u);
    }
    // Every section's field holds the factory version: two bytes here too.
    EXPECT_EQ(sim::ParseSimArguments(
                  {"--config", "two.xml", "--firmware-version", "02.0B.07", "--", "true"}, source)
                  .error,
              "--firmware-version takes 2 bytes (XX.YY), not 02.0B.07");
    EXPECT_EQ(sim::ParseSimArguments({"--config", "other.xml", "--", "true"}, source).error,
              "cannot read the configuration other.xml");
    // With no path the source is still asked, and its own message is passed on as the parse error.
    EXPECT_EQ(sim::ParseSimArguments({"--", "true"}, source).error, "no configuration built in");
    // As with other options that take a value, "--" is taken as the path. The source then fails on
    // a file of that name, and this is the error told.
    EXPECT_EQ(sim::ParseSimArguments({"--config", "--", "true"}, source).error,
              "cannot read the configuration --");
    // This source fails when it gets no path, so the help must not depend on it having returned a
    // device.
    EXPECT_TRUE(sim::ParseSimArguments({"--help"}, source).help) << "the help needs no device";
}

// Values that parse but would have the virtual device do something other
// than what was asked.
TEST(SimOptionsTest, RejectsValuesThatMakeNoSense) {
    // The number of version bytes is checked against the configured section, which has two: "02"
    // is one too few and "02.0B.07" one too many, though each part is a valid byte. A fault that
    // applies zero times, or holds for zero milliseconds, is refused, and so is a stall without a
    // duration.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--firmware-version", "02", "--", "true"},
         "--firmware-version takes 2 bytes (XX.YY), not 02"},
        {{"--firmware-version", "02.0B.07", "--", "true"},
         "--firmware-version takes 2 bytes (XX.YY), not 02.0B.07"},
        {{"--fault", "data:refuse,times=0", "--", "true"},
         "invalid value for --fault: data:refuse,times=0"},
        {{"--fault", "data:stall=0", "--", "true"}, "invalid value for --fault: data:stall=0"},
        {{"--fault", "data:stall", "--", "true"}, "invalid value for --fault: data:stall"},
        {{"--fault", "erase:busy=0", "--", "true"}, "invalid value for --fault: erase:busy=0"},
        {{"--flash-out", "", "--", "true"}, "--flash-out needs a file name"},
        {{"--second-flash-out", "/tmp/second.bin", "--", "true"},
         "--second-flash-out needs --second-device"},
        {{"--plug-after", "soon", "--", "true"}, "invalid value for --plug-after: soon"},
    };
    for (const auto& [arguments, error] : cases) {
        EXPECT_EQ(ParseSimArguments(arguments).error, error);
    }
}

// --devices N makes N devices from the options; after --for K an option is
// the Kth device's alone, on top of the rest. Without --devices the devices
// are the first and, with --second-device, the second.
TEST(SimOptionsTest, MakesEachDeviceOfItsOwnOptions) {
    // Options before the first --for go to all three devices: the latency of 2 and the
    // erase:refuse fault. Each --for then switches to one device until the next --for, in any
    // order, here 2, 3 and 1, and it may be written with "=" too. Devices 1 and 2 get the same
    // serial number on purpose: duplicates are accepted.
    const ParsedArguments parsed = ParseSimArguments({"--devices",
                                                      "3",
                                                      "--latency",
                                                      "2",
                                                      "--fault",
                                                      "erase:refuse",
                                                      "--for",
                                                      "2",
                                                      "--plug-after",
                                                      "1500",
                                                      "--fault",
                                                      "data:drop",
                                                      "--serial",
                                                      "SAME",
                                                      "--flash-out",
                                                      "/f2",
                                                      "--for=3",
                                                      "--firmware-version",
                                                      "01.13",
                                                      "--no-upgrade-mode",
                                                      "--leave-after-end",
                                                      "200",
                                                      "--replug-after",
                                                      "500",
                                                      "--unplug-after",
                                                      "9000",
                                                      "--for",
                                                      "1",
                                                      "--serial",
                                                      "SAME",
                                                      "--",
                                                      "true"});
    ASSERT_EQ(parsed.error, "");
    // A reference into parsed, which therefore has to stay alive for the checks below.
    const std::vector<SimDevice>& devices = parsed.options.devices;
    ASSERT_EQ(devices.size(), 3u);
    // The shared options must have reached each device, and the shared fault comes first in its
    // list, ahead of the device's own.
    for (const SimDevice& device : devices) {
        EXPECT_EQ(device.model.latencyMs, 2u);
        ASSERT_FALSE(device.model.faults.empty());
        EXPECT_EQ(device.model.faults[0].command, kErase);
        // Parsing describes the devices but connects no model to them; the pointer is still null
        // at this point.
        EXPECT_EQ(device.hid.model, nullptr);
    }
    EXPECT_EQ(devices[0].hid.serial, "SAME");
    EXPECT_FALSE(devices[0].hid.plugAfterMs);
    // An empty name means that no flash file was asked for. An empty name cannot be given as an
    // option, so the two cases do not mix.
    EXPECT_EQ(devices[0].flashOut, "");
    EXPECT_EQ(devices[1].hid.serial, "SAME");
    EXPECT_EQ(devices[1].hid.plugAfterMs, 1500u);
    // The shared erase:refuse plus this device's own data:drop: --fault adds to the list after
    // --for as well, while other options override.
    ASSERT_EQ(devices[1].model.faults.size(), 2u);
    EXPECT_EQ(devices[1].model.faults[1].action, FaultAction::Drop);
    EXPECT_EQ(devices[1].flashOut, "/f2");
    EXPECT_FALSE(devices[2].hid.serial);
    // The version is hexadecimal here too: "01.13" ends in 0x13, which is 19, not 13.
    EXPECT_EQ(devices[2].model.factoryVersion, (std::vector<uint8_t>{0x01, 0x13}));
    EXPECT_FALSE(devices[2].model.upgradeMode);
    // The switch given after --for=3 must not spread to device 2, which came before it.
    EXPECT_TRUE(devices[1].model.upgradeMode);
    EXPECT_EQ(devices[2].hid.leaveAfterEndMs, 200u);
    EXPECT_EQ(devices[2].hid.replugAfterMs, 500u);
    EXPECT_EQ(devices[2].hid.unplugAfterMs, 9000u);
    EXPECT_FALSE(devices[1].hid.replugAfterMs);

    // With --second-device the serial number and flash file belong to the first device alone, and
    // the second has its own options for them. Options without such a counterpart, like
    // --replug-after, apply to both, which is why the second device is checked for 300 below.
    const SimOptions two = ParseSimArguments({"--second-device", "--serial", "A", "--second-serial",
                                              "B", "--replug-after", "300", "--flash-out", "/1",
                                              "--second-flash-out", "/2", "--", "true"})
                               .options;
    ASSERT_EQ(two.devices.size(), 2u);
    EXPECT_EQ(two.devices[0].hid.serial, "A");
    EXPECT_EQ(two.devices[1].hid.serial, "B");
    EXPECT_EQ(two.devices[0].flashOut, "/1");
    EXPECT_EQ(two.devices[1].flashOut, "/2");
    EXPECT_EQ(two.devices[1].hid.replugAfterMs, 300u);
    // With neither --devices nor --second-device the list still holds one device, so code going
    // through it needs no special case.
    EXPECT_EQ(ParseSimArguments({"--", "true"}).options.devices.size(), 1u);
}

// Devices are numbered from 1, so "--for 0" is an invalid value whatever the count, while "--for
// 3" with two devices is a valid number with no device behind it and gets a message naming the
// count. A shared --flash-out is refused because several devices would then name the same file. A
// wrong value after --for is reported just as it is before it.
TEST(SimOptionsTest, RefusesDevicesThatCannotBe) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--devices", "0", "--", "true"}, "invalid value for --devices: 0"},
        {{"--devices", "65", "--", "true"}, "invalid value for --devices: 65"},
        {{"--devices", "x", "--", "true"}, "invalid value for --devices: x"},
        {{"--for", "1", "--latency", "3", "--", "true"}, "--for needs --devices"},
        {{"--devices", "2", "--for", "3", "--latency", "3", "--", "true"},
         "--for 3: there are only 2 devices (--devices 2)"},
        {{"--devices", "2", "--for", "0", "--", "true"}, "invalid value for --for: 0"},
        {{"--devices", "2", "--for", "2", "--latency", "soon", "--", "true"},
         "invalid value for --latency: soon"},
        {{"--devices", "2", "--second-device", "--", "true"},
         "--devices does not go with --second-device and its options: give them after --for 2"},
        {{"--devices", "2", "--flash-out", "/f", "--", "true"},
         "--flash-out with --devices names one device's file: give it after --for K"},
        {{"--replug-after", "later", "--", "true"}, "invalid value for --replug-after: later"},
        {{"--devices", "2", "--for"}, "--for needs a value"},
    };
    for (const auto& [arguments, error] : cases) {
        EXPECT_EQ(ParseSimArguments(arguments).error, error);
    }
}

} // namespace
} // namespace kelvane::sim
