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

}  // namespace qorv_testing
