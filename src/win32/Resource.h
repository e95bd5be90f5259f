// Identifiers of the dialog's resources, for the resource script and the code.
// The control ids are kelvane::ControlId (core/WindowServices.h) in the code;
// the resource compiler cannot read that header, so it gets them here.
#pragma once

#define IDD_UPDATER_DIALOG 102
#define IDR_MAINFRAME 128

#ifdef RC_INVOKED
#define IDC_LOG 1002
#define IDC_UPDATE 1003
#define IDC_PROGRESS 1004
#define IDC_ELAPSED 1005
#define IDC_CONNECT 1006
#endif
