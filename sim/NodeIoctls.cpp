/*
 * Answers the ioctls a program makes on a virtual hidraw node from the fields of its VirtualNode.
 * NewIoctlHandler connects two callbacks to a umockdev handler and gives both the node's address
 * as their data. HandleIoctl picks the answer by request number, has a helper copy it into the
 * caller's memory, and completes the client with a result and an errno. On failure that pair is -1
 * with an errno; otherwise the result is 0 or a byte count.
 */
#include "sim/NodeIoctls.h"

#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

namespace kelvane::sim {

namespace {

void HandleOpen(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer data) {
    ++static_cast<VirtualNode*>(data)->opens;
}

// HIDIOCGRAWNAME and HIDIOCGRAWPHYS encode the length of the caller's buffer in the request
// number, so buffers of 64 and 256 bytes give different numbers. Clearing the size bits on both
// sides leaves direction, type and number to compare.
bool SameRequestAnyLength(unsigned long request, unsigned long pattern) {
    const unsigned long withoutSize =
        ~(static_cast<unsigned long>(_IOC_SIZEMASK) << _IOC_SIZESHIFT);
    return (request & withoutSize) == (pattern & withoutSize);
}

// Copies `size` bytes into the memory the ioctl's argument points to; 0 or an errno.
int Answer(UMockdevIoctlClient* client, const void* bytes, size_t size) {
    UMockdevIoctlData* target =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
    // An argument that does not resolve to `size` bytes of memory fails as a bad pointer does.
    if (target == nullptr) {
        return EFAULT;
    }
    std::memcpy(target->data, bytes, size);
    g_object_unref(target);
    return 0;
}

// A string ioctl: as much of the text and its terminating zero as the
// caller's buffer holds; the result is the number of bytes copied.
std::pair<int, int> AnswerString(UMockdevIoctlClient* client, const std::string& text,
                                 size_t capacity) {
    // "abc" needs 4 bytes: a buffer of 64 gets those 4, a buffer of 2 gets "ab" without a
    // terminating zero.
    const size_t length = std::min(text.size() + 1, capacity);
    const int error = Answer(client, text.c_str(), length);
    return {error == 0 ? static_cast<int>(length) : -1, error};
}

// HIDIOCGRDESC: the caller says in `size` how many bytes it wants.
std::pair<int, int> AnswerDescriptor(UMockdevIoctlClient* client,
                                     const std::vector<uint8_t>& descriptor) {
    UMockdevIoctlData* target = umockdev_ioctl_data_resolve(
        umockdev_ioctl_client_get_arg(client), 0, sizeof(hidraw_report_descriptor), nullptr);
    if (target == nullptr) {
        return {-1, EFAULT};
    }
    auto* answer = reinterpret_cast<hidraw_report_descriptor*>(target->data);
    int error = 0;
    if (answer->size > HID_MAX_DESCRIPTOR_SIZE - 1) {
        error = EINVAL;
    } else {
        // Asking for more than there is is no error: with a descriptor of 34 bytes, a size of 100
        // copies 34. The ioctl then returns 0, not the count.
        const size_t length = std::min<size_t>(answer->size, descriptor.size());
        std::memcpy(answer->value, descriptor.data(), length);
    }
    g_object_unref(target);
    return {error == 0 ? 0 : -1, error};
}

gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    const VirtualNode& node = *static_cast<VirtualNode*>(data);
    const auto request = static_cast<unsigned long>(umockdev_ioctl_client_get_request(client));
    int result = -1;
    int error = ENOTTY;
    // Tested before the request, so that an unplugged node answers ENODEV even to a request that
    // would otherwise end as ENOTTY.
    if (node.unplugged) {
        error = ENODEV;
    } else if (request == HIDIOCGRAWINFO) {
        const hidraw_devinfo answer{kBusUsb, static_cast<int16_t>(node.vendorId),
                                    static_cast<int16_t>(node.productId)};
        error = Answer(client, &answer, sizeof answer);
        result = error == 0 ? 0 : -1;
    } else if (request == HIDIOCGRDESCSIZE) {
        const int size = static_cast<int>(node.reportDescriptor.size());
        error = Answer(client, &size, sizeof size);
        result = error == 0 ? 0 : -1;
    } else if (request == HIDIOCGRDESC) {
        std::tie(result, error) = AnswerDescriptor(client, node.reportDescriptor);
    } else if (SameRequestAnyLength(request, HIDIOCGRAWNAME(0))) {
        std::tie(result, error) = AnswerString(client, node.name, _IOC_SIZE(request));
    } else if (SameRequestAnyLength(request, HIDIOCGRAWPHYS(0))) {
        std::tie(result, error) = AnswerString(client, node.phys, _IOC_SIZE(request));
    }
    umockdev_ioctl_client_complete(client, result, result < 0 ? error : 0);
    return TRUE;
}

} // namespace

UMockdevIoctlBase* NewIoctlHandler(VirtualNode& node) {
    auto* handler = UMOCKDEV_IOCTL_BASE(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(HandleIoctl), &node);
    g_signal_connect(handler, "client-connected", G_CALLBACK(HandleOpen), &node);
    return handler;
}

} // namespace kelvane::sim
