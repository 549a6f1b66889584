/*
 * Runs a writer in a forked child, kills it with SIGKILL after a random delay, and has the parent
 * check what was left behind. The child is always reaped before `check` is called, so rounds never
 * overlap. Delays come from a generator with a given seed, and run_crash_rounds_until also adapts
 * their range when the rounds so far were all kills or all finishes.
 */
#include "qorv_testing/crash_harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <thread>

namespace qorv_testing {
namespace {

CrashRound run_one_round(int round, std::chrono::microseconds delay, const std::function<void(int round)>& writer) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int status = 0;
    try {
      writer(round);
    } catch (...) {
      // An exception must not unwind into the child's copy of the caller's stack, so it becomes
      // exit status 2.
      status = 2;
    }
    ::_exit(status);  // no atexit handlers or test-framework teardown in the child
  }
  // Waits out the delay, but no longer than the child runs.
  const auto deadline = std::chrono::steady_clock::now() + delay;
  int status = 0;
  bool reaped = false;
  for (;;) {
    const pid_t answer = ::waitpid(child, &status, WNOHANG);
    if (answer == child) {
      reaped = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Short naps of at most 200 microseconds let a child that ends early be noticed soon.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::microseconds(200)));
  }
  if (!reaped) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0) {
    }
  }
  CrashRound outcome;
  outcome.round = round;
  // Taken from the wait status, not from having sent the signal: the child may have ended by
  // itself just before the kill.
  outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return outcome;
}

std::chrono::microseconds draw_delay(std::mt19937_64& random, std::int64_t spread) {
  // Both bounds are inclusive, so a spread of 1000 draws 0 to 999, and a spread of 0 or 1 gives no
  // delay.
  std::uniform_int_distribution<std::int64_t> delay(0, std::max<std::int64_t>(0, spread - 1));
  return std::chrono::microseconds(delay(random));
}

}  // namespace

int run_crash_rounds(int rounds, std::uint64_t seed, std::chrono::microseconds max_delay,
                     const std::function<void(int round)>& writer, const std::function<void(const CrashRound&)>& check) {
  std::mt19937_64 random(seed);
  int killed = 0;
  for (int round = 0; round < rounds; ++round) {
    const CrashRound outcome = run_one_round(round, draw_delay(random, max_delay.count()), writer);
    if (outcome.killed) ++killed;
    check(outcome);
  }
  return killed;
}

int run_crash_rounds_until(const CrashSchedule& schedule, const std::function<bool()>& enough,
                           const std::function<void(int round)>& writer,
                           const std::function<void(const CrashRound&)>& check) {
  constexpr std::int64_t kLongestSpread = 10'000'000;  // ten seconds
  std::mt19937_64 random(schedule.seed);
  std::int64_t spread = std::max<std::int64_t>(1, schedule.max_delay.count());
  int killed = 0;
  int finished = 0;
  for (int round = 0; round < schedule.max_rounds; ++round) {
    // `enough` is not asked before schedule.rounds rounds have run.
    if (round >= schedule.rounds && enough()) break;
    const CrashRound outcome = run_one_round(round, draw_delay(random, spread), writer);
    if (outcome.killed) {
      ++killed;
    } else {
      ++finished;
    }
    check(outcome);
    if (round + 1 < schedule.rounds) continue;  // the guessed spread has its fair trial first
    // The counts cover all rounds so far, so the spread stays put once there has been one kill and
    // one finish. With kills only, 1000 grows to 2000, then 4000, up to the cap.
    if (finished == 0) {
      spread = std::min(spread * 2, kLongestSpread);
    } else if (killed == 0) {
      spread = std::max<std::int64_t>(1, spread / 2);
    }
  }
  return killed;
}

}  // namespace qorv_testing
