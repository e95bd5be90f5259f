// A desktop notification through the session's notification service
// (org.freedesktop.Notifications on the session bus), for the end of what
// the user may have stopped watching. Nothing waits for the service, and
// without one nothing happens.
#pragma once

#include <QString>

namespace kelvane::ui {

// failure: shown as critical, where the service tells them apart.
void NotifyDesktop(const QString& summary, const QString& body, bool failure);

} // namespace kelvane::ui
