// kelvane-cli's --wait[=SECONDS]: where it is taken and what it is refused.
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

namespace kelvane::cli {
namespace {

using std::chrono::seconds;

TEST(CliWaitOption, IsTakenAfterConnectOrUpdate) {
    struct Case {
        std::vector<std::string> args;
        Command command;
        std::optional<seconds> limit;
        std::vector<std::string> updaterArgs;
    };
    const Case cases[] = {
        {{"kelvane-cli", "update", "--wait"}, Command::Update, std::nullopt, {"kelvane-cli"}},
        {{"kelvane-cli", "connect", "--wait=30"}, Command::Connect, seconds(30), {"kelvane-cli"}},
        {{"kelvane-cli", "update", "-debug", "--wait=0"},
         Command::Update,
         seconds(0),
         {"kelvane-cli", "-debug"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.args.back());
        const CommandLine line = ParseCommandLine(test.args);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
        EXPECT_EQ(line.command, test.command);
        ASSERT_TRUE(line.waitForDevice);
        EXPECT_EQ(line.waitForDevice->limit, test.limit);
        EXPECT_EQ(line.updaterArgs, test.updaterArgs);
    }
    EXPECT_FALSE(ParseCommandLine({"kelvane-cli", "update"}).waitForDevice);
}

TEST(CliWaitOption, RefusesWhatItCannotDo) {
    const std::string usage = "; usage: kelvane-cli [connect|update [--wait[=SECONDS]]] [ARG...]";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"kelvane-cli", "--wait"}, "kelvane-cli: --wait needs connect or update" + usage},
        {{"kelvane-cli", "--wait", "update"},
         "kelvane-cli: --wait needs connect or update" + usage},
        {{"kelvane-cli", "update", "--wait="}, "kelvane-cli: --wait= takes whole seconds" + usage},
        {{"kelvane-cli", "update", "--wait=-1"},
         "kelvane-cli: --wait=-1 takes whole seconds" + usage},
        {{"kelvane-cli", "update", "--wait=1.5"},
         "kelvane-cli: --wait=1.5 takes whole seconds" + usage},
        {{"kelvane-cli", "update", "--wait=99999999999"},
         "kelvane-cli: --wait=99999999999 takes whole seconds" + usage},
    };
    for (const auto& [args, error] : cases) {
        const CommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.action, CommandLine::Action::BadUsage) << args.back();
        EXPECT_EQ(line.error, error);
    }
}

} // namespace
} // namespace kelvane::cli
