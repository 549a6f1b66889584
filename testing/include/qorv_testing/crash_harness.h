#pragma once
// Crash harness: a writer runs in a forked child and is killed with SIGKILL
// at a random moment; the parent then checks what the writer left behind.
// Call it from a single-threaded test process (fork copies only the calling
// thread).
#include <chrono>
#include <cstdint>
#include <functional>

namespace qorv_testing {

struct CrashRound {
  int round = 0;        // 0-based
  bool killed = false;  // false when the child had finished before the kill
  int exit_status = 0;  // the child's exit status when it finished (0 unless `writer` threw)
};

// Runs `rounds` rounds. In each, a child process calls `writer(round)` and
// exits; the parent waits a random time below `max_delay` (drawn from `seed`),
// kills the child with SIGKILL, reaps it and calls `check`. Returns the number
// of rounds in which the child was killed before it finished.
int run_crash_rounds(int rounds, std::uint64_t seed, std::chrono::microseconds max_delay,
                     const std::function<void(int round)>& writer, const std::function<void(const CrashRound&)>& check);

// How long a crash run goes on when the test needs rounds of both kinds: some
// children killed part-way and some that finished.
struct CrashSchedule {
  int rounds = 0;      // always run at least this many
  int max_rounds = 0;  // and never more than this many
  std::uint64_t seed = 0;
  std::chrono::microseconds max_delay{0};  // the first guess at a useful spread of kill times
};

// As run_crash_rounds, but after `rounds` rounds it goes on while `enough()`
// answers false, up to `max_rounds`. A guessed spread of kill times is only
// right on the machine it was measured on: past the first `rounds`, while no
// child has finished the spread doubles each round, and while every child has
// finished it halves. So a
// slow or loaded machine still gets both kinds of round instead of failing.
int run_crash_rounds_until(const CrashSchedule& schedule, const std::function<bool()>& enough,
                           const std::function<void(int round)>& writer,
                           const std::function<void(const CrashRound&)>& check);

}  // namespace qorv_testing
