// The exchange's simulation with the fuzzer choosing the timings: the input's
// first eight bytes seed the draws, and each further eight bytes take the
// place of one draw, so the fuzzer steers the early choices (the time-out,
// the layout, the first reports' fates) and the seed the rest. Any run within
// the link's bound that breaks an invariant (a false "Update complete", a
// line of no step, a command out of order, a run that does not end) is a
// crash.
#include "FuzzInput.h"
#include "support/ExchangeSimulation.h"

#include <cstdio>

namespace {

class InputDraws final : public kelvane::test::Draws {
public:
    InputDraws(const uint8_t* data, size_t size)
        : m_in(data, size), m_size(size), m_seeded(Seed(m_in)) {}

    uint64_t Next() override {
        if (m_size >= 16 + 8 * m_taken) {
            ++m_taken;
            return Word(m_in);
        }
        return m_seeded.Next();
    }

private:
    static uint64_t Word(kelvane::fuzz::Reader& in) {
        return static_cast<uint32_t>(in.Int32()) | uint64_t{static_cast<uint32_t>(in.Int32())}
                                                       << 32;
    }
    static uint64_t Seed(kelvane::fuzz::Reader& in) { return Word(in); }

    kelvane::fuzz::Reader m_in;
    size_t m_size;
    size_t m_taken = 0;
    kelvane::test::SeededDraws m_seeded;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputDraws draws(data, size);
    const kelvane::test::RunVerdict verdict =
        kelvane::test::RunSchedule(draws, kelvane::test::Reach::WithinBound);
    if (!verdict.violation.empty()) {
        std::fprintf(stderr, "exchange simulation: %s\n", verdict.violation.c_str());
        __builtin_trap();
    }
    return 0;
}
