// Every message of the protocol steps with its site code: the number that
// tells the user, and support, which place reported the failure.
#pragma once

#include "core/Text.h"
#include "protocol/ProtocolEvents.h"
#include "protocol/Reports.h"

#include <initializer_list>
#include <string>

namespace kelvane {

struct SiteMessage {
    const wchar_t* format; // one "%d", filled with the site code
    int siteCode;

    std::wstring Text() const { return FormatWide(format, siteCode); }
};

// What one failed attempt of a command logs, by outcome.
struct AttemptMessages {
    ProtocolStep step;
    SiteMessage writeTimedOut;
    SiteMessage readTimedOut;
    SiteMessage refused;
    SiteMessage unrecognised;

    // outcome is one of the four failures.
    const SiteMessage& For(ReplyOutcome outcome) const {
        switch (outcome) {
        case ReplyOutcome::WriteTimedOut:
            return writeTimedOut;
        case ReplyOutcome::ReadTimedOut:
            return readTimedOut;
        case ReplyOutcome::Refused:
            return refused;
        default:
            return unrecognised;
        }
    }
};

// A step of the update: its attempt lines and the closing message logged and
// shown when its attempts are used up.
struct StepMessages {
    AttemptMessages attempts;
    SiteMessage closing;
};

// Connect.
inline constexpr AttemptMessages kStartCodeMessages{
    ProtocolStep::Connect,
    {L"Write start code fail(%d)", 293},
    {L"Read start code reply fail(%d)", 307},
    {L"Can't enter into upgrade mode(%d)", 318},
    {L"Unknow reply code(%d)", 325},
};
inline constexpr SiteMessage kNotInUpgradeMode{L"Device is not in upgrade mode(%d)", 377};

// Update.
inline constexpr StepMessages kEraseMessages{
    {ProtocolStep::Erase,
     {L"Write erase code fail(%d)", 1045},
     {L"Read erase code reply fail(%d)", 1059},
     {L"Can't erase mcu(%d)", 1070},
     {L"Unknow reply code(%d)", 1077}},
    {L"Device erase flash error(%d)", 1110},
};
inline constexpr StepMessages kDataMessages{
    {ProtocolStep::Data,
     {L"Write data fail(%d)", 1186},
     {L"Read data reply fail(%d)", 1200},
     {L"Can't write data(%d)", 1211},
     {L"Unknow reply code(%d)", 1218}},
    {L"Device download data Error(%d)", 1251},
};
inline constexpr StepMessages kVersionMessages{
    {ProtocolStep::Version,
     {L"Write get version code fail(%d)", 1285},
     {L"Read get version code reply fail(%d)", 1299},
     {L"Can't get version(%d)", 1310},
     {L"Unknow reply code(%d)", 1317}},
    {L"Write get version code fail(%d)", 1370},
};
inline constexpr StepMessages kEndMessages{
    {ProtocolStep::End,
     {L"Write end code fail(%d)", 1397},
     {L"Read end code reply fail(%d)", 1411},
     {L"Can't enter into end mode(%d)", 1422},
     {L"Unknow reply code(%d)", 1429}},
    {L"Write end code fail(%d)", 1462},
};

// Whether the attempt line with this site code told of a write or a read
// that timed out, rather than of a reply.
constexpr bool IsTimeOutSite(int siteCode) {
    for (const AttemptMessages* messages :
         {&kStartCodeMessages, &kEraseMessages.attempts, &kDataMessages.attempts,
          &kVersionMessages.attempts, &kEndMessages.attempts}) {
        if (siteCode == messages->writeTimedOut.siteCode ||
            siteCode == messages->readTimedOut.siteCode) {
            return true;
        }
    }
    return false;
}

} // namespace kelvane
