#include "ui/KelvaneApp.h"

#include "core/Clock.h"
#include "core/Resources.h"
#include "ui/KelvaneWindow.h"

#include <QApplication>

#include <string>
#include <vector>

namespace kelvane::ui {

bool CKelvaneApp::InitInstance(int argc, char** argv) {
    // The updater sees the command line as given; Qt removes its own options
    // from argv, so copy it first.
    std::vector<std::string> args(argv, argv + argc);

    QApplication application(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("kelvane-updater"));

    SystemClock clock;
    CKelvaneWindow window(CResources::Embedded(), clock, std::move(args));
    window.DoModal();
    return false;
}

} // namespace kelvane::ui
