// kelvane-mkicon: joins PNG images into one .ico file, each kept as PNG (an
// icon entry may hold a PNG, which every Windows since Vista reads), for the
// icon resource of the Windows programs.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: kelvane-mkicon --out FILE.ico IMAGE.png...";

struct Png {
    std::string bytes;
    uint32_t width = 0;
    uint32_t height = 0;
};

uint32_t BigEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The size comes from the IHDR chunk, which a PNG must start with.
std::optional<Png> ReadPng(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    Png png{std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())};
    static const std::string kSignature = "\x89PNG\r\n\x1a\n";
    if (png.bytes.size() < 24 || png.bytes.compare(0, 8, kSignature) != 0 ||
        png.bytes.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    png.width = BigEndian32(png.bytes, 16);
    png.height = BigEndian32(png.bytes, 20);
    if (png.width == 0 || png.width > 256 || png.height == 0 || png.height > 256) {
        return std::nullopt;
    }
    return png;
}

void PutLittleEndian(std::string& out, uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "--out") {
        std::cerr << kUsage << "\n";
        return 64;
    }
    std::vector<Png> images;
    for (size_t i = 2; i < args.size(); ++i) {
        auto png = ReadPng(args[i]);
        if (!png) {
            std::cerr << "kelvane-mkicon: " << args[i]
                      << " is not a readable PNG image of at most 256 x 256 pixels\n";
            return 1;
        }
        images.push_back(std::move(*png));
    }
    // ICONDIR, one ICONDIRENTRY per image, then the images.
    std::string out;
    PutLittleEndian(out, 0, 2);
    PutLittleEndian(out, 1, 2);
    PutLittleEndian(out, static_cast<uint32_t>(images.size()), 2);
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (const Png& png : images) {
        out.push_back(static_cast<char>(png.width & 0xFF)); // 256 is written as 0
        out.push_back(static_cast<char>(png.height & 0xFF));
        PutLittleEndian(out, 0, 2); // no palette, reserved
        PutLittleEndian(out, 1, 2); // planes
        PutLittleEndian(out, 32, 2);
        PutLittleEndian(out, static_cast<uint32_t>(png.bytes.size()), 4);
        PutLittleEndian(out, offset, 4);
        offset += static_cast<uint32_t>(png.bytes.size());
    }
    for (const Png& png : images) {
        out += png.bytes;
    }
    std::ofstream file(args[1], std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) {
        std::cerr << "kelvane-mkicon: cannot write " << args[1] << "\n";
        return 1;
    }
    return 0;
}
