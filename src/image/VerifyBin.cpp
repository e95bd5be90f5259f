#include "image/VerifyBin.h"

#include "core/Text.h"
#include "image/ImageVersion.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kelvane {

namespace {

// The caller must have shown that at and at + 1 lie inside the image; bytes 0x12 0x34 give 0x1234.
uint32_t ReadBigEndian16(const uint8_t* data, int32_t at) {
    return (uint32_t{data[at]} << 8) | data[at + 1];
}

// These lines are ours: they name a section as ReadConfig's lines do, by its
// position among the section elements counted from 1, and by where it starts
// in the image, so that nobody takes them for the checksum line's index from 0.
std::wstring SectionName(const BinSection& s, int index) {
    // A negative start would print as a huge hexadecimal number (-1 as 0xffffffff), so it is left
    // out.
    return s.binStartAddr < 0 ? FormatWide(L"Section %d of the configuration", index + 1)
                              : FormatWide(L"Section %d of the configuration (binStartAddr 0x%x)",
                                           index + 1, s.binStartAddr);
}

// Every byte the verification reads must lie inside the image, and the data
// reports must go to device addresses from mcuStartAddr on without wrapping;
// a configuration that says otherwise fails with a line naming the field.
std::wstring CheckRanges(const BinSection& s, int index, int32_t imageSize) {
    const std::pair<const wchar_t*, int32_t> values[] = {
        {L"binStartAddr", s.binStartAddr}, {L"size", s.size},       {L"vidAddr", s.vidAddr},
        {L"pidAddr", s.pidAddr},           {L"verAddr", s.verAddr}, {L"verLen", s.verLen},
        {L"checksumAddr", s.checksumAddr},
    };
    // Negatives are refused first: the sums below then deal only with offsets and lengths of zero
    // or more.
    for (const auto& [name, value] : values) {
        if (value < 0) {
            return FormatWide(L"Error : %ls: %ls %d is negative, check the configuration",
                              SectionName(s, index).c_str(), name, value);
        }
    }
    if (!s.mcuStartAddrParsed) {
        return FormatWide(L"Error : %ls: mcuStartAddr does not parse as 0x and a hexadecimal "
                          L"address up to 0xffffffff, check the configuration",
                          SectionName(s, index).c_str());
    }
    // The last report of a section carries 16 bytes, whatever is left.
    const uint64_t reportBytes = (static_cast<uint64_t>(s.size) + 15) / 16 * 16;
    // Computed in 64 bits, so the sum itself cannot wrap. From 0xfffffff0 a size of 16 ends at
    // 0xffffffff and passes; a size of 17 rounds up to 32 bytes and fails.
    if (reportBytes > 0 && s.mcuStartAddr + reportBytes - 1 > 0xFFFFFFFF) {
        return FormatWide(L"Error : %ls: mcuStartAddr 0x%x with size 0x%x runs past device "
                          L"address 0xffffffff, check the configuration",
                          SectionName(s, index).c_str(), s.mcuStartAddr, s.size);
    }
    // Only the size - 2 bytes that the checksum adds up must fit here; a size of 0 or 1 sums none.
    // 64 bits keep the addition from overflowing.
    if (int64_t{s.binStartAddr} + std::max(s.size - 2, 0) > imageSize) {
        return FormatWide(L"Error : %ls: size 0x%x reaches outside the image of 0x%06x bytes, "
                          L"check the configuration",
                          SectionName(s, index).c_str(), s.size, imageSize);
    }
    const std::tuple<const wchar_t*, int32_t, int32_t> fields[] = {
        {L"vidAddr", s.vidAddr, 2},
        {L"pidAddr", s.pidAddr, 2},
        {L"checksumAddr", s.checksumAddr, 2},
        {L"verAddr", s.verAddr, s.verLen},
    };
    // In an image of 0x100 bytes a two-byte field may start at 0xfe but not at 0xff.
    for (const auto& [name, offset, length] : fields) {
        if (int64_t{offset} + length > imageSize) {
            return FormatWide(L"Error : %ls: %ls 0x%x reaches outside the image of 0x%06x bytes, "
                              L"check the configuration",
                              SectionName(s, index).c_str(), name, offset, imageSize);
        }
    }
    return {};
}

} // namespace

std::vector<uint8_t> ImageVersion(std::span<const uint8_t> image,
                                  const std::vector<BinSection>& sections) {
    std::vector<uint8_t> version;
    for (const BinSection& section : sections) {
        const auto from = image.begin() + section.verAddr;
        // Clamped at 0, as a negative length would put the end of the range before its start.
        version.insert(version.end(), from, from + std::max(section.verLen, 0));
    }
    return version;
}

ImageVerdict VerifyImage(const CBinBuffer& bin, const UpdaterConfig& config, bool debug) {
    ImageVerdict verdict;
    std::vector<std::wstring>& log = verdict.log;
    log.emplace_back(L"Verify bin file");
    if (bin.m_size != config.m_binSize) {
        log.push_back(FormatWide(L"Error : Bin size error, requeset 0x%06x, bin file is 0x%06x",
                                 config.m_binSize, bin.m_size));
        return verdict;
    }

    const uint8_t* data = bin.m_data.get();
    int index = 0;
    for (const BinSection& section : config.m_sections) {
        if (const std::wstring error = CheckRanges(section, index, bin.m_size); !error.empty()) {
            log.push_back(error);
            return verdict;
        }
        const uint32_t vid = ReadBigEndian16(data, section.vidAddr);
        if (static_cast<int64_t>(vid) != config.m_vid) {
            log.push_back(
                FormatWide(L"Error : Device vid error, requeset 0x%04x, bin file is 0x%04x",
                           config.m_vid, vid));
            return verdict;
        }
        const uint32_t pid = ReadBigEndian16(data, section.pidAddr);
        if (static_cast<int64_t>(pid) != config.m_pid) {
            log.push_back(
                FormatWide(L"Error : Device PID error, requeset 0x%04x, bin file is 0x%04x",
                           config.m_pid, pid));
            return verdict;
        }
        const uint32_t stored = ReadBigEndian16(data, section.checksumAddr);
        uint32_t sum = 0;
        for (int32_t i = 0; i < section.size - 2; ++i) {
            sum += data[section.binStartAddr + i];
        }
        sum &= 0xFFFF;
        if (stored != sum) {
            log.push_back(FormatWide(
                L"Error : Section %d Checksum error, requeset 0x%04x, bin file is 0x%04x", index,
                stored, sum));
            return verdict;
        }
        ++index;
    }

    // The reply to the version code carries 29 version bytes (bytes 4 to 32):
    // a longer version could never be read back after the write, and every
    // update would end as incomplete after writing the whole image.
    constexpr int64_t kReplyVersionBytes = 29;
    int64_t versionBytes = 0;
    for (const BinSection& section : config.m_sections) {
        versionBytes += section.verLen;
    }
    if (versionBytes > kReplyVersionBytes) {
        log.push_back(FormatWide(L"Error : The sections' versions are %lld bytes in all, more than "
                                 L"the %lld that the device's reply carries, check the verLen "
                                 L"of the configuration",
                                 static_cast<long long>(versionBytes),
                                 static_cast<long long>(kReplyVersionBytes)));
        return verdict;
    }

    if (debug) {
        log.push_back(
            FormatWide(L"Bin version : %ls",
                       FormatVersionBytes(ImageVersion(bin.Bytes(), config.m_sections)).c_str()));
    }
    log.emplace_back(L"Bin verify passed");
    verdict.passed = true;
    return verdict;
}

} // namespace kelvane
