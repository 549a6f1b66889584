#pragma once
// The server host's run state: one record per run, owned by qorvRunHeadlessV1
// and shared by the signal handler, the drive-loop callbacks and the console
// commands. Main thread only, except that the interrupt and terminate
// handlers clear `running`.
#include <csignal>
#include <cstdint>

namespace qorv_headless {

// The launch modes, as the command line and the launch record number them.
namespace launch_mode {
inline constexpr std::uint32_t kListen = 0;
inline constexpr std::uint32_t kClient = 1;
inline constexpr std::uint32_t kDiscover = 2;
inline constexpr std::uint32_t kOffline = 3;
}  // namespace launch_mode

// The most frames the console may queue for single steps.
inline constexpr std::int32_t kMaxPendingSteps = 2147483647;

struct HeadlessRunState {
  // 1 until a signal, a quit command, Ctrl-D on an empty line or a failed
  // update clears it.
  volatile std::sig_atomic_t running = 0;
  std::uint32_t mode = launch_mode::kListen;
  // 1 under a community configuration or a validation path: the mutating
  // console commands are disabled.
  std::int32_t immutable = 0;
  std::int32_t paused = 0;
  std::int32_t pending_steps = 0;  // frames still to run while paused
  std::uint64_t frames = 0;        // application updates run
  double last_delta = 0.0;         // seconds of the last update
  double simulated_time = 0.0;     // sum of all update deltas, seconds
};

}  // namespace qorv_headless
