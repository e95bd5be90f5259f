// A descriptor handed over a Unix socket with the message it rides on
// (SCM_RIGHTS): how the node preload gives the virtual device a node's
// release channel (NodeIo.h). Header only: the preload is built apart, with
// no sanitizer and no library of ours.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace kelvane::sim {

// Sends one byte with a copy of `fd` attached; true when it went.
inline bool SendByteWithDescriptor(int socket, char byte, int fd) {
    iovec payload{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

// Receives one message of at most `size` bytes into `buffer`, as recv()
// does (the length; 0 at hang-up; -1 with errno). `fd` is the descriptor
// that came with it, close-on-exec, which the caller then owns; -1 if none.
inline ssize_t ReceiveWithDescriptor(int socket, void* buffer, size_t size, int& fd) {
    fd = -1;
    iovec payload{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    const cmsghdr* header = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (header != nullptr && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    }
    return got;
}

} // namespace kelvane::sim
