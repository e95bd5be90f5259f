// A WindowServices that records what the updater did to its window, for
// exact assertions on log lines, boxes, buttons and order.
#pragma once

#include "app/WindowServices.h"
#include "core/Text.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test {

class RecordingWindow : public WindowServices {
public:
    struct Box {
        std::wstring text;
        std::wstring caption;
        BoxIcon icon = BoxIcon::Information;
    };

    void AppendLogLine(const std::wstring& text) override {
        std::function<void(const std::wstring&)> hook;
        {
            std::lock_guard lock(m_mutex);
            log.push_back(text);
            events.push_back(L"log:" + text);
            hook = onLog;
        }
        if (hook) {
            hook(text); // runs before the caller goes on
        }
    }
    void SetProgressRange(int lower, int upper) override {
        std::lock_guard lock(m_mutex);
        progressRange = {lower, upper};
    }
    void SetProgressPos(int pos) override {
        std::function<void(int)> hook;
        {
            std::lock_guard lock(m_mutex);
            progressPos = pos;
            progressHistory.push_back(pos);
            hook = onProgress;
        }
        if (hook) {
            hook(pos); // runs before the caller goes on
        }
    }
    void EnableButton(int id, bool enabled) override {
        std::lock_guard lock(m_mutex);
        buttons[id] = enabled;
        events.push_back(FormatWide(L"%ls:%d", enabled ? L"enable" : L"disable", id));
    }
    void SetTitle(const std::wstring& text) override {
        std::lock_guard lock(m_mutex);
        title = text;
    }
    std::wstring GetTitle() override {
        std::lock_guard lock(m_mutex);
        return title;
    }
    void MessageBox(const std::wstring& text, const std::wstring& caption, BoxIcon icon) override {
        std::function<void(const Box&)> hook;
        {
            std::lock_guard lock(m_mutex);
            boxes.push_back({text, caption, icon});
            events.push_back(L"box:" + text);
            hook = onBox;
        }
        if (hook) {
            hook({text, caption, icon}); // runs while the box is "open"
        }
    }
    void StartTimer() override {
        std::lock_guard lock(m_mutex);
        timerRunning = true;
        events.push_back(L"timer:start");
    }
    void StopTimer() override {
        std::lock_guard lock(m_mutex);
        timerRunning = false;
        events.push_back(L"timer:stop");
    }
    void SetStaticText(int id, const std::wstring& text) override {
        std::lock_guard lock(m_mutex);
        staticTexts[id] = text;
    }
    void SetIcons() override {
        std::lock_guard lock(m_mutex);
        iconsSet = true;
    }

    void AttemptFailed(ProtocolStep step, int siteCode) override {
        std::lock_guard lock(m_mutex);
        attempts.push_back({step, siteCode});
    }
    void BytesWritten(uint64_t written, uint64_t total) override {
        std::lock_guard lock(m_mutex);
        bytesWritten.push_back({written, total});
    }
    void DeviceOpened(const HidDeviceInfo& device) override {
        std::lock_guard lock(m_mutex);
        opened.push_back(device);
        events.push_back(L"opened:" + Utf8ToWide(device.path));
    }
    void Busy(bool busy) override {
        std::lock_guard lock(m_mutex);
        events.push_back(busy ? L"busy:on" : L"busy:off");
    }
    void TimeLeft(std::optional<uint32_t> milliseconds) override {
        std::lock_guard lock(m_mutex);
        timeLeft.push_back(milliseconds);
    }
    void WritingFirmware(bool writing, const std::wstring& why) override {
        std::function<void(bool)> hook;
        {
            std::lock_guard lock(m_mutex);
            events.push_back(writing ? L"write:start:" + why : L"write:end");
            hook = onWriting;
        }
        if (hook) {
            hook(writing); // runs before the caller goes on
        }
    }
    void Notice(const std::wstring& text) override {
        std::lock_guard lock(m_mutex);
        notices.push_back(text);
    }

    void WorkerEnded() override {
        {
            std::lock_guard lock(m_mutex);
            workerEnded = true;
        }
        m_workerEnd.notify_all();
    }
    // Until the update's worker has made its last call; then ready for the next.
    void WaitForWorkerEnd() {
        std::unique_lock lock(m_mutex);
        m_workerEnd.wait(lock, [this] { return workerEnded; });
        workerEnded = false;
    }

    // Copies taken under the lock, for reading while a worker may still write.
    std::vector<std::wstring> Log() const {
        std::lock_guard lock(m_mutex);
        return log;
    }
    std::vector<Box> Boxes() const {
        std::lock_guard lock(m_mutex);
        return boxes;
    }

    // The state a freshly created window has.
    std::vector<std::wstring> log;
    std::vector<std::wstring> events;
    std::vector<Box> boxes;
    std::vector<std::wstring> notices;
    std::map<int, bool> buttons{{IDC_CONNECT, true}, {IDC_UPDATE, false}};
    std::pair<int, int> progressRange{0, 100};
    int progressPos = 0;
    std::vector<int> progressHistory;
    std::wstring title = L"Updater";
    bool timerRunning = false;
    std::map<int, std::wstring> staticTexts{{IDC_ELAPSED, L"00:00"}};
    bool iconsSet = false;
    struct Attempt {
        ProtocolStep step;
        int siteCode;
        bool operator==(const Attempt&) const = default;
    };
    std::vector<Attempt> attempts;
    std::vector<std::pair<uint64_t, uint64_t>> bytesWritten; // written, total
    std::vector<std::optional<uint32_t>> timeLeft;
    std::vector<HidDeviceInfo> opened;
    bool workerEnded = false;
    // Called while a message box is open (on the thread that asked for it).
    std::function<void(const Box&)> onBox;
    // Called once a line is in the log (on the thread that added it).
    std::function<void(const std::wstring&)> onLog;
    // Called once the bar has a new position (on the thread that set it).
    std::function<void(int)> onProgress;
    // Called as the firmware's writing begins and ends (on the worker's thread).
    std::function<void(bool)> onWriting;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_workerEnd;
};

} // namespace kelvane::test
