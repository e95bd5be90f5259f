// kelvane-mkimage: writes a firmware image with the shipped layout (one
// section over the whole image) and the given IDs and version.
#include "ImageGen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: kelvane-mkimage --out FILE [--vid HEX] [--pid HEX] [--version AA.BB[.CC...]] "
    "[--size HEX] [--seed N]";

// Splits at dots and reads each part as one hexadecimal byte: "01.13" gives 0x01, 0x13. On
// failure, bytes may hold the parts read so far, so callers must not use it.
bool ParseVersion(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    size_t start = 0;
    // The <= lets a trailing dot fail: for "1." the second pass starts at 2, the text's length,
    // and finds an empty part.
    while (start <= text.size()) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? dot : dot - start);
        char* end = nullptr;
        const unsigned long value = std::strtoul(part.c_str(), &end, 16);
        if (part.empty() || *end != '\0' || value > 0xFF) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(value));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    return !bytes.empty();
}

// Accepts the text only if strtoul consumes all of it and the result is within limit. The value is
// stored even when the answer is false.
bool ParseHex(const char* text, unsigned long limit, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 16);
    return *text != '\0' && *end == '\0' && value <= limit;
}

} // namespace

int main(int argc, char** argv) {
    kelvane::imagegen::ImageSpec spec;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::cout << kUsage << "\n";
            return 0;
        }
        // Every option except --help takes a value, so --help is tested first.
        if (i + 1 >= argc) {
            std::cerr << kUsage << "\n";
            return 64;
        }
        const char* value = argv[++i];
        unsigned long number = 0;
        bool ok = true;
        if (arg == "--out") {
            out = value;
        } else if (arg == "--vid") {
            ok = ParseHex(value, 0xFFFF, number);
            spec.vid = static_cast<uint16_t>(number);
        } else if (arg == "--pid") {
            ok = ParseHex(value, 0xFFFF, number);
            spec.pid = static_cast<uint16_t>(number);
        } else if (arg == "--version") {
            ok = ParseVersion(value, spec.sections[0].version);
        } else if (arg == "--size") {
            // The minimum of 16 keeps the subtractions below from wrapping. They run before ok is
            // tested, but a rejected size returns before MakeImage uses them.
            ok = ParseHex(value, 0x10000000, number) && number >= 16;
            spec.imageSize = static_cast<uint32_t>(number);
            auto& s = spec.sections[0];
            s.size = spec.imageSize;
            // Fields keep the default layout's distances from the end: --size 80000 puts the VID
            // at 0x7FFF0 and the checksum at 0x7FFFE. Eight bytes remain for the version before
            // the checksum.
            s.vidAddr = spec.imageSize - 16;
            s.pidAddr = spec.imageSize - 14;
            s.verAddr = spec.imageSize - 10;
            s.checksumAddr = spec.imageSize - 2;
        } else if (arg == "--seed") {
            ok = ParseHex(value, 0xFFFFFFFF, number);
            spec.seed = static_cast<uint32_t>(number);
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "kelvane-mkimage: bad value for " << arg << "\n" << kUsage << "\n";
            return 64;
        }
    }
    if (out.empty()) {
        std::cerr << kUsage << "\n";
        return 64;
    }
    const std::vector<uint8_t> image = kelvane::imagegen::MakeImage(spec);
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    // A failed open leaves the stream in a failed state and the write does nothing, so a bad path
    // is reported here too.
    if (!file) {
        std::cerr << "kelvane-mkimage: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}
