// The application: one modal run of the one dialog.
#pragma once

namespace kelvane::win32 {

class CKelvaneApp {
public:
    // Initialises the common controls, runs the dialog modally and returns
    // when it has ended. Always false: nothing runs after the dialog.
    bool InitInstance();
};

} // namespace kelvane::win32
