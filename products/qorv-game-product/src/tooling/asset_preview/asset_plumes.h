#pragma once
// The asset preview's thruster plumes: which actuators a control fires and
// the particle emitter of each of their exhaust points.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "qorv_game_product/tooling/asset_launch.h"
#include "qorv_presentation/particle_emitter.h"

namespace vevo_daza_dove {
class PreparedShip;
struct ShipActuator;
}  // namespace vevo_daza_dove

namespace qorv_game_product::tooling::asset_preview::plumes {

// The most exhaust points a ship admits (the manifest's limit), so the most
// plumes one frame carries.
inline constexpr std::size_t kMaxPlumes = 16;

// The actuator word of `control`: "forward", "boost-forward", "reverse",
// "strafe-left", "strafe-right", "lift-up"; empty for idle.
std::string_view actuator_word(AssetControl control);
// True when `actuator` lists `word` among its control channels.
bool answers(const vevo_daza_dove::ShipActuator& actuator, std::string_view word);
// The exhaust points of `actuator`: its listed FX frames, or its own frame
// when it lists none (so at least 1).
std::size_t emitter_count(const vevo_daza_dove::ShipActuator& actuator);

// Replaces the contents of `out` with one plume per exhaust point of every actuator of `ship`
// that answers `control` (none for idle); 78 when a control other than idle
// finds no actuator, when an actuator's frame extent is unusable, or when a
// plume would be refused. Allocates only the first time (room for 16).
std::expected<void, std::uint32_t> build(const vevo_daza_dove::PreparedShip& ship, AssetControl control,
                                         std::vector<qorv_presentation::ParticleEmitter>& out);

}  // namespace qorv_game_product::tooling::asset_preview::plumes
