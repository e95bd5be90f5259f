#include "sim/ReplyLoop.h"

#include "sim/DescriptorPassing.h"
#include "sim/NodeIo.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <tuple>

namespace kelvane::sim {

CReplyLoop::CReplyLoop(CTestbed& testbed)
    : m_testbed(testbed), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_thread([this] { Serve(); }) {}

CReplyLoop::~CReplyLoop() {
    m_stop = true;
    Wake();
    m_thread.join();
}

void CReplyLoop::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake.Get(), &one, sizeof one);
}

void CReplyLoop::Serve() {
    std::vector<DueReply> due;
    while (!m_stop) {
        const std::optional<SteadyTime::time_point> nextPlug = m_testbed.PlugDue();
        m_testbed.HangUpUnplugged();
        // The wake-up first, then per served node its listener and connections.
        std::vector<pollfd> watched{{m_wake.Get(), POLLIN, 0}};
        for (const auto& node : m_testbed.Nodes()) {
            if (node->model != nullptr && node->listener) {
                watched.push_back({node->listener.Get(), POLLIN, 0});
                for (const Connection& connection : node->connections) {
                    watched.push_back({connection.fd.Get(), POLLIN, 0});
                }
            }
        }
        // Replies fall due to the nanosecond: a latency of 1 ms must not become 2.
        timespec wait{};
        timespec* timeout = nullptr;
        std::optional<SteadyTime::time_point> until = nextPlug;
        if (!due.empty() && (!until || due.front().at < *until)) {
            until = due.front().at;
        }
        if (until) {
            const auto left = std::max(SteadyTime::duration::zero(), *until - SteadyTime::now());
            const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
            wait.tv_sec = seconds.count();
            wait.tv_nsec = std::chrono::nanoseconds(left - seconds).count();
            timeout = &wait;
        }
        if (::ppoll(watched.data(), watched.size(), timeout, nullptr) < 0 && errno != EINTR) {
            return;
        }
        if (watched[0].revents != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wake.Get(), &count, sizeof count);
        }
        size_t at = 1;
        for (const auto& node : m_testbed.Nodes()) {
            if (node->model == nullptr || !node->listener) {
                continue;
            }
            const bool incoming = watched[at++].revents != 0;
            std::vector<size_t> ready;
            for (size_t i = 0; i < node->connections.size(); ++i) {
                if (watched[at++].revents != 0) {
                    ready.push_back(i);
                }
            }
            TakeReports(*node, ready, due);
            if (incoming) {
                Accept(*node);
            }
        }
        Deliver(due);
    }
}

void CReplyLoop::Accept(VirtualNode& node) {
    const int fd = ::accept4(node.listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        node.connections.push_back({UniqueFd(fd), ++m_lastConnection, UniqueFd()});
    }
}

// The next message from the host: a report, or the release channel of a
// device that holds writes, which the connection keeps.
CReplyLoop::Message CReplyLoop::ReceiveFromHost(Connection& connection, HidReport& report) {
    int fd = -1;
    const ssize_t got =
        ReceiveWithDescriptor(connection.fd.Get(), report.data(), report.size(), fd);
    UniqueFd channel(fd);
    if (got < 0) {
        return errno == EAGAIN || errno == EINTR ? Message::Nothing : Message::HungUp;
    }
    if (got == 0) {
        return Message::HungUp;
    }
    if (!channel) {
        return Message::Report;
    }
    if (got == 1 && report[0] == kReleaseChannel) {
        connection.release = std::move(channel);
    }
    return Message::Channel;
}

// In time order; at the same moment replies go before released writes,
// so that a host whose write was held finds every answer due by then
// already queued, whatever the scheduler does between the two.
void CReplyLoop::Insert(std::vector<DueReply>& due, const DueReply& event) {
    due.insert(std::upper_bound(due.begin(), due.end(), event,
                                [](const DueReply& a, const DueReply& b) {
                                    return std::tie(a.at, a.release) < std::tie(b.at, b.release);
                                }),
               event);
}

// Hands every report waiting on the ready connections to the model, and
// forgets connections the host has closed.
void CReplyLoop::TakeReports(VirtualNode& node, const std::vector<size_t>& ready,
                             std::vector<DueReply>& due) {
    std::vector<uint64_t> closed;
    for (const size_t i : ready) {
        Connection& connection = node.connections[i];
        for (;;) {
            HidReport report{};
            const Message message = ReceiveFromHost(connection, report);
            if (message == Message::Channel) {
                continue;
            }
            if (message != Message::Report) {
                if (message == Message::HungUp) {
                    closed.push_back(connection.id);
                }
                break;
            }
            if (node.unplugged) {
                break;
            }
            const Response response = node.model->Receive(report);
            // A busy device takes the report only once it is free again.
            const auto taken = std::max(SteadyTime::now(), node.busyUntil);
            node.busyUntil = taken + std::chrono::milliseconds(response.busyMs);
            // The host's write returns once the device has taken the
            // report, whatever the device then does with it.
            const auto released = taken + std::chrono::milliseconds(response.stallMs);
            if (connection.release && released <= SteadyTime::now()) {
                Release(connection);
            } else if (connection.release) {
                Insert(due, {released, &node, connection.id, {}, true});
            }
            if (response.unplug) {
                m_testbed.Unplug(node); // hung up at the top of the next round
            } else if (response.reply) {
                Insert(due, {taken + std::chrono::milliseconds(response.delayMs), &node,
                             connection.id, *response.reply});
            }
        }
    }
    std::erase_if(node.connections, [&](const Connection& connection) {
        return std::find(closed.begin(), closed.end(), connection.id) != closed.end();
    });
}

void CReplyLoop::Release(const Connection& connection) {
    const char byte = 1;
    ::send(connection.release.Get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Sends the replies that are due as hidraw delivers an input report: to
// every connection the node has at that moment, whichever wrote the report,
// and without the report ID byte for a device that does not number its
// reports. Releases the writes that are due. A reply to a connection whose
// queue is full is lost to it.
void CReplyLoop::Deliver(std::vector<DueReply>& due) {
    const auto now = SteadyTime::now();
    auto end = due.begin();
    for (; end != due.end() && end->at <= now; ++end) {
        const VirtualNode& node = *end->node;
        if (node.unplugged) {
            continue;
        }
        if (end->release) {
            const auto connection =
                std::find_if(node.connections.begin(), node.connections.end(),
                             [&](const Connection& each) { return each.id == end->connection; });
            if (connection != node.connections.end()) {
                Release(*connection);
            }
            continue;
        }
        const size_t skip = node.usesReportIds ? 0 : 1;
        for (const Connection& connection : node.connections) {
            ::send(connection.fd.Get(), end->reply.data() + skip, end->reply.size() - skip,
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    due.erase(due.begin(), end);
}

} // namespace kelvane::sim
