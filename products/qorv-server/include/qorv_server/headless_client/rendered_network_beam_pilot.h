#pragma once
// RenderedNetworkBeamPilot: the scripted pilot a rendered client flies
// itself with in the networked sustained-beam scenario. It is the headless
// clients' seeded pilot (seed 24, the beam-contact weapon policy) behind the
// run's start gate, so the rendered client and its headless peers start
// their scripted flight on one shared signal.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "qorv_server/headless_client/scripted_pilot.h"

namespace qorv_host_api {
class LogSink;
}

namespace qorv_server::headless_client {

inline constexpr std::uint32_t kRenderedNetworkBeamPilotSeed = 24;
inline constexpr std::size_t kStartIdLength = 32;

enum class RenderedNetworkBeamPilotErrorKind : std::uint8_t {
  InvalidStartId,  // "rendered network beam pilot start id is invalid"
  Pilot,           // "rendered network beam pilot failed: {pilot error}"
};
struct RenderedNetworkBeamPilotError {
  RenderedNetworkBeamPilotErrorKind kind = RenderedNetworkBeamPilotErrorKind::InvalidStartId;
  HeadlessClientError pilot;  // the scripted pilot's refusal, for Pilot
  bool operator==(const RenderedNetworkBeamPilotError&) const = default;
};
std::string message(const RenderedNetworkBeamPilotError& error);

// Exactly 32 characters, each 0-9 or a-f.
bool valid_start_id(std::span<const std::uint8_t> id);

class RenderedNetworkBeamPilot {
 public:
  // Checks `start_id`, then creates the pilot, which writes its "armed"
  // line under "network". Nothing is created or written for an invalid id.
  static std::expected<RenderedNetworkBeamPilot, RenderedNetworkBeamPilotError> try_new(
      qorv_host_api::LogSink& log, std::span<const std::uint8_t> start_id);

  ScriptedPilot& pilot() { return pilot_; }
  const ScriptedPilot& pilot() const { return pilot_; }

 private:
  explicit RenderedNetworkBeamPilot(ScriptedPilot pilot) : pilot_(std::move(pilot)) {}
  ScriptedPilot pilot_;
};

}  // namespace qorv_server::headless_client
