#include "qorv_testing/crash_harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

namespace qorv_testing {

int run_crash_rounds(int rounds, std::uint64_t seed, std::chrono::microseconds max_delay,
                     const std::function<void(int round)>& writer, const std::function<void(const CrashRound&)>& check) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::int64_t> delay(0, std::max<std::int64_t>(0, max_delay.count() - 1));
  int killed = 0;
  for (int round = 0; round < rounds; ++round) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      int status = 0;
      try {
        writer(round);
      } catch (...) {
        status = 2;
      }
      ::_exit(status);  // no atexit handlers or test-framework teardown in the child
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    CrashRound outcome;
    outcome.round = round;
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    if (outcome.killed) ++killed;
    check(outcome);
  }
  return killed;
}

}  // namespace qorv_testing
