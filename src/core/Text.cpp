#include "core/Text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <sstream>
#include <type_traits>

namespace kelvane {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Where the search for a buffer that holds the text gives up: only a format
// the C library refuses gets that far.
constexpr size_t kMaxFormattedWide = size_t{1} << 20;

// wchar_t is UTF-32 on Linux and UTF-16 on Windows.
constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// Code points above U+FFFF need two units where wchar_t has 16 bits. U+1F600 less 0x10000 is
// 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
void AppendCodePoint(std::wstring& out, char32_t cp) {
    if (kUtf16 && cp > 0xFFFF) {
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(cp));
    }
}

} // namespace

std::wstring FormatWide(const wchar_t* format, ...) {
    if (format == nullptr) {
        return {};
    }
    // The wide printf family has no counting form that both C libraries
    // share: a buffer that is too small fails like a bad format, so the
    // buffer grows until the text fits.
    va_list args;
    va_start(args, format);
    std::wstring result;
    // Sizes run 256, 1024, 4096 and so on, four times larger each round, up to kMaxFormattedWide.
    for (std::vector<wchar_t> buffer(256);;) {
        va_list attempt;
        // Formatting uses up a va_list, so each round works on a fresh copy and args stays at the
        // first argument.
        va_copy(attempt, args);
        const int written = std::vswprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        if (written >= 0 && static_cast<size_t>(written) < buffer.size()) {
            result.assign(buffer.data(), static_cast<size_t>(written));
            break;
        }
        // Checked after the attempt, so the largest buffer is tried too before the result is left
        // empty.
        if (buffer.size() >= kMaxFormattedWide) {
            break;
        }
        const size_t needed = written > 0 ? static_cast<size_t>(written) + 1 : 0;
        buffer.assign(std::max(buffer.size() * 4, needed), L'\0');
    }
    va_end(args);
    return result;
}

std::string FormatNarrow(const char* format, ...) {
    if (format == nullptr) {
        return {};
    }
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // With a null buffer of size 0, vsnprintf only counts the characters. It reads the copy, which
    // leaves args unread for the real formatting below.
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string result;
    if (length > 0) {
        // One more than the length, for the terminating NUL that vsnprintf writes; the result
        // leaves it out.
        std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
        if (std::vsnprintf(buffer.data(), buffer.size(), format, args) > 0) {
            result.assign(buffer.data(), static_cast<size_t>(length));
        }
    }
    va_end(args);
    return result;
}

std::wstring Utf8ToWide(std::string_view utf8) {
    const size_t end = utf8.find('\0');
    if (end != std::string_view::npos) {
        utf8 = utf8.substr(0, end);
    }
    std::wstring out;
    // The byte count is an upper bound: no sequence yields more wide characters than it has bytes.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        // Narrower bounds after certain leads keep out overlong forms (E0, F0), surrogates (ED)
        // and values above U+10FFFF (F4). Later continuation bytes use the full range 80 to BF.
        unsigned char low = 0x80, high = 0xBF; // bounds of the first continuation byte
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F; // no surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
        } else {
            // A stray continuation byte, C0, C1 or F5 and above cannot start a sequence, so each
            // such byte is replaced on its own.
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        // A maximal well-formed prefix of a broken sequence becomes one replacement.
        size_t j = i + 1;
        int taken = 0;
        // E2 82 AC builds 0x2, 0x82, then 0x20AC. In E2 82 41 the loop stops at 41 with one byte
        // taken: the first two bytes become one U+FFFD, and 41 is then decoded as "A".
        while (taken < extra && j < utf8.size()) {
            const auto c = static_cast<unsigned char>(utf8[j]);
            const unsigned char lo = taken == 0 ? low : 0x80;
            const unsigned char hi = taken == 0 ? high : 0xBF;
            if (c < lo || c > hi) {
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
            ++j;
            ++taken;
        }
        AppendCodePoint(out, taken == extra ? cp : kReplacement);
        // j is at least i + 1, so the outer loop moves on even when no continuation byte was
        // taken.
        i = j;
    }
    return out;
}

