/*
 * Plays the device's side of the update protocol on a flash held in memory. Receive is the one
 * entry for reports: it records the report, lets the fault plan step in, and otherwise hands the
 * command to Answer, which erases, stores data, acknowledges the end or reads the version back.
 * Data is taken only after an erase, and then in sequence. Nothing here waits; delays and held
 * writes are only numbers in the Response for the caller to act on. One mutex guards the flash,
 * the record and the fault counters, and the private methods count on Receive holding it.
 */
#include "sim/DeviceModel.h"

#include "ImageGen.h"

#include <algorithm>

namespace kelvane::sim {

namespace {

constexpr uint8_t kCommandPrefix = 0x55;
constexpr uint8_t kCommandMark = 0x4F;
constexpr uint8_t kReplyMark = 0x49;
constexpr uint8_t kGarbage = 0xA5;
// A data report holds its device address in bytes 4 to 7, the sequence number in 8 and 9, the data
// in 10 to 25 and the checksum in 31 and 32, all numbers big-endian.
constexpr size_t kDataBytes = 16;
constexpr size_t kDataAt = 10;
constexpr size_t kVersionAt = 4;

// The length may be at most 4, or the first bytes are shifted out of the result.
uint32_t BigEndian(const HidReport& report, size_t at, size_t length) {
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        value = (value << 8) | report[at + i];
    }
    return value;
}

HidReport Reply(uint8_t code) {
    HidReport reply{};
    reply[1] = kCommandPrefix;
    reply[2] = kReplyMark;
    reply[3] = code;
    return reply;
}

// 0xC1 -> 0xF1
uint8_t AckCode(uint8_t command) {
    return command + 0x30;
}
// 0xC1 -> 0xE1
uint8_t RefusalCode(uint8_t command) {
    return command + 0x20;
}

// Byte 0, the report ID, is not looked at. The range check on byte 3 is what lets Answer treat its
// default case as kStart.
bool WellFormed(const HidReport& report) {
    return report[1] == kCommandPrefix && report[2] == kCommandMark && report[3] >= kErase &&
           report[3] <= kStart;
}

// The updater's rule for the sequence number that follows `seq`.
uint32_t NextSequence(uint32_t seq, uint32_t blockCount) {
    // The number wraps at 16 bits or at the block count, whichever comes first: with blockCount 4,
    // 3 is followed by 0. A blockCount of 0 makes every next number 0.
    const uint32_t next = (seq + 1) % 65536;
    return next < blockCount ? next : 0;
}

std::vector<uint8_t> FactoryImage(const ModelOptions& options) {
    imagegen::ImageSpec spec;
    spec.imageSize = options.flashSize;
    spec.vid = options.vendorId;
    spec.pid = options.productId;
    spec.sections.clear();
    for (const SectionLayout& layout : options.sections) {
        imagegen::ImageSection section;
        // Each section spans the whole flash and shares the same ID and checksum places near its
        // end; only the version place differs.
        section.binStartAddr = 0;
        section.size = options.flashSize;
        section.vidAddr = options.flashSize - 16;
        section.pidAddr = options.flashSize - 14;
        // Layouts hold device addresses, the image counts from its own first byte.
        section.verAddr = layout.verAddr - options.flashBase;
        // The shorter length wins: a verLen of 4 with a two-byte factoryVersion writes two bytes,
        // a verLen of 1 writes only the first.
        const size_t length = std::min<size_t>(layout.verLen, options.factoryVersion.size());
        section.version.assign(options.factoryVersion.begin(),
                               options.factoryVersion.begin() + static_cast<ptrdiff_t>(length));
        section.checksumAddr = options.flashSize - 2;
        spec.sections.push_back(section);
    }
    return imagegen::MakeImage(spec);
}

} // namespace

