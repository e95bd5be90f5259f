// What a person sees of the station: the table of the devices in progress
// on a terminal, taken away before each line and drawn again after it, cut
// to the terminal's width; a notice said a moment ago not said again; with
// --json, only events.
#include "cli/StationView.h"
#include "support/MemoryStream.h"

#include <gtest/gtest.h>

namespace kelvane::cli {
namespace {

using test::MemoryStream;

// An omitted fraction or time left stays empty in the row, and the table then shows "-" in the
// Done or Left column.
StationRow Row(std::string place, std::string state, std::optional<double> fraction = {},
               std::optional<int> left = {}) {
    StationRow row;
    row.place = std::move(place);
    row.serial = "KVSIM0001";
    row.state = std::move(state);
    row.fraction = fraction;
    row.secondsLeft = left;
    return row;
}

TEST(StationView, DrawsTheTableWithinTheTerminal) {
    // The fraction 0.421 becomes 42.1%, and 79 seconds become 01:19.
    const std::vector<std::string> table =
        StationTable({Row("1-1", "writing", 0.421, 79), Row("1-4.2.1.3", "waiting")}, 80);
    EXPECT_EQ(table, (std::vector<std::string>{
                         "Place     Serial         Done   Left  State",
                         "1-1       KVSIM0001       42.1% 01:19 writing",
                         "1-4.2.1.3 KVSIM0001      -      -     waiting",
                     }));
    // At 20 columns both the heading and the row are longer than the room there is, so each is cut
    // to 19 characters, leaving the last column free.
    for (const std::string& line : StationTable({Row("1-1", "connecting")}, 20)) {
        EXPECT_EQ(line.size(), 19u) << line;
    }
}

TEST(StationView, PrintsLinesAboveTheTable) {
    MemoryStream out;
    MemoryStream err;
    {
        // The inner scope matters: destroying the view erases the last table, which the expected
        // text ends with.
        CStationView view(
            out.File(), err.File(), [] { return 60; }, nullptr);
        view.Refresh({});
        EXPECT_EQ(err.Text(), ""); // no table without a device
        view.UpdateRow("1-1", [](StationRow& row) { row = Row("1-1", "connecting"); });
        view.Refresh({});
        view.Refresh({}); // unchanged: not drawn again
        view.Line(L"1-1 KVSIM0001: updating");
        view.Notice(L"Sleep and shutdown could not be held off");
        view.Notice(L"Sleep and shutdown could not be held off");
        view.RemoveRow("1-1");
        // Rows handed to Refresh are drawn without having been stored through UpdateRow. With 1-1
        // removed, the table holds 1-2 alone.
        view.Refresh({Row("1-2", "waiting")});
    }
    const std::string heading = "Place     Serial         Done   Left  State\n";
    const std::string connecting = "1-1       KVSIM0001      -      -     connecting\n";
    const std::string waiting = "1-2       KVSIM0001      -      -     waiting\n";
    // Moves up two lines, the heading and one row, then to the first column, and clears to the end
    // of the screen. A table with more rows would need a larger count.
    const std::string erase = "\x1b[2A\r\x1b[J";
    EXPECT_EQ(out.Text(), "1-1 KVSIM0001: updating\n");
    // In order: first drawing; erased and redrawn around the line on standard output; erased and
    // redrawn around the single notice; replaced by the 1-2 table; erased at the end.
    EXPECT_EQ(err.Text(), heading + connecting + erase + heading + connecting + erase +
                              "Sleep and shutdown could not be held off\n" + heading + connecting +
                              erase + heading + waiting + erase);
}

TEST(StationView, GivesOnlyEventsWithJson) {
    MemoryStream out;
    MemoryStream err;
    // Events share the standard output stream with the view, so a plain line printed there would
    // show up between them.
    JsonEvents json(out.File());
    {
        CStationView view(
            out.File(), err.File(), [] { return 60; }, &json);
        view.UpdateRow("1-1", [](StationRow& row) { row = Row("1-1", "connecting"); });
        view.Refresh({});
        view.Line(L"1-1 KVSIM0001: updating");
        view.Notice(L"Waiting");
    }
    // The row, the refresh and the line leave no trace; the notice alone becomes an event.
    EXPECT_EQ(out.Text(), "{\"event\":\"notice\",\"text\":\"Waiting\"}\n");
    EXPECT_EQ(err.Text(), "");
}

} // namespace
} // namespace kelvane::cli
