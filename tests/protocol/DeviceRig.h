// The updater wired to the device model through the real device link: a
// recording window, a fake clock, resource tables, and the virtual device.
#pragma once

#include "app/KelvaneDlg.h"
#include "protocol/Reports.h"
#include "sim/DeviceModel.h"
#include "sim/VirtualDevice.h"
#include "support/FakeClock.h"
#include "support/RecordingWindow.h"
#include "support/TestDevice.h"
#include "support/TestResources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelvane::test {

// Long enough that an answering device never times out, even under a
// sanitizer; costs nothing when it answers.
inline constexpr int32_t kAnsweredTimeoutMs = 1000;
// For exchanges that are meant to time out.
inline constexpr int32_t kLostTimeoutMs = 100;

// The shipped device with a plan of faults.
inline sim::ModelOptions WithFaults(std::vector<sim::Fault> faults) {
    return ShippedDevice({.faults = std::move(faults)});
}

// The device of the small layout (SmallLayout()) with a plan of faults.
inline sim::ModelOptions SmallDevice(std::vector<sim::Fault> faults = {}) {
    return DeviceOf(SmallLayout(), std::move(faults));
}

struct DataRecord {
    uint32_t address;
    uint16_t sequence;
    bool operator==(const DataRecord&) const = default;
};

class DeviceRig {
public:
    explicit DeviceRig(sim::ModelOptions modelOptions = ShippedDevice(),
                       TestResources::Options resourceOptions = {})
        : resources(std::move(resourceOptions)), model(std::move(modelOptions)), device({&model}),
          dlg(window, resources, clock, {"kelvane"}) {
        window.onProgress = [this](int position) {
            barChanges.push_back({model.ReceivedCount(), position});
        };
    }

    // Start-up with the embedded tables, then the test's time-out and attempts.
    void StartUp(int32_t timeoutMs = kAnsweredTimeoutMs, int32_t retryCount = 2) {
        ASSERT_TRUE(dlg.OnInitDialog());
        dlg.m_timeout = timeoutMs;
        dlg.m_retryCount = retryCount;
        mark = window.log.size();
    }
    // Starts the update and waits for the worker's end; a recording window
    // needs no window thread to serve it.
    void Update() {
        mark = window.log.size();
        dlg.OnUpdateClicked();
        window.WaitForWorkerEnd();
    }
    // The log since StartUp or Update began.
    std::vector<std::wstring> NewLog() const {
        return {window.log.begin() + static_cast<ptrdiff_t>(mark), window.log.end()};
    }
    // What the model received with this code, in order.
    std::vector<HidReport> ReceivedWith(uint8_t code) const {
        std::vector<HidReport> result;
        for (const HidReport& report : model.Received()) {
            if (report[3] == code) {
                result.push_back(report);
            }
        }
        return result;
    }
    std::vector<DataRecord> DataReceived() const {
        std::vector<DataRecord> result;
        for (const HidReport& r : ReceivedWith(kDataCode)) {
            result.push_back(
                {(uint32_t{r[4]} << 24) | (uint32_t{r[5]} << 16) | (uint32_t{r[6]} << 8) | r[7],
                 static_cast<uint16_t>((r[8] << 8) | r[9])});
        }
        return result;
    }

    // The bar's position after each data report, as the worker advanced it.
    // The window hears of a position only when it changes; in between it
    // stayed the same.
    std::vector<int> BarAfterEachReport() const {
        const std::vector<HidReport> received = model.Received();
        const size_t reports = ReceivedWith(kDataCode).size();
        const auto firstData =
            static_cast<size_t>(std::find_if(received.begin(), received.end(),
                                             [](const HidReport& r) { return r[3] == kDataCode; }) -
                                received.begin());
        std::vector<int> bar;
        int position = -1;
        size_t next = 0;
        for (size_t taken = 1; taken <= reports; ++taken) {
            for (; next < barChanges.size() && barChanges[next].received - firstData <= taken;
                 ++next) {
                position = barChanges[next].position;
            }
            bar.push_back(position);
        }
        return bar;
    }

    struct BarChange {
        size_t received; // reports the device had taken by then
        int position;
    };
    std::vector<BarChange> barChanges; // written by the worker, read once it has ended

    RecordingWindow window;
    TestResources resources;
    FakeClock clock;
    sim::CDeviceModel model;
    sim::CVirtualDevice device;
    CKelvaneDlg dlg;
    size_t mark = 0;
};

} // namespace kelvane::test
