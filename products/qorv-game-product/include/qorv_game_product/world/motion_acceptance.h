#pragma once
// The cockpit placement check of the built-in verification scenarios: after
// a frame is published, does what was published follow the owning ship's
// compiled frames? The owner hull where the ship frame says, the camera's
// near plane inside the compiled head box and its bank along the eye
// anchor's, the three instrument panels on their compiled mounts, and a live
// speed reading on one of them. The first failing step answers with its
// fixed text; a pass gives the evidence the scenario logs.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qorv_client::presentation::world_interpolation {
struct InterpolatedShipFrame;
}
namespace qorv_presentation {
class PresentationStore;
struct PresentationFrame;
}
namespace vevo_daza_dove {
class PreparedShip;
struct ShipManifest;
}

namespace qorv_game_product::world::cockpit::motion_acceptance {

// Distances (metres) the published frame may be off its compiled source: the
// hull from the ship frame, the camera's up from the eye anchor's, a panel
// from its mount; and how far the near plane's corner may reach out of the
// head box.
inline constexpr float kPlacementTolerance = 0.002f;
inline constexpr float kClearanceFloor = -0.002f;
// A panel surface sits this far in front of its mount, along the mount's
// normal.
inline constexpr float kPanelStandOff = 0.0015f;
// The identity of the first cockpit panel; instrument i publishes as this + i.
inline constexpr std::uint64_t kFirstCockpitPanel = 310000;

// What a passing frame shows.
struct CockpitPlacementEvidence {
  float head_clearance = 0.0f;  // metres the near plane's corner keeps inside the head box
  float panel_error = 0.0f;     // the largest instrument error, metres
  std::uint32_t live_speed = 0;  // the speed reading, metres per second
};

// The frame's answer: evidence, or the first failing step's text.
using PlacementVerdict = std::expected<CockpitPlacementEvidence, std::string_view>;

// Checks one published frame against the owner's ship frame and prepared
// ship. Pure; the texts are fixed and listed in the source in step order.
PlacementVerdict verify_placement(const qorv_presentation::PresentationStore& store,
                                  const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& owner,
                                  const vevo_daza_dove::PreparedShip& ship);
// The same over one frame (the published one, or a draft's as filled).
PlacementVerdict verify_placement(const qorv_presentation::PresentationFrame& frame,
                                  const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& owner,
                                  const vevo_daza_dove::PreparedShip& ship);
// The same against a ship manifest as read, before admission: the checks
// that admission makes sure of (a pressure cell, its eye anchor) are made
// here again.
PlacementVerdict verify_placement(const qorv_presentation::PresentationFrame& frame,
                                  const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& owner,
                                  const vevo_daza_dove::ShipManifest& manifest);

// The live speed of a world-interface text: the whole text an optional "+",
// one or more ASCII digits and " M/S", the digits' value fitting 32 bits.
std::optional<std::uint32_t> speed_reading(std::string_view text);

// The cockpit motion check's figures, filled by the scenario that flies it.
struct CockpitMotionEvidence {
  float distance = 0.0f;
  float speed = 0.0f;
  float heading_cosine = 1.0f;
  float panel_error = 0.0f;
  float head_clearance = 0.0f;
  std::uint16_t samples = 0;
  bool live_speed_changed = false;

  // The passing line of the check, "[camera] cockpit motion passed ...".
  std::string report() const;
};

}  // namespace qorv_game_product::world::cockpit::motion_acceptance
