// What the build accepts as the configuration document that travels inside
// the updater. The reader parses it with the library's defaults, which keep
// the entity references of attribute values and expand them every time a
// value is read: a few kilobytes with a document type declaration can make a
// window title of tens of megabytes. The configuration needs no declaration,
// so a document with one is refused, and so is one beyond a size no
// configuration comes near.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelvane {

inline constexpr size_t kMaxConfigBytes = size_t{1024} * 1024;

// Empty when the document may be embedded; otherwise why not and what to do,
// one sentence. A document that is not well-formed is not refused here: the
// updater reports it at start ("Can't parser config") before reading a value.
std::string CheckConfigDocument(std::span<const uint8_t> document);

} // namespace kelvane
