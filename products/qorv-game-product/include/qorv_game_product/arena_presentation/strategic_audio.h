#pragma once
// Where the strategic layer's sounds (and the visual hangar explosion) sit.
#include <array>
#include <cstdint>
#include <optional>

namespace qorv_arena_data {
struct PreparedArena;
}

namespace qorv_game_product::strategic_audio {

// Where hangar `hangar` (0 team A, 1 team B) explodes: the hangar's
// objective x and z (else its root socket's), 0.38 tile sizes plus its
// objective height above the ground; none when the arena has no such hangar
// or its root socket is not one of the arena's.
std::optional<std::array<float, 3>> hangar_explosion_position(const qorv_arena_data::PreparedArena& arena,
                                                              std::uint8_t hangar);

}  // namespace qorv_game_product::strategic_audio
