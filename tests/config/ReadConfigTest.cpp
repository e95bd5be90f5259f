/*
 * Feeds configuration documents, whole or altered in one place, to the reader and checks three
 * results together: the filled configuration, whether reading completed, and the logged lines.
 * Shipped edits the real document, while Document builds a small one around the given sections and
 * message. Either goes into a Reading, whose constructor does all the work, so a test only
 * compares its members. The cases keep apart a missing value, which stops with one message, a
 * value that does not parse, which lets reading go on, and a value below its minimum, which is
 * raised and logged.
 */
#include "config/ReadConfig.h"
#include "support/TestResources.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {
namespace {

using Lines = std::vector<std::wstring>;

// The shipped document with one piece of text replaced (which must be there).
std::string Shipped(const std::string& find = "", const std::string& replacement = "") {
    // With no arguments the document comes back as it is; with a search text alone, the first
    // occurrence is deleted, which is how the cases leave an element out.
    std::string text = test::ShippedConfig();
    if (!find.empty()) {
        const size_t at = text.find(find);
        if (at == std::string::npos) {
            // Records a failure without leaving the function, so a changed shipped document shows
            // up here by name and not as a puzzling result of the case.
            ADD_FAILURE() << "the shipped document holds no " << find;
            return text;
        }
        text.replace(at, find.size(), replacement);
    }
    return text;
}

// Each attribute has a space before it and its value in double quotes, which Without relies on to
// find it. The order here is not the order in which the attributes are read: verLen stands after
// verAddr but is read before pidAddr.
const std::string kSection =
    R"(<section binStartAddr="0x000000" size="0x40000" mcuStartAddr="0x000000" vidAddr="0x3FFF0" )"
    R"(pidAddr="0x3FFF2" verAddr="0x3FFF6" verLen="2" checksumAddr="0x3FFFE"/>)";

// The section with one attribute left out.
std::string Without(std::string section, const std::string& attribute) {
    // The space in front and the =" behind make the match a whole attribute name. The attribute
    // must be present: otherwise the position is npos and erase throws std::out_of_range.
    const size_t at = section.find(" " + attribute + "=\"");
    // The 3 counts the space, the equals sign and the opening quote, so the search starts at the
    // value's first character. For size that is 4 + 3 = 7 characters on, and the next quote found
    // is the closing one.
    const size_t end = section.find('"', at + attribute.size() + 3);
    section.erase(at, end + 1 - at);
    return section;
}

// A small document around the given parts, for the cases that need their own layout.
std::string Document(const std::string& bins, const std::string& message = "",
                     const std::string& rootAttributes = R"(version="1.13")") {
    // The timeout and retry count lie above their minimums and there is no startup message unless
    // one is given, so a complete reading of this document logs nothing of its own accord.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdaterInfo " + rootAttributes +
           "><deviceName>Tamberlo</deviceName><vid>0x1209</vid><pid>0x0001</pid>"
           "<blockCount>64</blockCount>" +
           bins + "<debug><timeout>3000</timeout><retryCount>3</retryCount></debug>" + message +
           "</UpdaterInfo>";
}

// A document read into a fresh configuration; or a resource table's
// configuration resource, as start-up and kelvane-cli list read it.
struct Reading {
    explicit Reading(const std::string& document) {
        // The bytes are borrowed from the string, which in most tests is a temporary that is gone
        // once the declaration of the Reading ends. The reading therefore has to happen here, in
        // the constructor.
        Take(ReadConfigDocument(
            {reinterpret_cast<const uint8_t*>(document.data()), document.size()}, config));
    }
    explicit Reading(const test::TestResources::Options& options) {
        Take(ReadConfigResource(test::TestResources(options), config));
    }
    void Take(const ConfigReading& reading) {
        result = reading.complete;
        log = reading.log;
    }
    // Built anew for each Reading before the constructor body runs, so values that the reader
    // leaves alone show their starting value and not one from an earlier case.
    UpdaterConfig config;
    Lines log;
    bool result = false;
};

TEST(ReadConfig, ShippedDocument) {
    const Reading r(Shipped());
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.config.m_configVersion, "1.13");
    EXPECT_EQ(r.config.m_deviceName, L"Tamberlo");
    EXPECT_EQ(r.config.m_vid, 0x1209);
    EXPECT_EQ(r.config.m_pid, 0x0001);
    EXPECT_EQ(r.config.m_blockCount, 64);
    EXPECT_EQ(r.config.m_binSize, 0x40000);
    // The initializers follow the order of the attributes in kSection: bin start, size, MCU start,
    // then the addresses of vid, pid and version, the version length and the checksum address.
    const BinSection expected{0, 0x40000, 0, 0x3FFF0, 0x3FFF2, 0x3FFF6, 2, 0x3FFFE};
    EXPECT_EQ(r.config.m_sections, std::vector<BinSection>{expected});
    EXPECT_EQ(r.config.m_timeout, 3000);
    EXPECT_EQ(r.config.m_retryCount, 3);
    const Lines& log = r.log;
    ASSERT_EQ(log.size(), 10u);
    EXPECT_EQ(log[0], L"To update the firmware of your Tamberlo:");
    EXPECT_EQ(log[8], std::wstring(67, L'-'));
    // A line of one space is kept as a line, whereas an empty one is dropped; StartupMessageLines
    // shows both.
    EXPECT_EQ(log[9], L" ");
    for (const std::wstring& line : log) {
        EXPECT_EQ(line.find_first_of(L"\r\n"), std::wstring::npos);
    }
}

