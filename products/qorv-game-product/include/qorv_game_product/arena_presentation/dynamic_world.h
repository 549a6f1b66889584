#pragma once
// The dynamic world of a frame: the stage of the arena publication that
// follows the strategic scene. It hands the frame to the world presentation
// (ships, projectiles, effects, debris) or, while the frontend shows its
// systems archive, only to the world's ordnance residency, which keeps the
// ship and ordnance assets resident without showing them.
#include <cstdint>
#include <expected>

namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_protocol {
class StrategicState;
}

namespace qorv_game_product::arena_presentation {

struct ArenaFrameInputs;

namespace dynamic_world {

// Without a world presentation in `inputs` nothing is published. With
// `residency_only` only the ordnance residency of the client's installed
// ship is (nothing without one). Otherwise the world presentation publishes
// the presented world. A failure is the world presentation's own code.
// Over a live world, while the match interface (interface mode other than
// 2) has a placement preview open and no placement request pending, the
// deployable operator's overlays follow: the service-field rings of the
// viewer team's complete, powered, standing structures (with a state and a
// viewer team) and the ghost of the turret being placed, coloured by its
// verdict; any refusal there is 72. `overlays_suppressed` holds them back
// for a fixture or a frame without world dressing.
std::expected<void, std::uint32_t> publish_dynamic_world_and_operator(qorv_presentation::PresentationDraft& draft,
                                                                      const qorv_arena_data::PreparedArena& arena,
                                                                      const qorv_protocol::StrategicState* strategic,
                                                                      const ArenaFrameInputs& inputs,
                                                                      bool residency_only, bool overlays_suppressed);

}  // namespace dynamic_world
}  // namespace qorv_game_product::arena_presentation
