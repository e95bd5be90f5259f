/*
 * Builds the texts that tell a person what to do next: advice after a failure, the line after a
 * handshake, the time left and the help. The text functions keep no state and return a string for
 * the caller to log or show; what differs between front ends comes in through RetryWords.
 * CTimeLeft alone remembers something between calls: the mark its first At call sets, from which
 * later calls measure the pace until Reset drops it. Its result is in milliseconds, the unit
 * TimeLeftText takes.
 */
#include "app/Guidance.h"

#include "core/ProgramText.h"
#include "core/Text.h"
#include "core/Version.h"

#include <algorithm>
#include <cwctype>

namespace kelvane {

namespace {

// Product, serial and location are strings that came with the device, so they pass ShownDeviceText
// before they are widened into a log line.
std::wstring Shown(const std::string& text) {
    return Utf8ToWide(ShownDeviceText(text));
}

// Erased flash reads as FF: a version of nothing but FF bytes is no firmware.
bool IsErased(const std::wstring& version) {
    // std::all_of is true for an empty range, so without the first test an empty version would
    // count as erased. "FF.FF" is erased, "1F.FF" is not.
    return !version.empty() && std::all_of(version.begin(), version.end(),
                                           [](wchar_t c) { return c == L'F' || c == L'.'; });
}

// A line of the configuration's steps that says something, not a rule or a blank.
bool SaysSomething(const std::wstring& line) {
    // One letter or digit is enough: "1. Unplug it" counts, "-----" and an empty line do not.
    return std::any_of(line.begin(), line.end(), [](wchar_t c) { return std::iswalnum(c); });
}

} // namespace

std::wstring AdviceFor(Trouble trouble, const std::wstring& deviceName, const RetryWords& words) {
    const wchar_t* name = deviceName.c_str();
    switch (trouble) {
    case Trouble::NoDevice:
        return FormatWide(L"Plug the %ls in while it is in upgrade mode, as the steps at the start "
                          L"of the log say, and %ls",
                          name, words.connect);
    case Trouble::NotInUpgradeMode:
        return FormatWide(L"The %ls did not answer as it does in upgrade mode: unplug it, start "
                          L"it in upgrade mode as the steps at the start of the log say, and %ls",
                          name, words.connect);
    case Trouble::GoneAtConnect:
        return FormatWide(L"The %ls was disconnected: plug it in again in upgrade mode and %ls",
                          name, words.connect);
    case Trouble::GoneAtErase:
        // Differs from GoneAtConnect only in the retry words: here the update has to be run again
        // too, not just the handshake.
        return FormatWide(L"The %ls was disconnected: plug it in again in upgrade mode and %ls",
                          name, words.update);
    case Trouble::GoneDuringWrite:
        return FormatWide(L"The %ls was disconnected and holds no complete firmware now; it stays "
                          L"in upgrade mode: plug it in again and %ls",
                          name, words.update);
    case Trouble::Refused:
        return FormatWide(L"The %ls refused the update. Try again: %ls; if it is refused again, "
                          L"send this log to support (%ls)",
                          name, words.update, words.keepLog);
    case Trouble::TimedOut:
        return FormatWide(L"The %ls stopped answering: plug it into a USB port of the computer "
                          L"itself, not a hub, and %ls",
                          name, words.update);
    case Trouble::Incomplete:
        return FormatWide(L"The %ls stays in upgrade mode. Try again: %ls; if it happens again, "
                          L"send this log to support (%ls)",
                          name, words.update, words.keepLog);
    }
    // Reached only by a value that no case names. A new Trouble needs its own case, or its advice
    // is an empty line.
    return {};
}

std::wstring ConnectedLine(const HidDeviceInfo& device, const std::wstring& deviceName,
                           const std::wstring& currentVersion,
                           const std::optional<std::wstring>& imageVersion) {
    std::wstring line =
        L"Connected to the " + (device.product.empty() ? deviceName : Shown(device.product));
    if (!device.serial.empty()) {
        line += L", serial " + Shown(device.serial);
    }
    if (!device.location.empty()) {
        line += L", at " + Shown(device.location);
    }
    const wchar_t* current = currentVersion.c_str();
    // Tested before the versions are compared, so that a row of FF is never presented as a version
    // to update from.
    if (IsErased(currentVersion)) {
        line += FormatWide(L": it holds no complete firmware (v%ls: an update did not finish)",
                           current);
        if (imageVersion) {
            line += FormatWide(L"; Update writes v%ls", imageVersion->c_str());
        }
    } else if (imageVersion && *imageVersion == currentVersion) {
        line += FormatWide(L": it holds v%ls already, the version that Update writes", current);
    } else if (imageVersion) {
        // Without an imageVersion no branch adds anything to a device that holds firmware: the
        // line ends after its name, serial and location.
        line += FormatWide(L": Update takes it from v%ls to v%ls", current, imageVersion->c_str());
    }
    return line;
}

std::wstring TimeLeftText(uint32_t milliseconds) {
    // Rounds up to whole seconds: 24001 ms gives 25, 24000 ms gives 24, and 0 shows only when
    // nothing is left.
    return FormatMinutesSeconds((milliseconds + 999) / 1000) + L" left";
}

std::optional<uint32_t> CTimeLeft::At(uint32_t tick, uint64_t written, uint64_t total) {
    if (!m_start) {
        // The first call only sets the mark. Bytes written before it stay out of the pace, since
        // the time they took is unknown.
        m_start = Mark{tick, written};
        return std::nullopt;
    }
    // Unsigned, as the elapsed time: right across the tick counter's wrap.
    const uint32_t spent = tick - m_start->tick;
    const uint64_t done = written - m_start->written;
    // A zero done would divide by zero below, and written beyond total would wrap the unsigned
    // subtraction.
    if (spent < kSettleMs || done == 0 || written > total) {
        return std::nullopt;
    }
    // Multiplied before dividing, so the integer division loses less. With a mark at tick 1000 and
    // 1000 bytes, tick 5000 with 9000 of 25000 bytes gives 16000 * 4000 / 8000 = 8000 ms, plus
    // 3000 for a closing pause of that length: 11000.
    const uint64_t left = (total - written) * spent / done + m_closingMs;
    // Clamped in 64 bits first: a very slow start could give more than 32 bits hold, and the cast
    // alone would cut it to a small, wrong time.
    return static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX));
}

