// Keeps the machine from sleeping (and on Linux from shutting down) while the
// firmware is being written: a suspend or a power-off half-way leaves the
// device without firmware. Linux: a "block" inhibitor of logind's, which also
// holds the idle action and the lid switch. Windows: the thread's execution
// state; shutting down is held off by the window (a block reason).
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

class CSleepInhibitor {
public:
    // Asks the system to hold off; why is what it shows whoever tries to
    // suspend or shut down. Without a system bus or logind the machine is
    // not held, and Failure() says why. Made and destroyed on one thread.
    explicit CSleepInhibitor(const std::wstring& why);
    // Lets the machine sleep and shut down again.
    ~CSleepInhibitor();
    CSleepInhibitor(const CSleepInhibitor&) = delete;
    CSleepInhibitor& operator=(const CSleepInhibitor&) = delete;

    // Empty while the machine is held; else the system's words for why not.
    const std::wstring& Failure() const { return m_failure; }

private:
    std::wstring m_failure;
    // What gives the hold back: logind's descriptor, or the thread's
    // execution state before.
    bool m_held = false;
    uintptr_t m_hold = 0;
};

} // namespace kelvane
