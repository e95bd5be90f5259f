// The station's record line and the names of the devices' logs: every key on
// every line, a device's texts kept as they are, and a log name that stays in
// its folder whatever the device calls itself.
#include "cli/StationRecord.h"

#include <gtest/gtest.h>

namespace kelvane::cli {
namespace {

using namespace std::chrono_literals;

// 2026-12-16T16:37:26.946Z
const LogTime kStart = LogTime(std::chrono::milliseconds(1797439046946));

TEST(StationRecord, HoldsEveryKeyOnEveryLine) {
    StationRecord updated{.start = kStart,
                          .end = kStart + 4156ms,
                          .device = {.path = "/dev/hidraw0",
                                     .location = "1-1",
                                     .serial = "KVSIM0001",
                                     .product = "Kelvane virtual device",
                                     .vendorId = 0x1209,
                                     .productId = 0x0001},
                          .versionBefore = L"01.0A",
                          .versionAfter = L"01.13",
                          .outcome = StationOutcome::Updated,
                          .step = std::nullopt,
                          .siteCode = std::nullopt,
                          .closingLine = {},
                          .log = "logs/KVSIM0001_20261216T163726.946Z.log"};
    EXPECT_EQ(RecordLine(updated),
              R"({"start":"2026-12-16T16:37:26.946Z","end":"2026-12-16T16:37:31.102Z",)"
              R"("seconds":4.156,"location":"1-1","serial":"KVSIM0001",)"
              R"("product":"Kelvane virtual device","path":"/dev/hidraw0","versionBefore":"01.0A",)"
              R"("versionAfter":"01.13","outcome":"updated","step":null,"siteCode":null,)"
              R"("closingLine":null,"log":"logs/KVSIM0001_20261216T163726.946Z.log"})");

    // A failure names its step, site code and closing line; a hostile serial
    // number stays what it is, escaped, bytes that are not UTF-8 replaced.
    StationRecord failed = updated;
    failed.device.serial = "A\"B\n\x1b[2J\xff";
    failed.versionAfter.clear();
    failed.outcome = StationOutcome::Failed;
    failed.step = ProtocolStep::Data;
    failed.siteCode = 1211;
    failed.closingLine = L"Device download data Error(1251)";
    const std::string line = RecordLine(failed);
    EXPECT_NE(line.find(R"("serial":"A\"B\n\u001b[2J)"
                        "\xef\xbf\xbd"
                        R"(")"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(R"("versionAfter":null,"outcome":"failed","step":"data",)"
                        R"x("siteCode":1211,"closingLine":"Device download data Error(1251)")x"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(StationRecord, NamesTheOutcomes) {
    const std::pair<StationOutcome, const char*> names[] = {
        {StationOutcome::Updated, "updated"},
        {StationOutcome::Skipped, "skipped"},
        {StationOutcome::Failed, "failed"},
        {StationOutcome::NotInUpgradeMode, "not-in-upgrade-mode"},
        {StationOutcome::Busy, "busy"},
    };
    for (const auto& [outcome, name] : names) {
        EXPECT_STREQ(OutcomeName(outcome), name);
        EXPECT_EQ(EndedWell(outcome),
                  outcome == StationOutcome::Updated || outcome == StationOutcome::Skipped);
    }
}

TEST(StationRecord, NamesADevicesLogBySerialAndTime) {
    const std::pair<std::string, std::string> cases[] = {
        {"KVSIM0001", "KVSIM0001_20261216T163726.946Z.log"},
        {"", "no-serial_20261216T163726.946Z.log"},
        {"../../etc/passwd", ".._.._etc_passwd_20261216T163726.946Z.log"},
        {"C:\\x\ny", "C__x_y_20261216T163726.946Z.log"},
        {"T\xc3\xa4m", "T__m_20261216T163726.946Z.log"},
        {std::string(100, 'x'), std::string(64, 'x') + "_20261216T163726.946Z.log"},
    };
    for (const auto& [serial, name] : cases) {
        EXPECT_EQ(DeviceLogName(serial, kStart), name) << serial;
    }
}

} // namespace
} // namespace kelvane::cli
