// Owning wrappers of the libxml2 objects the configuration reader holds, and
// the two queries it makes. Nothing else in the updater uses XML (the build
// also checks the document it embeds, ConfigDocument.h).
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane {

// Owns one library object and frees it with the library's own function; the
// free functions all accept null, so an object that was never created is fine.
template <typename T> class CXMLObj {
public:
    using FreeFunction = void (*)(T);

    CXMLObj(T handle, FreeFunction free) : m_handle(handle), m_free(free) {}
    virtual ~CXMLObj() { m_free(m_handle); }
    CXMLObj(const CXMLObj&) = delete;
    CXMLObj& operator=(const CXMLObj&) = delete;

    T m_handle;
    FreeFunction m_free;
};

class CXMLDoc : public CXMLObj<_xmlDoc*> {
public:
    explicit CXMLDoc(_xmlDoc* handle) : CXMLObj(handle, xmlFreeDoc) {}
};

class CXMLXPathCtx : public CXMLObj<_xmlXPathContext*> {
public:
    explicit CXMLXPathCtx(_xmlXPathContext* handle) : CXMLObj(handle, xmlXPathFreeContext) {}
};

class CXMLXPathObj : public CXMLObj<_xmlXPathObject*> {
public:
    explicit CXMLXPathObj(_xmlXPathObject* handle) : CXMLObj(handle, xmlXPathFreeObject) {}
};

// A string the library allocated; freed with the library's current
// deallocation function (xmlFree is a variable, so it is looked up at free time).
class CXMLString : public CXMLObj<unsigned char*> {
public:
    explicit CXMLString(unsigned char* handle)
        : CXMLObj(handle, [](unsigned char* text) { xmlFree(text); }) {}

    // A copy of the text; empty for a null handle.
    std::string ToString() const;
};

// Parses a document from memory with the library's defaults: no entity
// substitution, no DTD, no network. A document that is not well-formed gives
// a null handle.
CXMLDoc ParseXMLMemory(const char* data, int size);

// The text of the one node that the expression selects (text, CDATA or
// attribute). Nothing when the expression selects no node, several nodes, or
// something other than a node set.
std::optional<std::string> QueryText(const CXMLXPathCtx& ctx, const char* expression);

// The number that the expression evaluates to, truncated toward zero. Nothing
// when the result is not a number or does not fit an unsigned 32-bit integer.
std::optional<uint32_t> QueryNumber(const CXMLXPathCtx& ctx, const char* expression);

} // namespace kelvane
