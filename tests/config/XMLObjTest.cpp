/*
 * Exercises the owning wrappers around libxml2 handles and the two XPath queries that use them. A
 * document is parsed from memory, a context is created on it, and QueryText or QueryNumber
 * evaluates an expression in that context, returning no value whenever the result is not of the
 * expected kind. The wrappers release their handle when they go out of scope and may also hold
 * null, which is how a failed parse or a context that was never created is represented.
 */
#include "config/XMLObj.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <cstring>
#include <optional>
#include <string>

namespace kelvane {
namespace {

// A parsed document with its context, as the configuration reader holds them.
struct Document {
    explicit Document(const std::string& text)
        : doc(ParseXMLMemory(text.data(), static_cast<int>(text.size()))),
          ctx(xmlXPathNewContext(doc.m_handle)) {}
    // Declared before ctx, because the context is created from this handle and points into the
    // document. Destruction runs in reverse, so the context goes first.
    CXMLDoc doc;
    CXMLXPathCtx ctx;
};

TEST(CXMLObj, FreesItsHandleExactlyOnceAlsoWhenNull) {
    // Static, so that the lambda can use them without a capture and stays convertible to a plain
    // function pointer.
    static int freed = 0;
    static int* lastFreed = nullptr;
    const auto countingFree = [](int* handle) {
        ++freed;
        lastFreed = handle;
    };
    int object = 0;
    {
        CXMLObj<int*> owner(&object, countingFree);
        CXMLObj<int*> empty(nullptr, countingFree);
    }
    // One call for each wrapper: the free function is called for a null handle too, so it has to
    // accept null.
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(lastFreed, &object); // destroyed in reverse: the empty one first

    // The library's own free functions accept null.
    {
        // Leaving the block is the check here: each destructor hands null to its libxml2 free
        // function.
        CXMLDoc doc(nullptr);
        CXMLXPathCtx ctx(nullptr);
        CXMLXPathObj result(nullptr);
        CXMLString text(nullptr);
        EXPECT_EQ(text.ToString(), "");
    }
}

TEST(CXMLString, CopiesTheLibrarysText) {
    // xmlCharStrdup allocates a copy that the wrapper then owns. The literal is split because the
    // escape \x9f would otherwise take the following e as another hex digit.
    const CXMLString text(xmlCharStrdup("Gr\xc3\xbc\xc3\x9f"
                                        "e"));
    EXPECT_EQ(text.ToString(), "Gr\xc3\xbc\xc3\x9f"
                               "e");
}

TEST(ParseXMLMemory, NotWellFormedGivesNullDocument) {
    const std::string broken = "<UpdaterInfo><vid>0x1</UpdaterInfo>";
    EXPECT_EQ(ParseXMLMemory(broken.data(), static_cast<int>(broken.size())).m_handle, nullptr);
    // The length counts, not a terminating NUL: a document cut short fails.
    const std::string whole = "<a>text</a>";
    EXPECT_NE(ParseXMLMemory(whole.data(), static_cast<int>(whole.size())).m_handle, nullptr);
    // Five bytes are just <a>te, which leaves the element open.
    EXPECT_EQ(ParseXMLMemory(whole.data(), 5).m_handle, nullptr);
}

TEST(QueryText, PresentOnlyWhenExactlyOneNodeIsSelected) {
    // An empty attribute is a node with empty text, but an empty element has no text node at all.
    // Comments and CDATA sections split the content into several nodes, while references do not:
    // a&amp;b &#x41; arrives expanded as the single text a&b A.
    const struct {
        const char* name;
        std::string document;
        const char* expression;
        std::optional<std::string> text;
    } cases[] = {
        {"one text node", "<UpdaterInfo><vid>0x1</vid></UpdaterInfo>", "//UpdaterInfo/vid/text()",
         "0x1"},
        {"two elements", "<UpdaterInfo><vid>0x1</vid><vid>0x2</vid></UpdaterInfo>",
         "//UpdaterInfo/vid/text()", std::nullopt},
        {"empty element", "<UpdaterInfo><vid></vid></UpdaterInfo>", "//UpdaterInfo/vid/text()",
         std::nullopt},
        {"no element", "<UpdaterInfo/>", "//UpdaterInfo/vid/text()", std::nullopt},
        {"attribute", "<UpdaterInfo version=\"1.13\"/>", "//UpdaterInfo/@version", "1.13"},
        {"empty attribute", "<UpdaterInfo version=\"\"/>", "//UpdaterInfo/@version", ""},
        {"text split by a comment", "<UpdaterInfo><vid>0x<!-- c -->1</vid></UpdaterInfo>",
         "//UpdaterInfo/vid/text()", std::nullopt},
        {"text beside CDATA", "<UpdaterInfo><vid> <![CDATA[0x1]]></vid></UpdaterInfo>",
         "//UpdaterInfo/vid/text()", std::nullopt},
        {"CDATA alone", "<UpdaterInfo><vid><![CDATA[a&b]]></vid></UpdaterInfo>",
         "//UpdaterInfo/vid/text()", "a&b"},
        {"entity reference kept as written", "<UpdaterInfo><vid>a&amp;b &#x41;</vid></UpdaterInfo>",
         "//UpdaterInfo/vid/text()", "a&b A"},
        {"a number is not a node set", "<UpdaterInfo><vid>1</vid></UpdaterInfo>",
         "count(//UpdaterInfo/vid)", std::nullopt},
        {"a string is not a node set", "<UpdaterInfo/>", "'text'", std::nullopt},
        {"expression that does not evaluate", "<UpdaterInfo/>", "//UpdaterInfo/[", std::nullopt},
        {"namespaced root", "<UpdaterInfo xmlns=\"urn:x\" version=\"1\"/>",
         "//UpdaterInfo/@version", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Document d(c.document);
        // Without a document the queries would yield no value, and the cases that expect none
        // would pass for the wrong reason.
        ASSERT_NE(d.doc.m_handle, nullptr);
        EXPECT_EQ(QueryText(d.ctx, c.expression), c.text);
    }
}

TEST(QueryNumber, CountsAndRefusesWhatIsNoUnsignedNumber) {
    const Document none("<UpdaterInfo><bin/></UpdaterInfo>");
    const Document two("<UpdaterInfo><bin><section/><other/><section/></bin>"
                       "<section/></UpdaterInfo>");
    EXPECT_EQ(QueryNumber(none.ctx, "count(//UpdaterInfo/bin/section)"), 0u);
    // The third section lies outside bin and is not counted.
    EXPECT_EQ(QueryNumber(two.ctx, "count(//UpdaterInfo/bin/section)"), 2u);
    // A fraction is cut off rather than rounded.
    EXPECT_EQ(QueryNumber(two.ctx, "2.9"), 2u);
    EXPECT_EQ(QueryNumber(two.ctx, "4294967295"), 4294967295u);
    // In turn: a node set, a string, a negative number, one more than the 32-bit maximum,
    // infinity, not-a-number and an expression with an unclosed parenthesis.
    for (const char* refused : {"//UpdaterInfo/bin", "'2'", "-1", "4294967296", "1 div 0",
                                "0 div 0", "count(//UpdaterInfo/bin/section"}) {
        EXPECT_EQ(QueryNumber(two.ctx, refused), std::nullopt) << refused;
    }
}

TEST(Queries, AContextThatWasNotCreatedSelectsNothing) {
    const CXMLXPathCtx ctx(nullptr);
    EXPECT_EQ(QueryText(ctx, "//UpdaterInfo/@version"), std::nullopt);
    // No value, as opposed to the 0 that a working context gives when nothing matches.
    EXPECT_EQ(QueryNumber(ctx, "count(//section)"), std::nullopt);
}

} // namespace
} // namespace kelvane
