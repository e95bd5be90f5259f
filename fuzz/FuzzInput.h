// Helpers that turn a fuzzer's bytes into the inputs of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::fuzz {

// The bytes cut at every separator.
inline std::vector<std::string> Split(const uint8_t* data, size_t size, char separator) {
    std::vector<std::string> pieces;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const size_t end = rest.find(separator);
        pieces.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
    }
    return pieces;
}

// A command line: the bytes cut at every NUL, which no argument can hold.
inline std::vector<std::string> Arguments(const uint8_t* data, size_t size) {
    return Split(data, size, '\0');
}

// Takes values from the front of the input; what is missing reads as zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint8_t Byte() {
        uint8_t value = 0;
        Take(&value, 1);
        return value;
    }
    // Little-endian.
    int32_t Int32() {
        uint8_t bytes[4] = {};
        Take(bytes, 4);
        return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                                    uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
    }
    // Exactly what is left, without padding.
    std::vector<uint8_t> Rest() {
        std::vector<uint8_t> rest(m_data, m_data + m_size);
        m_size = 0;
        return rest;
    }

private:
    void Take(uint8_t* into, size_t count) {
        const size_t n = count < m_size ? count : m_size;
        if (n > 0) {
            std::memcpy(into, m_data, n);
        }
        m_data += n;
        m_size -= n;
    }

    const uint8_t* m_data;
    size_t m_size;
};

} // namespace kelvane::fuzz
