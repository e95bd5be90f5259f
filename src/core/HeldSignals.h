// The signals that would end the program from outside (Ctrl+C, the terminal
// going away, a polite kill), held while the firmware is being written:
// kelvane-cli and the Qt window hold them alike.
#pragma once

namespace kelvane {

// While it lives, each such signal is counted instead of ending the process,
// and a broken output pipe no longer ends it either. Its end gives the
// signals their usual effect back. One at a time.
class CHeldSignals {
public:
    CHeldSignals();
    ~CHeldSignals();
    CHeldSignals(const CHeldSignals&) = delete;
    CHeldSignals& operator=(const CHeldSignals&) = delete;

    // How many have arrived since it was made.
    int Count() const;
};

} // namespace kelvane
