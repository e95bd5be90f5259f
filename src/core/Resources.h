// The resources that travel inside the updater: looked up by type name and
// id, plus the version record. Front ends use the embedded table; tests build
// their own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

inline constexpr const char* kXmlType = "RT_XML";
inline constexpr int kConfigId = 129;
inline constexpr const char* kBinType = "RT_BIN";
inline constexpr int kImageId = 130;

struct ResourceEntry {
    std::string type;
    int id = 0;
    // No bytes: the resource is found but cannot be loaded.
    std::optional<std::span<const uint8_t>> bytes;
};

struct VersionRecord {
    std::array<uint16_t, 4> fileVersion{};
    std::array<uint16_t, 4> productVersion{};
};

class CResources {
public:
    CResources(std::vector<ResourceEntry> entries, std::optional<VersionRecord> version)
        : m_entries(std::move(entries)), m_version(version) {}

    // Null when there is no resource of that type and id.
    const ResourceEntry* Find(const std::string& type, int id) const {
        for (const ResourceEntry& entry : m_entries) {
            if (entry.type == type && entry.id == id) {
                return &entry;
            }
        }
        return nullptr;
    }
    // Empty when the executable carries no readable version information.
    const std::optional<VersionRecord>& Version() const { return m_version; }

    // The table generated into the executable at build time (kelvane_embedded).
    static const CResources& Embedded();

private:
    std::vector<ResourceEntry> m_entries;
    std::optional<VersionRecord> m_version;
};

} // namespace kelvane
