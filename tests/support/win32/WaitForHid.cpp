// kelvane_wait_hid VID PID: waits, at most ten seconds, until a HID device
// with these IDs (hexadecimal) is present, as the device link would find it.
// wine's HID bus announces the devices of a new session a little after its
// first program has started; tests start the program under test after this.
#include <windows.h>

#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool Present(USHORT vendorId, USHORT productId) {
    GUID hidGuid{};
    HidD_GetHidGuid(&hidGuid);
    const HDEVINFO set =
        SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool found = false;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    for (DWORD i = 0;
         !found && SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &interfaceData); ++i) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &size, nullptr);
        std::vector<DWORD> buffer(size / sizeof(DWORD) + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof *detail;
        if (size < sizeof *detail || !SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail,
                                                                       size, nullptr, nullptr)) {
            continue;
        }
        const HANDLE device = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            continue;
        }
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        found = HidD_GetAttributes(device, &attributes) && attributes.VendorID == vendorId &&
                attributes.ProductID == productId;
        CloseHandle(device);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvane_wait_hid VID PID (hexadecimal)\n");
        return 64;
    }
    const auto vendorId = static_cast<USHORT>(std::strtoul(argv[1], nullptr, 16));
    const auto productId = static_cast<USHORT>(std::strtoul(argv[2], nullptr, 16));
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (Present(vendorId, productId)) {
            return 0;
        }
        Sleep(50);
    }
    std::fprintf(stderr, "kelvane_wait_hid: no HID device %04x:%04x after ten seconds\n", vendorId,
                 productId);
    return 1;
}
