#include "device/linux/HidrawNodes.h"

#include "device/DeviceIds.h"
#include "device/linux/HidrawSysfs.h"
#include "device/linux/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

namespace kelvane {

namespace {

constexpr const char* kHidrawClassDir = "/sys/class/hidraw";
// The kernel's limit for a report descriptor; a uevent is far shorter.
constexpr size_t kMaxSysfsFile = 4096;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::vector<std::string> ListDirectory(const char* path) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path));
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        names.emplace_back(entry->d_name);
    }
    return names;
}

// The whole file, or nothing if it cannot be read or exceeds kMaxSysfsFile.
std::optional<std::vector<uint8_t>> ReadSysfsFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::vector<uint8_t> content(kMaxSysfsFile + 1);
    size_t size = 0;
    while (size < content.size()) {
        const ssize_t n = ::read(fd.Get(), content.data() + size, content.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<size_t>(n);
    }
    if (size > kMaxSysfsFile) {
        return std::nullopt;
    }
    content.resize(size);
    return content;
}

} // namespace

std::vector<HidrawNode> FindHidrawNodes(int32_t vendorId, int32_t productId) {
    std::vector<HidrawNode> nodes;
    for (const std::string& name : SortHidrawEntries(ListDirectory(kHidrawClassDir))) {
        // Paths are built from the entry's own name only.
        const std::string parent = std::string(kHidrawClassDir) + "/" + name + "/device/";
        const auto uevent = ReadSysfsFile(parent + "uevent");
        if (!uevent) {
            continue;
        }
        const auto ids = ParseHidId(
            std::string_view(reinterpret_cast<const char*>(uevent->data()), uevent->size()));
        if (!ids || !IdMatches(vendorId, ids->vendor) || !IdMatches(productId, ids->product)) {
            continue;
        }
        const auto descriptor = ReadSysfsFile(parent + "report_descriptor");
        const auto layout = descriptor ? ParseReportDescriptor(*descriptor) : std::nullopt;
        if (layout) {
            nodes.push_back({"/dev/" + name, *layout});
        }
    }
    return nodes;
}

} // namespace kelvane
