#include "core/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <string>
#include <vector>

namespace kelvane {
namespace {

TEST(FormatWide, FormatsNumbersAndWideStrings) {
    EXPECT_EQ(FormatWide(L"Error : Section %d Checksum error, requeset 0x%04x, bin file is 0x%04x",
                         0, 0x12u, 0xabcdu),
              L"Error : Section 0 Checksum error, requeset 0x0012, bin file is 0xabcd");
    EXPECT_EQ(FormatWide(L"Bin version : %ls", L"01.13"), L"Bin version : 01.13");
    EXPECT_EQ(FormatWide(L"%ls|%d", L"\u00e9\u20ac\U0001F600", -5), L"\u00e9\u20ac\U0001F600|-5");
    EXPECT_EQ(FormatWide(L"\u00fc%06x", 0x3ffffu), L"\u00fc03ffff");
}

TEST(FormatWide, NullBadOrEmptyFormatGivesEmptyString) {
    EXPECT_EQ(FormatWide(nullptr), L"");
    EXPECT_EQ(FormatWide(L""), L"");
    EXPECT_EQ(FormatWide(L"%ls", L""), L"");
    // A format the C library refuses gives nothing, not a partial text.
    EXPECT_EQ(FormatWide(L"%"), L"");
    // glibc refuses a lone '%' at the end; the Windows C runtime prints the
    // text before it. Either way the C library's own verdict holds, and
    // where it refuses, no partial text comes out.
    const wchar_t* const trailingPercent = L"abc%";
    wchar_t formatted[16] = {};
    const bool refused = std::swprintf(formatted, 16, trailingPercent) < 0;
    EXPECT_EQ(FormatWide(trailingPercent), refused ? std::wstring() : std::wstring(formatted));
}

TEST(FormatWide, NeverTruncates) {
    const std::wstring long_text(10000, L'x');
    EXPECT_EQ(FormatWide(L"%ls!", long_text.c_str()), long_text + L"!");
}

TEST(FormatNarrow, FormatsAndHandlesNullFormat) {
    EXPECT_EQ(FormatNarrow("//UpdaterInfo/bin/section[%d]", 12), "//UpdaterInfo/bin/section[12]");
    EXPECT_EQ(FormatNarrow(nullptr), "");
    EXPECT_EQ(FormatNarrow("%s", ""), "");
    const std::string long_text(10000, 'y');
    EXPECT_EQ(FormatNarrow("%s", long_text.c_str()), long_text);
}

TEST(Utf8ToWide, DecodesAndReplacesIllFormedBytes) {
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"Tamberlo", L"Tamberlo"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x98\x80",
         L"Gr\u00fc\u00dfe \u20ac \U0001F600"},
        {std::string("a\0b", 3), L"a"},                    // stops at the first NUL byte
        {"a\xc3", L"a\ufffd"},                             // truncated at the end
        {"\xe2\x82x", L"\ufffdx"},                         // truncated sequence: one replacement
        {"\xc0\xaf", L"\ufffd\ufffd"},                     // overlong form
        {"\xed\xa0\x80", L"\ufffd\ufffd\ufffd"},           // encoded surrogate
        {"\xf4\x90\x80\x80", L"\ufffd\ufffd\ufffd\ufffd"}, // above U+10FFFF
        {"\x80z\xff", L"\ufffdz\ufffd"},                   // stray continuation, invalid byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << "input of " << c.utf8.size() << " bytes";
    }
}

TEST(WideToUtf8, RoundTripsAndReplacesSurrogates) {
    const std::wstring text = L"Gr\u00fc\u00dfe \u20ac \U0001F600 \r\n";
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
}

TEST(ReplaceAll, RestartsAtTheBeginningAfterEachReplacement) {
    const struct {
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {L"a\r\nb\r\n", L"a\nb\n"},
        {L"no breaks", L"no breaks"},
        {L"", L""},
        // The replacement forms a new CR LF with the CR before it, which is found again.
        {L"\r\r\n", L"\n"},
        {L"a\r\rb", L"a\r\rb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceAll(c.text, L"\r\n", L"\n"), c.expected);
    }
    // A replacement that holds what it replaces ends, each line break once.
    EXPECT_EQ(ReplaceAll(L"a\nb\n", L"\n", L"\r\n"), L"a\r\nb\r\n");
}

TEST(SplitNonEmpty, CutsAtEachDelimiterAndDropsEmptyPieces) {
    using Lines = std::vector<std::wstring>;
    const struct {
        std::wstring text;
        std::wstring delimiters;
        Lines pieces;
    } cases[] = {
        {L"a\n\n  \nb", L"\n", {L"a", L"  ", L"b"}},
        {L"\nfirst\n", L"\n", {L"first"}},
        {L"", L"\n", {}},
        {L"\n\n\n", L"\n", {}},
        {L"a\rb\nc", L"\n", {L"a\rb", L"c"}},
        {L"a,b;;c", L",;", {L"a", L"b", L"c"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitNonEmpty(c.text, c.delimiters), c.pieces);
    }
}

TEST(ParseDecimalInt, ReadsLikeAStreamExtraction) {
    const struct {
        std::string text;
        int32_t value;
    } cases[] = {
        {"3000", 3000},
        {" 2500ms", 2500},
        {"\t\n42", 42},
        {"-3", -3},
        {"+7", 7},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999", INT32_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDecimalInt(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(FormatVersionBytes, UpperCaseHexJoinedByDots) {
    EXPECT_EQ(FormatVersionBytes(std::vector<uint8_t>{0x01, 0x13}), L"01.13");
    EXPECT_EQ(FormatVersionBytes(std::vector<uint8_t>{0x01, 0x13, 0x02, 0xab}), L"01.13.02.AB");
    EXPECT_EQ(FormatVersionBytes(std::vector<uint8_t>{0xff}), L"FF");
    EXPECT_EQ(FormatVersionBytes({}), L"");
}

// Measured in characters: each piece fits the width, cut at the last space
// that lets it (the space goes), inside a word only when the word alone is
// too wide, never between the halves of a UTF-16 pair; the pieces after the
// first are indented.
TEST(BreakToWidth, CutsAtSpacesWhereItCanAndEndsForAnyWidth) {
    const auto count = [](std::wstring_view text) { return static_cast<int>(text.size()); };
    const std::wstring lead(kContinuation);
    struct Case {
        const wchar_t* line;
        int width;
        std::vector<std::wstring> pieces;
    };
    const std::vector<Case> cases{
        {L"fits exactly", 12, {L"fits exactly"}},
        {L"", 5, {L""}},
        {L"one two three four", 12, {L"one two", lead + L"three", lead + L"four"}},
        {L"abcdefghijkl", 8, {L"abcdefgh", lead + L"ijkl"}},
        {L"ab cdefghijklmn", 8, {L"ab", lead + L"cdef", lead + L"ghij", lead + L"klmn"}},
        // A width that takes nothing still moves on, a character a piece.
        {L"abc", 0, {L"a", lead + L"b", lead + L"c"}},
        {L"abcdefg\xD83D\xDE00xyz", 8, {L"abcdefg", lead + L"\xD83D\xDE00xy", lead + L"z"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BreakToWidth(c.line, c.width, count), c.pieces) << c.line << " in " << c.width;
    }
}

TEST(FormatMinutesSeconds, TwoDigitsEachAndMoreMinutesWhenNeeded) {
    EXPECT_EQ(FormatMinutesSeconds(0), L"00:00");
    EXPECT_EQ(FormatMinutesSeconds(65), L"01:05");
    EXPECT_EQ(FormatMinutesSeconds(6000), L"100:00");
}

} // namespace
} // namespace kelvane
