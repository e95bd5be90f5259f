// The exchange over thousands of timings in virtual time (support/
// ExchangeSimulation.h). A failing run prints its seed: KELVANE_SIM_SEED=N
// KELVANE_SIM_RUNS=1 replays it alone; KELVANE_SIM_SEED moves the whole range.
#include "support/ExchangeSimulation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelvane::test {
namespace {

uint64_t FromEnvironment(const char* name, uint64_t otherwise) {
    const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read before any thread
    return value != nullptr && *value != '\0' ? std::stoull(value) : otherwise;
}

struct Tally {
    size_t runs = 0;
    size_t completed = 0;
    size_t falseCompletions = 0;
    size_t violations = 0;
};

// Runs `runs` schedules from the first seed; adds a failure for each run
// that breaks an invariant, or only for those other than a false completion.
Tally RunSchedules(Reach reach, uint64_t first, uint64_t runs, bool falseCompletionFails,
                   ImageSize size = ImageSize::Small) {
    Tally tally;
    for (uint64_t seed = first; seed < first + runs; ++seed) {
        SeededDraws draws(seed);
        const RunVerdict verdict = RunSchedule(draws, reach, size);
        ++tally.runs;
        tally.completed += verdict.completed ? 1 : 0;
        const bool falseCompletion = verdict.completed && !verdict.flashMatches;
        tally.falseCompletions += falseCompletion ? 1 : 0;
        if (!verdict.violation.empty() && (falseCompletionFails || !falseCompletion)) {
            ++tally.violations;
            if (tally.violations <= 10) {
                ADD_FAILURE() << "seed " << seed << ": " << verdict.violation << " ("
                              << verdict.reports << " reports, " << verdict.virtualMs
                              << " ms of virtual time)";
            }
        }
    }
    std::printf("%zu runs from seed %llu: %zu completed, %zu false completions, %zu violations\n",
                tally.runs, static_cast<unsigned long long>(first), tally.completed,
                tally.falseCompletions, tally.violations);
    return tally;
}

TEST(ExchangeSimulation, NoRunWithinTheBoundBreaksAnInvariant) {
    const Tally tally = RunSchedules(Reach::WithinBound, FromEnvironment("KELVANE_SIM_SEED", 1),
                                     FromEnvironment("KELVANE_SIM_RUNS", 100000), true);
    EXPECT_GT(tally.completed, tally.runs / 10) << "too few runs get through to test completion";
}

// Whole images of the shipped size, about sixteen faults in each.
TEST(ExchangeSimulation, NoRunOfTheShippedSizeBreaksAnInvariant) {
    const Tally tally =
        RunSchedules(Reach::WithinBound, FromEnvironment("KELVANE_SIM_SEED", 1) + 2'000'000,
                     FromEnvironment("KELVANE_SIM_RUNS", 100000) / 1000, true, ImageSize::Shipped);
    EXPECT_GT(tally.completed, 0u);
}

// What the rule cannot promise: replies later than its bound, and second
// replies. Such runs may end in a false completion (counted, for the
// README's figure), but never hang or log a line of no step.
TEST(ExchangeSimulation, RunsBeyondTheBoundNeverHang) {
    RunSchedules(Reach::BeyondBound, FromEnvironment("KELVANE_SIM_SEED", 1) + 1'000'000,
                 FromEnvironment("KELVANE_SIM_RUNS", 100000) / 4, false);
}

} // namespace
} // namespace kelvane::test
