// Helpers for driving the Qt window from a test on the window thread.
#pragma once

#include "support/FakeClock.h"
#include "ui/KelvaneWindow.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::test {

// Runs the event loop until the condition holds; false after the time-out.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

inline std::wstring Text(const QString& text) {
    return text.toStdWString();
}

// A message box runs its own loop on the window thread, so the test cannot
// close it from where it waits: this polls from inside that loop, records
// each box and accepts it once `ready` says so (at once by default).
class BoxCloser {
public:
    struct Box {
        std::wstring text;
        std::wstring caption;
        QWidget* parent;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
    };

    explicit BoxCloser(std::function<bool(QMessageBox&)> ready = {}) : m_ready(std::move(ready)) {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
        m_poll.start(5);
    }

    std::vector<Box> boxes;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        if (m_current != box) {
            m_current = box;
            boxes.push_back({Text(box->text()), Text(box->windowTitle()), box->parentWidget(),
                             box->standardButtons(), box->icon()});
        }
        if (!m_ready || m_ready(*box)) {
            m_current = nullptr;
            box->accept();
        }
    }

    std::function<bool(QMessageBox&)> m_ready;
    QMessageBox* m_current = nullptr;
    QTimer m_poll;
};

// Counts the events of one type that reach a widget while it lives.
class EventCounter : public QObject {
public:
    EventCounter(QWidget* widget, QEvent::Type type, int& count) : m_type(type), m_count(count) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == m_type) {
            ++m_count;
        }
        return false;
    }

private:
    QEvent::Type m_type;
    int& m_count;
};

// Reads and drives the window's controls as the user sees them.
class WindowFixture : public ::testing::Test {
protected:
    virtual ui::CKelvaneWindow& Window() = 0;

    QListWidget* Log() { return qobject_cast<QListWidget*>(Window().Control(IDC_LOG)); }
    QPushButton* Button(int id) { return qobject_cast<QPushButton*>(Window().Control(id)); }
    QProgressBar* Progress() { return qobject_cast<QProgressBar*>(Window().Control(IDC_PROGRESS)); }
    QString Elapsed() { return qobject_cast<QLabel*>(Window().Control(IDC_ELAPSED))->text(); }
    // The log's lines, whole, as a screen reader reads them (an item shows
    // a long one over several rows).
    QStringList LogLines() {
        QStringList lines;
        for (int i = 0; i < Log()->count(); ++i) {
            lines << Log()->item(i)->data(Qt::AccessibleTextRole).toString();
        }
        return lines;
    }
    // Shown and active, as a user would have it, for keys and shortcuts.
    void Show() {
        Window().show();
        Window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
    }
};

} // namespace kelvane::test
