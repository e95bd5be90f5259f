// The kept log's format, and its file: appended to, written through, and a
// failure in the system's words. Also run under wine, where the path and the
// version of Windows go through the platform's own calls.
#include "core/KeptLog.h"
#include "core/Version.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelvane {
namespace {

using namespace std::chrono;

TEST(KeptLog, LinesCarryTheirTimeInIso8601) {
    const struct {
        LogTime when;
        std::wstring text;
        std::string line;
    } cases[] = {
        {sys_days{2026y / 12 / 16} + 16h + 35min + 12s + 345ms, L"Verify bin file",
         "2026-12-16T16:35:12.345Z Verify bin file\n"},
        // Midnight, a leap day, the first millisecond; the text stays UTF-8.
        {sys_days{2024y / 2 / 29} + 1ms, L"Gr\u00fc\u00dfe \u20ac",
         "2024-02-29T00:00:00.001Z Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac\n"},
        {sys_days{1999y / 12 / 31} + 23h + 59min + 59s + 999ms + 999us, L"",
         "1999-12-31T23:59:59.999Z \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeptLogLine(c.when, c.text), c.line);
    }
}

TEST(KeptLog, HeaderNamesTheProgramAndTheSystem) {
    const std::string header = KeptLogHeader("kelvane-cli");
    const std::string first = std::string("# kelvane-cli ") + kVersion + "\n# System: ";
    ASSERT_EQ(header.substr(0, first.size()), first);
    const std::string system = header.substr(first.size());
    EXPECT_EQ(system, SystemDescription() + "\n");
    // The system's name with its version, not the bare name it falls back to.
    EXPECT_NE(system.find_first_of("0123456789"), std::string::npos) << system;
    EXPECT_EQ(KeptLogDevice("/dev/hidraw1 (1209:0001)"), "# Device: /dev/hidraw1 (1209:0001)\n");
}

TEST(KeptLog, FileIsAppendedToAndAFailureIsSaid) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("kelvane-kept-" + std::to_string(steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    const std::u8string name = (folder / u8"Prot\u00f6koll.log").u8string();
    const std::string path(name.begin(), name.end());
    for (const char* text : {"one\n", "two\n"}) {
        CKeptLog log(path);
        EXPECT_EQ(log.Failure(), "");
        log.Write(text);
        EXPECT_EQ(log.Failure(), "");
    }
    std::ifstream file(folder / u8"Prot\u00f6koll.log", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "one\ntwo\n");

    CKeptLog missing((folder / "no such folder" / "x.log").string());
    EXPECT_EQ(missing.Failure(), std::generic_category().message(ENOENT));
    missing.Write("lost\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "no such folder"));
    file.close();
    std::filesystem::remove_all(folder);
}

// The name "Save log…" proposes: the day, and the serial number with "_"
// for every character a file system might refuse, cut at 32; without a
// serial number, the day alone.
TEST(SavedLogName, DayAndTheSerialAsAFileNameTakesIt) {
    const year_month_day day{year(2027), January, std::chrono::day(3)};
    EXPECT_EQ(SavedLogName(day, "KVSIM0001"), L"kelvane-updater-2027-01-03-KVSIM0001.log");
    EXPECT_EQ(SavedLogName(day, ""), L"kelvane-updater-2027-01-03.log");
    EXPECT_EQ(SavedLogName(day, "a/b\\c:d*e?\"f<g>h|i j\n\xc3\xa9.x-y_z"),
              L"kelvane-updater-2027-01-03-a_b_c_d_e__f_g_h_i_j___.x-y_z.log");
    EXPECT_EQ(SavedLogName(day, std::string(40, 'S')),
              L"kelvane-updater-2027-01-03-" + std::wstring(32, L'S') + L".log");
}

} // namespace
} // namespace kelvane
