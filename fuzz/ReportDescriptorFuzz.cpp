// The report-descriptor parser on any descriptor a device could declare.
#include "device/linux/ReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto layout = kelvane::ParseReportDescriptor({data, size});
    // The lengths go into 16-bit fields.
    if (layout && (layout->inputLength > 0xFFFF || layout->outputLength > 0xFFFF)) {
        __builtin_trap();
    }
    return 0;
}
