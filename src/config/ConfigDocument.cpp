#include "config/ConfigDocument.h"

#include "config/XMLObj.h"

#include <libxml/parser.h>

namespace kelvane {

std::string CheckConfigDocument(std::span<const uint8_t> document) {
    if (document.size() > kMaxConfigBytes) {
        return "it is " + std::to_string(document.size()) + " bytes, more than the " +
               std::to_string(kMaxConfigBytes) +
               " a configuration may have: give the UpdaterInfo document itself";
    }
    // The library finds a declaration in any encoding and records every one,
    // with or without an internal subset, as the internal subset; it neither
    // loads a DTD nor substitutes entities here, and keeps its complaints to
    // itself.
    const CXMLDoc doc(xmlReadMemory(reinterpret_cast<const char*>(document.data()),
                                    static_cast<int>(document.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (doc.m_handle != nullptr && doc.m_handle->intSubset != nullptr) {
        return "it declares a document type (<!DOCTYPE ...>), whose entities the updater would "
               "expand at every value it reads: remove the declaration, the configuration needs "
               "none";
    }
    return {};
}

} // namespace kelvane
