// What a person sees of the station: a line on standard output as each
// device's turn begins and ends, the station's own lines on standard error,
// and, where standard error is a terminal, a table of the devices in progress
// below them, redrawn in place. With --json, none of it: the station's events
// go to its JsonEvents. Thread-safe: the devices' sessions update their rows
// while the station's thread prints and redraws.
#pragma once

#include "cli/JsonEvents.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::cli {

// One row of the table.
struct StationRow {
    std::string place;              // the USB location, as shown
    std::string serial;             // as shown
    std::string state;              // "waiting", "connecting", "writing", "finishing"
    std::optional<double> fraction; // of the image written, from the first data report on
    std::optional<int> secondsLeft; // of the write, once it can be told
};

// The table for a terminal `columns` wide: a heading, then a line per row,
// each cut short of the last column, where many terminals wrap.
std::vector<std::string> StationTable(const std::vector<StationRow>& rows, int columns);

class CStationView {
public:
    // terminalColumns: set when err is a terminal to draw the table on (the
    // width at each drawing; 0: not known). json: where the station's events
    // go instead, when given.
    CStationView(std::FILE* out, std::FILE* err, std::function<int()> terminalColumns,
                 JsonEvents* json);
    // Takes the table away, so that what follows starts on a line of its own.
    ~CStationView();
    CStationView(const CStationView&) = delete;
    CStationView& operator=(const CStationView&) = delete;

    // A line about a device on standard output (nothing with --json).
    void Line(const std::wstring& text);
    // A line of the station's own on standard error, or a notice. A text
    // said a moment ago is not said again: every device's session may have
    // the same to say (that the machine cannot be held awake).
    void Notice(const std::wstring& text);
    JsonEvents* Json() const { return m_json; }

    // The row of a device in progress, as its session updates it.
    void UpdateRow(const std::string& key, const std::function<void(StationRow&)>& update);
    void RemoveRow(const std::string& key);
    // Draws the table again if it changed: the devices in progress, then
    // those waiting.
    void Refresh(const std::vector<StationRow>& waiting);

private:
    // Both with m_mutex held.
    void Print(std::FILE* stream, const std::wstring& text);
    void Draw();
    void Erase();

    std::mutex m_mutex;
    std::FILE* const m_out;
    std::FILE* const m_err;
    const std::function<int()> m_terminalColumns; // empty: no table
    JsonEvents* const m_json;
    std::map<std::string, StationRow> m_rows;
    std::vector<StationRow> m_waiting;
    std::vector<std::string> m_drawn; // the table as it stands on the terminal
    std::deque<std::wstring> m_recentNotices;
};

} // namespace kelvane::cli
