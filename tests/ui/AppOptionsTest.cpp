// kelvane-updater's --help and --version, and the arguments that must still
// reach the window.
#include "ui/AppOptions.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace kelvane::test {
namespace {

using ui::InformationText;

// The version text is built from these process-wide Qt settings, so they are set before each test;
// the unusual number shows that it is read from there and not fixed in the code.
class AppOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setApplicationName(QStringLiteral("kelvane-updater"));
        QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7.6"));
    }
};

TEST_F(AppOptionsTest, VersionAndHelpInTheFormsQtProgramsTake) {
    for (const char* option : {"--version", "-v"}) {
        const auto text = InformationText({QStringLiteral("kelvane-updater"), option});
        // Stops the test here, since reading an empty optional below would be undefined.
        ASSERT_TRUE(text.has_value()) << option;
        EXPECT_EQ(*text, QStringLiteral("kelvane-updater 9.8.7.6\n")) << option;
    }
    // "-debug" first, as users pass it, does not hide the request.
    EXPECT_TRUE(InformationText({QStringLiteral("kelvane-updater"), QStringLiteral("-debug"),
                                 QStringLiteral("--version")}));
    // The three forms share the updater's own options, and the program name must be filled in
    // where a placeholder could stand.
    for (const char* option : {"--help", "-h", "--help-all"}) {
        const auto text = InformationText({QStringLiteral("kelvane-updater"), option});
        ASSERT_TRUE(text.has_value()) << option;
        EXPECT_TRUE(text->contains(QStringLiteral("--version"))) << option;
        EXPECT_TRUE(text->contains(QStringLiteral("-debug"))) << option;
        EXPECT_FALSE(text->contains(QStringLiteral("<executable_name>"))) << option;
        // Qt's own options, such as -platform, belong only in the --help-all text: true is
        // expected for that form, false for --help and -h. Wrapping the literal in std::string
        // compares characters rather than pointers.
        EXPECT_EQ(text->contains(QStringLiteral("-platform")), option == std::string("--help-all"))
            << option;
    }
}

// An empty result means there is nothing to print and start-up goes on. Unknown options, a stray
// word, other letter case and the slash form must give it too, rather than a usage error or help
// text.
TEST_F(AppOptionsTest, TheUpdatersOwnArgumentsOpenTheWindow) {
    const QStringList cases[] = {
        {QStringLiteral("kelvane-updater")},
        {QStringLiteral("kelvane-updater"), QStringLiteral("-debug")},
        {QStringLiteral("kelvane-updater"), QStringLiteral("x"), QStringLiteral("-debug")},
        {QStringLiteral("kelvane-updater"), QStringLiteral("-DEBUG")},
        {QStringLiteral("kelvane-updater"), QStringLiteral("--bogus")},
        {QStringLiteral("kelvane-updater"), QStringLiteral("/debug")},
    };
    for (const QStringList& arguments : cases) {
        // The joined arguments name the failing case in the test output.
        EXPECT_FALSE(InformationText(arguments).has_value()) << arguments.join(u' ').toStdString();
    }
}

} // namespace
} // namespace kelvane::test
