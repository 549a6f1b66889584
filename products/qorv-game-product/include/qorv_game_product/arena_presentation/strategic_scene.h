#pragma once
// The strategic scene of a frame: the structures standing on the arena's
// sockets (assembled from the arena's infrastructure products, or fallback
// towers), the two hangars' power cores with their petals and shield gates,
// the deployable turrets and the damage-warning plumes. Stateless: every
// frame is rebuilt from the arena, the strategic state and the input record;
// identities stay stable from frame to frame. Main thread only.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qorv_game_product/arena_presentation/deployables.h"
#include "qorv_presentation/presentation_id.h"
#include "qorv_presentation/vec3.h"

namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_protocol {
class StrategicState;
}
namespace qorv_arena_data {
struct PreparedArenaData;
}

namespace qorv_game_product::arena_presentation {

// Error codes of the strategic scene's stages.
inline constexpr std::uint32_t kSocketError = 706;
inline constexpr std::uint32_t kHangarCoreError = 707;
inline constexpr std::uint32_t kStructureWarningError = 708;
inline constexpr std::uint32_t kDeployableError = 712;
inline constexpr std::uint32_t kDeployableWarningError = 713;

namespace strategic_scene {

// Identities of the scene's families.
inline constexpr qorv_presentation::PresentationId kComponentIdBase = 0x5000000000000001ull;
inline constexpr qorv_presentation::PresentationId kFallbackBodyIdBase = 0x6000000000000001ull;
inline constexpr qorv_presentation::PresentationId kFallbackGlowIdBase = 0x7000000000000001ull;
inline constexpr qorv_presentation::PresentationId kHangarCoreIdBase = 0x8000000000000001ull;
inline constexpr qorv_presentation::PresentationId kPetalIdBase = 0x9000000000000001ull;
inline constexpr qorv_presentation::PresentationId kMarkedRelayIdBase = 0xA000000000000001ull;
// + hangar team slot; apart from the marked relays' block.
inline constexpr qorv_presentation::PresentationId kShieldGateIdBase = 0xA100000000000001ull;
inline constexpr qorv_presentation::PresentationId kParkedCoreIdBase = 0xE000000000000001ull;

// Where a parked override core stands.
inline constexpr qorv_presentation::Vec3 kParkedCorePosition{-2600.0f, 0.0f, -2600.0f};

// A caller's replacement for one hangar's state. `stage` 2 means no
// override; 1 hides the hangar's core and petals and parks a core aside.
struct HangarPresentationOverride {
  std::uint32_t slot = 0;            // hangar team slot it applies to
  std::uint32_t health = 3000;       // read like the state's hangar health
  std::uint8_t defence_stage = 0;    // 0, 1, 2: exposure 0.0, 0.45, 1.0
  std::uint8_t colour_index = 0;     // 0 neutral, 1, 2 the teams
  std::uint8_t stage = 2;
};

struct StrategicSceneInput {
  std::optional<qorv_presentation::Vec3> focus;  // ranks damage warnings by distance
  std::optional<std::uint32_t> marked_socket;
  std::span<const float> socket_progress;   // displayed construction, permille, by socket index
  std::span<const float> hangar_exposure;   // displayed exposure 0..1, by hangar team slot
  const qorv_protocol::StrategicState* strategic = nullptr;
  const deployables::DeployableTable* deployable_table = nullptr;
  std::span<const deployables::DetachedDeployablePart> detached_parts;
  HangarPresentationOverride hangar_override{};
  // Every mesh is published hidden and no warning is selected.
  bool muted = false;
  // Sockets, hangar cores and turrets are not published at all; only the
  // (empty) warning emitters are.
  bool structures_hidden = false;
};

// A standing structure's full health: a power core's, and a relay's or
// utility structure's.
inline constexpr std::int32_t kPowerCoreFullHealth = 3750;
inline constexpr std::int32_t kRelayFullHealth = 2500;

// How a standing structure looks damaged.
enum class StructureCondition : std::uint8_t { Intact, Damaged, Critical };

// A structure's condition: critical at or below 35 % of `maximum`, damaged
// below it, intact when incomplete, at 0 or at full health.
StructureCondition structure_condition(bool complete, std::int32_t health, std::int32_t maximum);
// The critical flicker's intensity: a 67-tick cycle, each socket out of step.
float critical_intensity(std::uint32_t socket_index, std::uint64_t tick);

// Publishes the whole scene into `draft`: sockets, hangar cores, turrets,
// then the structure and turret warnings. The failing stage's code (706,
// 707, 712, 708, 713); what was pushed stays.
std::expected<void, std::uint32_t> publish_strategic_scene(qorv_presentation::PresentationDraft& draft,
                                                           const qorv_arena_data::PreparedArenaData& arena,
                                                           const StrategicSceneInput& input);

}  // namespace strategic_scene
}  // namespace qorv_game_product::arena_presentation
