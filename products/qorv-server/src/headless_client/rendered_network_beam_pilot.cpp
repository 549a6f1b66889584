/*
 * Builds a scripted pilot for the network beam contact run. The factory checks the caller's start
 * id first, then fills a configuration with a fixed seed, the beam contact weapon policy and that
 * id, and hands it to ScriptedPilot. A bad id and a pilot that could not be built come back as two
 * error kinds, which the message function turns into text.
 */
#include "qorv_server/headless_client/rendered_network_beam_pilot.h"

#include <algorithm>

#include "qorv_server/launch.h"

namespace qorv_server::headless_client {

std::string message(const RenderedNetworkBeamPilotError& error) {
  if (error.kind == RenderedNetworkBeamPilotErrorKind::Pilot) {
    return "rendered network beam pilot failed: " + message(error.pilot);
  }
  return "rendered network beam pilot start id is invalid";
}

// The length must match exactly and letters must be lowercase: "a" to "f" pass, "A" fails, so an
// id printed in uppercase hex is refused.
bool valid_start_id(std::span<const std::uint8_t> id) {
  return id.size() == kStartIdLength && std::ranges::all_of(id, [](std::uint8_t c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::expected<RenderedNetworkBeamPilot, RenderedNetworkBeamPilotError> RenderedNetworkBeamPilot::try_new(
    qorv_host_api::LogSink& log, std::span<const std::uint8_t> start_id) {
  if (!valid_start_id(start_id)) {
    return std::unexpected(RenderedNetworkBeamPilotError{RenderedNetworkBeamPilotErrorKind::InvalidStartId, {}});
  }
  ScriptedPilotConfiguration configuration;
  configuration.seed = kRenderedNetworkBeamPilotSeed;
  configuration.weapon_policy = launch::HeadlessScriptedPilotWeaponPolicy::NetworkBeamContact;
  configuration.start_id = std::string(start_id.begin(), start_id.end());
  auto pilot = ScriptedPilot::try_new(log, configuration);
  if (!pilot) {
    return std::unexpected(
        RenderedNetworkBeamPilotError{RenderedNetworkBeamPilotErrorKind::Pilot, std::move(pilot.error())});
  }
  return RenderedNetworkBeamPilot(std::move(*pilot));
}

}  // namespace qorv_server::headless_client
