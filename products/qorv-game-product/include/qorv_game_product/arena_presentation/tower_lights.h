#pragma once
// The practical lights of a structure's tower as the frame presents them:
// a socket light's colour and intensity under its socket's replicated state,
// and the check that the published frame carries every compiled light of
// one socket exactly as compiled. Pure; main thread only.
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_game_presentation/arena_lighting.h"
#include "qorv_presentation/scene_light.h"

namespace qorv_protocol {
struct StrategicSocketState;
}

namespace qorv_game_product::arena_presentation {

// A socket light under its socket's state: the owner's colour, dimmed for
// an empty or unpowered socket, browned out and flickering with the
// strategic tick while its structure is critical.
void apply_socket_state(qorv_presentation::SceneLight& light,
                        const qorv_game_presentation::arena_lighting::ArenaPracticalLight& source,
                        const qorv_protocol::StrategicSocketState& socket, std::uint64_t tick);

}  // namespace qorv_game_product::arena_presentation

namespace qorv_game_product::lighting {

inline constexpr std::uint32_t kTowerLightMismatch = 84;

// What the published tower lights of one socket show: how many, and the
// first one's identity, intensity and colour.
struct TowerLightEvidence {
  std::uint32_t count = 0;
  qorv_presentation::PresentationId first_id = 0;
  float intensity = 0.0f;
  qorv_presentation::Vec3 colour{0.0f, 0.0f, 0.0f};
};

// Every compiled socket light of `socket` must be among `published` under
// its identity, with the compiled position, range, direction, cone, kind
// and variant word, the colour the socket's state `lane` gives it (the
// compiled colour without a lane), a finite positive intensity and finite
// colour values. 84 when the socket has no compiled light or one is
// missing or differs.
std::expected<TowerLightEvidence, std::uint32_t> tower_practical_light_evidence(
    std::span<const qorv_game_presentation::arena_lighting::ArenaPracticalLight> compiled, std::uint32_t socket,
    const qorv_protocol::StrategicSocketState* lane, std::uint64_t tick,
    std::span<const qorv_presentation::SceneLight> published);

}  // namespace qorv_game_product::lighting
