// Identifiers of the dialog's resources, for the resource script and the code.
// The template's ids and geometry have one home, app/DialogLayout.h, which
// the resource compiler reads too.
#pragma once

#include "app/DialogLayout.h"

#define IDD_UPDATER_DIALOG KELVANE_IDD_UPDATER_DIALOG
#define IDR_MAINFRAME 128

#ifdef RC_INVOKED
#define IDC_LOG KELVANE_IDC_LOG
#define IDC_UPDATE KELVANE_IDC_UPDATE
#define IDC_PROGRESS KELVANE_IDC_PROGRESS
#define IDC_ELAPSED KELVANE_IDC_ELAPSED
#define IDC_CONNECT KELVANE_IDC_CONNECT
#endif
