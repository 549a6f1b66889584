#pragma once
// LobbyState: what every client shows before and between rounds: the phase,
// a countdown, the arena, and the roster of player slots with names, teams,
// controllers and ready flags. The server publishes it as one document
// (lobby_codec.h) sent in pieces. A fixed-size value: the 24 slots and every
// text are held inline.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/lobby_display_name.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_protocol/replicated_projectile.h"
#include "qorv_simulation/ship_frame_id.h"

namespace qorv_protocol {

// "phase".
enum class LobbyPhase : std::uint8_t {
  Lobby = 0,      // "lobby"
  Playing = 1,    // "playing"
  Gameover = 2,   // "gameover"
  Deploying = 3,  // "deploying"
};

// "intermissionState"; Waiting is the default and is not written.
enum class IntermissionState : std::uint8_t {
  Autonomous = 0,    // "autonomous"
  Waiting = 1,       // "waiting"
  LockIn = 2,        // "lock-in"
  MapPreparing = 3,  // "map-preparing"
  ForcedStart = 4,   // "forced-start"
};

// "arenaSideAssignment": whether the teams take the arena's sides swapped.
enum class SideAssignment : std::uint8_t {
  Normal = 0,   // "normal", the default, not written
  Swapped = 1,  // "swapped"
};

// Who flies a slot: "controller".
enum class LobbyController : std::uint8_t {
  Bot = 0,    // "bot"
  Human = 1,  // "human"
};

// The wire texts of the enums above and of a slot's team ("none",
// "team-a", "team-b"), and the value of a text (none for any other text).
std::string_view wire_name(LobbyPhase phase);
std::string_view wire_name(IntermissionState state);
std::string_view wire_name(SideAssignment side);
std::string_view wire_name(LobbyController controller);
std::string_view lobby_team_name(ReplicatedTeam team);
std::optional<LobbyPhase> lobby_phase_from(std::string_view text);
std::optional<IntermissionState> intermission_state_from(std::string_view text);
std::optional<SideAssignment> side_assignment_from(std::string_view text);
std::optional<LobbyController> lobby_controller_from(std::string_view text);
std::optional<ReplicatedTeam> lobby_team_from(std::string_view text);

// One place of the roster; fields in wire order of the record.
struct LobbySlot {
  qorv_simulation::ShipFrameId ship_frame = qorv_simulation::ShipFrameId::RorarizivoV2;  // "sf", 1 on the wire
  LobbyController controller = LobbyController::Bot;                                     // "controller"
  bool ready = false;                                                                    // "ready"
  ReplicatedTeam team = ReplicatedTeam::None;                                            // "team"
  std::uint8_t player_id = 0;                                                            // "playerId", 0..=23
  LobbyDisplayName display_name;  // "displayName", never empty in a state
  bool operator==(const LobbySlot&) const = default;
};

// Why LobbyState::try_new refused its parts, in the order of the checks.
enum class LobbyStateError : std::uint8_t {
  RosterCapacity = 0,  // "lobby roster capacity is invalid"
  Countdown = 1,       // "lobby countdown exceeds signed 32-bit range"
  PlayerIds = 2,       // "lobby player ids are not contiguous and sorted"
  SlotIdentity = 3,    // "lobby slot identity is invalid"
};

std::string_view message(LobbyStateError error);

class LobbyState {
 public:
  static constexpr std::size_t kMaxSlots = 24;

  // The state, or the first failure of: a slot count that is odd or outside
  // 2..=24 RosterCapacity; a negative countdown Countdown; then slot by slot,
  // a player id other than the slot's position PlayerIds, and a team other
  // than A in the first half or B in the second, or an empty display name,
  // SlotIdentity. So 2n slots list team A's players 0..n-1, then team B's
  // n..2n-1; controllers and ready flags are free.
  static std::expected<LobbyState, LobbyStateError> try_new(std::span<const LobbySlot> slots,
                                                            std::int32_t countdown_millis,
                                                            const ProtocolText<128>& arena_id,
                                                            IntermissionState intermission, LobbyPhase phase,
                                                            const std::optional<Sha256Digest>& arena_gameplay_digest,
                                                            SideAssignment side);

  // The roster in slot order.
  std::span<const LobbySlot> slots() const { return {slots_.data(), slot_count_}; }
  // Milliseconds left on the lobby countdown as the match authority computed
  // it, >= 0.
  std::int32_t countdown_millis() const { return countdown_millis_; }
  // The arena to be played.
  const ProtocolText<128>& arena_id() const { return arena_id_; }
  // SHA-256 of the arena's gameplay data, when the publisher knows it.
  const std::optional<Sha256Digest>& arena_gameplay_digest() const { return arena_gameplay_digest_; }
  LobbyPhase phase() const { return phase_; }
  IntermissionState intermission() const { return intermission_; }
  SideAssignment side() const { return side_; }

  bool operator==(const LobbyState&) const = default;

 private:
  explicit LobbyState(const ProtocolText<128>& arena_id) : arena_id_(arena_id) {}

  std::array<LobbySlot, kMaxSlots> slots_{};  // places past the count hold the default slot
  std::uint8_t slot_count_ = 0;
  std::int32_t countdown_millis_ = 0;
  ProtocolText<128> arena_id_;
  std::optional<Sha256Digest> arena_gameplay_digest_;
  LobbyPhase phase_ = LobbyPhase::Lobby;
  IntermissionState intermission_ = IntermissionState::Waiting;
  SideAssignment side_ = SideAssignment::Normal;
};

}  // namespace qorv_protocol
