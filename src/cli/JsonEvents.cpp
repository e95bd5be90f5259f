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

Json Event(const char* name) {
    return Json{{"event", name}};
}

// Text that is not valid UTF-8 (a device's strings can be anything) is
// replaced rather than ending the run.
std::string Dump(const Json& event) {
    return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

void JsonEvents::Write(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void JsonEvents::Log(const std::wstring& text) {
    Json event = Event("log");
    event["text"] = WideToUtf8(text);
    Write(Dump(event));
}

void JsonEvents::Progress(int position, uint64_t written, uint64_t total,
                          std::optional<uint32_t> remainingMs) {
    Json event = Event("progress");
    event["position"] = position;
    event["bytes"] = written;
    event["total"] = total;
    event["remainingMs"] = remainingMs ? Json(*remainingMs) : Json(nullptr);
    Write(Dump(event));
}

void JsonEvents::Elapsed(int seconds) {
    Json event = Event("elapsed");
    event["seconds"] = seconds;
    Write(Dump(event));
}

void JsonEvents::Box(const std::wstring& text, const std::wstring& caption) {
    Json event = Event("box");
    event["text"] = WideToUtf8(text);
    event["caption"] = WideToUtf8(caption);
    Write(Dump(event));
}

void JsonEvents::Notice(const std::wstring& text) {
    Json event = Event("notice");
    event["text"] = WideToUtf8(text);
    Write(Dump(event));
}

void JsonEvents::Device(const HidDeviceInfo& device) {
    Json event = Event("device");
    event["path"] = device.path;
    event["vendorId"] = device.vendorId;
    event["productId"] = device.productId;
    event["name"] = device.product;
    event["serial"] = device.serial;
    event["location"] = device.location;
    Write(Dump(event));
}

void JsonEvents::Result(const RunResult& result) {
    Json event = Event("result");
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
    Write(Dump(event));
}

} // namespace kelvane::cli
