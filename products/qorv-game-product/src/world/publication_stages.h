#pragma once
// The stages of the world publication that live apart from its main order:
// the hangar materialization (records, hull reveal, plume emitters) and the
// destruction wreckage (ship debris pieces, tower collapse emitters and
// fragments). Each returns 0-equivalent success or the publication's code.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_game_presentation/materialization.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_presentation/mesh_material.h"

namespace qorv_presentation {
class PresentationDraft;
}

namespace qorv_game_product::world::publication {

// One materializing ship anchored on its hangar pad.
struct MaterializationRecord {
  Vec3 anchor{};  // metres
  float yaw = 0.0f;  // degrees
  qorv_game_presentation::materialization::HangarMaterializationPresentation profile{};
  std::uint8_t slot = 0;
  std::uint8_t accessibility = 0;  // 0 normal, 1 reduced flash, 2 reduced intensity
  std::uint8_t team = 0;
};
inline constexpr std::size_t kMaterializationPlaces = 8;
using MaterializationPlaces = std::array<std::optional<MaterializationRecord>, kMaterializationPlaces>;

// The deployment phase of the frame: 0 before the reveal, 1 while the
// shared materialization runs, 2 after it or without a cinematic; and the
// shared materialization time (seconds).
struct DeploymentPhase {
  std::uint8_t phase = 2;
  float shared_time = 0.0f;
};
// The phase of the deployment cinematic `view` (phase 2 without one).
DeploymentPhase deployment_phase(const DeploymentView& view);

// The roster team of `slot` while the match status is present; none
// without a status or an entry for the slot.
std::optional<std::uint8_t> roster_team_of(const MatchStatus& status, std::uint8_t slot);

// The materializing ships of the world frame in at most eight places (only
// with a world frame and a match status). Reads the two environment
// settings anew.
MaterializationPlaces collect_materialization_records(const WorldPresentation& world, const PublishInput& input,
                                                      const DeploymentPhase& phase);

// How a materializing hull shows: its opacity and, with the installed ship's
// default frame, the sweep (effect block 3) the cannon takes too. 801 for
// missing bounds or sweep values out of range.
struct HullReveal {
  float opacity = 1.0f;
  std::optional<qorv_presentation::EffectBlock3> sweep;
};
std::expected<HullReveal, std::uint32_t> hull_reveal(const MaterializationRecord& record,
                                                     const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& ship,
                                                     const PublishInput& input);

// The eight materialization emitters, idle or placed (817, 818).
std::expected<void, std::uint32_t> publish_materialization_emitters(qorv_presentation::PresentationDraft& draft,
                                                                    const MaterializationPlaces& places,
                                                                    const WorldPresentation& world,
                                                                    const PublishInput& input);

// The detached ship debris pieces (only while the ship debris lists are
// valid; 838, 80).
std::expected<void, std::uint32_t> publish_ship_debris(qorv_presentation::PresentationDraft& draft,
                                                       const WorldPresentation& world, const PublishInput& input);

// The four tower collapse emitters, then the fragments of every collapse of
// the current arena (820, 819, 80).
std::expected<void, std::uint32_t> publish_tower_collapses(qorv_presentation::PresentationDraft& draft,
                                                           const WorldPresentation& world, const PublishInput& input);

}  // namespace qorv_game_product::world::publication