std::wstring WindowHelp(const std::wstring& deviceName,
                        const std::vector<std::wstring>& upgradeSteps,
                        const std::optional<std::wstring>& imageVersion) {
    std::wstring text = FormatWide(L"Kelvane Updater %ls. %ls\n\n", Utf8ToWide(kVersion).c_str(),
                                   Utf8ToWide(kProgramDescription).c_str());
    text += imageVersion ? FormatWide(L"It carries firmware v%ls for the %ls.\n\n",
                                      imageVersion->c_str(), deviceName.c_str())
                         : FormatWide(L"The firmware it carries for the %ls did not pass its "
                                      L"check: the log says why, and Update stays off.\n\n",
                                      deviceName.c_str());
    // Remembers whether a step was printed, so the blank line that closes the section appears only
    // when there is a section.
    bool steps = false;
    for (const std::wstring& line : upgradeSteps) {
        if (SaysSomething(line)) {
            text += line + L"\n";
            steps = true;
        }
    }
    if (steps) {
        text += L"\n";
    }
    text += L"A failure's line in the log ends with a number in parentheses, such as (1251): it "
            L"tells support where the update failed. Give it, or the saved log, when you ask "
            L"for help.\n\n"
            L"Right-click the log, or press Shift+F10 or the menu key there, to copy it (Copy "
            L"all) or to save it to a file (Save log\u2026).\n\n"
            L"Tab moves between Connect, Update and the log; Space presses a button. The window "
            L"cannot be closed while the firmware is being written.";
    return text;
}

} // namespace kelvane
