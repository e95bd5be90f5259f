// kelvane-screenshot OUT.png: the main window as it looks after start-up,
// for the documentation. Run it on the offscreen platform or under Xvfb.
#include "core/Clock.h"
#include "core/Resources.h"
#include "ui/KelvaneWindow.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvane-screenshot OUT.png\n");
        return 64;
    }
    kelvane::SystemClock clock;
    kelvane::ui::CKelvaneWindow window(kelvane::CResources::Embedded(), clock, {"kelvane-updater"});
    window.Dlg().OnInitDialog();
    window.show();
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "kelvane-screenshot: cannot write %s; check that its folder exists\n",
                     argv[1]);
        return 1;
    }
    return 0;
}
