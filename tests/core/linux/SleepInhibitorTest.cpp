// logind's inhibitor, met on a private system bus with logind's mock, one
// without logind, and no bus at all.
#include "core/SleepInhibitor.h"
#include "core/Text.h"
#include "support/SystemBus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kelvane::test {
namespace {

TEST(SleepInhibitor, BlocksSleepShutdownIdleAndTheLidAsKelvaneUntilItGoes) {
    const PrivateSystemBus bus(PrivateSystemBus::Kind::WithLogind);
    {
        const CSleepInhibitor inhibitor(L"Writing the T\u00e4mberlo's firmware");
        EXPECT_EQ(inhibitor.Failure(), L"");
        EXPECT_EQ(bus.Inhibitors(),
                  std::vector<std::string>{"sleep:shutdown:idle:handle-lid-switch|Kelvane|"
                                           "Writing the T\u00e4mberlo's firmware|block"});
    }
    EXPECT_TRUE(bus.NoneHeldSoon()) << "still held after the inhibitor went";
    EXPECT_EQ(bus.InhibitCalls(), 1);
}

TEST(SleepInhibitor, WithoutLogindOrABusHoldsNothingAndSaysWhy) {
    {
        const PrivateSystemBus bus(PrivateSystemBus::Kind::WithoutLogind);
        const CSleepInhibitor inhibitor(L"Writing the Tamberlo's firmware");
        // The bus's own words, which name the service that is not there.
        EXPECT_TRUE(inhibitor.Failure().starts_with(L"logind: "))
            << WideToUtf8(inhibitor.Failure());
        EXPECT_NE(inhibitor.Failure().find(L"org.freedesktop.login1"), std::wstring::npos)
            << WideToUtf8(inhibitor.Failure());
    }
    {
        const PrivateSystemBus bus(PrivateSystemBus::Kind::NoBus);
        const CSleepInhibitor inhibitor(L"Writing the Tamberlo's firmware");
        EXPECT_EQ(inhibitor.Failure(), L"no system bus: No such file or directory");
    }
}

// A logind that never answers holds the write up for the call's short
// time-out, not the bus's default of 25 s; then the machine is not held and
// the failure says why. The bound is far from both, so a loaded machine
// passes and the default would not.
TEST(SleepInhibitor, GivesUpOnALogindThatDoesNotAnswer) {
    const PrivateSystemBus bus(PrivateSystemBus::Kind::WithSilentLogind);
    const auto start = std::chrono::steady_clock::now();
    const CSleepInhibitor inhibitor(L"Writing the Tamberlo's firmware");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(inhibitor.Failure(), L"logind: Connection timed out");
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(12));
}

} // namespace
} // namespace kelvane::test
