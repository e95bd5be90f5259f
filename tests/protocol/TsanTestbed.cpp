// Built into the device tests under ThreadSanitizer only. umockdev's preload
// closes streams with the C library's fclose, behind the sanitizer: the
// sanitizer's record of such a stream stays behind, and the next stream opened
// at that address (every FormatWide opens one) stops the run. Closing through
// the sanitizer's own fclose keeps its records right.
#include <dlfcn.h>

#include <cstdio>

extern "C" int fclose(std::FILE* stream) {
    using Close = int (*)(std::FILE*);
    static const auto sanitizer =
        reinterpret_cast<Close>(dlsym(RTLD_DEFAULT, "__interceptor_fclose"));
    static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "fclose"));
    return (sanitizer != nullptr ? sanitizer : next)(stream);
}
