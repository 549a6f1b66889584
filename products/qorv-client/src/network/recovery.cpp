/*
 * Keeps the record of one recovery: start sets its phase, advance and the count methods add time,
 * packets and attempts, and record_failure freezes the totals that failure_line prints. Times and
 * counts stop at fixed limits, and clear restores the defaults so nothing carries over.
 */
#include "qorv_client/network/recovery.h"

#include <algorithm>
#include <cmath>

#include "veva_varu/numeric.h"

namespace qorv_client::network {

namespace {

float capped(float seconds) { return std::min(seconds, OfficialRecovery::kMaxSeconds); }

std::string_view phase_text(std::uint8_t phase) {
  return phase == recovery_phase::kSecureBootstrap ? "secure-bootstrap" : "post-bootstrap-traffic";
}

}  // namespace

// NaN and infinity give 0, and so do negatives; 1.5 seconds within the limit gives 1500.
std::uint32_t capped_milliseconds(float seconds) {
  if (!std::isfinite(seconds)) return 0;
  const float bounded = std::clamp(seconds, 0.0f, OfficialRecovery::kMaxSeconds);
  return veva_varu::numeric::f32_to_u32_saturating(bounded * 1000.0f);
}

// The wait doubles and then holds: index 0 gives 1 second, 2 gives 4, and 3 or more gives 8. The
// minimum keeps the index inside the table.
float hello_wait_seconds(std::uint8_t index) {
  constexpr float kWaits[] = {1.0f, 2.0f, 4.0f, 8.0f};
  return kWaits[std::min<std::uint8_t>(index, 3)];
}

void OfficialRecovery::start(std::uint8_t phase, float silence_seconds) {
  clear();
  phase_ = phase;
  silence_ = capped(std::max(silence_seconds, 0.0f));
}

void OfficialRecovery::clear() { *this = OfficialRecovery{}; }

void OfficialRecovery::advance(float delta) {
  if (!active()) return;
  elapsed_ = capped(elapsed_ + delta);
  // In the bootstrap phase silence keeps the value given to start.
  if (phase_ == recovery_phase::kTrafficLoss) silence_ = capped(silence_ + delta);
}

void OfficialRecovery::count_inbound() {
  if (active() && inbound_ < kMaxPackets) ++inbound_;
}

void OfficialRecovery::count_outbound() {
  if (active() && outbound_ < kMaxPackets) ++outbound_;
}

void OfficialRecovery::count_attempt() {
  if (attempts_ < kMaxAttempts) ++attempts_;
}

// The first failure stands: a repeated call, or one without a phase, leaves the statistics alone.
void OfficialRecovery::record_failure() {
  if (failed() || phase_ == recovery_phase::kNone) return;
  statistics_ = OfficialRecoveryStatistics{
      .failure_code = phase_ == recovery_phase::kSecureBootstrap ? "secure-bootstrap-timeout"
                                                                 : "post-bootstrap-traffic-loss",
      .elapsed_milliseconds = capped_milliseconds(elapsed_),
      .silence_milliseconds = capped_milliseconds(silence_),
      .outbound_packets = outbound_,
      .inbound_packets = inbound_,
      .attempts = attempts_,
      .failed_phase = phase_,
  };
}

std::string OfficialRecovery::failure_line() const {
  const auto& s = statistics_;
  std::string line = "[network-recovery] state=failed phase=";
  line += phase_text(s.failed_phase);
  line += " code=";
  line += s.failure_code.value_or("none");
  line += " attempts=" + std::to_string(s.attempts);
  line += " outboundPackets=" + std::to_string(s.outbound_packets);
  line += " inboundPackets=" + std::to_string(s.inbound_packets);
  line += " elapsedMs=" + std::to_string(s.elapsed_milliseconds);
  line += " silenceMs=" + std::to_string(s.silence_milliseconds);
  return line;
}

}  // namespace qorv_client::network
