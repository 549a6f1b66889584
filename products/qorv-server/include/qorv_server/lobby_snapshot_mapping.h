#pragma once
// The lobby every admitted official peer is shown: who sits in which seat of
// the two teams, under which name, whether a human or a bot flies it, who is
// ready, the countdown and the arena. Built from the runtime, the official
// sessions and the official lobby roster; the official lobby publisher
// encodes it once per publication for every peer. Changes nothing and
// allocates nothing.
#include <array>
#include <cstdint>
#include <expected>

#include "qorv_protocol/lobby_state.h"

namespace qorv_runtime {
class QorvRuntime;
}
namespace qorv_server::session {
class OfficialServerSessions;
}
namespace qorv_server::lobby_lifecycle {
struct OfficialLobbyLifecycle;
}

namespace qorv_server::lobby_snapshot_mapping {

inline constexpr std::size_t kOfficialLobbySeats = 24;

// What the official lane knows of one seat besides its session: a party
// member holds it (reserved), its pilot declared ready, its pilot chose a
// ship frame.
struct OfficialLobbySeat {
  bool reserved = false;
  bool ready = false;
  bool ship_choice = false;
  bool operator==(const OfficialLobbySeat&) const = default;
};

// The official lane's seats, by seat id 0..23.
struct OfficialLobbyRoster {
  std::array<OfficialLobbySeat, kOfficialLobbySeats> seats{};
  bool operator==(const OfficialLobbyRoster&) const = default;
};

// Why no lobby could be mapped. The publisher only counts these; they carry
// no text.
enum class LobbySnapshotMappingError : std::uint8_t {
  NoArena,            // the runtime has no active arena
  NoMatch,            // the runtime has no power-grid match
  MissingSeatRecord,  // the runtime lacks the control record of a seat
  Timeline,           // the timeline value is 0
  SideAssignment,     // the runtime's and the lifecycle's side assignment differ
  SeatAboveRange,     // an admitted peer sits above seat 23
  ArenaId,            // the arena id is no protocol text of 128 bytes
  DisplayName,        // a seat's name is no lobby display name
  LobbyState,         // LobbyState::try_new refused the slots
};

struct MappedLobbySnapshot {
  std::uint64_t arena_epoch = 0;  // the runtime's arena epoch
  std::uint64_t timeline = 0;     // the lobby timeline value, >= 1
  qorv_protocol::LobbyState state;

  // The checks in order (timeline >= 1, an arena and a match, equal side
  // assignments, the seat records, 1..12 players per team), then one slot
  // per seat 0..2n-1: team A below n, else team B. A seat with an admitted
  // peer shows the peer's handle and the roster's ready flag; it is flown by
  // a human in the lobby phase when the peer plays solo, otherwise only when
  // every admitted peer of its operator is ready and they number the peer's
  // party size; else by a bot. An empty seat is a bot, not ready, named
  // "Bot <id + 1>" when reserved, else the shipping bot name. In the lobby
  // phase a seat whose pilot chose a frame shows frame 1; otherwise every
  // slot shows the runtime's frame. Phase: lobby "lobby", countdown
  // "deploying", running "playing", intermission "gameover".
  static std::expected<MappedLobbySnapshot, LobbySnapshotMappingError> try_from_runtime(
      const qorv_runtime::QorvRuntime& runtime, const session::OfficialServerSessions& sessions,
      const OfficialLobbyRoster& roster, const lobby_lifecycle::OfficialLobbyLifecycle& lifecycle,
      std::uint64_t timeline);
};

}  // namespace qorv_server::lobby_snapshot_mapping
