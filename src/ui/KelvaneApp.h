// The application: one run of the one window.
#pragma once

namespace kelvane::ui {

class CKelvaneApp {
public:
    // Builds the Qt application and the window, runs start-up and the modal
    // run, and tears both down. Always false: nothing runs after the window.
    bool InitInstance(int argc, char** argv);
};

} // namespace kelvane::ui
