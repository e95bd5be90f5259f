#include "config/ReadConfig.h"

#include "config/XMLObj.h"
#include "core/Text.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>

#include <charconv>
#include <cstdio>
#include <system_error>
#include <vector>

namespace kelvane {

namespace {

// "0x%x": the text must start with a lower-case 0x; a text that does not
// parse leaves the target as it was.
void ParseHex(const std::string& text, int32_t& target) {
    unsigned value = 0;
    if (std::sscanf(text.c_str(), "0x%x", &value) == 1) {
        target = static_cast<int32_t>(value);
    }
}

// "%d": leading white space and a sign allowed; no parse leaves the target.
void ParseScanfDecimal(const std::string& text, int32_t& target) {
    int value = 0;
    if (std::sscanf(text.c_str(), "%d", &value) == 1) {
        target = value;
    }
}

// A device address: 0x and hexadecimal digits, as for the other fields. Every
// 32-bit value is an address, so no value can stand for "did not parse"; a
// text that does not parse, or whose value does not fit 32 bits, is marked.
void ParseAddress(const std::string& text, BinSection& section) {
    uint32_t value = 0;
    section.mcuStartAddrParsed =
        text.starts_with("0x") &&
        std::from_chars(text.data() + 2, text.data() + text.size(), value, 16).ec == std::errc();
    if (section.mcuStartAddrParsed) {
        section.mcuStartAddr = value;
    }
}

template <int32_t BinSection::*Field> void Hex(const std::string& text, BinSection& section) {
    ParseHex(text, section.*Field);
}

template <int32_t BinSection::*Field> void Decimal(const std::string& text, BinSection& section) {
    ParseScanfDecimal(text, section.*Field);
}

struct SectionField {
    const char* step;
    void (*parse)(const std::string&, BinSection&);
    const wchar_t* missing; // %d: the section's position from 1
};

// In reading order, which is not the field order: a section lacking several
// attributes is reported by the first missing one here.
constexpr SectionField kSectionFields[] = {
    {"/@binStartAddr", Hex<&BinSection::binStartAddr>,
     L"Error : Can't read section %d binStartAddr"},
    {"/@size", Hex<&BinSection::size>, L"Error : Can't read section %d size"},
    {"/@mcuStartAddr", ParseAddress, L"Error : Can't read section %d mcuStartAddr"},
    {"/@vidAddr", Hex<&BinSection::vidAddr>, L"Error : Can't read section %d vidAddr"},
    {"/@verLen", Decimal<&BinSection::verLen>, L"Error : Can't read section %d verLen"},
    {"/@pidAddr", Hex<&BinSection::pidAddr>, L"Error : Can't read section %d PidAddr"},
    {"/@verAddr", Hex<&BinSection::verAddr>, L"Error : Can't read section %d VerAddr"},
    {"/@checksumAddr", Hex<&BinSection::checksumAddr>,
     L"Error : Can't read section %d CheksumAddr"},
};

// The library's global state is reset once per reading, after the context
// and the document are gone; declared before them, it is destroyed after them.
struct LibraryCleanup {
    LibraryCleanup() = default;
    LibraryCleanup(const LibraryCleanup&) = delete;
    LibraryCleanup& operator=(const LibraryCleanup&) = delete;
    ~LibraryCleanup() {
        xmlCleanupCharEncodingHandlers();
        xmlCleanupParser();
    }
};

// Reads every value of the parsed document into the configuration, in
// order; logs the first missing one and returns false there.
bool ReadValues(UpdaterConfig& config, const CXMLXPathCtx& ctx, std::vector<std::wstring>& log,
                std::vector<std::wstring>& startupMessage) {
    auto required = [&](const char* expression, const wchar_t* missing) {
        std::optional<std::string> text = QueryText(ctx, expression);
        if (!text) {
            log.emplace_back(missing);
        }
        return text;
    };

    const auto version = required("//UpdaterInfo/@version", L"Error : Can't read config version");
    if (!version) {
        return false;
    }
    config.m_configVersion = *version;

    const auto name =
        required("//UpdaterInfo/deviceName/text()", L"Error : Can't read decive name");
    if (!name) {
        return false;
    }
    config.m_deviceName = Utf8ToWide(*name);

    // An unparseable ID or block count shows as -1, never as a stale value.
    const struct {
        const char* expression;
        const wchar_t* missing;
        int32_t& target;
        void (*parse)(const std::string&, int32_t&);
    } resetValues[] = {
        {"//UpdaterInfo/vid/text()", L"Error : Can't read vid", config.m_vid, ParseHex},
        {"//UpdaterInfo/pid/text()", L"Error : Can't read pid", config.m_pid, ParseHex},
        {"//UpdaterInfo/blockCount/text()", L"Error : Can't read blockCount", config.m_blockCount,
         ParseScanfDecimal},
    };
    for (const auto& value : resetValues) {
        const auto text = required(value.expression, value.missing);
        if (!text) {
            return false;
        }
        value.target = -1;
        value.parse(*text, value.target);
    }

    const auto binSize =
        required("//UpdaterInfo/bin/@size", L"Error : Can't read file size field address");
    if (!binSize) {
        return false;
    }
    ParseHex(*binSize, config.m_binSize);

    const std::optional<uint32_t> count = QueryNumber(ctx, "count(//UpdaterInfo/bin/section)");
    if (!count) {
        log.push_back(L"Error : Can't count bin section");
        return false;
    }
    if (*count == 0) {
        log.push_back(L"Error : No hava any bin section");
        return false;
    }

    config.m_sections.clear();
    for (uint32_t i = 1; i <= *count; ++i) {
        const std::string section = FormatNarrow("//UpdaterInfo/bin/section[%u]", i);
        BinSection working; // see BinSection for what a field that does not parse holds
        for (const SectionField& field : kSectionFields) {
            const auto text = QueryText(ctx, (section + field.step).c_str());
            if (!text) {
                log.push_back(FormatWide(field.missing, static_cast<int>(i)));
                return false;
            }
            field.parse(*text, working);
        }
        config.m_sections.push_back(working);
    }

    const auto timeout =
        required("//UpdaterInfo/debug/timeout/text()", L"Error : Can't read debug timeout");
    if (!timeout) {
        return false;
    }
    config.m_timeout = ParseDecimalInt(*timeout);
    if (config.m_timeout < 1000) {
        log.push_back(FormatWide(L"timeout %d, less then %d, timeout set to %d", config.m_timeout,
                                 1000, 1000));
        config.m_timeout = 1000;
    }

    const auto retryCount =
        required("//UpdaterInfo/debug/retryCount/text()", L"Error : Can't read debug retryCount");
    if (!retryCount) {
        return false;
    }
    config.m_retryCount = ParseDecimalInt(*retryCount);
    if (config.m_retryCount < 2) {
        log.push_back(FormatWide(L"retryCount %d, less then %d, retryCount set to %d",
                                 config.m_retryCount, 2, 2));
        config.m_retryCount = 2;
    }

    if (const auto message = QueryText(ctx, "//UpdaterInfo/startupMessage/text()")) {
        const std::wstring text = ReplaceAll(Utf8ToWide(*message), L"\r\n", L"\n");
        startupMessage = SplitNonEmpty(text, L"\n");
        log.insert(log.end(), startupMessage.begin(), startupMessage.end());
    }
    return true;
}

} // namespace

ConfigReading ReadConfigDocument(std::span<const uint8_t> document, UpdaterConfig& config) {
    // A zero-terminated private copy; the parser is given the document's size only.
    std::vector<char> buffer(document.size() + 1, '\0');
    std::copy(document.begin(), document.end(), buffer.begin());

    ConfigReading reading;
    // Destroyed in reverse: context, document, library clean-up, then the buffer.
    const LibraryCleanup cleanup;
    const CXMLDoc doc = ParseXMLMemory(buffer.data(), static_cast<int>(document.size()));
    if (doc.m_handle == nullptr) {
        reading.log.emplace_back(L"Can't parser config");
        return reading;
    }
    const CXMLXPathCtx ctx(xmlXPathNewContext(doc.m_handle));
    reading.complete = ReadValues(config, ctx, reading.log, reading.startupMessage);
    return reading;
}

ConfigReading ReadConfigResource(const CResources& resources, UpdaterConfig& config) {
    const ResourceEntry* resource = resources.Find(kXmlType, kConfigId);
    if (resource == nullptr) {
        return {.complete = false, .log = {L"Can't find config resource"}, .startupMessage = {}};
    }
    if (!resource->bytes) {
        return {.complete = false, .log = {L"Can't load config resource"}, .startupMessage = {}};
    }
    return ReadConfigDocument(*resource->bytes, config);
}

} // namespace kelvane
