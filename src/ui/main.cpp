/*
 * Hands the command line to CKelvaneApp, then exits with 0.
 */
#include "ui/KelvaneApp.h"

int main(int argc, char** argv) {
    kelvane::ui::CKelvaneApp app;
    app.InitInstance(argc, argv);
    return 0;
}
