// kelvane-cli's command line: the command word, --wait[=SECONDS], --help and
// --version, and the updater's own arguments passed through in order.
#include "cli/CommandLine.h"
#include "core/ProgramText.h"

#include <gtest/gtest.h>

namespace kelvane::cli {
namespace {

using std::chrono::seconds;
using Words = std::vector<std::string>;

// Starts with "; " because it follows directly on the error's own message. The refusal cases
// compare the whole text, so a change to the option list has to be made here as well.
const std::string kUsage =
    "; usage: kelvane-cli [list|connect|update [--wait[=SECONDS]] [--device DEVICE]] "
    "[-v|--verbose] [--json] [--log FILE] [ARG...]";

// Adds a space before a word unless the text is still empty. The result labels failures in the
// case tables; no parsing depends on it.
std::string Joined(const Words& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// The limit comes from the same word after "=", or from the next word if that has no leading dash.
// With "--wait 30" the 30 is consumed and missing from updaterArgs; with "--wait -debug" there is
// no limit and -debug is passed on.
TEST(CommandLine, WaitIsTakenAfterConnectOrUpdate) {
    struct Case {
        Words args;
        Command command;
        // Empty means that --wait was given without a limit, which differs from seconds(0), a
        // limit of zero.
        std::optional<seconds> limit;
        Words updaterArgs;
    };
    // "--wait=5 --wait" ends without a limit: the later --wait replaces the earlier one entirely
    // and does not keep its 5.
    const Case cases[] = {
        {{"kelvane-cli", "update", "--wait"}, Command::Update, std::nullopt, {"kelvane-cli"}},
        {{"kelvane-cli", "connect", "--wait=30"}, Command::Connect, seconds(30), {"kelvane-cli"}},
        {{"kelvane-cli", "connect", "--wait", "30"},
         Command::Connect,
         seconds(30),
         {"kelvane-cli"}},
        {{"kelvane-cli", "update", "-debug", "--wait=0"},
         Command::Update,
         seconds(0),
         {"kelvane-cli", "-debug"}},
        // A word with one dash is never the limit: it stays the updater's.
        {{"kelvane-cli", "update", "--wait", "-debug"},
         Command::Update,
         std::nullopt,
         {"kelvane-cli", "-debug"}},
        {{"kelvane-cli", "update", "--wait", "5", "-debug"},
         Command::Update,
         seconds(5),
         {"kelvane-cli", "-debug"}},
        // An empty value is none; the last --wait counts.
        {{"kelvane-cli", "update", "--wait="}, Command::Update, std::nullopt, {"kelvane-cli"}},
        {{"kelvane-cli", "update", "--wait=5", "--wait"},
         Command::Update,
         std::nullopt,
         {"kelvane-cli"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.args));
        const CommandLine line = ParseCommandLine(test.args);
        // On a refused line this prints the parser's error and leaves the test, so the cases after
        // it do not run.
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
        EXPECT_EQ(line.command, test.command);
        // Has to be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(line.waitForDevice);
        EXPECT_EQ(line.waitForDevice->limit, test.limit);
        EXPECT_EQ(line.updaterArgs, test.updaterArgs);
    }
    // There are two levels of optional: waitForDevice itself is empty without --wait, while its
    // limit is empty for a --wait without seconds.
    EXPECT_FALSE(ParseCommandLine({"kelvane-cli", "update"}).waitForDevice);
}

// -v and --verbose are ours wherever they stand before "--", and the updater's after.
TEST(CommandLine, VerboseIsOursBeforeTheSeparator) {
    // -v is taken although it has one dash, unlike -debug, which is left to the updater. A -debug
    // before or after the flag makes no difference.
    const std::pair<Words, bool> cases[] = {
        {{"kelvane-cli", "update"}, false},
        {{"kelvane-cli", "update", "--verbose"}, true},
        {{"kelvane-cli", "connect", "-debug", "--verbose"}, true},
        {{"kelvane-cli", "update", "-v", "-debug"}, true},
        {{"kelvane-cli", "update", "--", "--verbose"}, false},
    };
    for (const auto& [args, verbose] : cases) {
        SCOPED_TRACE(Joined(args));
        const CommandLine line = ParseCommandLine(args);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
        EXPECT_EQ(line.verbose, verbose);
    }
}

TEST(CommandLine, RefusesWhatItCannotDo) {
    const std::pair<Words, std::string> cases[] = {
        {{"kelvane-cli", "--wait"}, "kelvane-cli: --wait needs connect or update" + kUsage},
        {{"kelvane-cli", "--wait", "update"},
         "kelvane-cli: --wait needs connect or update" + kUsage},
        {{"kelvane-cli", "-debug", "--wait=3"},
         "kelvane-cli: --wait needs connect or update" + kUsage},
        {{"kelvane-cli", "update", "--wait=-1"},
         "kelvane-cli: --wait=-1 takes whole seconds" + kUsage},
        {{"kelvane-cli", "update", "--wait=1.5"},
         "kelvane-cli: --wait=1.5 takes whole seconds" + kUsage},
        {{"kelvane-cli", "update", "--wait", "soon"},
         "kelvane-cli: --wait=soon takes whole seconds" + kUsage},
        {{"kelvane-cli", "update", "--wait=99999999999"},
         "kelvane-cli: --wait=99999999999 takes whole seconds" + kUsage},
        {{"kelvane-cli", "--bogus"}, "kelvane-cli: unknown option --bogus" + kUsage},
        {{"kelvane-cli", "update", "-debug", "--quiet=2"},
         "kelvane-cli: unknown option --quiet=2" + kUsage},
        {{"kelvane-cli", "connect", "--WAIT"}, "kelvane-cli: unknown option --WAIT" + kUsage},
        {{"kelvane-cli", "--device", "1-2"},
         "kelvane-cli: --device needs connect or update" + kUsage},
        {{"kelvane-cli", "list", "--device=1-2"},
         "kelvane-cli: --device needs connect or update" + kUsage},
        {{"kelvane-cli", "update", "--device="},
         "kelvane-cli: --device needs a node, USB location or serial number" + kUsage},
        {{"kelvane-cli", "list", "--wait"}, "kelvane-cli: --wait needs connect or update" + kUsage},
        {{"kelvane-cli", "list", "--log=x.log"},
         "kelvane-cli: --log does not go with list" + kUsage},
        {{"kelvane-cli", "update", "--log"}, "kelvane-cli: --log needs a file name" + kUsage},
        {{"kelvane-cli", "list", "-debug"},
         "kelvane-cli: list takes no argument but --json or --print0" + kUsage},
        {{"kelvane-cli", "update", "--print0"}, "kelvane-cli: --print0 needs list" + kUsage},
        {{"kelvane-cli", "list", "--print0", "--json"},
         "kelvane-cli: --print0 does not go with --json" + kUsage},
        // A mistyped command is no start-up alone that succeeds.
        {{"kelvane-cli", "updat"},
         "kelvane-cli: unknown command \"updat\" (the commands are list, connect and update)" +
             kUsage},
        {{"kelvane-cli", "x", "-debug"},
         "kelvane-cli: unknown command \"x\" (the commands are list, connect and update)" + kUsage},
        {{"kelvane-cli", "Update", "--json"},
         "kelvane-cli: unknown command \"Update\" (the commands are list, connect and update)" +
             kUsage},
        {{"kelvane-cli", ""},
         "kelvane-cli: unknown command \"\" (the commands are list, connect and update)" + kUsage},
    };
    for (const auto& [args, error] : cases) {
        const CommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.action, CommandLine::Action::BadUsage) << Joined(args);
        EXPECT_EQ(line.error, error);
    }
}

// Only the first word is a command, and the updater gets every other word
// that is no option of ours, in order: it honours "-debug" only as the
// first. A word with one dash is never read as options of ours.
TEST(CommandLine, PassesTheUpdatersArgumentsThroughInOrder) {
    const std::tuple<Words, Command, Words> cases[] = {
        {{"kelvane-cli"}, Command::Startup, {"kelvane-cli"}},
        {{}, Command::Startup, {"kelvane-cli"}},
        {{"kelvane-cli", "-debug"}, Command::Startup, {"kelvane-cli", "-debug"}},
        {{"kelvane-cli", "-debug", "update"},
         Command::Startup,
         {"kelvane-cli", "-debug", "update"}},
        {{"kelvane-cli", "update", "connect"}, Command::Update, {"kelvane-cli", "connect"}},
        {{"kelvane-cli", "update", "-d", "-debug"},
         Command::Update,
         {"kelvane-cli", "-d", "-debug"}},
        {{"kelvane-cli", "-h", "-x", "/help", "-debug=1"},
         Command::Startup,
         {"kelvane-cli", "-h", "-x", "/help", "-debug=1"}},
        // After "--" every word is the updater's, a second "--" too.
        {{"kelvane-cli", "update", "--", "--wait", "--help", "--"},
         Command::Update,
         {"kelvane-cli", "--wait", "--help", "--"}},
        {{"kelvane-cli", "connect", "--", "-debug"}, Command::Connect, {"kelvane-cli", "-debug"}},
    };
    for (const auto& [args, command, updaterArgs] : cases) {
        SCOPED_TRACE(Joined(args));
        const CommandLine line = ParseCommandLine(args);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
        EXPECT_EQ(line.command, command);
        EXPECT_FALSE(line.waitForDevice);
        EXPECT_EQ(line.updaterArgs, updaterArgs);
    }
}

// --help and --version are answered wherever they stand before "--", the
// first of them if both are given.
TEST(CommandLine, HelpAndVersionAreAnsweredFirst) {
    using Action = CommandLine::Action;
    // The answer outranks errors: --bogus or --wait=soon would be refused by itself, but beside
    // --help or --version it is not reported. The two cases with both options differ in their
    // order, and the result follows it.
    const std::pair<Words, Action> cases[] = {
        {{"kelvane-cli", "--help"}, Action::Help},
        {{"kelvane-cli", "update", "--version"}, Action::Version},
        {{"kelvane-cli", "-debug", "--version"}, Action::Version},
        {{"kelvane-cli", "--version", "--help"}, Action::Version},
        {{"kelvane-cli", "x", "--help", "--version"}, Action::Help},
        {{"kelvane-cli", "--bogus", "--help"}, Action::Help},
        {{"kelvane-cli", "--wait=soon", "--version"}, Action::Version},
    };
    for (const auto& [args, action] : cases) {
        EXPECT_EQ(ParseCommandLine(args).action, action) << Joined(args);
    }
}

// --json is known however the line turns out, so that even bad usage is
// answered in JSON; after "--" it is the updater's word.
TEST(CommandLine, JsonIsKnownWhateverElseTheLineHolds) {
    using Action = CommandLine::Action;
    struct Case {
        Words args;
        bool json;
        Action action;
    };
    // In "update --wait=x --json" the flag comes after the word that spoils the line, so a parser
    // that gave up at the first error would miss it.
    const Case cases[] = {
        {{"kelvane-cli", "update", "--json"}, true, Action::Run},
        {{"kelvane-cli", "--json", "connect"}, true, Action::Run},
        {{"kelvane-cli", "--json", "--bogus"}, true, Action::BadUsage},
        {{"kelvane-cli", "--json", "--wait=5"}, true, Action::BadUsage},
        {{"kelvane-cli", "update", "--wait=x", "--json"}, true, Action::BadUsage},
        {{"kelvane-cli", "--json", "--version"}, true, Action::Version},
        {{"kelvane-cli", "update", "--", "--json"}, false, Action::Run},
        {{"kelvane-cli", "update"}, false, Action::Run},
    };
    // The action is compared with the case's own value and not required to be Run, because bad
    // usage is an expected outcome here.
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.args));
        const CommandLine line = ParseCommandLine(test.args);
        EXPECT_EQ(line.json, test.json);
        EXPECT_EQ(line.action, test.action);
    }
    // The updater never sees --json; after "--" it does.
    EXPECT_EQ(ParseCommandLine({"kelvane-cli", "update", "--json"}).updaterArgs,
              Words{"kelvane-cli"});
    // The parentheses around the two-word list keep its comma from splitting the macro's
    // arguments; the one-word list above has no comma and needs none.
    EXPECT_EQ(ParseCommandLine({"kelvane-cli", "update", "--", "--json"}).updaterArgs,
              (Words{"kelvane-cli", "--json"}));
}

