// The thread that serves the virtual devices' models: it takes each report
// the host writes to a node, hands it to the node's model, and sends the
// reply when it falls due, with the model's timing and faults (latency, late
// replies, held writes, a busy device, an unplug). It also plugs in the
// devices whose time has come and hangs up those unplugged.
#pragma once

#include "sim/Testbed.h"
#include "sim/VirtualNode.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kelvane::sim {

class CReplyLoop {
public:
    // Serves the testbed's nodes until destroyed; the testbed must outlive it.
    explicit CReplyLoop(CTestbed& testbed);
    ~CReplyLoop();
    CReplyLoop(const CReplyLoop&) = delete;
    CReplyLoop& operator=(const CReplyLoop&) = delete;

    // Has the loop look at once at what changed (a device unplugged).
    void Wake();

private:
    // A reply to send, or a write to release, when it falls due.
    struct DueReply {
        SteadyTime::time_point at;
        VirtualNode* node;
        uint64_t connection; // whose write is released
        HidReport reply;
        bool release = false;
    };
    enum class Message { Report, Channel, Nothing, HungUp };

    void Serve();
    void Accept(VirtualNode& node);
    static Message ReceiveFromHost(Connection& connection, HidReport& report);
    static void Insert(std::vector<DueReply>& due, const DueReply& event);
    void TakeReports(VirtualNode& node, const std::vector<size_t>& ready,
                     std::vector<DueReply>& due);
    static void Release(const Connection& connection);
    static void Deliver(std::vector<DueReply>& due);

    CTestbed& m_testbed;
    uint64_t m_lastConnection = 0;
    UniqueFd m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace kelvane::sim
