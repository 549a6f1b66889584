#pragma once
// The player-control world: one control slot per ship, whoever drives it. A
// remote pilot's input frames arrive between ticks and are ordered by their
// tick; one-shot presses that arrive between two ticks are latched so that
// none is lost, and act in exactly one tick. A bot's per-tick command is
// ordered by its sequence. The physical step, the operator controls and the
// bots read each slot's effective controls; the physical and weapon worlds
// read them through the roster this world keeps in step with its slots.
// Fixed size; nothing here allocates.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qorv_protocol/control_state.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_simulation_ai/bot_command.h"

namespace qorv_runtime {

enum class PlayerControlAuthority : std::uint8_t { Bot = 0, Remote = 1 };

// "Bot" or "Remote".
std::string_view debug_string(PlayerControlAuthority authority);

// Latch marks, one bit per control, in this order.
namespace control_mark {
inline constexpr std::uint16_t kForward = 1u << 0;
inline constexpr std::uint16_t kStrafe = 1u << 1;
inline constexpr std::uint16_t kYaw = 1u << 2;
inline constexpr std::uint16_t kThrust = 1u << 3;
inline constexpr std::uint16_t kBoost = 1u << 4;
inline constexpr std::uint16_t kCannonPitch = 1u << 5;
inline constexpr std::uint16_t kFirePrimary = 1u << 6;
inline constexpr std::uint16_t kFireRocket = 1u << 7;
inline constexpr std::uint16_t kCountermeasure = 1u << 8;
inline constexpr std::uint16_t kDeployPowerNode = 1u << 9;
inline constexpr std::uint16_t kCaptureHangar = 1u << 10;
inline constexpr std::uint16_t kTacticalDesignation = 1u << 11;
inline constexpr std::uint16_t kFcValue = 1u << 12;
inline constexpr std::uint16_t kDeployableRequest = 1u << 13;
}  // namespace control_mark

// Controls latched since the last tick: the latched values and which of them
// are marked.
struct ControlLatch {
  qorv_protocol::ControlState controls;
  std::uint16_t marks = 0;
  bool operator==(const ControlLatch&) const = default;
};

// One ship's control slot.
struct PlayerControlState {
  ControlLatch pending;
  std::uint64_t remote_owner = 0;          // the remote owner whose input was last applied; 0 none
  std::uint64_t last_input_tick = 0;       // tick of the last accepted remote frame
  std::uint64_t bot_command_sequence = 0;  // of the last applied bot command; 0 before the first
  qorv_protocol::ControlState effective;   // what the next tick uses
  qorv_protocol::ControlState base;        // the latest applied controls without latching
  bool bound = false;                      // registered in the power-grid fleet
  std::uint8_t fleet_handle = 0;
  bool hand_over = true;      // set at creation and whenever a remote owner releases it
  std::uint8_t team_bit = 0;  // 0 team A, 1 team B
  PlayerControlAuthority authority = PlayerControlAuthority::Bot;
  bool operator==(const PlayerControlState&) const = default;
};

// What apply_player_control answers: the slot's state after the input.
struct PlayerControlSnapshot {
  std::uint64_t remote_owner = 0;
  std::uint64_t last_input_tick = 0;
  std::uint64_t bot_command_sequence = 0;
  qorv_protocol::ControlState effective;
  bool bound = false;
  std::uint8_t fleet_handle = 0;
  std::uint8_t team_bit = 0;
  PlayerControlAuthority authority = PlayerControlAuthority::Bot;
  bool operator==(const PlayerControlSnapshot&) const = default;
};

// One remote input frame for slot `slot` (0..23).
struct RemoteControlFrame {
  std::uint64_t remote_owner = 0;
  std::uint64_t input_tick = 0;
  qorv_protocol::ControlState controls;
  std::uint8_t slot = 0;
};

// Hands slot `slot` back to its bot.
struct ControlRelease {
  std::uint8_t slot = 0;
};

using ControlInput = std::variant<RemoteControlFrame, ControlRelease>;

enum class PlayerControlRejection : std::uint8_t {
  Unavailable,  // the runtime has no player-control world
  OutsideRoster,
  StaleTick,
  ReplayConflict,
};

// "authoritative player-control world is unavailable", "player control
// targets a ship outside the admitted roster", "player control input tick is
// stale", "player control replays one tick with different controls".
std::string_view message(PlayerControlRejection rejection);

struct BotCommandApplyError {
  enum class Kind : std::uint8_t {
    WorldUnavailable,
    NoShip,
    RemoteOwned,
    SequenceExhausted,
    OutOfOrder,      // first: received, second: expected
    TargetConflict,  // first: primary target, second: auxiliary target
  };
  Kind kind = Kind::NoShip;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  bool operator==(const BotCommandApplyError&) const = default;
};

// "bot command world is unavailable", "bot command targets no admitted
// ship", "bot command targets a remote-owned ship", "bot command sequence is
// exhausted", "bot command frame 3 is out of order; expected 2", "bot primary
// target 4 conflicts with auxiliary target 5".
std::string message(const BotCommandApplyError& error);

// What a bot command did to its slot.
struct AppliedBotCommand {
  qorv_protocol::ControlState controls;
  std::uint64_t sequence = 0;
  std::uint32_t objective_code = 0;  // 0 none, 1 deploy power node, 2 capture hangar
  std::uint8_t auxiliary_code = 0;
  std::uint8_t auxiliary_target = 0;
  std::uint8_t slot = 0;
};

// The fc value after `value`: 2^31 - 1 and 2^32 - 1 become 1, every other
// value v becomes v + 1.
constexpr std::uint32_t advance_fc_value(std::uint32_t value) {
  return value == 0x7FFFFFFFu || value == 0xFFFFFFFFu ? 1u : value + 1u;
}

class AuthoritativePlayerControlWorld {
 public:
  // Slots 0..n-1 of team A and n..2n-1 of team B (n = players per team; no
  // slot beyond 23), each bot-driven, unbound and neutral; control tick 0.
  explicit AuthoritativePlayerControlWorld(std::uint8_t players_per_team);

