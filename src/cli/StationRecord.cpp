/*
 * Turns the facts of a device's finished turn into one line of JSON, and its serial number and
 * start time into the name of a log file. The functions keep no state and open no file: writing
 * the line out is the caller's part. RecordLine and DeviceLogName both take their times from
 * FormatLogTime, so the same start reads as the same moment in both.
 */
#include "cli/StationRecord.h"

#include "cli/JsonEvents.h"
#include "core/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace kelvane::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kSerialInName = 64;

Json TextOrNull(const std::wstring& text) {
    return text.empty() ? Json(nullptr) : Json(WideToUtf8(text));
}

} // namespace

const char* OutcomeName(StationOutcome outcome) {
    switch (outcome) {
    case StationOutcome::Updated:
        return "updated";
    case StationOutcome::Skipped:
        return "skipped";
    case StationOutcome::Failed:
        return "failed";
    case StationOutcome::NotInUpgradeMode:
        return "not-in-upgrade-mode";
    case StationOutcome::Busy:
        return "busy";
    }
    // Reached only by a value outside the enumeration. With no default in the switch, compilers
    // can warn of an outcome that has no name yet.
    return "failed";
}

bool EndedWell(StationOutcome outcome) {
    return outcome == StationOutcome::Updated || outcome == StationOutcome::Skipped;
}

std::string RecordLine(const StationRecord& record) {
    // Counted in whole milliseconds, then divided: 4156 ms is written as 4.156.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(record.end - record.start).count();
    Json line{
        {"start", FormatLogTime(record.start)},
        {"end", FormatLogTime(record.end)},
        {"seconds", static_cast<double>(millis) / 1000.0},
        {"location", record.device.location},
        {"serial", record.device.serial},
        {"product", record.device.product},
        {"path", record.device.path},
        {"versionBefore", TextOrNull(record.versionBefore)},
        {"versionAfter", TextOrNull(record.versionAfter)},
        {"outcome", OutcomeName(record.outcome)},
        {"step", record.step ? Json(StepName(*record.step)) : Json(nullptr)},
        {"siteCode", record.siteCode ? Json(*record.siteCode) : Json(nullptr)},
        {"closingLine", TextOrNull(record.closingLine)},
        {"log", record.log},
    };
    // A device's texts can be anything: what is not UTF-8 is replaced.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string DeviceLogName(const std::string& serial, LogTime start) {
    std::string name;
    // Works on bytes, so a two-byte UTF-8 letter becomes two "_", and a "/" cannot lead out of the
    // folder.
    for (const char c : serial.substr(0, kSerialInName)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.';
        name += kept ? c : '_';
    }
    if (name.empty()) {
        name = "no-serial";
    }
    std::string time = FormatLogTime(start);
    std::erase_if(time, [](char c) { return c == '-' || c == ':'; });
    return name + "_" + time + ".log";
}

} // namespace kelvane::cli