// 32 fields of 8 bits make 32 bytes each way. With no Report ID item, byte 0 of a HidReport is not
// part of what the descriptor counts.
std::vector<uint8_t> VendorReportDescriptor() {
    return {
        0x06, 0x00, 0xFF, // Usage Page (Vendor Defined 0xFF00)
        0x09, 0x01,       // Usage (0x01)
        0xA1, 0x01,       // Collection (Application)
        0x09, 0x02,       //   Usage (0x02)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x20,       //   Report Count (32)
        0x81, 0x02,       //   Input (Data, Variable, Absolute)
        0x09, 0x03,       //   Usage (0x03)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x20,       //   Report Count (32)
        0x91, 0x02,       //   Output (Data, Variable, Absolute)
        0xC0,             // End Collection
    };
}

bool PlansHeldWrites(const ModelOptions& options) {
    // Delay is left out because it only postpones the reply, while Stall holds the write of its
    // own report and Busy the one after it.
    return std::any_of(options.faults.begin(), options.faults.end(), [](const Fault& fault) {
        return fault.action == FaultAction::Stall || fault.action == FaultAction::Busy;
    });
}

// The flash is built from the member m_options, as the parameter has been moved from by then; this
// needs m_options declared before m_flash. m_faults is a copy of its own because its counters are
// used up while m_options stays const.
CDeviceModel::CDeviceModel(ModelOptions options)
    : m_options(std::move(options)), m_flash(FactoryImage(m_options)), m_faults(m_options.faults) {}

std::vector<uint8_t> CDeviceModel::Flash() const {
    std::lock_guard lock(m_mutex);
    return m_flash;
}

std::vector<HidReport> CDeviceModel::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

size_t CDeviceModel::ReceivedCount() const {
    std::lock_guard lock(m_mutex);
    return m_received.size();
}

bool CDeviceModel::Erased() const {
    std::lock_guard lock(m_mutex);
    return m_erased;
}

Response CDeviceModel::Receive(const HidReport& report) {
    std::lock_guard lock(m_mutex);
    // Recorded before any check, so Received() also shows reports that are ignored, malformed or
    // sent after a silence.
    m_received.push_back(report);
    if (!m_options.upgradeMode || m_silent || !WellFormed(report)) {
        return {};
    }
    Response response;
    response.delayMs = m_options.latencyMs;
    // Asked once per report, since the call itself uses up the fault's counters.
    Fault* fault = WatchingFault(report);
    if (fault != nullptr) {
        switch (fault->action) {
        case FaultAction::Refuse:
            // Returning before Answer leaves the flash and the sequence state as they were.
            response.reply = Reply(RefusalCode(report[3]));
            return response;
        case FaultAction::Silence:
            m_silent = true;
            return {};
        case FaultAction::Unplug:
            m_silent = true;
            response.unplug = true;
            return response;
        case FaultAction::Stall:
            // Taken late, then carried out; the answer can only follow.
            response.stallMs = fault->delayMs;
            // The delay counts from the host's write, so it includes the stall: latency 5 and a
            // stall of 100 give stallMs 100 and delayMs 105.
            response.delayMs += fault->delayMs;
            break;
        case FaultAction::Busy:
            response.busyMs = fault->delayMs;
            response.delayMs += fault->delayMs;
            break;
        case FaultAction::Drop:
        case FaultAction::Delay:
        case FaultAction::Garbage:
            break; // the command is carried out; only its reply suffers
        }
    }
    // The command takes effect before its reply is dropped or spoiled, so a host that repeats a
    // data report then meets the repeat check in AcceptData.
    response.reply = Answer(report);
    if (fault != nullptr && response.reply) {
        if (fault->action == FaultAction::Drop) {
            response.reply.reset();
        } else if (fault->action == FaultAction::Delay) {
            response.delayMs += fault->delayMs;
        } else if (fault->action == FaultAction::Garbage) {
            response.reply->fill(kGarbage);
            (*response.reply)[0] = 0;
        }
    }
    return response;
}

