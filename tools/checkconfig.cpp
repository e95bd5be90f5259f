// kelvane-checkconfig: stops the build before a configuration document that
// the updater must not carry (config/ConfigDocument.h) is embedded.
#include "config/ConfigDocument.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kelvane-checkconfig FILE.xml\n";
        // Usage errors exit with 64, unreadable or refused documents with 1; either is nonzero,
        // which is what stops a build.
        return 64;
    }
    const std::string path = argv[1];
    // Binary mode keeps line endings untranslated, so the check sees the bytes as stored.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "kelvane-checkconfig: cannot read " << path << ": check the path given\n";
        return 1;
    }
    const std::string document(std::istreambuf_iterator<char>(file), {});
    // Pointer and length are passed together, so a zero byte does not cut the document short.
    const std::string refusal = kelvane::CheckConfigDocument(
        {reinterpret_cast<const uint8_t*>(document.data()), document.size()});
    if (!refusal.empty()) {
        std::cerr << "kelvane-checkconfig: the configuration " << path
                  << " cannot be embedded: " << refusal << "\n";
        return 1;
    }
    return 0;
}
