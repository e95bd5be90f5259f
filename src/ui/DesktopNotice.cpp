#include "ui/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace kelvane::ui {

void NotifyDesktop(const QString& summary, const QString& body, bool failure) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The urgency hint is a byte: 1 normal, 2 critical.
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("kelvane-updater")},
        {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(failure ? 2 : 1))},
    };
    notify << QStringLiteral("Kelvane Updater") << 0U << QStringLiteral("kelvane-updater")
           << summary << body << QStringList() << hints << -1;
    // Sent, not called: the window goes on whether or not anyone answers.
    bus.send(notify);
}

} // namespace kelvane::ui
