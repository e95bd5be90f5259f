// What the updater tells a person beyond the protocol's lines: the advice
// table, the time left and the windows' help.
#include "app/Guidance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// Every cause has advice of its own, about the device by name, in the words
// of the front end that shows it: a window's never speaks of kelvane-cli, a
// terminal's never of buttons.
TEST(AdviceFor, EachCauseHasItsOwnLineInTheFrontEndsWords) {
    const std::vector<Trouble> all{
        Trouble::NoDevice,    Trouble::NotInUpgradeMode, Trouble::GoneAtConnect,
        Trouble::GoneAtErase, Trouble::GoneDuringWrite,  Trouble::Refused,
        Trouble::TimedOut,    Trouble::Incomplete,
    };
    for (const RetryWords* words : {&kWindowWords, &kTerminalWords}) {
        const bool window = words == &kWindowWords;
        std::set<std::wstring> seen;
        for (Trouble trouble : all) {
            const std::wstring advice = AdviceFor(trouble, L"Tamberlo", *words);
            SCOPED_TRACE(testing::Message() << static_cast<int>(trouble) << " " << window);
            EXPECT_TRUE(seen.insert(advice).second) << "said twice";
            EXPECT_NE(advice.find(L"Tamberlo"), std::wstring::npos);
            EXPECT_NE(advice.find(window ? L"press Connect" : L"run kelvane-cli"),
                      std::wstring::npos);
            EXPECT_EQ(advice.find(window ? L"kelvane-cli" : L"press "), std::wstring::npos);
        }
    }
    // What a person must learn from each, beyond starting again.
    const auto says = [](Trouble trouble, const wchar_t* part) {
        return AdviceFor(trouble, L"Tamberlo", kWindowWords).find(part) != std::wstring::npos;
    };
    EXPECT_TRUE(says(Trouble::GoneDuringWrite, L"disconnected"));
    EXPECT_TRUE(says(Trouble::GoneDuringWrite, L"no complete firmware"));
    EXPECT_TRUE(says(Trouble::GoneDuringWrite, L"stays in upgrade mode"));
    EXPECT_TRUE(says(Trouble::GoneDuringWrite, L"press Connect, then Update"));
    EXPECT_TRUE(says(Trouble::NotInUpgradeMode, L"upgrade mode as the steps"));
    EXPECT_TRUE(says(Trouble::Refused, L"support"));
    EXPECT_TRUE(says(Trouble::Refused, L"Save log"));
    EXPECT_TRUE(says(Trouble::TimedOut, L"not a hub"));
}

// Nothing until two seconds of data have gone by since the first position;
// then the data left at the pace so far, and the closing pause. Right across
// the tick counter's wrap, and nothing for figures that make no sense.
TEST(CTimeLeft, FromThePaceAfterTwoSecondsOfDataWithTheClosingPause) {
    CTimeLeft left(3000);
    const uint32_t start = UINT32_MAX - 500; // wraps during the data
    EXPECT_EQ(left.At(start, 0, 100'000), std::nullopt);
    EXPECT_EQ(left.At(start + 1999, 20'000, 100'000), std::nullopt);
    // 25'000 bytes in 2'500 ms: 10 bytes a millisecond.
    EXPECT_EQ(left.At(start + 2500, 25'000, 100'000), std::optional<uint32_t>(7500 + 3000));
    EXPECT_EQ(left.At(start + 5000, 50'000, 100'000), std::optional<uint32_t>(5000 + 3000));
    EXPECT_EQ(left.At(start + 10'000, 100'000, 100'000), std::optional<uint32_t>(3000));
    EXPECT_EQ(left.At(start + 10'000, 100'001, 100'000), std::nullopt);

    // A new update starts from nothing again.
    left.Reset();
    EXPECT_EQ(left.At(100, 16, 100'000), std::nullopt);
    EXPECT_EQ(left.At(5000, 16, 100'000), std::nullopt) << "no data since the first position";
}

TEST(TimeLeftText, RoundsUpToTheSecond) {
    EXPECT_EQ(TimeLeftText(0), L"00:00 left");
    EXPECT_EQ(TimeLeftText(1), L"00:01 left");
    EXPECT_EQ(TimeLeftText(61'000), L"01:01 left");
    EXPECT_EQ(TimeLeftText(61'001), L"01:02 left");
}

// The help carries the configuration's steps into upgrade mode (without the
// lines that say nothing), the carried firmware's version or that it failed
// its check, what the numbers in parentheses are for, and where the log goes.
TEST(WindowHelp, TheStepsTheVersionTheNumbersAndTheLog) {
    const std::vector<std::wstring> steps{L"To update your Tamberlo:", L"-----",
                                          L"1. Hold MODE and plug it in."};
    const std::wstring help = WindowHelp(L"Tamberlo", steps, L"01.13");
    EXPECT_NE(help.find(L"To update your Tamberlo:\n1. Hold MODE and plug it in.\n"),
              std::wstring::npos)
        << help;
    EXPECT_EQ(help.find(L"-----"), std::wstring::npos);
    EXPECT_NE(help.find(L"firmware v01.13 for the Tamberlo"), std::wstring::npos);
    EXPECT_NE(help.find(L"(1251)"), std::wstring::npos);
    EXPECT_NE(help.find(L"Save log"), std::wstring::npos);

    const std::wstring failed = WindowHelp(L"Tamberlo", {}, std::nullopt);
    EXPECT_NE(failed.find(L"did not pass its check"), std::wstring::npos);
    EXPECT_EQ(failed.find(L"firmware v"), std::wstring::npos);
}

} // namespace
} // namespace kelvane
