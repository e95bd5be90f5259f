// The umockdev testbed that holds the virtual devices: their sysfs entries
// (usb device, interface, hid device with uevent and report_descriptor,
// hidraw class device), their /dev/hidrawN nodes with the socket the node
// preload connects them to, and their plugging in and out as the kernel and
// udev show it.
#pragma once

#include "sim/VirtualDevice.h"
#include "sim/VirtualNode.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::sim {

class CTestbed {
public:
    // The devices' nodes, numbered as asked or from 0, each plugged in now or
    // at its time (ScheduleDue). Throws std::runtime_error when the testbed
    // cannot be made, or when this process is to open the nodes but does not
    // run under the preloads.
    CTestbed(std::vector<VirtualHid> devices, Clients clients, UdevDaemon daemon);
    ~CTestbed();
    CTestbed(const CTestbed&) = delete;
    CTestbed& operator=(const CTestbed&) = delete;

    // In the order of the devices given.
    const std::vector<std::unique_ptr<VirtualNode>>& Nodes() const { return m_nodes; }
    std::string RootDir() const;

    // The reply loop's: plugs in and unplugs the devices whose time has come
    // (VirtualHid's schedule), and closes the socket of every unplugged
    // device and every connection to it, so that the host sees the hang-up
    // (one that is to come back is due to be plugged in again from then on);
    // when the next plug or unplug is due, if any.
    std::optional<SteadyTime::time_point> ScheduleDue();
    // The device goes away: its sysfs entries are removed, with the uevents
    // the kernel sends, and its ioctls fail. False when it was gone already
    // or not plugged in yet (then it never will be).
    bool Unplug(VirtualNode& node);
    // How often the node has been hung up; WaitUntilHungUp waits until it is
    // more than `before`.
    uint32_t HangUps(const VirtualNode& node);
    void WaitUntilHungUp(const VirtualNode& node, uint32_t before);

private:
    static bool Preloaded();
    static void AssignNodeNumbers(std::vector<VirtualHid>& devices);
    void HangUpUnplugged();
    VirtualNode& AddNode(size_t index, VirtualHid device);
    void Plug(VirtualNode& node);
    void MakeNode(VirtualNode& node);
    void MakeUdevControl();

    UMockdevTestbed* m_testbed = nullptr;
    std::mutex m_mutex; // guards the testbed's files and the hang-up of nodes
    std::condition_variable m_hungUp;
    std::vector<std::unique_ptr<VirtualNode>> m_nodes;
};

} // namespace kelvane::sim
