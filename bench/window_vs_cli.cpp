// Does the window slow the update down? The same full update against the
// device model with no latency, driven once through the Qt window and once
// through kelvane-cli's session, a few times each; prints the fastest and
// the median run of each and their ratios (the window should stay within 1.2). Run it under
// the virtual device's preloads, from the build directory:
//   export LD_PRELOAD=$PWD/sim/libkelvane_nodeio.so:libumockdev-preload.so.0
//   bench/kelvane-bench-window-vs-cli [RUNS]
#include "cli/Session.h"
#include "cli/TerminalWindow.h"
#include "core/Clock.h"
#include "core/KelvaneDlg.h"
#include "core/Resources.h"
#include "sim/DeviceModel.h"
#include "sim/VirtualDevice.h"
#include "ui/KelvaneWindow.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kelvane;

namespace {

using Seconds = std::chrono::duration<double>;

// The real tick count, but no closing pause: 3 s in both would hide the
// difference being measured.
class NoPauseClock final : public Clock {
public:
    uint32_t TickCount() override { return m_steady.TickCount(); }
    void Sleep(uint32_t) override {}

private:
    SteadyClock m_steady;
};

struct Run {
    double seconds;
    std::string failure; // empty when the flash holds the image
};

// The device's flash holds the embedded image byte for byte.
bool HoldsTheImage(const sim::CDeviceModel& model) {
    const ResourceEntry* image = CResources::Embedded().Find(kBinType, kImageId);
    return image != nullptr && image->bytes &&
           model.Flash() == std::vector<uint8_t>(image->bytes->begin(), image->bytes->end());
}

Run ThroughCli() {
    sim::CDeviceModel model;
    sim::CVirtualDevice device({&model});
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> null(std::fopen("/dev/null", "w"), std::fclose);
    cli::TerminalWindow window(null.get(), null.get(), false);
    NoPauseClock clock;
    CKelvaneDlg dlg(window, CResources::Embedded(), clock, {"kelvane-cli"});

    const auto start = std::chrono::steady_clock::now();
    const cli::ExitStatus status = cli::RunSession(cli::Command::Update, dlg, window);
    const Seconds took = std::chrono::steady_clock::now() - start;
    if (status != cli::kExitOk) {
        return {0, "kelvane-cli's session ended with exit status " + std::to_string(status)};
    }
    return {took.count(), HoldsTheImage(model) ? "" : "the flash does not hold the image"};
}

Run ThroughWindow() {
    sim::CDeviceModel model;
    sim::CVirtualDevice device({&model});
    NoPauseClock clock;
    ui::CKelvaneWindow window(CResources::Embedded(), clock, {"kelvane-updater"});
    // Accepts the completion box as soon as it shows, like a quick user.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->accept();
        }
    });
    closer.start(10);
    window.show();
    auto* connect = qobject_cast<QPushButton*>(window.Control(IDC_CONNECT));
    auto* update = qobject_cast<QPushButton*>(window.Control(IDC_UPDATE));

    const auto start = std::chrono::steady_clock::now();
    window.Dlg().OnInitDialog();
    connect->click();
    update->click();
    while (window.Dlg().IsWorkerAlive()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const Seconds took = std::chrono::steady_clock::now() - start;
    if (window.Dlg().m_protocolResult != ProtocolResult::Updated) {
        const auto* log = qobject_cast<QListWidget*>(window.Control(IDC_LOG));
        return {0, "the window's update did not complete: " +
                       log->item(log->count() - 1)->text().toStdString()};
    }
    return {took.count(), HoldsTheImage(model) ? "" : "the flash does not hold the image"};
}

struct Summary {
    double fastest;
    double median;
};

Summary Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2]};
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    std::vector<double> cli;
    std::vector<double> window;
    for (int i = 0; i < runs; ++i) {
        // Alternate, so that a slower machine moment hits both alike.
        for (auto [through, times] :
             {std::pair{&ThroughCli, &cli}, std::pair{&ThroughWindow, &window}}) {
            const Run run = through();
            if (!run.failure.empty()) {
                std::fprintf(stderr, "%s\n", run.failure.c_str());
                return 1;
            }
            times->push_back(run.seconds);
        }
    }
    // The fastest run is the least disturbed by other work on the machine.
    const Summary c = Summarise(cli);
    const Summary w = Summarise(window);
    std::printf("full update, %d runs each    fastest   median\n", runs);
    std::printf("  through kelvane-cli:       %6.3f s  %6.3f s\n", c.fastest, c.median);
    std::printf("  through the window:        %6.3f s  %6.3f s\n", w.fastest, w.median);
    std::printf("  ratio window / cli:        %6.3f    %6.3f    (limit 1.20)\n",
                w.fastest / c.fastest, w.median / c.median);
    return 0;
}
