// A FILE* whose bytes a test can read back: a binary file in the temporary
// directory (the C libraries share no in-memory stream).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace kelvane::test {

class MemoryStream {
public:
    // The counter separates streams within one process, the clock reading those of different runs.
    MemoryStream()
        : m_path(std::filesystem::temp_directory_path() /
                 ("kelvane-terminal-" + std::to_string(s_next++) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))),
          m_file(std::fopen(m_path.string().c_str(), "w+b")) {}
    ~MemoryStream() {
        if (m_file != nullptr) {
            // Closed before the removal below, since Windows normally refuses to delete a file
            // that is still open.
            std::fclose(m_file);
        }
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* File() const { return m_file; }
    std::string Text() {
        std::fflush(m_file);
        // The write position doubles as the length: after 12 bytes written, end is 12 and 12 bytes
        // are read back.
        const long end = std::ftell(m_file);
        std::string text(static_cast<size_t>(end), '\0');
        std::rewind(m_file);
        const size_t got = std::fread(text.data(), 1, text.size(), m_file);
        // Returns to the end so later writes append; C also wants a reposition between reading and
        // writing one stream.
        std::fseek(m_file, end, SEEK_SET);
        text.resize(got);
        return text;
    }

private:
    static inline std::atomic<int> s_next{0};
    // Declared before m_file because members initialise in declaration order and fopen needs the
    // path.
    std::filesystem::path m_path;
    std::FILE* m_file;
};

} // namespace kelvane::test
