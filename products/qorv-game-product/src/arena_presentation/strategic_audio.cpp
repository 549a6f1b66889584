// Where the strategic layer's sounds sit; the hangar explosion's position is
// shared with the visual strategic effects.
#include "qorv_game_product/arena_presentation/strategic_audio.h"

#include <algorithm>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_game_presentation/relay_shield.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::strategic_audio {

namespace {

constexpr float kHangarExplosionHeight = 0.38f;  // tile sizes above the ground
constexpr float kStructureCentre = 0.55f;        // tile sizes above the socket's base
constexpr float kSocketBase = 0.155f;            // tile sizes: a socket's default elevation

// Ranks of the relay cues: the highest wins.
constexpr int kCollapseRank = 3;
// A restored shield outranks a hit, so a hit on a lower socket does not mask it.
constexpr int kRestoredRank = 2;
constexpr int kHitRank = 1;

// Limits the comparison to sockets present in both captures. With a count of 12 and spans of 10
// and 8 entries, at most 8 are compared, and later ones raise no sound.
std::size_t compared(std::span<const qorv_protocol::StrategicSocketState> previous,
                     std::span<const qorv_protocol::StrategicSocketState> current, std::size_t count) {
  return std::min({count, kMaxSockets, previous.size(), current.size()});
}

// Where hangar `hangar` explodes when it stood in the previous capture and
// stands no more in the current one.
std::optional<Position> fallen_hangar(const qorv_arena_data::PreparedArena& arena, std::uint8_t hangar,
                                      const std::optional<qorv_protocol::StrategicHangarState>& previous,
                                      const std::optional<qorv_protocol::StrategicHangarState>& current) {
  if (!previous || !current) return std::nullopt;
  if (previous->health == 0 || current->health != 0) return std::nullopt;
  return hangar_explosion_position(arena, hangar);
}

// The team slots of the hangar records, by team: a hangar is found by the
// team it belongs to, not by its place in the arena's table, so the
// strategic state's team A and team B records meet their own hangar even
// when an arena lists team B's hangar first.
constexpr std::string_view kTeamSlots[2] = {"team-a", "team-b"};

}  // namespace

// Stores the scope together with the state that later captures are compared with: tick, sockets
// and both hangars.
void StrategicAudio::capture(const ScopeKey& key, const qorv_protocol::StrategicState& state) {
  capture(key);
  captured = true;
  tick = state.tick();
  const auto lanes = state.sockets();
  // Lanes beyond kMaxSockets are dropped, which keeps the copy inside the fixed array.
  socket_count = std::min(lanes.size(), kMaxSockets);
  // Resets the array first, so when the new state has fewer sockets no entries from the earlier
  // capture remain behind them.
  sockets.fill(qorv_protocol::StrategicSocketState{});
  std::copy_n(lanes.begin(), socket_count, sockets.begin());
  hangars = {state.hangars()[0], state.hangars()[1]};
}

// Records the scope alone; the captured flag, the tick and the stored sockets keep their earlier
// values.
void StrategicAudio::capture(const ScopeKey& key) {
  scope_captured = true;
  scope_key = key;
}

// Chooses at most one cue for all sockets: each change of shield gets a rank and the highest rank
// wins. The position is worked out for the winner alone.
std::optional<RelayCue> select_relay_cue(const qorv_arena_data::PreparedArena& arena,
                                         std::span<const qorv_protocol::StrategicSocketState> previous,
                                         std::span<const qorv_protocol::StrategicSocketState> current,
                                         std::size_t count) {
  int best_rank = 0;
  RelayCue best;
  const std::size_t n = compared(previous, current, count);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t p = previous[i].shield;
    const std::int32_t c = current[i].shield;
    int rank = 0;
    RelayCueKind kind = RelayCueKind::ShieldHit;
    // Must be tested before the plain drop below, because 40 to 0 is also a decrease and would
    // otherwise count as a mere hit.
    if (p != 0 && c == 0) {
      rank = kCollapseRank;
      kind = RelayCueKind::ShieldCollapse;
    } else if (p > c) {
      // A drop that leaves some shield, such as 40 to 25, is a hit.
      rank = kHitRank;
    } else if (c != 0 && p == 0 && current[i].shield_active) {
      // A rise counts just when it starts from zero and the shield is active: 0 to 30 is a
      // restoration, while 20 to 30 gives no cue.
      rank = kRestoredRank;
      kind = RelayCueKind::ShieldRestored;
    }
    // The strict comparison keeps the lowest socket among equals: with collapses on sockets 2 and
    // 5, socket 2 is chosen.
    if (rank > best_rank) {
      best_rank = rank;
      best.kind = kind;
      best.socket = static_cast<std::uint32_t>(i);
    }
  }
  if (best_rank == 0) return std::nullopt;
  const auto geometry = qorv_game_presentation::relay_shield::relay_shield_geometry(arena.data, best.socket);
  // A winner without relay geometry means no cue at all; the search does not go back to a
  // lower-ranked socket.
  if (!geometry || !geometry->present) return std::nullopt;
  best.position = geometry->centre;
  return best;
}

