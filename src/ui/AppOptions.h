// kelvane-updater's own options: --help and --version.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kelvane::ui {

// What --help or --version asks for, in the forms Qt programs take (-h,
// --help, --help-all, -v, --version), with the application's name and
// version; nothing when the arguments ask for neither and the window is to
// run. arguments: the process's, program first.
std::optional<QString> InformationText(const QStringList& arguments);

} // namespace kelvane::ui