TEST(ReadConfig, EachMissingValueStopsWithItsMessage) {
    // A value counts as readable only if exactly one place holds it, as one piece of text: two vid
    // elements fail like none, and so does a device name split by a comment. The default namespace
    // in the root case makes the plain element names no longer match. The messages are compared
    // letter for letter, odd spellings included.
    const struct {
        const char* name;
        std::string document;
        std::wstring message;
    } cases[] = {
        {"no version", Shipped(R"( version="1.13")"), L"Error : Can't read config version"},
        {"namespaced root", Shipped("<UpdaterInfo ", R"(<UpdaterInfo xmlns="urn:kelvane" )"),
         L"Error : Can't read config version"},
        {"empty device name", Shipped("<deviceName>Tamberlo</deviceName>", "<deviceName/>"),
         L"Error : Can't read decive name"},
        {"device name split by a comment",
         Shipped("Tamberlo</deviceName>", "Tam<!--x-->berlo</deviceName>"),
         L"Error : Can't read decive name"},
        {"no vid", Shipped("<vid>0x1209</vid>"), L"Error : Can't read vid"},
        {"two vid", Shipped("<vid>0x1209</vid>", "<vid>0x1209</vid><vid>0x1209</vid>"),
         L"Error : Can't read vid"},
        {"no pid", Shipped("<pid>0x0001</pid>"), L"Error : Can't read pid"},
        {"no blockCount", Shipped("<blockCount>64</blockCount>"), L"Error : Can't read blockCount"},
        {"no bin size", Shipped(R"(<bin size="0x40000">)", "<bin>"),
         L"Error : Can't read file size field address"},
        {"two bin elements with a size",
         Document(R"(<bin size="0x40000">)" + kSection + R"(</bin><bin size="0x40000"/>)"),
         L"Error : Can't read file size field address"},
        {"no section", Document(R"(<bin size="0x40000"></bin>)"),
         L"Error : No hava any bin section"},
        {"sections outside bin only", Document(R"(<bin size="0x40000"/>)" + kSection),
         L"Error : No hava any bin section"},
        {"no timeout", Shipped("<timeout>3000</timeout>"), L"Error : Can't read debug timeout"},
        {"no retryCount", Shipped("<retryCount>3</retryCount>"),
         L"Error : Can't read debug retryCount"},
        {"not well-formed", Shipped("</UpdaterInfo>"), L"Can't parser config"},
        {"empty document", "", L"Can't parser config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading r(c.document);
        EXPECT_FALSE(r.result);
        // Exactly one line: reading stops at the first missing value, and the startup message,
        // present in the cases made from the shipped document, is not logged either.
        EXPECT_EQ(r.log, Lines{c.message});
    }
}

// The first table has no configuration resource at all; the second has one that cannot be loaded.
// Each gives its own message, and no parsing message follows.
TEST(ReadConfig, MissingResourceOrUnloadableResource) {
    const Reading missing(test::TestResources::Options{.config = std::nullopt});
    EXPECT_FALSE(missing.result);
    EXPECT_EQ(missing.log, Lines{L"Can't find config resource"});
    const Reading unloadable(test::TestResources::Options{.configLoadable = false});
    EXPECT_FALSE(unloadable.result);
    EXPECT_EQ(unloadable.log, Lines{L"Can't load config resource"});
}

TEST(ReadConfig, SectionAttributesAreReadInTheirOwnOrder) {
    // In reading order; a section lacking several is named by the first of them here.
    const struct {
        // The name in the document and the name in the message are listed separately because three
        // differ: pidAddr, verAddr and checksumAddr are reported as PidAddr, VerAddr and
        // CheksumAddr.
        const char* attribute;
        const wchar_t* field;
    } order[] = {
        {"binStartAddr", L"binStartAddr"},
        {"size", L"size"},
        {"mcuStartAddr", L"mcuStartAddr"},
        {"vidAddr", L"vidAddr"},
        {"verLen", L"verLen"},
        {"pidAddr", L"PidAddr"},
        {"verAddr", L"VerAddr"},
        {"checksumAddr", L"CheksumAddr"},
    };
    for (size_t i = 0; i < std::size(order); ++i) {
        SCOPED_TRACE(order[i].attribute);
        // Lacking this attribute alone, or it and every later one: this one is named.
        std::string alone = Without(kSection, order[i].attribute);
        std::string withLater = kSection;
        // Removes this attribute and all that are read after it. For i = 4 the section lacks
        // verLen, pidAddr, verAddr and checksumAddr, and the message must name verLen, although
        // pidAddr comes first in the text.
        for (size_t j = i; j < std::size(order); ++j) {
            withLater = Without(withLater, order[j].attribute);
        }
        for (const std::string& section : {alone, withLater}) {
            const Reading r(Document(R"(<bin size="0x40000">)" + section + "</bin>"));
            EXPECT_FALSE(r.result);
            EXPECT_EQ(r.log,
                      Lines{std::wstring(L"Error : Can't read section 1 ") + order[i].field});
            // A section is stored only when all its attributes were found, so no half-filled one
            // is left behind.
            EXPECT_TRUE(r.config.m_sections.empty());
        }
    }
}

// Every 32-bit value is a device address, 0xFFFFFFFF included, so a text
// that does not parse is marked instead of given a value; reading goes on and
// the verification refuses it.
TEST(ReadConfig, McuStartAddrTakesEvery32BitAddress) {
    // The leading zeros of a 16-digit text do no harm, since the value decides: 0x0000000080000010
    // fits in 32 bits, 0x100000000 does not. The prefix must be a lower-case 0x at the very start,
    // with at least one hex digit after it.
    const struct Case {
        std::string text;
        std::optional<uint32_t> address; // nullopt: does not parse
    } cases[] = {
        {"0x0", 0},
        {"0x80000000", 0x80000000},
        {"0xFFFFFFF0", 0xFFFFFFF0},
        {"0xffffffff", 0xFFFFFFFF},
        {"0x0000000080000010", 0x80000010},
        {"0x8000000z", 0x8000000}, // stops at the first other character, as for the other fields
        {"start", std::nullopt},
        {"0X10", std::nullopt},
        {" 0x10", std::nullopt},
        {"0x", std::nullopt},
        {"0x-10", std::nullopt},
        {"0x100000000", std::nullopt}, // beyond the device's address space
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string section = kSection;
        const std::string written = R"(mcuStartAddr="0x000000")";
        // Exchanges the attribute as a whole, so that the value 0x000000 of binStartAddr, which is
        // the same text, stays untouched.
        section.replace(section.find(written), written.size(), "mcuStartAddr=\"" + c.text + "\"");
        const Reading r(Document(R"(<bin size="0x40000">)" + section + "</bin>"));
        // An address that does not parse neither stops the reading nor logs a line. The flag
        // checked below is the only sign of it, so code using the address has to look at the flag
        // first.
        EXPECT_TRUE(r.result);
        EXPECT_TRUE(r.log.empty());
        ASSERT_EQ(r.config.m_sections.size(), 1u);
        EXPECT_EQ(r.config.m_sections[0].mcuStartAddrParsed, c.address.has_value());
        if (c.address) {
            EXPECT_EQ(r.config.m_sections[0].mcuStartAddr, *c.address);
        }
    }
}

TEST(ReadConfig, SectionFailuresKeepEarlierSections) {
    // The first section is complete and the second lacks verLen. Messages count sections from 1,
    // so the second is named as section 2, and the first stays in the configuration although the
    // reading as a whole failed.
    const Reading second(
        Document(R"(<bin size="0x40000">)" + kSection + Without(kSection, "verLen") + "</bin>"));
    EXPECT_FALSE(second.result);
    EXPECT_EQ(second.log, Lines{L"Error : Can't read section 2 verLen"});
    ASSERT_EQ(second.config.m_sections.size(), 1u);
    EXPECT_EQ(second.config.m_sections[0].verLen, 2);

    // Two bin elements, one with a size: section[1] selects the first section of each.
    const Reading twoBins(
        Document(R"(<bin size="0x40000">)" + kSection + "</bin><bin>" + kSection + "</bin>"));
    EXPECT_FALSE(twoBins.result);
    EXPECT_EQ(twoBins.log, Lines{L"Error : Can't read section 1 binStartAddr"});
}

TEST(ReadConfig, TimeoutAndRetryCountAreRaisedToTheirMinimum) {
    // Both texts are read as decimal numbers: leading spaces are skipped, reading stops at the
    // first other character, a text without digits gives 0, and one too large gives 2147483647.
    // The minimum is applied afterwards, so "abc" is reported as 0 and raised to 1000.
    const struct {
        std::string element;
        std::string text;
        int32_t UpdaterConfig::*member;
        int32_t value;
        std::wstring line; // empty: no line
    } cases[] = {
        {"timeout", "999", &UpdaterConfig::m_timeout, 1000,
         L"timeout 999, less then 1000, timeout set to 1000"},
        {"timeout", "1000", &UpdaterConfig::m_timeout, 1000, L""},
        {"timeout", "abc", &UpdaterConfig::m_timeout, 1000,
         L"timeout 0, less then 1000, timeout set to 1000"},
        {"timeout", " 2500ms", &UpdaterConfig::m_timeout, 2500, L""},
        {"timeout", "99999999999", &UpdaterConfig::m_timeout, 2147483647, L""},
        {"retryCount", "1", &UpdaterConfig::m_retryCount, 2,
         L"retryCount 1, less then 2, retryCount set to 2"},
        {"retryCount", "-3", &UpdaterConfig::m_retryCount, 2,
         L"retryCount -3, less then 2, retryCount set to 2"},
        {"retryCount", "2", &UpdaterConfig::m_retryCount, 2, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element + " " + c.text);
        const std::string shipped = c.element == "timeout" ? "3000" : "3";
        // The tag in front and the < behind are part of the search, so that replacing the 3 of
        // retryCount cannot hit the 3 of 3000 or of another value.
        const Reading r(
            Shipped("<" + c.element + ">" + shipped + "<", "<" + c.element + ">" + c.text + "<"));
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.config.*c.member, c.value);
        // The shipped startup message gives 10 lines; a raised value adds one.
        ASSERT_EQ(r.log.size(), c.line.empty() ? 10u : 11u);
        if (!c.line.empty()) {
            EXPECT_EQ(r.log[0], c.line); // before the startup message
        }
    }
}

