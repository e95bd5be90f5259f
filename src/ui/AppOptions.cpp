#include "ui/AppOptions.h"

#include "core/ProgramText.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace kelvane::ui {

std::optional<QString> InformationText(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kProgramDescription));
    parser.addPositionalArgument(
        QString::fromUtf8(kDebugArgument.name), QString::fromUtf8(kDebugArgument.help),
        QStringLiteral("[%1]").arg(QString::fromUtf8(kDebugArgument.name)));
    // The forms Qt's own help and version options take, with our words.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QString::fromUtf8(kHelpOption.help));
    const QCommandLineOption helpAll(QStringLiteral("help-all"),
                                     QStringLiteral("show this text and Qt's own options"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QString::fromUtf8(kVersionOption.help));
    parser.addOptions({help, helpAll, version});
    // Every other argument is the updater's own to ignore ("-debug" reads as
    // unknown short options), so parse errors are none of ours.
    parser.parse(arguments);
    if (parser.isSet(version)) {
        return QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() +
               u'\n';
    }
    if (parser.isSet(help) || parser.isSet(helpAll)) {
        // Answered before the application object exists, so Qt can neither
        // name the program nor list its own options.
        QString text = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                 QCoreApplication::applicationName());
        if (parser.isSet(helpAll)) {
            text += QStringLiteral("\nQt's own options, such as -platform NAME, -display DISPLAY "
                                   "and -style STYLE,\nare taken as in every Qt program.\n");
        }
        return text;
    }
    return std::nullopt;
}

} // namespace kelvane::ui
