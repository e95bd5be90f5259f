/*
 * Gives each image buffer its own copy of the bytes it is built or assigned from.
 */
#include "image/BinBuffer.h"

#include <algorithm>

namespace kelvane {

CBinBuffer::CBinBuffer(const uint8_t* data, int32_t size) {
    if (data != nullptr && size > 0) {
        m_data = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
        std::copy_n(data, size, m_data.get());
        m_size = size;
    }
}

CBinBuffer& CBinBuffer::operator=(const CBinBuffer& source) {
    if (this != &source && !source.Empty()) {
        // Allocated before anything changes: should make_unique throw, the old bytes and m_size
        // stay as they were.
        auto copy = std::make_unique<uint8_t[]>(static_cast<size_t>(source.m_size));
        std::copy_n(source.m_data.get(), source.m_size, copy.get());
        m_data = std::move(copy);
        m_size = source.m_size;
    }
    return *this;
}

} // namespace kelvane
