// A reply as a device could send it, classified for each command, and the
// version text taken from it with any section version lengths.
// Input: 33 reply bytes, then one signed byte per section as its verLen.
#include "FuzzInput.h"
#include "core/Text.h"
#include "protocol/Reports.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelvane::ReplyReport reply{};
    std::copy_n(data, std::min(size, reply.size()), reply.begin());
    for (const uint8_t code :
         {kelvane::kEraseCode, kelvane::kDataCode, kelvane::kEndCode, kelvane::kVersionCode}) {
        kelvane::ClassifyReply(reply, code);
    }

    std::vector<kelvane::BinSection> sections;
    for (size_t i = reply.size(); i < size; ++i) {
        sections.push_back({.verLen = static_cast<int8_t>(data[i])});
    }
    // At most the 29 bytes from reply byte 4 on: two digits and a dot each.
    if (kelvane::FormatVersion(reply, sections).size() > 29 * 3) {
        __builtin_trap();
    }
    kelvane::FormatVersionBytes({data, size});
    return 0;
}
