#include "ui/KelvaneWindow.h"

#include "core/KeptLog.h"
#include "core/Text.h"
#include "ui/DesktopNotice.h"
#include "ui/DialogTemplate.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSessionManager>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>

#include <algorithm>
#include <chrono>

namespace kelvane::ui {
namespace {

QString ToQt(const std::wstring& text) {
    return QString::fromStdWString(text);
}

constexpr const wchar_t* kFirstSignal =
    L"Asked to end while the firmware is being written: stopping now leaves the device in "
    L"upgrade mode without firmware. A second such signal stops the update after the report in "
    L"flight.";

// While it lives, the input meant for the window's widgets (presses, keys,
// a close) goes nowhere.
class InputDrop final : public QObject {
public:
    explicit InputDrop(QWidget* window) : m_window(window) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->window() != m_window) {
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::Close:
            event->ignore(); // a close ignored keeps the window
            return true;
        default:
            return false;
        }
    }

private:
    QWidget* m_window;
};

QPushButton* MakeButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // No default button: Enter must reach the dialog as OK, not press a button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

CKelvaneWindow::CKelvaneWindow(const CResources& resources, Clock& clock,
                               std::vector<std::string> args)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_dlg(*this, resources, clock, std::move(args)) {
    setWindowTitle(QStringLiteral("Updater"));
    for (int size : {32, 64, 128, 256}) {
        m_icon.addFile(QStringLiteral(":/icons/kelvane-updater-%1.png").arg(size),
                       QSize(size, size));
    }
    CreateControls();

    m_timer.setInterval(kTimerPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_dlg.OnTimer(); });
    connect(m_btnConnect, &QPushButton::clicked, this, [this] { m_dlg.OnConnectClicked(); });
    connect(m_btnUpdate, &QPushButton::clicked, this, [this] { m_dlg.OnUpdateClicked(); });
    m_signalWatch.setInterval(kTimerPeriodMs);
    connect(&m_signalWatch, &QTimer::timeout, this, &CKelvaneWindow::LookAtHeldSignals);
    // Logging out or shutting down from the desktop would end the write.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager& manager) {
                    if (m_heldSignals) {
                        manager.cancel();
                    }
                });
    }

    connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this,
            &CKelvaneWindow::ShowHelp);
    // The log's menu from the keyboard, as the menu key already brings it.
    auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), m_log);
    menuKey->setContext(Qt::WidgetShortcut);
    connect(menuKey, &QShortcut::activated, this, [this] {
        const QRect current = m_log->visualItemRect(m_log->currentItem());
        ShowLogMenu(m_log->viewport()->mapToGlobal(current.isValid() ? current.bottomLeft()
                                                                     : QPoint(0, 0)));
    });
    // Without a window manager nobody else turns Alt+F4 into a close attempt.
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this), &QShortcut::activated, this,
            &QWidget::close);
}

// The body runs before the members and child widgets are destroyed, so the worker's last window
// calls still find them.
CKelvaneWindow::~CKelvaneWindow() {
    // The close guard keeps the modal run going while an update runs, but
    // QCoreApplication::exit() (or anything else that ends every event loop)
    // ends it anyway. The worker then still waits on this thread at each of its
    // window calls, so joining it at once would never return.
    WaitForWorker();
}

void CKelvaneWindow::WaitForWorker() {
    // Event loops return at once after an exit, so events are served by hand
    // until the worker's end, which wakes this loop with an event of its own.
    while (m_dlg.IsWorkerAlive()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// The empty call is queued as an event, which is enough to make processEvents return and
// WaitForWorker test its condition again.
void CKelvaneWindow::WorkerEnded() {
    // Only wakes the window thread: the worker must not wait for it here.
    QMetaObject::invokeMethod(
        this, [] {}, Qt::QueuedConnection);
}

void CKelvaneWindow::CreateControls() {
    m_log = new QListWidget(this);
    m_log->setSelectionMode(QAbstractItemView::SingleSelection);
    m_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_log->setContextMenuPolicy(Qt::CustomContextMenu);
    m_log->setAccessibleName(QStringLiteral("Log"));
    connect(m_log, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& where) { ShowLogMenu(m_log->viewport()->mapToGlobal(where)); });

    m_btnUpdate = MakeButton(QStringLiteral("Update"), this);
    m_btnUpdate->setEnabled(false);

    // The control's own range until start-up sets 0..1000.
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setAccessibleName(QStringLiteral("Progress"));

    m_elapsed = new QLabel(QStringLiteral("00:00"), this);
    m_elapsed->setAlignment(Qt::AlignCenter);
    m_elapsed->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_elapsed->setLineWidth(1);
    m_elapsed->setAccessibleName(QStringLiteral("Elapsed time"));

    m_btnConnect = MakeButton(QStringLiteral("Connect"), this);

    const DialogUnits units{QFontMetrics(font())};
    setFixedSize(units.ToPixels(kDialogWidth, kDialogHeight));
    for (const ControlTemplate& control : kControls) {
        QWidget* widget = Control(control.id);
        widget->setObjectName(QStringLiteral("control%1").arg(control.id));
        widget->setGeometry(units.ToPixels(control.rect));
    }
    for (size_t i = 1; i < kTabOrder.size(); ++i) {
        setTabOrder(Control(kTabOrder[i - 1]), Control(kTabOrder[i]));
    }
}

int CKelvaneWindow::LogTextWidth() const {
    // The list's inside with the vertical scroll bar showing, less the
    // margins the style draws an item's text within.
    const int margin =
        m_log->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_log) + 1;
    const int scrollBar = m_log->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_log);
    return m_log->width() - 2 * m_log->frameWidth() - scrollBar - 2 * margin;
}