  // A remote frame or a release; the slot's state after it, or the
  // rejection (the slot is unchanged then).
  std::expected<PlayerControlSnapshot, PlayerControlRejection> apply(const ControlInput& input);

  // One bot command for bot-driven slot `slot`, with the deployable request
  // of the bot's placement proposal.
  std::expected<AppliedBotCommand, BotCommandApplyError> apply_bot_command_with_deployable(
      std::uint8_t slot, const qorv_simulation_ai::BotCommand& command,
      const std::optional<qorv_protocol::DeployableRequest>& deployable);

  // After every tick: each remote slot's latch returns to neutral and its
  // effective controls to its base controls.
  void consume_remote_input();

  // Bot-driven slots lose their input: latch, effective and base controls
  // return to neutral (their epoch is renewed).
  void clear_bot_input();
  // Marks `slot` bound to fleet ship `handle` (the slot's controls are reset,
  // its epoch renewed).
  void bind(std::uint8_t slot, std::uint8_t handle);
  // Every slot loses its fleet binding.
  void unbind_all();
  // A new bot world starts: every slot expects bot command frame 1 next.
  void restart_bot_commands();

  void advance_control_tick();

  std::uint8_t players_per_team() const { return players_per_team_; }
  // 2 x players per team, at most 24.
  std::uint8_t ship_count() const;
  std::uint64_t control_tick() const { return control_tick_; }
  const std::optional<PlayerControlState>& slot(std::size_t index) const { return slots_.at(index); }
  // The roster the physical and weapon worlds read; each existing slot's
  // player, team, fleet handle and effective controls.
  const PlayerRoster& roster() const { return roster_; }

 private:
  PlayerControlSnapshot snapshot(std::size_t index) const;
  // Copies slot `index`'s binding and effective controls into the roster.
  void publish(std::size_t index);
  void renew_epoch(std::size_t index);

  std::array<std::optional<PlayerControlState>, kRosterSlots> slots_{};
  PlayerRoster roster_;
  std::uint64_t control_tick_ = 0;
  std::uint8_t players_per_team_ = 0;
};

}  // namespace qorv_runtime
