// Linked into test programs that run under the node and umockdev preloads.
// Those libraries come before the AddressSanitizer runtime in the process,
// which it accepts only when told so; a program built without the sanitizer
// never asks.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