// Null for an unknown id; EnableButton and SetStaticText then do nothing.
QWidget* CKelvaneWindow::Control(int id) const {
    switch (id) {
    case IDC_LOG:
        return m_log;
    case IDC_UPDATE:
        return m_btnUpdate;
    case IDC_PROGRESS:
        return m_progress;
    case IDC_ELAPSED:
        return m_elapsed;
    case IDC_CONNECT:
        return m_btnConnect;
    default:
        return nullptr;
    }
}

int CKelvaneWindow::DoModal() {
    if (m_dlg.OnInitDialog()) {
        Control(kTabOrder.front())->setFocus();
    }
    return exec();
}

void CKelvaneWindow::AppendLogLine(const std::wstring& text) {
    OnWindowThread([&] {
        m_record.Add(text);
        // The list does not scroll sideways: a line too wide for it goes on
        // over more rows of its item, so that every word can be seen. A
        // screen reader reads the line as it is.
        const QFontMetrics metrics = m_log->fontMetrics();
        QStringList rows;
        for (const std::wstring& piece :
             BreakToWidth(text, LogTextWidth(), [&](std::wstring_view part) {
                 return metrics.horizontalAdvance(ToQt(std::wstring(part)));
             })) {
            rows << ToQt(piece);
        }
        auto* line = new QListWidgetItem(rows.join(QLatin1Char('\n')));
        line->setData(Qt::AccessibleTextRole, ToQt(text));
        m_log->addItem(line);
        m_log->setCurrentItem(line);
        m_log->scrollToItem(line);
        if (m_busy) {
            m_log->viewport()->repaint(); // no event loop runs to draw it
        }
    });
}

void CKelvaneWindow::DeviceOpened(const HidDeviceInfo& device) {
    OnWindowThread([&] { m_record.SetDevice(DescribeDevice(device), device.serial); });
}

void CKelvaneWindow::Busy(bool busy) {
    OnWindowThread([&] {
        m_busy = busy;
        if (busy) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            // Drawing now also sends the cursor to the display, which no event
            // loop would do while Connect holds this thread.
            m_log->viewport()->repaint();
        } else {
            // What was pressed while Connect held the window was pressed on
            // a window that seemed frozen: it is dropped, not done now.
            const InputDrop drop(this);
            QCoreApplication::processEvents();
            QApplication::restoreOverrideCursor();
        }
    });
}

void CKelvaneWindow::TimeLeft(std::optional<uint32_t> milliseconds) {
    // It comes with every position, but its text changes once a second:
    // only a new one costs the worker a wait for the window thread.
    const QString left = milliseconds ? ToQt(TimeLeftText(*milliseconds)) : QString();
    if (left == m_timeLeftShown) {
        return;
    }
    m_timeLeftShown = left;
    OnWindowThread([&] {
        m_progress->setFormat(left.isEmpty() ? QStringLiteral("%p%")
                                             : QStringLiteral("%p%, ") + left);
        m_progress->setToolTip(left);
        m_progress->setAccessibleDescription(left);
    });
}

void CKelvaneWindow::ShowLogMenu(const QPoint& where) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("logMenu"));
    menu.addAction(ToQt(kCopyAllItem), this, &CKelvaneWindow::CopyLog);
    menu.addAction(ToQt(kSaveLogItem), this, [this] {
        const QDate today = QDate::currentDate();
        const std::chrono::year_month_day day{std::chrono::year(today.year()),
                                              std::chrono::month(today.month()),
                                              std::chrono::day(today.day())};
        // In the documents folder; without one, in the home folder.
        QDir folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        if (!folder.exists()) {
            folder = QDir::home();
        }
        const QString proposed = folder.filePath(ToQt(m_record.SuggestedName(day)));
        const QString path =
            QFileDialog::getSaveFileName(this, ToQt(kSaveLogTitle), proposed,
                                         QStringLiteral("Log files (*.log);;All files (*)"));
        if (!path.isEmpty()) {
            SaveLog(path.toStdString());
        }
    });
    menu.exec(where);
}

void CKelvaneWindow::CopyLog() {
    QGuiApplication::clipboard()->setText(ToQt(m_record.PlainText()));
}

