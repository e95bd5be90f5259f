#include "sim/VirtualDevice.h"

#include "sim/ReplyLoop.h"
#include "sim/Testbed.h"

namespace kelvane::sim {

// The testbed with one node per device, and the loop that serves every
// node's model. A node is an empty file in the testbed's /dev: umockdev
// redirects its opening there and answers its ioctls (NodeIoctls.h); the node
// preload (NodeIo.cpp) then connects the opened descriptor to the node's
// listening socket, whose connections carry one report per message both ways.
class CVirtualDevice::Server {
public:
    Server(std::vector<VirtualHid> devices, Clients clients, UdevDaemon daemon)
        : m_testbed(std::move(devices), clients, daemon), m_loop(m_testbed) {}

    void Unplug(size_t device) {
        VirtualNode& node = *m_testbed.Nodes().at(device);
        if (m_testbed.Unplug(node)) {
            m_loop.Wake();
            m_testbed.WaitUntilHungUp(node);
        }
    }

    uint32_t OpenCount(size_t device) const { return m_testbed.Nodes().at(device)->opens; }
    std::string RootDir() const { return m_testbed.RootDir(); }

private:
    CTestbed m_testbed;
    CReplyLoop m_loop; // stopped before the testbed goes
};

CVirtualDevice::CVirtualDevice(const std::vector<CDeviceModel*>& models, Clients clients) {
    std::vector<VirtualHid> devices;
    for (CDeviceModel* model : models) {
        devices.push_back(VirtualHid{.model = model});
    }
    m_server = std::make_unique<Server>(std::move(devices), clients, UdevDaemon::Running);
}

CVirtualDevice::CVirtualDevice(std::vector<VirtualHid> devices, Clients clients, UdevDaemon daemon)
    : m_server(std::make_unique<Server>(std::move(devices), clients, daemon)) {}

CVirtualDevice::~CVirtualDevice() = default;

void CVirtualDevice::Unplug(size_t device) {
    m_server->Unplug(device);
}

uint32_t CVirtualDevice::OpenCount(size_t device) const {
    return m_server->OpenCount(device);
}

std::string CVirtualDevice::RootDir() const {
    return m_server->RootDir();
}

} // namespace kelvane::sim
