#pragma once
// The official client's recovery bookkeeping: while a bootstrap or a
// reconnect runs, the time it has taken, the server silence it started with,
// the hellos sent and the datagrams heard, and the attempts made; once the
// attempt budget is spent, the recorded failure and its one
// "[network-recovery]" line. The endpoint reports the record as the official
// statistics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv_client::network {

// 0 secure bootstrap, 1 post-bootstrap traffic loss, 2 none.
namespace recovery_phase {
inline constexpr std::uint8_t kSecureBootstrap = 0;
inline constexpr std::uint8_t kTrafficLoss = 1;
inline constexpr std::uint8_t kNone = 2;
}  // namespace recovery_phase

// The figures of a recorded failure (failed phase 2: none recorded).
struct OfficialRecoveryStatistics {
  std::optional<std::string_view> failure_code;  // static text
  std::uint32_t elapsed_milliseconds = 0;        // at most 300,000
  std::uint32_t silence_milliseconds = 0;        // at most 300,000
  std::uint16_t outbound_packets = 0;            // at most 999
  std::uint16_t inbound_packets = 0;             // at most 999
  std::uint8_t attempts = 0;                     // at most 4
  std::uint8_t failed_phase = recovery_phase::kNone;
};

class OfficialRecovery {
 public:
  static constexpr float kMaxSeconds = 300.0f;
  static constexpr std::uint16_t kMaxPackets = 999;
  // Counted hellos of one recovery before the budget is spent.
  static constexpr std::uint8_t kMaxAttempts = 4;

  // A recovery in `phase` (0 or 1) with counters 0 and no failure recorded;
  // `silence_seconds` is the server silence already counted (capped at 300).
  void start(std::uint8_t phase, float silence_seconds);
  // Phase 2, counters, elapsed and silence 0, no failure recorded.
  void clear();
  // A phase (0 or 1) runs and no failure is recorded.
  bool active() const { return phase_ != recovery_phase::kNone && !statistics_.failure_code; }
  bool failed() const { return statistics_.failure_code.has_value(); }
  std::uint8_t phase() const { return phase_; }

  // While active: elapsed += delta, and in phase 1 silence += delta, both
  // capped at 300 s. `delta` is already at least 0.
  void advance(float delta);
  // While active, one more datagram heard / hello sent (stops at 999).
  void count_inbound();
  void count_outbound();
  // One more counted hello (at most 4 are ever counted).
  void count_attempt();
  std::uint8_t attempts() const { return attempts_; }
  // Records the failure once, with the counters as they stand: code
  // "secure-bootstrap-timeout" in phase 0, "post-bootstrap-traffic-loss" in
  // phase 1.
  void record_failure();

  // "[network-recovery] state=failed phase=<phase> code=<code> attempts=<n>
  // outboundPackets=<n> inboundPackets=<n> elapsedMs=<n> silenceMs=<n>".
  std::string failure_line() const;

  const OfficialRecoveryStatistics& statistics() const { return statistics_; }
  float elapsed_seconds() const { return elapsed_; }
  float silence_seconds() const { return silence_; }
  std::uint16_t outbound_packets() const { return outbound_; }
  std::uint16_t inbound_packets() const { return inbound_; }

 private:
  OfficialRecoveryStatistics statistics_;
  float elapsed_ = 0.0f;
  float silence_ = 0.0f;
  std::uint16_t outbound_ = 0;
  std::uint16_t inbound_ = 0;
  std::uint8_t attempts_ = 0;
  std::uint8_t phase_ = recovery_phase::kNone;
};

// Whole milliseconds of min(max(seconds, 0), 300) s, truncated; 0 for a
// value that is not finite.
std::uint32_t capped_milliseconds(float seconds);

// The wait after a hello, by its index: 1, 2, 4 seconds, then 8.
float hello_wait_seconds(std::uint8_t index);

}  // namespace qorv_client::network
