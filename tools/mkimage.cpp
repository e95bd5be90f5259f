// kelvane-mkimage: writes the firmware image that a configuration document
// describes (its size, IDs and sections), with the given version in every
// section, and checks it as the updater will: a build embeds an image that
// its own configuration verifies.
#include "ImageGen.h"
#include "config/ReadConfig.h"
#include "core/Text.h"
#include "image/VerifyBin.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: kelvane-mkimage --config FILE.xml --out FILE [--version AA.BB[.CC...]] [--seed N]";

// Far beyond any device's flash; the image is made in memory.
constexpr int32_t kMaxImageBytes = 64 * 1024 * 1024;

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

bool ParseSeed(const char* text, uint32_t& seed) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    seed = static_cast<uint32_t>(value);
    return *text != '\0' && *end == '\0' && value <= 0xFFFFFFFF;
}

// The lines the updater would log, for a message on standard error.
std::string Joined(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) {
        text += (text.empty() ? "" : "; ") + kelvane::WideToUtf8(line);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    std::string configPath;
    std::string out;
    std::vector<uint8_t> version{0x01, 0x00};
    uint32_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::cout << kUsage << "\n";
            return 0;
        }
        if (i + 1 >= argc) {
            std::cerr << kUsage << "\n";
            return 64;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (arg == "--config") {
            configPath = value;
        } else if (arg == "--out") {
            out = value;
        } else if (arg == "--version") {
            ok = ParseVersion(value, version);
        } else if (arg == "--seed") {
            ok = ParseSeed(value, seed);
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "kelvane-mkimage: bad value for " << arg << "\n" << kUsage << "\n";
            return 64;
        }
    }
    if (out.empty() || configPath.empty()) {
        std::cerr << kUsage << "\n";
        return 64;
    }
    std::ifstream file(configPath, std::ios::binary);
    if (!file) {
        std::cerr << "kelvane-mkimage: cannot read " << configPath << ": check the path given\n";
        return 1;
    }
    const std::string document(std::istreambuf_iterator<char>(file), {});
    kelvane::UpdaterConfig config;
    const kelvane::ConfigReading reading = kelvane::ReadConfigDocument(
        {reinterpret_cast<const uint8_t*>(document.data()), document.size()}, config);
    if (!reading.complete) {
        std::cerr << "kelvane-mkimage: " << configPath
                  << " is no configuration the updater can read: " << Joined(reading.log) << "\n";
        return 1;
    }
    if (config.m_binSize <= 0 || config.m_binSize > kMaxImageBytes) {
        std::cerr << "kelvane-mkimage: " << configPath << " gives the image a size of "
                  << config.m_binSize << " bytes; a demo image is made from 1 byte to "
                  << kMaxImageBytes << ": correct <bin size>, or give the build an image "
                  << "(KELVANE_IMAGE)\n";
        return 1;
    }
    const std::vector<uint8_t> image =
        kelvane::imagegen::MakeImage(kelvane::imagegen::SpecFor(config, version, seed));
    const kelvane::ImageVerdict verdict = kelvane::VerifyImage(
        kelvane::CBinBuffer(image.data(), static_cast<int32_t>(image.size())), config, false);
    if (!verdict.passed) {
        std::cerr << "kelvane-mkimage: " << configPath
                  << " describes no image that the updater can verify: " << Joined(verdict.log)
                  << ": correct the configuration's sections\n";
        return 1;
    }
    std::ofstream written(out, std::ios::binary);
    written.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    if (!written) {
        std::cerr << "kelvane-mkimage: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}
