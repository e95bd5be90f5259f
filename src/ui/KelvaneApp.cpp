#include "ui/KelvaneApp.h"

#include "core/Arguments.h"
#include "core/Clock.h"
#include "core/Resources.h"
#include "core/Version.h"
#include "ui/AppOptions.h"
#include "ui/KelvaneWindow.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvane::ui {

bool CKelvaneApp::InitInstance(int argc, char** argv) {
    // The updater sees the command line as given; Qt removes its own options
    // from argv, so copy it first.
    std::vector<std::string> args = ProcessArguments(argc, argv);

    QCoreApplication::setApplicationName(QStringLiteral("kelvane-updater"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(kVersion));
    // Answered before the window exists, so they need no display.
    QStringList arguments;
    for (const std::string& arg : args) {
        arguments.append(QString::fromLocal8Bit(arg));
    }
    if (const std::optional<QString> text = InformationText(arguments)) {
        std::fputs(text->toLocal8Bit().constData(), stdout);
        return false;
    }

    QApplication application(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("kelvane-updater"));

    SystemClock clock;
    CKelvaneWindow window(CResources::Embedded(), clock, std::move(args));
    window.DoModal();
    return false;
}

} // namespace kelvane::ui
