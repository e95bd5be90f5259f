// The configuration reader on any document the build would embed.
#include "config/ConfigDocument.h"
#include "config/ReadConfig.h"

#include <libxml/xmlerror.h>

#include <span>

namespace {

// The library's complaints about broken documents, a flood while fuzzing.
void Ignore(void*, const char*, ...) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> document(data, size);
    if (!kelvane::CheckConfigDocument(document).empty()) {
        return -1; // the build refuses it, so no updater ever reads it
    }
    xmlSetGenericErrorFunc(nullptr, Ignore);
    kelvane::UpdaterConfig config;
    kelvane::ReadConfigDocument(document, config);
    return 0;
}