// Finds the lowest socket whose structure went from nonzero to zero. If several fall between the
// same two captures, the others are not reported.
std::optional<Position> first_socket_explosion(const qorv_arena_data::PreparedArena& arena,
                                               std::span<const qorv_protocol::StrategicSocketState> previous,
                                               std::span<const qorv_protocol::StrategicSocketState> current,
                                               std::size_t count) {
  using veva_varu::numeric::i128_to_f32;
  const qorv_arena_data::PreparedArenaData& data = arena.data;
  const float tile = i128_to_f32(data.tile_size);
  const std::size_t n = compared(previous, current, count);
  for (std::size_t i = 0; i < n; ++i) {
    if (previous[i].structure == 0 || current[i].structure != 0) continue;
    // The state may hold more sockets than the arena's table, so the index is checked before the
    // table is read.
    if (i >= data.sockets.size()) continue;
    const qorv_arena_data::ArenaSocket& socket = data.sockets[i];
    // Hangar roots are passed over here, as fallen hangars are found from their health in
    // first_hangar_explosion.
    if (socket.kind == qorv_arena_data::ArenaSocketKind::HangarRoot) continue;
    const float elevation = socket.world_y ? i128_to_f32(*socket.world_y) : kSocketBase * tile;
    // With a tile size of 100 and no height set, y is 55 + 15.5 - 15.5 = 55; with a height of 40
    // it is 55 + 40 - 15.5 = 79.5.
    return Position{i128_to_f32(socket.world_x), kStructureCentre * tile + elevation - kSocketBase * tile,
                    i128_to_f32(socket.world_z)};
  }
  return std::nullopt;
}

std::optional<Position> first_hangar_explosion(const qorv_arena_data::PreparedArena& arena,
                                               const std::optional<qorv_protocol::StrategicHangarState>& previous0,
                                               const std::optional<qorv_protocol::StrategicHangarState>& previous1,
                                               const std::optional<qorv_protocol::StrategicHangarState>& current0,
                                               const std::optional<qorv_protocol::StrategicHangarState>& current1) {
  // Hangar 0 is asked first, so if both fall between the same captures hangar 1 is not reported.
  // Hangar 1 still gets its turn when hangar 0 fell but has no position.
  if (auto position = fallen_hangar(arena, 0, previous0, current0)) return position;
  return fallen_hangar(arena, 1, previous1, current1);
}

std::optional<std::array<float, 3>> hangar_explosion_position(const qorv_arena_data::PreparedArena& arena,
                                                              std::uint8_t hangar) {
  using veva_varu::numeric::i128_to_f32;
  // Guards the two-entry slot table below against a larger index.
  if (hangar >= 2) return std::nullopt;
  const qorv_arena_data::PreparedArenaData& data = arena.data;
  const qorv_arena_data::ArenaHangar* found = nullptr;
  for (const auto& candidate : data.hangars) {
    if (candidate.team_slot == kTeamSlots[hangar]) {
      found = &candidate;
      break;
    }
  }
  // The root socket has to exist even when the objective has its own coordinates, because its x
  // and z are read as their fallback.
  if (found == nullptr || found->root_socket_index >= data.sockets.size()) return std::nullopt;
  const qorv_arena_data::ArenaSocket& root = data.sockets[found->root_socket_index];
  const float x = i128_to_f32(found->compiled_objective_world_x.value_or(root.world_x));
  const float z = i128_to_f32(found->compiled_objective_world_z.value_or(root.world_z));
  // A missing objective height counts as zero, and the root socket's own height is not consulted.
  // With a tile size of 100 and an objective height of 20, y is 38 + 20 = 58.
  const float offset = i128_to_f32(found->compiled_objective_world_y.value_or(0));
  const float y = kHangarExplosionHeight * i128_to_f32(data.tile_size) + offset;
  return std::array<float, 3>{x, y, z};
}

}  // namespace qorv_game_product::strategic_audio
