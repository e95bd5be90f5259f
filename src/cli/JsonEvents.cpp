#include "cli/JsonEvents.h"

#include "cli/CommandLine.h"
#include "core/Text.h"

#include <nlohmann/json.hpp>

namespace kelvane::cli {

namespace {

using Json = nlohmann::ordered_json;

const char* OutcomeOf(int status) {
    switch (status) {
    case kExitOk:
        return "ok";
    case kExitStartupFailed:
        return "startup-failed";
    case kExitNoDevice:
        return "no-device";
    case kExitHandshakeFailed:
        return "not-in-upgrade-mode";
    case kExitUpdateFailed:
        return "update-failed";
    case kExitUsage:
        return "usage";
    default:
        return "unknown";
    }
}

// Text that is not valid UTF-8 (a device's strings can be anything) is
// replaced rather than ending the run.
std::string Dump(const Json& event) {
    // An indent of -1 keeps the object on one line, and line breaks inside a text are escaped, so
    // an event never spans two lines. The false leaves non-ASCII characters as UTF-8.
    return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json WithDevice(Json event, const HidDeviceInfo& device) {
    event["path"] = device.path;
    event["vendorId"] = device.vendorId;
    event["productId"] = device.productId;
    event["name"] = device.product;
    event["serial"] = device.serial;
    event["location"] = device.location;
    return event;
}

// An event, tagged with the device it is of, if any.
Json Event(const char* name, const std::string& device) {
    Json event{{"event", name}};
    if (!device.empty()) {
        event["device"] = device;
    }
    return event;
}

} // namespace

// There is no default case, so a compiler that checks enum switches can point here when a step is
// added; the return after the switch catches values outside the enum.
const char* StepName(ProtocolStep step) {
    switch (step) {
    case ProtocolStep::Connect:
        return "connect";
    case ProtocolStep::Erase:
        return "erase";
    case ProtocolStep::Data:
        return "data";
    case ProtocolStep::Version:
        return "version";
    case ProtocolStep::End:
        return "end";
    }
    return "unknown";
}

// A stream takes one write whole, whoever else writes to it.
void JsonEvents::Write(const std::string& line) {
    const std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), m_out);
    std::fflush(m_out);
}

void JsonEvents::Log(const std::wstring& text) {
    Json event = Event("log", m_device);
    event["text"] = WideToUtf8(text);
    Write(Dump(event));
}

void JsonEvents::Progress(int position, uint64_t written, uint64_t total,
                          std::optional<uint32_t> remainingMs) {
    Json event = Event("progress", m_device);
    event["position"] = position;
    event["bytes"] = written;
    event["total"] = total;
    event["remainingMs"] = remainingMs ? Json(*remainingMs) : Json(nullptr);
    Write(Dump(event));
}

void JsonEvents::Elapsed(int seconds) {
    Json event = Event("elapsed", m_device);
    event["seconds"] = seconds;
    Write(Dump(event));
}

void JsonEvents::Box(const std::wstring& text, const std::wstring& caption) {
    Json event = Event("box", m_device);
    event["text"] = WideToUtf8(text);
    event["caption"] = WideToUtf8(caption);
    Write(Dump(event));
}

void JsonEvents::Notice(const std::wstring& text) {
    Json event = Event("notice", m_device);
    event["text"] = WideToUtf8(text);
    Write(Dump(event));
}

void JsonEvents::Device(const HidDeviceInfo& device) {
    Write(Dump(WithDevice(Event("device", m_device), device)));
}

void JsonEvents::Started(const HidDeviceInfo& device) {
    Write(Dump(WithDevice(Event("started", m_device), device)));
}

void JsonEvents::Record(const std::string& recordLine) {
    Json event = Event("record", m_device);
    event.update(Json::parse(recordLine));
    Write(Dump(event));
}

void JsonEvents::Result(const RunResult& result) {
    Json event = Event("result", {});
    event["status"] = result.status;
    event["outcome"] = OutcomeOf(result.status);
    if (result.step) {
        event["step"] = StepName(*result.step);
        event["siteCode"] = result.siteCode ? Json(*result.siteCode) : Json(nullptr);
    }
    if (!result.advice.empty()) {
        event["advice"] = result.advice;
    }
    if (!result.error.empty()) {
        event["error"] = result.error;
    }
    if (!result.version.empty()) {
        event["version"] = result.version;
    }
    if (result.tally) {
        event["updated"] = result.tally->updated;
        event["failed"] = result.tally->failed;
        event["skipped"] = result.tally->skipped;
    }
    Write(Dump(event));
}

} // namespace kelvane::cli
