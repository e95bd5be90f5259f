/*
 * Prints the station's lines and keeps a table of devices below them on the terminal. Sessions
 * change rows through UpdateRow and RemoveRow, which draw nothing; the change shows at the next
 * Refresh or printed line. Print takes the table away, writes its line and draws the table again,
 * so lines scroll past above it. m_drawn holds the lines now on the terminal, and m_mutex guards
 * it together with the rows and recent notices.
 */
#include "cli/StationView.h"

#include "core/Text.h"

#include <algorithm>

namespace kelvane::cli {

namespace {

// Up from the table's first line, and erase from there down.
constexpr const char* kEraseDown = "\r\x1b[J";
// A terminal that does not say how wide it is.
constexpr int kUsualColumns = 80;
// How many of the station's last notices are not said again.
constexpr size_t kRecentNotices = 8;

// `text` in a column `width` wide: cut, or filled with spaces.
std::string Column(const std::string& text, size_t width) {
    // Widths count bytes: "1-1" in a column of 9 gets six spaces, a longer text is cut, and the
    // extra space parts the columns.
    std::string column = text.substr(0, width);
    column.resize(width, ' ');
    return column + ' ';
}

std::string Row(const std::string& place, const std::string& serial, const std::string& done,
                const std::string& left, const std::string& state) {
    return Column(place, 9) + Column(serial, 14) + Column(done, 6) + Column(left, 5) + state;
}

} // namespace

std::vector<std::string> StationTable(const std::vector<StationRow>& rows, int columns) {
    std::vector<std::string> lines{Row("Place", "Serial", "Done", "Left", "State")};
    for (const StationRow& row : rows) {
        // A fraction of 0.367 gives " 36.7%", six characters, and "100.0%" still fits the column.
        const std::string done =
            row.fraction ? FormatNarrow("%5.1f%%", *row.fraction * 100.0) : std::string("-");
        const std::string left = row.secondsLeft ? FormatNarrow("%02d:%02d", *row.secondsLeft / 60,
                                                                *row.secondsLeft % 60)
                                                 : std::string("-");
        lines.push_back(Row(row.place, row.serial, done, left, row.state));
    }
    // The maximum is taken before the cast, since a negative number would become a huge size_t and
    // nothing would be cut.
    const size_t width = static_cast<size_t>(std::max(columns - 1, 0));
    for (std::string& line : lines) {
        if (line.size() > width) {
            line.resize(width);
        }
    }
    return lines;
}

// With JSON the width function is dropped, which is what makes Draw return at once.
CStationView::CStationView(std::FILE* out, std::FILE* err, std::function<int()> terminalColumns,
                           JsonEvents* json)
    : m_out(out), m_err(err),
      m_terminalColumns(json == nullptr ? std::move(terminalColumns) : nullptr), m_json(json) {}

CStationView::~CStationView() {
    std::lock_guard lock(m_mutex);
    Erase();
}

void CStationView::Erase() {
    if (m_drawn.empty()) {
        return;
    }
    // Moves up one terminal row per line drawn. This holds only because StationTable cuts each
    // line so that it does not wrap.
    std::fprintf(m_err, "\x1b[%zuA%s", m_drawn.size(), kEraseDown);
    std::fflush(m_err);
    m_drawn.clear();
}

void CStationView::Draw() {
    if (!m_terminalColumns) {
        return;
    }
    std::vector<StationRow> rows;
    for (const auto& [key, row] : m_rows) {
        rows.push_back(row);
    }
    rows.insert(rows.end(), m_waiting.begin(), m_waiting.end());
    // Asked at each drawing, so a resized terminal counts from the next one on.
    const int columns = m_terminalColumns();
    const std::vector<std::string> table =
        rows.empty() ? std::vector<std::string>()
                     : StationTable(rows, columns > 0 ? columns : kUsualColumns);
    // An unchanged table is left standing, which spares flicker. After Erase, m_drawn is empty, so
    // any rows are drawn again.
    if (table == m_drawn) {
        return;
    }
    Erase();
    for (const std::string& line : table) {
        std::fputs((line + "\n").c_str(), m_err);
    }
    std::fflush(m_err);
    m_drawn = table;
}

void CStationView::Print(std::FILE* stream, const std::wstring& text) {
    // Needed for standard output too, as both streams may go to the same terminal.
    Erase();
    const std::string line = WideToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
    Draw();
}

void CStationView::Line(const std::wstring& text) {
    if (m_json != nullptr) {
        return;
    }
    std::lock_guard lock(m_mutex);
    Print(m_out, text);
}

void CStationView::Notice(const std::wstring& text) {
    std::lock_guard lock(m_mutex);
    // A repeat does not renew its place in the queue: after eight other texts it is said again.
    if (std::ranges::find(m_recentNotices, text) != m_recentNotices.end()) {
        return;
    }
    m_recentNotices.push_back(text);
    if (m_recentNotices.size() > kRecentNotices) {
        m_recentNotices.pop_front();
    }
    if (m_json != nullptr) {
        m_json->Notice(text);
        return;
    }
    Print(m_err, text);
}

void CStationView::UpdateRow(const std::string& key,
                             const std::function<void(StationRow&)>& update) {
    std::lock_guard lock(m_mutex);
    // Creates the row at the first call, so RemoveRow must follow a session's last update. The
    // function runs with m_mutex held and must not call back into the view.
    update(m_rows[key]);
}

void CStationView::RemoveRow(const std::string& key) {
    std::lock_guard lock(m_mutex);
    m_rows.erase(key);
}

void CStationView::Refresh(const std::vector<StationRow>& waiting) {
    std::lock_guard lock(m_mutex);
    m_waiting = waiting;
    Draw();
}

} // namespace kelvane::cli
