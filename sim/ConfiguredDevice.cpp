/*
 * Turns an updater configuration into the options of the virtual device. Both ConfiguredDevice
 * overloads read a document, one from the program's resources and one from a file, and pass the
 * outcome through FromReading, which lets only a complete reading go on to DeviceFor. DeviceFor
 * does the address arithmetic: it moves version fields from image to device addresses and fits a
 * flash around the sections. Failures come back as an empty optional with the reason in the error
 * string.
 */
#include "sim/ConfiguredDevice.h"

#include "config/ReadConfig.h"
#include "core/Text.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kelvane::sim {

namespace {

// Lines are parted by "; ", so that a log of several lines fits into one error message.
std::string Joined(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) {
        text += (text.empty() ? "" : "; ") + WideToUtf8(line);
    }
    return text;
}

std::optional<ModelOptions> FromReading(const ConfigReading& reading, const UpdaterConfig& config,
                                        const std::string& what, std::string& error) {
    if (!reading.complete) {
        error = what + " is no configuration the updater can read: " + Joined(reading.log);
        return std::nullopt;
    }
    return DeviceFor(config, error);
}

} // namespace

std::optional<ModelOptions> DeviceFor(const UpdaterConfig& config, std::string& error) {
    ModelOptions device;
    device.vendorId = static_cast<uint16_t>(config.m_vid);
    device.productId = static_cast<uint16_t>(config.m_pid);
    device.blockCount = static_cast<uint32_t>(std::max(config.m_blockCount, 0));
    // These are 64-bit so that a section ending beyond 0xFFFFFFFF does not wrap around to a low
    // address.
    uint64_t lowest = UINT64_MAX;
    uint64_t highest = 0;
    for (const BinSection& section : config.m_sections) {
        const uint64_t start = section.mcuStartAddr;
        lowest = std::min(lowest, start);
        highest = std::max(highest, start + static_cast<uint64_t>(std::max(section.size, 0)));
        // verAddr counts from the start of the image, so the section's own image offset comes off:
        // verAddr 0x1F00 with binStartAddr 0x1000 and mcuStartAddr 0x8000 gives 0x8F00.
        device.sections.push_back(
            {.verAddr = static_cast<uint32_t>(start + static_cast<uint32_t>(section.verAddr) -
                                              static_cast<uint32_t>(section.binStartAddr)),
             .verLen = static_cast<uint32_t>(std::max(section.verLen, 0))});
    }
    // Without sections, lowest still holds UINT64_MAX, which would put the base at the top of the
    // 64-bit range.
    if (config.m_sections.empty()) {
        lowest = 0;
    }
    // Rounds down to a part boundary, then counts parts rounding up: sections from 0x50000 to
    // 0x90000 give base 0x40000 and two parts. At least one part remains even when nothing has a
    // size.
    const uint64_t base = lowest / kFlashPart * kFlashPart;
    const uint64_t parts = std::max<uint64_t>((highest - base + kFlashPart - 1) / kFlashPart, 1);
    if (parts * kFlashPart > kMaxFlashBytes) {
        error = FormatNarrow("the configuration's sections span device addresses 0x%llx to "
                             "0x%llx, more than the virtual device's flash can hold (%llu MiB)",
                             static_cast<unsigned long long>(lowest),
                             static_cast<unsigned long long>(highest),
                             static_cast<unsigned long long>(kMaxFlashBytes >> 20));
        return std::nullopt;
    }
    // The check above keeps the size within 32 bits.
    device.flashBase = static_cast<uint32_t>(base);
    device.flashSize = static_cast<uint32_t>(parts * kFlashPart);
    return device;
}

std::optional<ModelOptions> ConfiguredDevice(const CResources& resources, std::string& error) {
    UpdaterConfig config;
    const ConfigReading reading = ReadConfigResource(resources, config);
    return FromReading(reading, config, "the embedded configuration", error);
}

std::optional<ModelOptions> ConfiguredDevice(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the configuration " + path + ": give the path of an existing file";
        return std::nullopt;
    }
    const std::string document(std::istreambuf_iterator<char>(file), {});
    UpdaterConfig config;
    const ConfigReading reading = ReadConfigDocument(
        {reinterpret_cast<const uint8_t*>(document.data()), document.size()}, config);
    return FromReading(reading, config, path, error);
}

} // namespace kelvane::sim