// --device takes its value after "=" or as the next word, the last one
// counting; "list" is a command only as the first word.
TEST(CommandLine, DeviceAndListAreTaken) {
    struct Case {
        Words args;
        Command command;
        std::string device;
        Words updaterArgs;
    };
    const Case cases[] = {
        {{"kelvane-cli", "update", "--device", "/dev/hidraw3"},
         Command::Update,
         "/dev/hidraw3",
         {"kelvane-cli"}},
        {{"kelvane-cli", "connect", "-debug", "--device=1-4.2"},
         Command::Connect,
         "1-4.2",
         {"kelvane-cli", "-debug"}},
        {{"kelvane-cli", "update", "--device=KV1", "--device", "Ger\xc3\xa4t 2"},
         Command::Update,
         "Ger\xc3\xa4t 2",
         {"kelvane-cli"}},
        {{"kelvane-cli", "list", "--json"}, Command::List, "", {"kelvane-cli"}},
        {{"kelvane-cli", "list", "--print0"}, Command::List, "", {"kelvane-cli"}},
        {{"kelvane-cli", "--log", "Prot\xc3\xb6koll.log", "-debug"},
         Command::Startup,
         "",
         {"kelvane-cli", "-debug"}},
        {{"kelvane-cli", "-debug", "list"},
         Command::Startup,
         "",
         {"kelvane-cli", "-debug", "list"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.args));
        const CommandLine line = ParseCommandLine(test.args);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
        EXPECT_EQ(line.command, test.command);
        EXPECT_EQ(line.device, test.device);
        EXPECT_EQ(line.updaterArgs, test.updaterArgs);
    }
    EXPECT_EQ(
        ParseCommandLine({"kelvane-cli", "--log=a b.log", "--log", "Prot\xc3\xb6koll.log"}).logFile,
        "Prot\xc3\xb6koll.log");
    EXPECT_TRUE(ParseCommandLine({"kelvane-cli", "list", "--print0"}).print0);
    EXPECT_FALSE(ParseCommandLine({"kelvane-cli", "list"}).print0);
}

// Uses the shared constants themselves, so rewording them needs no change here; --wait[=SECONDS]
// is the one text spelled out.
TEST(CommandLine, HelpListsTheSharedTexts) {
    const std::string help = HelpText();
    for (const char* text :
         {kProgramDescription, kDebugArgument.name, kDebugArgument.help, kHelpOption.name,
          kHelpOption.help, kVersionOption.name, kVersionOption.help, "--wait[=SECONDS]"}) {
        // Looks for the text anywhere in the help, which leaves order and layout free.
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
}

} // namespace
} // namespace kelvane::cli
