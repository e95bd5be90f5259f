// Lowers root's right to open files that their mode bits forbid, on this
// thread and for the life of the object, so that a node a test makes
// unreadable is unreadable as it is for a user (without root it changes
// nothing).
#pragma once

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvane::test {

class WithoutFileOverride {
public:
    WithoutFileOverride() {
        ::syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        EXPECT_EQ(::syscall(SYS_capset, &m_header, lowered), 0);
    }
    ~WithoutFileOverride() { ::syscall(SYS_capset, &m_header, m_saved); }
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
};

} // namespace kelvane::test
