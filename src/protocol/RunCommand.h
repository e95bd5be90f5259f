// The retry rule every protocol step applies, and the message box that
// announces how a step ended.
#pragma once

#include "core/KelvaneDlg.h"
#include "protocol/Messages.h"
#include "protocol/Reports.h"

#include <cstdint>
#include <string>

namespace kelvane {

// Sends the report on dlg.m_device up to `attempts` times, at once one after
// the other, until it is acknowledged; each failed attempt logs its line. No
// attempt is made when `attempts` is 0 or less, nor once dlg.m_stopRequested
// is raised. On true, reply holds the acknowledgement.
bool RunCommand(CKelvaneDlg& dlg, const CommandReport& report, int32_t attempts,
                const AttemptMessages& messages, ReplyReport& reply);

// A box owned by the window, captioned with its title at this moment.
void ShowBox(CKelvaneDlg& dlg, const std::wstring& text);

} // namespace kelvane
