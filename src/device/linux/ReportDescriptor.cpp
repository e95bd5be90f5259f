/*
 * Walks a report descriptor item by item and adds up the bits of its input, output and feature
 * reports, separately for each report ID. Global items set the size, count and ID that later main
 * items use; Push and Pop save and restore them. At the end the longest input and output sums
 * become byte lengths. A truncated or inconsistent item abandons the whole parse.
 */
#include "device/linux/ReportDescriptor.h"

#include <array>
#include <map>
#include <vector>

namespace kelvane {

namespace {

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag : uint8_t {
    kInput = 0x8,
    kOutput = 0x9,
    kCollection = 0xA,
    kFeature = 0xB,
    kEnd = 0xC
};
enum GlobalTag : uint8_t {
    kReportSize = 0x7,
    kReportId = 0x8,
    kReportCount = 0x9,
    kPush = 0xA,
    kPop = 0xB
};

constexpr uint8_t kLongItemPrefix = 0xFE;
// The byte lengths end up in 16-bit fields, report ID byte included.
constexpr uint64_t kMaxReportBits = uint64_t{0xFFFF - 1} * 8;
// Deeper nesting than any real device uses; bounds what a hostile descriptor costs.
constexpr size_t kMaxPushDepth = 64;

struct GlobalState {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// Bits per report kind (input, output, feature) of one report ID.
using ReportBits = std::array<uint64_t, 3>;

uint32_t ByteLength(const std::map<uint32_t, ReportBits>& reports, size_t kind) {
    uint64_t longest = 0;
    for (const auto& [id, bits] : reports) {
        longest = std::max(longest, (bits[kind] + 7) / 8);
    }
    // The added byte is the report ID's, so 512 bits give 64 + 1 = 65. A kind without any bits
    // stays 0, which tells it from a report of one byte.
    return longest == 0 ? 0 : static_cast<uint32_t>(longest + 1);
}

} // namespace

std::optional<ReportLayout> ParseReportDescriptor(std::span<const uint8_t> descriptor) {
    if (descriptor.empty()) {
        return std::nullopt;
    }
    GlobalState state;
    std::vector<GlobalState> pushed;
    std::map<uint32_t, ReportBits> reports;
    bool usesReportIds = false;
    size_t depth = 0;

    size_t at = 0;
    while (at < descriptor.size()) {
        const uint8_t prefix = descriptor[at];
        const size_t left = descriptor.size() - at;
        if (prefix == kLongItemPrefix) {
            // Reserved by the standard; skipped whole: prefix, size, tag, data.
            if (left < 3 || left - 3 < descriptor[at + 1]) {
                return std::nullopt;
            }
            at += 3 + descriptor[at + 1];
            continue;
        }
        // Size code 3 means four bytes. Prefix 0x75, for example, has size 1, type 1 (global) and
        // tag 7, a report size.
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (left - 1 < size) {
            return std::nullopt;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i) {
            // Data is little-endian: the bytes 0x00 0x01 make 256. An item without data leaves the
            // value 0.
            value |= uint32_t{descriptor[at + 1 + i]} << (8 * i);
        }
        const uint8_t type = (prefix >> 2) & 3;
        const uint8_t tag = prefix >> 4;
        at += 1 + size;

        if (type == kMain) {
            switch (tag) {
            case kInput:
            case kOutput:
            case kFeature: {
                const size_t kind = tag == kInput ? 0 : tag == kOutput ? 1 : 2;
                // The first use of an ID creates its entry with zero bits; later items add to it.
                // A device without report IDs gathers everything under ID 0, which no report ID
                // item can set.
                uint64_t& bits = reports[state.reportId][kind];
                // Widened before multiplying: two 32-bit factors plus a sum already held to
                // kMaxReportBits fit in 64 bits, so the check below sees the true total.
                bits += uint64_t{state.reportSize} * state.reportCount;
                if (bits > kMaxReportBits) {
                    return std::nullopt;
                }
                break;
            }
            case kCollection:
                ++depth;
                break;
            case kEnd:
                if (depth == 0) {
                    return std::nullopt;
                }
                --depth;
                break;
            default:
                break; // reserved main items carry no report data
            }
        } else if (type == kGlobal) {
            switch (tag) {
            case kReportSize:
                state.reportSize = value;
                break;
            case kReportCount:
                state.reportCount = value;
                break;
            case kReportId:
                if (value == 0 || value > 0xFF) {
                    return std::nullopt;
                }
                state.reportId = value;
                usesReportIds = true;
                break;
            case kPush:
                if (pushed.size() == kMaxPushDepth) {
                    return std::nullopt;
                }
                pushed.push_back(state);
                break;
            case kPop:
                if (pushed.empty()) {
                    return std::nullopt;
                }
                // Brings back the report ID as well as size and count; usesReportIds lies outside
                // this state and stays set.
                state = pushed.back();
                pushed.pop_back();
                break;
            default:
                break; // usage page, logical and physical ranges, units
            }
        }
        // Local items (usages, designators, strings) do not change report sizes.
    }
    if (depth != 0) {
        return std::nullopt;
    }
    // Feature reports had to keep to the length limit too, but their length is not passed on.
    return ReportLayout{ByteLength(reports, 0), ByteLength(reports, 1), usesReportIds};
}

} // namespace kelvane