// Save returns an empty text on success. A failure becomes a log line itself, so it also appears
// in later copies of the log.
void CKelvaneWindow::SaveLog(const std::string& path) {
    const std::wstring failure = m_record.Save(path, "kelvane-updater");
    if (!failure.empty()) {
        AppendLogLine(failure);
    }
}

void CKelvaneWindow::SetProgressRange(int lower, int upper) {
    OnWindowThread([&] { m_progress->setRange(lower, upper); });
}

// The range must be set first, since the clamp uses the one in force: under the initial 0..100 a
// position of 500 shows as 100.
void CKelvaneWindow::SetProgressPos(int pos) {
    OnWindowThread([&] {
        // Out-of-range positions show the nearest end; Qt would ignore them.
        m_progress->setValue(std::clamp(pos, m_progress->minimum(), m_progress->maximum()));
    });
}

void CKelvaneWindow::EnableButton(int id, bool enabled) {
    OnWindowThread([&] {
        if (QWidget* control = Control(id)) {
            control->setEnabled(enabled);
        }
    });
}

void CKelvaneWindow::SetTitle(const std::wstring& title) {
    OnWindowThread([&] { setWindowTitle(ToQt(title)); });
}

std::wstring CKelvaneWindow::GetTitle() {
    return OnWindowThread([&] { return windowTitle().toStdWString(); });
}

void CKelvaneWindow::MessageBox(const std::wstring& text, const std::wstring& caption,
                                BoxIcon icon) {
    // The window thread runs the box's loop, so the timer keeps ticking and
    // the window keeps painting while it is open.
    OnWindowThread([&] {
        const bool failure = icon == BoxIcon::Error;
        // Whoever looks elsewhere while the update runs learns that it ended.
        if (!isActiveWindow()) {
            QApplication::alert(this);
            NotifyDesktop(ToQt(caption), ToQt(text), failure);
        }
        QMessageBox box(failure ? QMessageBox::Critical : QMessageBox::Information, ToQt(caption),
                        ToQt(text), QMessageBox::Ok, this);
        box.exec();
    });
}

// A QTimer may only be started and stopped from its own thread, hence the detour for both calls.
void CKelvaneWindow::StartTimer() {
    OnWindowThread([&] { m_timer.start(); });
}

void CKelvaneWindow::StopTimer() {
    OnWindowThread([&] { m_timer.stop(); });
}

void CKelvaneWindow::SetStaticText(int id, const std::wstring& text) {
    OnWindowThread([&] {
        if (auto* label = qobject_cast<QLabel*>(Control(id))) {
            label->setText(ToQt(text));
            // Its accessible name says what it is; a screen reader finds the
            // time itself here.
            label->setAccessibleDescription(ToQt(text));
        }
    });
}

void CKelvaneWindow::SetIcons() {
    OnWindowThread([&] { setWindowIcon(m_icon); });
}

// m_heldSignals exists only between a call with true and the next with false, and other code reads
// its presence as "a write is running". The count restarts at 0, so signals seen in an earlier
// write do not add to the two that stop this one.
void CKelvaneWindow::WritingFirmware(bool writing, const std::wstring& /*why*/) {
    OnWindowThread([&] {
        if (writing) {
            m_heldSignals.emplace();
            m_signalsSeen = 0;
            m_signalWatch.start();
        } else {
            m_signalWatch.stop();
            m_heldSignals.reset();
        }
    });
}

// Compares the count at the last tick with the count now, as several signals can arrive between
// ticks. From 0 to 1 logs the warning, from 1 to 2 requests the stop, from 0 to 2 does both at
// once, and from 2 to 3 does neither.
void CKelvaneWindow::LookAtHeldSignals() {
    if (!m_heldSignals) {
        return;
    }
    const int arrived = m_heldSignals->Count();
    if (m_signalsSeen == 0 && arrived > 0) {
        AppendLogLine(kFirstSignal);
    }
    if (m_signalsSeen < 2 && arrived >= 2) {
        m_dlg.RequestStop();
    }
    m_signalsSeen = arrived;
}

void CKelvaneWindow::accept() {
    if (m_dlg.CanClose()) {
        QDialog::accept();
    }
}

// Escape, the close button and Alt+F4 all end here, because QDialog answers a close event by
// calling reject. When CanClose says no, the window stays visible and QDialog ignores the close.
void CKelvaneWindow::reject() {
    if (m_dlg.CanClose()) {
        QDialog::reject();
    }
}

void CKelvaneWindow::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, which is masked out so that both keys count as
    // plain Enter. With Ctrl, Shift or Alt held, the key goes to QDialog.
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QDialog::keyPressEvent(event); // Escape becomes reject()
        return;
    }
    // Enter presses the push button that has the focus, and is OK anywhere else.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
        // On a disabled button click does nothing, so Enter cannot start a step that is switched
        // off.
        button->click();
    } else {
        accept();
    }
}

void CKelvaneWindow::ShowHelp() {
    QMessageBox help(QMessageBox::Information, ToQt(kHelpTitle), ToQt(m_dlg.HelpText()),
                     QMessageBox::Ok, this);
    help.exec();
}

} // namespace kelvane::ui
