/*
 * Builds the command reports, exchanges them with the device, and turns a reply into an outcome or
 * version text. MakeCommandReport sets the header, and FillDataReport then rewrites only the
 * payload, so one report can serve block after block. ExchangeCommand judges the reply by the code
 * in the report it has just written.
 */
#include "protocol/Reports.h"

#include "core/Text.h"

#include <algorithm>

namespace kelvane {

namespace {

constexpr uint8_t kPrefix = 0x55;
constexpr uint8_t kCommandMark = 0x4F;
constexpr uint8_t kReplyMark = 0x49;
constexpr size_t kVersionStart = 4;

// C1..C4 are acknowledged by F1..F4 and refused by E1..E4.
constexpr uint8_t AcknowledgementCode(uint8_t code) {
    return static_cast<uint8_t>(code + 0x30);
}
constexpr uint8_t RefusalCode(uint8_t code) {
    return static_cast<uint8_t>(code + 0x20);
}

// Most significant byte first: 0x1234 in 2 bytes is shifted by 8 to store 0x12, then by 0 to store
// 0x34.
void PutBigEndian(CommandReport& report, size_t at, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        report[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
}

} // namespace

CommandReport MakeCommandReport(uint8_t code) {
    CommandReport report{};
    report[1] = kPrefix;
    report[2] = kCommandMark;
    report[3] = code;
    return report;
}

void FillDataReport(CommandReport& report, uint32_t address, uint16_t sequence,
                    const DataBlock& data) {
    PutBigEndian(report, 4, address, 4);
    PutBigEndian(report, 8, sequence, 2);
    std::copy(data.begin(), data.end(), report.begin() + 10);
    std::fill(report.begin() + 26, report.begin() + 31, uint8_t{0});
    uint32_t sum = 0;
    for (uint8_t byte : data) {
        sum += byte;
    }
    // Sixteen bytes add up to at most 16 * 255 = 4080, so the sum fits the two bytes.
    PutBigEndian(report, 31, sum, 2);
}

uint16_t NextSequenceNumber(uint16_t sequence, int32_t blockCount) {
    // With blockCount 3 the numbers run 0, 1, 2, 0; with blockCount 0 each one is 0.
    const uint32_t next = (uint32_t{sequence} + 1) % 65536;
    return next < static_cast<uint32_t>(blockCount) ? static_cast<uint16_t>(next) : 0;
}

DataBlock TakeImageBlock(std::span<const uint8_t> image, uint64_t offset) {
    DataBlock block;
    block.fill(0xFF);
    // Also keeps the subtraction below from wrapping. In a 20-byte image, offset 16 copies 4 bytes
    // and leaves twelve at 0xFF.
    if (offset < image.size()) {
        const size_t count = std::min<uint64_t>(kBlockBytes, image.size() - offset);
        std::copy_n(image.begin() + static_cast<ptrdiff_t>(offset), count, block.begin());
    }
    return block;
}

ReplyOutcome ClassifyReply(const ReplyReport& reply, uint8_t code) {
    const bool hasStatusByte = code != kVersionCode;
    // A status byte other than 0x00 matches neither code, so such a reply ends as Unrecognised.
    const auto matches = [&](uint8_t replyCode) {
        return reply[1] == kPrefix && reply[2] == kReplyMark && reply[3] == replyCode &&
               (!hasStatusByte || reply[4] == 0x00);
    };
    if (matches(RefusalCode(code))) {
        return ReplyOutcome::Refused;
    }
    if (matches(AcknowledgementCode(code))) {
        return ReplyOutcome::Acknowledged;
    }
    return ReplyOutcome::Unrecognised;
}

ReplyOutcome ExchangeCommand(CHIDDevice& device, const CommandReport& report, ReplyReport& reply) {
    if (!device.WriteReport(report)) {
        return ReplyOutcome::WriteTimedOut;
    }
    if (!device.ReadReport(reply)) {
        return ReplyOutcome::ReadTimedOut;
    }
    return ClassifyReply(reply, report[3]);
}

std::wstring FormatVersion(const ReplyReport& reply, const std::vector<BinSection>& sections) {
    std::vector<uint8_t> bytes;
    size_t next = kVersionStart;
    for (const BinSection& section : sections) {
        // Must come before the cast, which would turn a negative length into a huge count.
        if (section.verLen <= 0) {
            continue;
        }
        // Once next reaches the end of the reply, count is 0 and later sections add nothing.
        const size_t count =
            std::min<size_t>(static_cast<size_t>(section.verLen), reply.size() - next);
        bytes.insert(bytes.end(), reply.begin() + static_cast<ptrdiff_t>(next),
                     reply.begin() + static_cast<ptrdiff_t>(next + count));
        next += count;
    }
    return FormatVersionBytes(bytes);
}

} // namespace kelvane
