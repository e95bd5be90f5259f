// The 33-byte command and reply reports of the update protocol, one exchange
// of them, and the version text a reply carries.
#pragma once

#include "config/BinSection.h"
#include "device/HIDDevice.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

using CommandReport = HidReport;
using ReplyReport = HidReport;

inline constexpr uint8_t kEraseCode = 0xC1;
inline constexpr uint8_t kDataCode = 0xC2;
inline constexpr uint8_t kEndCode = 0xC3;
// The start code at connect and the get-version code after the data are one command.
inline constexpr uint8_t kVersionCode = 0xC4;

inline constexpr size_t kBlockBytes = 16;
using DataBlock = std::array<uint8_t, kBlockBytes>;

enum class ReplyOutcome { Acknowledged, Refused, Unrecognised, WriteTimedOut, ReadTimedOut };

// 00 55 4F code, zero payload.
CommandReport MakeCommandReport(uint8_t code);

// Fills bytes 4..32 of a data report: address, sequence number, the 16 bytes
// and their 16-bit sum, all big-endian.
void FillDataReport(CommandReport& report, uint32_t address, uint16_t sequence,
                    const DataBlock& data);

// The block sequence number after `sequence`: it wraps at 65536 and restarts
// at 0 once it is not below blockCount (compared unsigned, so a negative
// blockCount never restarts it early).
uint16_t NextSequenceNumber(uint16_t sequence, int32_t blockCount);

// The 16 image bytes from offset on. Bytes past the end of the image read as
// 0xFF, the value of erased flash, so a short last block never reads outside.
DataBlock TakeImageBlock(std::span<const uint8_t> image, uint64_t offset);

// Refusal is tested first; byte 0 is never compared. Replies to the version
// code carry version bytes from byte 4 on, the others a status byte 0x00 there.
ReplyOutcome ClassifyReply(const ReplyReport& reply, uint8_t code);

// One attempt: write, then (only if the write completed) read and classify.
// The command code is the report's byte 3.
ReplyOutcome ExchangeCommand(CHIDDevice& device, const CommandReport& report, ReplyReport& reply);

// Each section's verLen bytes in turn from reply byte 4 on, "%02X" joined by
// ".". A negative verLen takes nothing and the walk stops at the end of the
// reply, so a configuration that asks for more than the reply holds gets what
// it holds.
std::wstring FormatVersion(const ReplyReport& reply, const std::vector<BinSection>& sections);

} // namespace kelvane
