// Does the window slow the update down? The same full update against the
// device model with no latency, driven once through the Qt window and once
// through kelvane-cli's session, a few times each; prints the fastest and
// median wall-clock time and the median CPU time of each, and their ratios
// (the window should stay within 1.2). Run it under
// the virtual device's preloads, from the build directory:
//   export LD_PRELOAD=$PWD/sim/libkelvane_nodeio.so:libumockdev-preload.so.0
//   bench/kelvane-bench-window-vs-cli [RUNS]
#include "EmbeddedDevice.h"
#include "NoPauseClock.h"
#include "app/KelvaneDlg.h"
#include "cli/Session.h"
#include "cli/TerminalWindow.h"
#include "core/Clock.h"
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
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace kelvane;

namespace {

using Seconds = std::chrono::duration<double>;

// Wall-clock time, and the CPU time of the whole process (every thread,
// the virtual device's included), which other work on the machine disturbs less.
struct Times {
    double wall = 0;
    double cpu = 0;
};

class Stopwatch {
public:
    Times Elapsed() const {
        return {Seconds(std::chrono::steady_clock::now() - m_wall).count(),
                static_cast<double>(std::clock() - m_cpu) / CLOCKS_PER_SEC};
    }

private:
    std::chrono::steady_clock::time_point m_wall = std::chrono::steady_clock::now();
    std::clock_t m_cpu = std::clock();
};

struct Run {
    Times times;
    std::string failure; // empty when the flash holds the image
};

// The device's flash holds the embedded image byte for byte.
bool HoldsTheImage(const sim::CDeviceModel& model) {
    const ResourceEntry* image = CResources::Embedded().Find(kBinType, kImageId);
    return image != nullptr && image->bytes &&
           model.Flash() == std::vector<uint8_t>(image->bytes->begin(), image->bytes->end());
}

Run ThroughCli() {
    sim::CDeviceModel model(bench::EmbeddedDevice());
    sim::CVirtualDevice device({&model});
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> null(std::fopen("/dev/null", "w"), std::fclose);
    cli::TerminalWindow window(null.get(), null.get(), cli::ErrorStream{});
    bench::NoPauseClock clock;
    CKelvaneDlg dlg(window, CResources::Embedded(), clock, {"kelvane-cli"});

    const Stopwatch stopwatch;
    const cli::ExitStatus status = cli::RunSession(cli::Command::Update, dlg, window);
    const Times took = stopwatch.Elapsed();
    if (status != cli::kExitOk) {
        return {{}, "kelvane-cli's session ended with exit status " + std::to_string(status)};
    }
    return {took, HoldsTheImage(model) ? "" : "the flash does not hold the image"};
}

Run ThroughWindow() {
    sim::CDeviceModel model(bench::EmbeddedDevice());
    sim::CVirtualDevice device({&model});
    bench::NoPauseClock clock;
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

    const Stopwatch stopwatch;
    window.Dlg().OnInitDialog();
    connect->click();
    update->click();
    while (window.Dlg().IsWorkerAlive()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const Times took = stopwatch.Elapsed();
    if (window.Dlg().m_protocolResult != ProtocolResult::Updated) {
        const auto* log = qobject_cast<QListWidget*>(window.Control(IDC_LOG));
        return {{},
                "the window's update did not complete: " +
                    log->item(log->count() - 1)->text().toStdString()};
    }
    return {took, HoldsTheImage(model) ? "" : "the flash does not hold the image"};
}

struct Summary {
    double fastest;
    double median;
    double medianCpu;
};

Summary Summarise(std::vector<Times> runs) {
    auto middle = [&runs](double Times::*field) {
        std::vector<double> values;
        for (const Times& run : runs) {
            values.push_back(run.*field);
        }
        std::sort(values.begin(), values.end());
        return std::pair{values.front(), values[values.size() / 2]};
    };
    const auto [fastest, median] = middle(&Times::wall);
    return {fastest, median, middle(&Times::cpu).second};
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    std::vector<Times> cli;
    std::vector<Times> window;
    for (int i = 0; i < runs; ++i) {
        // Alternate, so that a slower machine moment hits both alike.
        for (auto [through, times] :
             {std::pair{&ThroughCli, &cli}, std::pair{&ThroughWindow, &window}}) {
            const Run run = through();
            if (!run.failure.empty()) {
                std::fprintf(stderr, "%s\n", run.failure.c_str());
                return 1;
            }
            times->push_back(run.times);
        }
    }
    const Summary c = Summarise(cli);
    const Summary w = Summarise(window);
    std::printf("full update, %d runs each   wall fastest  wall median  CPU median\n", runs);
    std::printf("  through kelvane-cli:      %8.3f s   %8.3f s  %8.3f s\n", c.fastest, c.median,
                c.medianCpu);
    std::printf("  through the window:       %8.3f s   %8.3f s  %8.3f s\n", w.fastest, w.median,
                w.medianCpu);
    std::printf("  ratio window / cli:       %8.3f     %8.3f    %8.3f    (limit 1.20)\n",
                w.fastest / c.fastest, w.median / c.median, w.medianCpu / c.medianCpu);
    return 0;
}
