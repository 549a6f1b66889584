#pragma once
// Where the strategic layer's sounds (and the visual hangar explosion) sit:
// the strategic state captured at the previous strategic update, and the
// comparisons that find a relay shield cue, a destroyed socket structure and
// a destroyed hangar between that capture and the state presented now.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "qorv_protocol/strategic_records.h"

namespace qorv_arena_data {
struct PreparedArena;
}

namespace qorv_protocol {
class StrategicState;
}

namespace qorv_game_product::strategic_audio {

inline constexpr std::size_t kMaxSockets = 32;

using Position = std::array<float, 3>;
using ScopeKey = std::array<std::uint8_t, 32>;

// The previous capture; empty until the first `capture`.
struct StrategicAudio {
  bool scope_captured = false;
  ScopeKey scope_key{};
  bool captured = false;
  std::uint64_t tick = 0;
  std::array<qorv_protocol::StrategicSocketState, kMaxSockets> sockets{};  // zero past socket_count
  std::size_t socket_count = 0;
  std::array<std::optional<qorv_protocol::StrategicHangarState>, 2> hangars{};

  // Captures `state` under `key`.
  void capture(const ScopeKey& key, const qorv_protocol::StrategicState& state);
  // Only the key, when the relay has no strategic state.
  void capture(const ScopeKey& key);

  std::span<const qorv_protocol::StrategicSocketState> entries() const { return {sockets.data(), socket_count}; }
};

enum class RelayCueKind : std::uint8_t { ShieldHit = 0, ShieldCollapse = 1, ShieldRestored = 2 };

struct RelayCue {
  RelayCueKind kind = RelayCueKind::ShieldHit;
  std::uint32_t socket = 0;
  Position position{};
};

// The relay shield cue between two captures over their first `count`
// sockets: a collapse beats a restored shield, which beats a hit; the lower
// socket wins a tie. None when nothing changed or the winning socket has no
// shield geometry. A shield rising from 0 counts as restored only while the
// relay's shield is on.
std::optional<RelayCue> select_relay_cue(const qorv_arena_data::PreparedArena& arena,
                                         std::span<const qorv_protocol::StrategicSocketState> previous,
                                         std::span<const qorv_protocol::StrategicSocketState> current,
                                         std::size_t count);

// Where the first socket whose structure was destroyed explodes; a hangar
// root's structure and sockets missing from the arena are passed over.
std::optional<Position> first_socket_explosion(const qorv_arena_data::PreparedArena& arena,
                                               std::span<const qorv_protocol::StrategicSocketState> previous,
                                               std::span<const qorv_protocol::StrategicSocketState> current,
                                               std::size_t count);

// Where a hangar destroyed between the two captures explodes (hangar 0 when
// both fell). Each hangar is judged on its own records: a hangar missing
// from either capture is passed over, not taken as the end of the search.
std::optional<Position> first_hangar_explosion(const qorv_arena_data::PreparedArena& arena,
                                               const std::optional<qorv_protocol::StrategicHangarState>& previous0,
                                               const std::optional<qorv_protocol::StrategicHangarState>& previous1,
                                               const std::optional<qorv_protocol::StrategicHangarState>& current0,
                                               const std::optional<qorv_protocol::StrategicHangarState>& current1);

// Where hangar `hangar` (0 team A, 1 team B) explodes: the hangar's
// objective x and z (else its root socket's), 0.38 tile sizes plus its
// objective height above the ground; none when the arena has no such hangar
// or its root socket is not one of the arena's.
std::optional<std::array<float, 3>> hangar_explosion_position(const qorv_arena_data::PreparedArena& arena,
                                                              std::uint8_t hangar);

}  // namespace qorv_game_product::strategic_audio
