#pragma once
// The application session: how a native host drives one application through
// its entry table. One session per host context; main thread only.
#include <cstdint>

namespace qorv_entry_abi {

// Session states.
inline constexpr std::uint32_t kSessionIdle = 0;
inline constexpr std::uint32_t kSessionRunning = 1;
inline constexpr std::uint32_t kSessionFailed = 2;   // receives no update or advance; must still be stopped
inline constexpr std::uint32_t kSessionStopped = 3;  // final: start requires idle

struct ApplicationSession {
  const void* entry = nullptr;  // the entry table; null when no application is attached
  void* handle = nullptr;       // the application handle
  std::uint32_t state = kSessionIdle;
  std::uint32_t last_status = 0;
};

}  // namespace qorv_entry_abi

// The session functions are what the native hosts call. None lets an
// exception unwind into its caller: an entry function is noexcept, and one
// that throws all the same ends the process here.
extern "C" {
// Validates the descriptor and entry against `host_capabilities`, creates the
// application over `host_services`, installs residency from
// `residency_descriptor` (may be null) and initializes. Any failure after
// creation stops the session again (shutdown, then destroy).
std::uint32_t qorvApplicationSessionStartWithResidency(qorv_entry_abi::ApplicationSession* session,
                                                       const void* descriptor, const void* entry,
                                                       const void* host_services, std::uint64_t host_capabilities,
                                                       const void* residency_descriptor) noexcept;
// One frame: `time_seconds` finite, `delta_seconds` finite and not negative.
std::uint32_t qorvApplicationSessionUpdate(qorv_entry_abi::ApplicationSession* session, double time_seconds,
                                           float delta_seconds) noexcept;
// Advances residency once per frame; 0 without a call when the entry has no
// advance function.
std::uint32_t qorvApplicationSessionAdvanceResidency(qorv_entry_abi::ApplicationSession* session,
                                                     std::uint64_t now_nanoseconds,
                                                     std::uint64_t frame_number) noexcept;
// Shuts the application down and destroys it.
std::uint32_t qorvApplicationSessionStop(qorv_entry_abi::ApplicationSession* session) noexcept;
}
