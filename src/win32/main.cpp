// kelvane-updater.exe: the updater's dialog; the process ends with it.
#include "win32/KelvaneApp.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    kelvane::win32::CKelvaneApp app;
    app.InitInstance();
    return 0;
}