std::string WideToUtf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        // Going through the unsigned type keeps a signed wchar_t from being sign-extended into a
        // different value.
        auto cp = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
        if (kUtf16 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() &&
            wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            // Joins a pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
        } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = kReplacement;
        }
        // The value picks the shortest form of one to four bytes, six bits per continuation byte:
        // U+20AC takes three, E2 82 AC.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::wstring ReplaceAll(std::wstring text, std::wstring_view find, std::wstring_view replacement) {
    // An empty search text matches at every position, so the loop below would never run out of
    // matches.
    if (find.empty()) {
        return text;
    }
    // Restarting would find `find` again inside a replacement that holds it,
    // without end: such a replacement is made in one pass, left to right.
    const bool holdsFind = replacement.find(find) != std::wstring_view::npos;
    // Restarting at 0 also catches matches that a replacement creates: with "--" replaced by "-",
    // "----" shrinks to "-", where a single pass would leave "--".
    for (size_t pos = text.find(find); pos != std::wstring::npos;
         pos = text.find(find, holdsFind ? pos + replacement.size() : 0)) {
        text.replace(pos, find.size(), replacement);
    }
    return text;
}

std::vector<std::wstring> SplitNonEmpty(std::wstring_view text, std::wstring_view delimiters) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    // Runs one step past the last character, so the end of the text closes the final piece as a
    // delimiter would. The size test comes first and keeps text[i] in range. "a;;b" cut at ";"
    // gives "a" and "b".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || delimiters.find(text[i]) != std::wstring_view::npos) {
            if (i > start) {
                pieces.emplace_back(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return pieces;
}

// Whatever follows the number is ignored, so "12;7" gives 12, and a caller cannot tell a real 0
// from text without a number.
int32_t ParseDecimalInt(const std::string& text) {
    std::istringstream stream(text);
    int32_t value = 0;
    stream >> value; // on overflow the stream stores the nearest limit
    return value;
}

// Bytes 01 and 0A give "01.0A"; no bytes give an empty string.
std::wstring FormatVersionBytes(std::span<const uint8_t> bytes) {
    std::wstring text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += L'.';
        }
        text += FormatWide(L"%02X", static_cast<unsigned>(bytes[i]));
    }
    return text;
}

std::vector<std::wstring> BreakToWidth(std::wstring_view line, int width,
                                       const std::function<int(std::wstring_view)>& measure) {
    std::vector<std::wstring> pieces;
    std::wstring_view rest = line;
    for (std::wstring lead;; lead = kContinuation) {
        const auto fits = [&](size_t length) {
            return measure(lead + std::wstring(rest.substr(0, length))) <= width;
        };
        if (fits(rest.size())) {
            pieces.push_back(lead + std::wstring(rest));
            return pieces;
        }
        // The longest start that fits, and at least one character, so that
        // even a width that takes nothing comes to an end.
        size_t low = 1;
        size_t high = rest.size() - 1;
        while (low < high) {
            const size_t middle = (low + high + 1) / 2;
            if (fits(middle)) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        size_t take = low;
        size_t skip = 0;
        if (const size_t space = rest.substr(0, take + 1).rfind(L' ');
            space != std::wstring_view::npos && space > 0) {
            take = space;
            skip = 1;
        } else if (take > 1 && rest[take - 1] >= 0xD800 && rest[take - 1] < 0xDC00) {
            --take; // a UTF-16 pair stays whole
        }
        pieces.push_back(lead + std::wstring(rest.substr(0, take)));
        rest.remove_prefix(take + skip);
        if (rest.empty()) {
            return pieces;
        }
    }
}

std::wstring FormatMinutesSeconds(uint32_t seconds) {
    return FormatWide(L"%02d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

} // namespace kelvane
