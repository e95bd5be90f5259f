// The tests' view of the updater's state that no front end needs: the
// device, the image, the flags, the worker and the start-up steps.
#pragma once

#include "app/KelvaneDlg.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace kelvane::test {

class CKelvaneDlgInside {
public:
    explicit CKelvaneDlgInside(CKelvaneDlg& dlg)
        : m_device(dlg.m_device), m_bin(dlg.m_bin), m_updating(dlg.m_updating),
          m_hThread(dlg.m_hThread), m_startTick(dlg.m_startTick), m_debug(dlg.m_debug),
          m_workerAlive(dlg.m_workerAlive), m_dlg(dlg) {}

    bool ReadConfig() { return m_dlg.ReadConfig(); }
    bool VerifyBin() { return m_dlg.VerifyBin(); }

    CHIDDevice& m_device;
    CBinBuffer& m_bin;
    std::atomic<bool>& m_updating;
    std::thread& m_hThread;
    std::atomic<uint32_t>& m_startTick;
    bool& m_debug;
    std::atomic<bool>& m_workerAlive;

private:
    CKelvaneDlg& m_dlg;
};

inline CKelvaneDlgInside Inside(CKelvaneDlg& dlg) {
    return CKelvaneDlgInside(dlg);
}

} // namespace kelvane::test
