#include "ui/AppOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace kelvane::ui {

std::optional<QString> InformationText(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the firmware that travels inside this program into the device."));
    parser.addPositionalArgument(
        QStringLiteral("-debug"),
        QStringLiteral("As the first argument: also log the firmware image's version."),
        QStringLiteral("[-debug]"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Every other argument is the updater's own to ignore ("-debug" reads as
    // unknown short options), so parse errors are none of ours.
    parser.parse(arguments);
    if (parser.isSet(version)) {
        return QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() +
               u'\n';
    }
    const bool helpAll = parser.isSet(QStringLiteral("help-all"));
    if (parser.isSet(help) || helpAll) {
        // Answered before the application object exists, so Qt can neither
        // name the program nor list its own options.
        QString text = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                 QCoreApplication::applicationName());
        if (helpAll) {
            text += QStringLiteral("\nQt's own options, such as -platform NAME, -display DISPLAY "
                                   "and -style STYLE,\nare taken as in every Qt program.\n");
        }
        return text;
    }
    return std::nullopt;
}

} // namespace kelvane::ui
