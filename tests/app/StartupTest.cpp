#include "app/KelvaneDlg.h"
#include "support/FakeClock.h"
#include "support/RecordingWindow.h"
#include "support/TestResources.h"

#include "ImageGen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvane {
namespace {

using test::FakeClock;
using test::RecordingWindow;
using test::TestResources;
using Lines = std::vector<std::wstring>;

// Logs are compared element by element, so the indentation of the fourth line, the rule of 67
// dashes and the closing line of one space all count.
const Lines kStartupMessage = {
    L"To update the firmware of your Tamberlo:",
    L"1. Unplug the device from the computer.",
    L"2. Hold down the MODE and SET buttons of the device together",
    L"   and plug it in while you keep holding them; it starts in upgrade mode.",
    L"3. Release the buttons and press \"Connect\".",
    L"4. When the current version is shown, press \"Update\".",
    L"Do not unplug the device until the update has finished.",
    L"A window reports the end of the update.",
    std::wstring(67, L'-'),
    L" ",
};

// Takes the first list by value, so appending leaves the shared kStartupMessage untouched.
Lines Concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One start-up of a fresh updater on the given resources and arguments.
struct Startup {
    explicit Startup(TestResources::Options options,
                     std::vector<std::string> args = {"kelvane-updater"})
        : resources(std::move(options)),
          dlg(std::make_unique<CKelvaneDlg>(window, resources, clock, std::move(args))) {
        result = dlg->OnInitDialog();
    }
    // Members are initialised in the order declared here: window, clock and resources must stay
    // above dlg, which is constructed from them and destroyed before them.
    RecordingWindow window;
    FakeClock clock;
    TestResources resources;
    std::unique_ptr<CKelvaneDlg> dlg;
    bool result = false;
};

TEST(Startup, ShippedConfigurationAndImage) {
    Startup s({});
    EXPECT_TRUE(s.result);
    EXPECT_EQ(s.window.log, Concat(kStartupMessage, {L"Verify bin file", L"Bin verify passed"}));
    EXPECT_EQ(s.window.title, L"Tamberlo Updater V1.13");
    EXPECT_EQ(s.window.progressRange, (std::pair{0, 1000}));
    EXPECT_TRUE(s.window.iconsSet);
    // Without -debug the image's version is not shown; the image it took is
    // what an update writes (Update.WritesTheShippedImageAndReportsTheNewVersion).
    EXPECT_TRUE(s.dlg->m_binVerified);
    // Start-up leaves the buttons as the window opened them.
    EXPECT_EQ(s.window.buttons, (std::map<int, bool>{{IDC_CONNECT, true}, {IDC_UPDATE, false}}));
    EXPECT_TRUE(s.window.boxes.empty());
}

TEST(Startup, OnlyAnExactFirstDebugArgumentShowsTheImageVersion) {
    const struct {
        std::vector<std::string> args;
        bool debug;
    } cases[] = {
        {{"kelvane-updater", "-debug"}, true},
        {{"kelvane-updater", "-debug", "extra"}, true},
        {{"kelvane-updater", "-DEBUG"}, false},
        {{"kelvane-updater", "/debug"}, false},
        {{"kelvane-updater", "x", "-debug"}, false},
        {{"kelvane-updater", "-debug "}, false},
        {{"kelvane-updater", "debug"}, false},
        {{"kelvane-updater"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        Startup s({}, c.args);
        const Lines verification =
            c.debug ? Lines{L"Verify bin file", L"Bin version : 01.13", L"Bin verify passed"}
                    : Lines{L"Verify bin file", L"Bin verify passed"};
        EXPECT_EQ(s.window.log, Concat(kStartupMessage, verification))
            << c.args.size() << " arguments";
        EXPECT_TRUE(s.result);
    }
}

TEST(Startup, StopsOrGoesOnAsEachFailureRequires) {
    imagegen::ImageSpec otherVendor =
        imagegen::SpecFor(test::ReadConfiguration(test::ShippedConfig()), {0x01, 0x13});
    otherVendor.vid = 0x1234;
    const std::vector<uint8_t> shortImage(0x3FFFF, 0);

    struct Case {
        const char* name;
        TestResources::Options options;
        Lines log;
        bool result;
        std::wstring title;
        std::pair<int, int> progressRange; // {0, 100}: the control's own default
        bool verified;
    };
    const Lines passed = {L"Verify bin file", L"Bin verify passed"};
    const Case cases[] = {
        {"configuration not well-formed",
         {.config = std::string("<UpdaterInfo version=\"1.13\">")},
         {L"Can't parser config"},
         false,
         L"Updater",
         {0, 100},
         false},
        {"no configuration resource",
         {.config = std::nullopt},
         {L"Can't find config resource"},
         false,
         L"Updater",
         {0, 100},
         false},
        {"configuration not loadable",
         {.configLoadable = false},
         {L"Can't load config resource"},
         false,
         L"Updater",
         {0, 100},
         false},
        {"no image resource",
         {.image = std::nullopt},
         Concat(kStartupMessage, {L"Can't find bin resource"}),
         false,
         L"Updater",
         {0, 100},
         false},
        {"image not loadable",
         {.imageLoadable = false},
         Concat(kStartupMessage, {L"Can't load bin resource"}),
         false,
         L"Updater",
         {0, 100},
         false},
        {"empty image",
         {.image = std::vector<uint8_t>{}},
         Concat(kStartupMessage,
                {L"Verify bin file",
                 L"Error : Bin size error, requeset 0x040000, bin file is 0x000000"}),
         true,
         L"Tamberlo Updater V1.13",
         {0, 1000},
         false},
        {"image one byte short",
         {.image = shortImage},
         Concat(kStartupMessage,
                {L"Verify bin file",
                 L"Error : Bin size error, requeset 0x040000, bin file is 0x03ffff"}),
         true,
         L"Tamberlo Updater V1.13",
         {0, 1000},
         false},
        {"image for another vendor",
         {.image = imagegen::MakeImage(otherVendor)},
         Concat(kStartupMessage,
                {L"Verify bin file",
                 L"Error : Device vid error, requeset 0x1209, bin file is 0x1234"}),
         true,
         L"Tamberlo Updater V1.13",
         {0, 1000},
         false},
        {"no version record",
         {.hasVersion = false},
         Concat(kStartupMessage, passed),
         false,
         L"Updater",
         {0, 1000},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Startup s(c.options);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.window.log, c.log);
        EXPECT_EQ(s.window.title, c.title);
        EXPECT_EQ(s.window.progressRange, c.progressRange);
        EXPECT_EQ(s.dlg->m_binVerified, c.verified);
        EXPECT_TRUE(s.window.boxes.empty());
        EXPECT_EQ(s.window.buttons[IDC_UPDATE], false);
    }
}

TEST(Startup, TitleKeepsTheConfiguredNameAndVersionAsWritten) {
    std::string config = test::ShippedConfig();
    // Searching for the name with its closing tag finds the element and not the mention in the
    // start-up message. The 8 replaced characters are "Tamberlo"; the new bytes are UTF-8, which
    // the title must show decoded.
    config.replace(config.find("Tamberlo</deviceName>"), 8, "T\xc3\xa4mberlo \xe2\x82\xac");
    // The 14 characters are version="1.13" with its quotes. An empty version is accepted and
    // leaves a bare V at the end of the title.
    config.replace(config.find("version=\"1.13\""), 14, "version=\"\"");
    Startup s({.config = config});
    EXPECT_TRUE(s.result);
    EXPECT_EQ(s.window.title, L"T\u00e4mberlo \u20ac Updater V");
}

} // namespace
} // namespace kelvane
