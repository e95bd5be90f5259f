// Text helpers shared by every subsystem. Wide text is what the user sees;
// narrow text is UTF-8 from the configuration and XPath expressions.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// printf-style formatting into a new string. A null or bad format, or one that
// produces no characters, gives the empty string; output is never truncated.
// In the wide form "%ls" takes a wide string (glibc reads a wide "%s" as narrow).
std::wstring FormatWide(const wchar_t* format, ...);
std::string FormatNarrow(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Decodes UTF-8 up to the first NUL byte; each ill-formed sequence becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);
// The inverse, for front ends that print; unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::wstring_view wide);

// Replaces every occurrence of `find`, restarting the search at the beginning
// after each replacement; when `replacement` holds `find`, in one pass.
std::wstring ReplaceAll(std::wstring text, std::wstring_view find, std::wstring_view replacement);

// Cuts at every character of `delimiters`, dropping empty pieces.
std::vector<std::wstring> SplitNonEmpty(std::wstring_view text, std::wstring_view delimiters);

// Integer stream extraction: leading white space, sign and digits; 0 when the
// text does not start with a number, the nearest limit when out of range.
int32_t ParseDecimalInt(const std::string& text);

// Version bytes as shown to the user: "%02X" per byte, joined by ".".
std::wstring FormatVersionBytes(std::span<const uint8_t> bytes);

// A line cut into pieces that are each at most `width` wide as `measure`
// gives it, at spaces where it can (the space goes), inside a word that
// does not fit on its own; the pieces after the first begin with
// kContinuation. A line that fits is its only piece.
inline constexpr std::wstring_view kContinuation = L"    ";
std::vector<std::wstring> BreakToWidth(std::wstring_view line, int width,
                                       const std::function<int(std::wstring_view)>& measure);

// "mm:ss": the minutes with at least two digits (more when they need them),
// and the seconds.
std::wstring FormatMinutesSeconds(uint32_t seconds);

} // namespace kelvane
