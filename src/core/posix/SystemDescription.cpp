/*
 * Joins uname's system name, release and machine with spaces, or gives a bare "Linux" when uname
 * fails.
 */
#include "core/KeptLog.h"

#include <sys/utsname.h>

namespace kelvane {

std::string SystemDescription() {
    utsname name{};
    if (uname(&name) != 0) {
        return "Linux";
    }
    return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

} // namespace kelvane