TEST(ReadConfig, UnparseableNumbersShowAsMinusOneOrKeepTheirValue) {
    // Hex fields need a lower-case 0x as their first characters, while the decimal blockCount
    // allows spaces around the number. In both, digits read before a foreign character count:
    // 0x12zz gives 0x12. The member pointer picks the field that each case checks.
    const struct {
        const char* name;
        std::string document;
        int32_t UpdaterConfig::*member;
        int32_t value;
    } cases[] = {
        {"vid with upper-case X", Shipped("<vid>0x1209", "<vid>0X1209"), &UpdaterConfig::m_vid, -1},
        {"vid with a space first", Shipped("<vid>0x1209", "<vid> 0x1209"), &UpdaterConfig::m_vid,
         -1},
        {"vid stops at the first non-digit", Shipped("<vid>0x1209", "<vid>0x12zz"),
         &UpdaterConfig::m_vid, 0x12},
        {"pid in decimal", Shipped("<pid>0x0001", "<pid>1"), &UpdaterConfig::m_pid, -1},
        {"blockCount not a number", Shipped("<blockCount>64", "<blockCount>many"),
         &UpdaterConfig::m_blockCount, -1},
        {"blockCount with spaces", Shipped("<blockCount>64", "<blockCount> 32 "),
         &UpdaterConfig::m_blockCount, 32},
        // The image size is not reset: it keeps the updater's starting value.
        {"bin size without 0x", Shipped(R"(size="0x40000">)", R"(size="40000">)"),
         &UpdaterConfig::m_binSize, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading r(c.document);
        // A value that is present but does not parse is not a missing one: reading completes, and
        // no line tells of it.
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.config.*c.member, c.value);
        EXPECT_EQ(r.log.size(), 10u); // the startup message alone
    }

    // A section field whose text does not parse keeps -1, which verification rejects.
    std::string section = kSection;
    // The lengths 14 and 10 are those of the searched texts, quotes included, and must change
    // along with them.
    section.replace(section.find(R"(size="0x40000")"), 14, R"(size="big")");
    section.replace(section.find(R"(verLen="2")"), 10, R"(verLen=" 3")");
    const Reading r(Document(R"(<bin size="0x40000">)" + section + "</bin>"));
    EXPECT_TRUE(r.result);
    ASSERT_EQ(r.config.m_sections.size(), 1u);
    EXPECT_EQ(r.config.m_sections[0].size, -1);
    // The version length is a decimal field, so the space in front of the 3 is skipped; in a hex
    // field it would spoil the value.
    EXPECT_EQ(r.config.m_sections[0].verLen, 3);
}

