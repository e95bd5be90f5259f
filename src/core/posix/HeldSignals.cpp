#include "core/HeldSignals.h"

#include <signal.h>

#include <atomic>

namespace kelvane {

namespace {

constexpr int kHeld[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_count{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted from a signal handler");

struct sigaction g_before[std::size(kHeld)];
struct sigaction g_pipeBefore;

void CountOne(int) {
    g_count.fetch_add(1);
}

} // namespace

CHeldSignals::CHeldSignals() {
    g_count = 0;
    struct sigaction counting {};
    counting.sa_handler = CountOne;
    sigemptyset(&counting.sa_mask);
    // Interrupted waits are restarted or looked at again by their callers.
    counting.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kHeld); ++i) {
        ::sigaction(kHeld[i], &counting, &g_before[i]);
    }
    // A reader of the log that went away (tee killed by the same Ctrl+C)
    // must not end the update: writing the log then just fails.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &g_pipeBefore);
}

CHeldSignals::~CHeldSignals() {
    for (size_t i = 0; i < std::size(kHeld); ++i) {
        ::sigaction(kHeld[i], &g_before[i], nullptr);
    }
    ::sigaction(SIGPIPE, &g_pipeBefore, nullptr);
}

int CHeldSignals::Count() const {
    return g_count.load();
}

} // namespace kelvane