// Finds the fault that acts on this report and uses up one of its times. With after 1 and times 2,
// the first watched report passes, the second and third are hit, and the fourth passes again. The
// first fault in plan order that is ready wins, and those behind it do not count the report.
Fault* CDeviceModel::WatchingFault(const HidReport& report) {
    const uint32_t address = BigEndian(report, 4, 4);
    for (Fault& fault : m_faults) {
        const bool watched =
            fault.command == report[3] &&
            (report[3] != kData || (address >= fault.firstAddress && address <= fault.lastAddress));
        if (!watched || fault.times == 0) {
            continue;
        }
        if (fault.after > 0) {
            --fault.after;
            // The search goes on, so a later fault can still act on a report that this one lets
            // pass.
            continue;
        }
        // kEveryTime is not counted down and so never runs out.
        if (fault.times != kEveryTime) {
            --fault.times;
        }
        return &fault;
    }
    return nullptr;
}

std::optional<HidReport> CDeviceModel::Answer(const HidReport& report) {
    switch (report[3]) {
    case kErase:
        std::fill(m_flash.begin(), m_flash.end(), 0xFF);
        m_erased = true;
        // Forgetting the last report makes the next data start at sequence 0, and keeps a report
        // equal to one from before the erase from being acknowledged without being written.
        m_lastAccepted.reset();
        return Reply(AckCode(kErase));
    case kData:
        return AcceptData(report);
    case kEnd:
        return Reply(AckCode(kEnd));
    default:
        return VersionReply();
    }
}

std::optional<HidReport> CDeviceModel::AcceptData(const HidReport& report) {
    const HidReport refusal = Reply(RefusalCode(kData));
    if (!m_erased) {
        return refusal;
    }
    // The host sends the same report again when the acknowledgement got lost.
    if (m_lastAccepted &&
        std::equal(report.begin() + 1, report.end(), m_lastAccepted->begin() + 1)) {
        // This comes before the sequence check, which would refuse a repeat: after number 5 it
        // expects 6. The flash is not written again.
        return Reply(AckCode(kData));
    }
    // Sixteen bytes sum to at most 0x0FF0, so the two-byte checksum field holds the full sum.
    uint32_t sum = 0;
    for (size_t i = 0; i < kDataBytes; ++i) {
        sum += report[kDataAt + i];
    }
    const uint32_t address = BigEndian(report, 4, 4);
    const uint32_t seq = BigEndian(report, 8, 2);
    // Number 0 is accepted at any point; any other needs an accepted report before it.
    const bool inOrder =
        seq == 0 || (m_lastAccepted &&
                     seq == NextSequence(BigEndian(*m_lastAccepted, 8, 2), m_options.blockCount));
    // This wraps for an address below the flash, which the next condition refuses before the
    // offset is used. The 64-bit sum there keeps an offset near the top of the range from wrapping
    // past the size check.
    const uint32_t offset = address - m_options.flashBase;
    if (sum != BigEndian(report, 31, 2) || address < m_options.flashBase ||
        uint64_t{offset} + kDataBytes > m_flash.size() || !inOrder) {
        return refusal;
    }
    // Stored only once all checks have passed, so a refused report changes nothing and the host
    // can send it again.
    std::copy_n(report.begin() + kDataAt, kDataBytes, m_flash.begin() + offset);
    m_lastAccepted = report;
    return Reply(AckCode(kData));
}

// Section versions follow one another without gaps from byte 4, cut off at the end of the report;
// unused bytes stay 0. They come from the current flash, so after an erase they read 0xFF until
// data is written there.
HidReport CDeviceModel::VersionReply() const {
    HidReport reply = Reply(AckCode(kStart));
    size_t at = kVersionAt;
    for (const SectionLayout& section : m_options.sections) {
        for (uint32_t i = 0; i < section.verLen && at < reply.size(); ++i, ++at) {
            // Signed 64-bit, so that a version address below the flash turns negative and reads as
            // 0xFF instead of wrapping to a valid index.
            const int64_t offset = int64_t{section.verAddr} + i - m_options.flashBase;
            reply[at] = offset >= 0 && static_cast<uint64_t>(offset) < m_flash.size()
                            ? m_flash[static_cast<size_t>(offset)]
                            : 0xFF;
        }
    }
    return reply;
}

} // namespace kelvane::sim
