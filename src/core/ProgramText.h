// What the updater's programs say about themselves (--help, the Windows
// box, the windows' help), written once for all of them; each front end lays
// it out in its own way. Plain ASCII, so every front end can take it as it is.
#pragma once

namespace kelvane {

// What the updater does, in one sentence.
inline constexpr const char* kProgramDescription =
    "Writes the firmware that travels inside this program into the device.";

// An option or argument as a help text lists it: its name and what it does.
struct OptionText {
    const char* name;
    const char* help;
};

// The updater's only argument of its own.
inline constexpr OptionText kDebugArgument{
    "-debug", "as the first argument: also log the firmware image's version"};
inline constexpr OptionText kHelpOption{"--help", "show this text"};
inline constexpr OptionText kVersionOption{"--version", "show the program's name and version"};

} // namespace kelvane
