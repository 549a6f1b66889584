#pragma once
// The strategic comparison: a copy of the last strategic snapshot seen, and
// the explosions a newer snapshot of the same match asks for (fallen towers
// and hangars, destroyed deployables, construction vents).
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qorv_game_product/world/presented_effects.h"

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_protocol {
class StrategicState;
}

namespace qorv_game_product::world::strategic_fx {

// The most explosions one comparison can ask for: every socket falls and
// vents twice, both hangars, every deployable.
inline constexpr std::size_t kMaxExplosions = 3 * kStrategicSockets + 2 + kStrategicDeployables;

// Empty: nothing captured, every deployable slot empty.
void clear(StrategicEffects& effects);

// The four comparisons, each appending to `out` in its own order.
void socket_destructions(const StrategicEffects& effects, const qorv_arena_data::PreparedArena& arena,
                         const qorv_protocol::StrategicState& state, std::vector<StrategicExplosion>& out);
void hangar_destructions(const StrategicEffects& effects, const qorv_arena_data::PreparedArena& arena,
                         const qorv_protocol::StrategicState& state, std::vector<StrategicExplosion>& out);
void deployable_destructions(const StrategicEffects& effects, const qorv_arena_data::PreparedArena& arena,
                             const qorv_protocol::StrategicState& state, std::vector<StrategicExplosion>& out);
void deployment_vents(const StrategicEffects& effects, const qorv_arena_data::PreparedArena& arena,
                      const qorv_protocol::StrategicState& state, std::vector<StrategicExplosion>& out);

// Replaces the captured snapshot with `state` of `arena`.
void capture(StrategicEffects& effects, const qorv_arena_data::PreparedArena& arena,
             const std::array<std::uint8_t, 32>& identity, const qorv_protocol::StrategicState& state);

// 64 hexadecimal characters as 32 bytes, first character the high nibble;
// a character outside 0-9 and a-f counts as 0.
std::array<std::uint8_t, 32> decode_identity(std::string_view text);

}  // namespace qorv_game_product::world::strategic_fx
