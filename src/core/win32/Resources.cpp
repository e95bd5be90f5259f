// The resources of the program's own module, which its resource script put
// there at build time (resources/CMakeLists.txt).
#include "core/Resources.h"

#include <windows.h>

namespace kelvane {

namespace {

// Widens byte by byte without decoding, so it is right for ASCII only.
std::wstring Widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// Found but not loadable: an entry without bytes.
std::optional<ResourceEntry> FindInModule(const char* type, int id) {
    // The null module is the process's own executable file, not a DLL.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), Widen(type).c_str());
    if (found == nullptr) {
        return std::nullopt;
    }
    ResourceEntry entry{type, id, std::nullopt};
    if (HGLOBAL loaded = LoadResource(nullptr, found); loaded != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
        const DWORD size = SizeofResource(nullptr, found);
        // The span points into the loaded module and owns nothing; there is nothing to free. A
        // failed lock gives an empty span, a failed load leaves nullopt.
        entry.bytes =
            bytes != nullptr ? std::span<const uint8_t>(bytes, size) : std::span<const uint8_t>();
    }
    return entry;
}

std::optional<VersionRecord> ReadVersion() {
    std::vector<wchar_t> path(4096, L'\0');
    // One element is held back, so the zero-filled buffer stays terminated even when a long path
    // is cut short.
    GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size() - 1));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.data(), &ignored);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> info(size, 0);
    if (!GetFileVersionInfoW(path.data(), 0, size, info.data())) {
        return std::nullopt;
    }
    void* fixed = nullptr;
    UINT length = 0;
    VersionRecord record;
    // Without a full fixed block the record is still returned, its numbers left as constructed.
    // The block lies inside info, so it is read before info goes.
    if (VerQueryValueW(info.data(), L"\\", &fixed, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto& numbers = *static_cast<const VS_FIXEDFILEINFO*>(fixed);
        // Each 32-bit half holds two numbers, the upper one first: 0x00010002 and 0x00030004 give
        // 1, 2, 3, 4.
        const auto split = [](DWORD high, DWORD low) {
            return std::array<uint16_t, 4>{HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low)};
        };
        record.fileVersion = split(numbers.dwFileVersionMS, numbers.dwFileVersionLS);
        record.productVersion = split(numbers.dwProductVersionMS, numbers.dwProductVersionLS);
    }
    return record;
}

} // namespace

const CResources& CResources::Embedded() {
    // Built on the first call, once even if threads race for it; a resource that is not found gets
    // no entry.
    static const CResources table = [] {
        std::vector<ResourceEntry> entries;
        for (const auto& [type, id] : {std::pair{kXmlType, kConfigId}, {kBinType, kImageId}}) {
            if (auto entry = FindInModule(type, id)) {
                entries.push_back(std::move(*entry));
            }
        }
        return CResources(std::move(entries), ReadVersion());
    }();
    return table;
}

} // namespace kelvane
