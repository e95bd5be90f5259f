#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace kelvane {

// An owning byte buffer: the firmware image.
class CBinBuffer {
public:
    CBinBuffer() = default;
    // Copies the bytes when data is not null and size > 0; otherwise empty.
    CBinBuffer(const uint8_t* data, int32_t size);
    CBinBuffer(const CBinBuffer&) = delete;
    // Takes a copy of a source that holds bytes; an empty source leaves this as it was.
    CBinBuffer& operator=(const CBinBuffer& source);
    virtual ~CBinBuffer() = default;

    bool Empty() const { return m_data == nullptr || m_size <= 0; }
    std::span<const uint8_t> Bytes() const {
        return Empty() ? std::span<const uint8_t>()
                       : std::span<const uint8_t>(m_data.get(), static_cast<size_t>(m_size));
    }

    std::unique_ptr<uint8_t[]> m_data;
    int32_t m_size = 0;
};

} // namespace kelvane
