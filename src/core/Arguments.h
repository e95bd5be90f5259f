// The process's command line, as the platform splits it.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// The arguments as UTF-8, program first. argc and argv are main's; a
// platform whose argv loses characters takes the line from elsewhere.
std::vector<std::string> ProcessArguments(int argc, char** argv);

} // namespace kelvane