// An empty version attribute counts as present, unlike a missing one, which stops the reading, and
// unlike an empty device name, which does too.
TEST(ReadConfig, EmptyVersionIsKept) {
    const Reading r(Shipped(R"(version="1.13")", R"(version="")"));
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.config.m_configVersion, "");
}

TEST(ReadConfig, StartupMessageLines) {
    // The message is taken only when it is a single piece of text or a single CDATA section; mixed
    // content, even one space beside the CDATA, gives no lines. It is split at LF, a CR directly
    // before the LF is dropped, and empty lines vanish while blank ones stay. An XML parser turns
    // a literal CR LF into LF but leaves character references alone, so the cases with references
    // are the ones that bring a CR into the text.
    const struct {
        const char* name;
        std::string message;
        Lines log;
    } cases[] = {
        {"absent", "", {}},
        {"empty", "<startupMessage></startupMessage>", {}},
        {"text beside CDATA", "<startupMessage> <![CDATA[a\nb]]></startupMessage>", {}},
        {"CDATA beside text", "<startupMessage><![CDATA[a]]>b</startupMessage>", {}},
        {"empty and blank lines",
         "<startupMessage><![CDATA[a\n\n  \nb]]></startupMessage>",
         {L"a", L"  ", L"b"}},
        {"plain text", "<startupMessage>one\ntwo\n</startupMessage>", {L"one", L"two"}},
        {"CR LF written as references",
         "<startupMessage>a&#13;&#10;b&#13;&#10;</startupMessage>",
         {L"a", L"b"}},
        {"lone CR stays in its line", "<startupMessage>a&#13;b</startupMessage>", {L"a\rb"}},
        {"CR LF in the document arrives as LF",
         "<startupMessage>a\r\nb</startupMessage>",
         {L"a", L"b"}},
        {"UTF-8",
         "<startupMessage>Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac</startupMessage>",
         {L"Gr\u00fc\u00dfe \u20ac"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading r(Document(R"(<bin size="0x40000">)" + kSection + "</bin>", c.message));
        // The startup message is optional: without it, or with one that cannot be used, the
        // configuration is still complete.
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.log, c.log);
    }
}

TEST(ReadConfig, ElementOrderAndUnknownContentDoNotMatter) {
    // Nearly everything is turned around: retryCount before timeout, the bin before the ids, the
    // device name last, with an unknown attribute, an unknown element and comments in between. The
    // hex digits come in both cases, which 0xBEEF and 0xcafe cover.
    const std::string document =
        R"(<?xml version="1.0" encoding="UTF-8"?><!-- first --><UpdaterInfo extra="1" version="2.0">)"
        R"(<debug><retryCount>4</retryCount><timeout>1500</timeout></debug><unknown>x</unknown>)"
        R"(<bin size="0x100"><section binStartAddr="0x0" size="0x80" mcuStartAddr="0x8000000" )"
        R"(vidAddr="0x10" pidAddr="0x12" verAddr="0x14" verLen="1" checksumAddr="0x7e"/>)"
        R"(<!-- second --><section binStartAddr="0x80" size="0x80" mcuStartAddr="0x8000080" )"
        R"(vidAddr="0x90" pidAddr="0x92" verAddr="0x94" verLen="3" checksumAddr="0xfe"/></bin>)"
        R"(<blockCount>8</blockCount><pid>0xBEEF</pid><vid>0xcafe</vid><deviceName>Other</deviceName>)"
        R"(</UpdaterInfo>)";
    const Reading r(document);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.config.m_configVersion, "2.0");
    EXPECT_EQ(r.config.m_deviceName, L"Other");
    EXPECT_EQ(r.config.m_vid, 0xcafe);
    EXPECT_EQ(r.config.m_pid, 0xbeef);
    EXPECT_EQ(r.config.m_blockCount, 8);
    EXPECT_EQ(r.config.m_binSize, 0x100);
    // Sections keep their document order, and the comment between them does not disturb the
    // numbering. The seventh value is the decimal version length, 1 and 3.
    EXPECT_EQ(r.config.m_sections,
              (std::vector<BinSection>{{0x0, 0x80, 0x8000000, 0x10, 0x12, 0x14, 1, 0x7e},
                                       {0x80, 0x80, 0x8000080, 0x90, 0x92, 0x94, 3, 0xfe}}));
    EXPECT_EQ(r.config.m_timeout, 1500);
    EXPECT_EQ(r.config.m_retryCount, 4);
    // With 1500 and 4 both above their minimums and no startup message, there is nothing to log;
    // the unknown content is passed over without a line.
    EXPECT_TRUE(r.log.empty());
}

} // namespace
} // namespace kelvane
