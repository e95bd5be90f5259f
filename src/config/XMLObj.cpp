#include "config/XMLObj.h"

#include <cmath>

namespace kelvane {

namespace {

// The library refuses a null context itself, but it reports that through its
// error channel; a context that was never created simply selects nothing.
CXMLXPathObj Evaluate(const CXMLXPathCtx& ctx, const char* expression) {
    if (ctx.m_handle == nullptr) {
        return CXMLXPathObj(nullptr);
    }
    return CXMLXPathObj(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), ctx.m_handle));
}

} // namespace

std::string CXMLString::ToString() const {
    if (m_handle == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(m_handle));
}

CXMLDoc ParseXMLMemory(const char* data, int size) {
    return CXMLDoc(xmlReadMemory(data, size, nullptr, nullptr, 0));
}

std::optional<std::string> QueryText(const CXMLXPathCtx& ctx, const char* expression) {
    const CXMLXPathObj result = Evaluate(ctx, expression);
    const xmlXPathObject* object = result.m_handle;
    if (object == nullptr || object->type != XPATH_NODESET || object->nodesetval == nullptr ||
        object->nodesetval->nodeNr != 1) {
        return std::nullopt;
    }
    const CXMLString text(xmlNodeGetContent(object->nodesetval->nodeTab[0]));
    return text.ToString();
}

std::optional<uint32_t> QueryNumber(const CXMLXPathCtx& ctx, const char* expression) {
    const CXMLXPathObj result = Evaluate(ctx, expression);
    const xmlXPathObject* object = result.m_handle;
    if (object == nullptr || object->type != XPATH_NUMBER) {
        return std::nullopt;
    }
    // Converting NaN or an out-of-range double to an integer is undefined, so
    // such a number counts as no number at all.
    const double whole = std::trunc(object->floatval);
    if (!(whole >= 0.0 && whole <= 4294967295.0)) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(whole);
}

} // namespace kelvane
