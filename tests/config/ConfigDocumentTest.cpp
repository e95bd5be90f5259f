// The configuration documents the build refuses to embed.
#include "config/ConfigDocument.h"
#include "support/TestResources.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

std::string Check(const std::string& document) {
    return CheckConfigDocument(
        {reinterpret_cast<const uint8_t*>(document.data()), document.size()});
}

// The shipped document with text put in front of its root element.
std::string WithProlog(const std::string& prolog) {
    std::string document = test::ShippedConfig();
    document.insert(document.find("<UpdaterInfo"), prolog);
    return document;
}

// UTF-16LE with a byte order mark, for ASCII text.
std::string Utf16(const std::string& ascii) {
    std::string wide = "\xFF\xFE";
    for (const char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

TEST(CheckConfigDocument, RefusesEveryDocumentTypeDeclaration) {
    struct Case {
        const char* what;
        std::string document;
    };
    const std::string utf16Shipped = [] {
        std::string text = test::ShippedConfig();
        const std::string declared = R"(encoding="UTF-8")";
        text.replace(text.find(declared), declared.size(), R"(encoding="UTF-16")");
        return text;
    }();
    const Case cases[] = {
        {"bare", WithProlog("<!DOCTYPE UpdaterInfo>\n")},
        // A few lines of these make a title of megabytes when the name is read.
        {"entities in the internal subset",
         WithProlog("<!DOCTYPE UpdaterInfo [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                    "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n")},
        {"external subset", WithProlog("<!DOCTYPE UpdaterInfo SYSTEM \"updater.dtd\">\n")},
        {"after a comment", WithProlog("<!-- configuration -->\n<!DOCTYPE UpdaterInfo>\n")},
        {"in UTF-16", Utf16(utf16Shipped.substr(0, utf16Shipped.find("<UpdaterInfo")) +
                            "<!DOCTYPE UpdaterInfo>\n" +
                            utf16Shipped.substr(utf16Shipped.find("<UpdaterInfo")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Check(c.document),
                  "it declares a document type (<!DOCTYPE ...>), whose entities the updater would "
                  "expand at every value it reads: remove the declaration, the configuration "
                  "needs none");
    }
}

TEST(CheckConfigDocument, AcceptsDocumentsWithoutADeclaration) {
    struct Case {
        const char* what;
        std::string document;
    };
    std::string mentioned = test::ShippedConfig();
    mentioned.insert(mentioned.find("]]>"), "Never write <!DOCTYPE UpdaterInfo> here.\n");
    const Case cases[] = {
        {"the shipped document", test::ShippedConfig()},
        {"the words inside the startup message", mentioned},
        // The updater itself says "Can't parser config" for it.
        {"not well-formed", test::ShippedConfig().substr(0, 200)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Check(c.document), "");
    }
}

TEST(CheckConfigDocument, RefusesADocumentBeyondTheCap) {
    // Padded with a comment to exactly the cap, then one byte more.
    std::string document = test::ShippedConfig() + "<!--";
    document += std::string(kMaxConfigBytes - document.size() - 3, 'x') + "-->";
    ASSERT_EQ(document.size(), kMaxConfigBytes);
    EXPECT_EQ(Check(document), "");

    document += "\n";
    EXPECT_EQ(Check(document), "it is 1048577 bytes, more than the 1048576 a configuration may "
                               "have: give the UpdaterInfo document itself");
}

} // namespace
} // namespace kelvane
