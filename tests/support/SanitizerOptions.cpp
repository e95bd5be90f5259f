// Linked into test programs that use the in-process virtual device; a program
// built without sanitizers never calls these.

// The node and umockdev preloads come before the AddressSanitizer runtime in
// the process, which it accepts only when told so.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the sanitizer's own hook
extern "C" const char* __asan_default_options() {
    return "verify_asan_link_order=0";
}

// umockdev runs its ioctl handling on a GLib worker thread, and GLib and
// umockdev synchronise through code that ThreadSanitizer does not see; what
// they do among themselves is not ours to report. Our handlers that run on that
// thread are still checked against the rest of the program. umockdev's
// preload also closes descriptors behind ThreadSanitizer, so a number that
// comes back looks shared with the thread that held it before: the node
// preload's calls on such numbers are not races, nor those of umockdev's own
// preload, which looks at each descriptor that libudev opens to list the
// testbed's devices, nor the virtual device's accept4 that gets such a number
// (only the sanitizer's record of the descriptor, written in accept4 itself,
// is at the top of that report). umockdev announces a device plugged in
// later through libudev on the virtual device's thread, while the device
// link watches through libudev on the test's: libudev's own lazily seeded
// globals are then shared by two threads, which only the in-process testbed
// brings about.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the sanitizer's own hook
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libumockdev.so.0\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "race:libumockdev.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libkelvane_nodeio.so\n"
           "race:libumockdev-preload.so.0\n"
           "race:libudev.so.1\n"
           "race_top:accept4\n";
}
