#pragma once
// What the relay holds of the server's world besides the presented frame, in
// the form the world presentation reads it: the newest authority world frame
// as ship records, and the strategic presentation (deployable slots and the
// pilots' decoy flares and markers) of the latest accepted strategic state.
// Fixed-size values copied by value; nothing here allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/strategic_actor_id.h"

namespace qorv_protocol {
class WorldFrame;
class StrategicState;
}  // namespace qorv_protocol

namespace qorv_game_product::relay {

// One ship of the newest authority world frame, as the camera and the replay
// read it.
struct AuthorityShipRecord {
  // The acknowledged input of the owner's copy ("u"); absent in others.
  std::optional<std::uint64_t> owner_acknowledgement;
  // The latest collision: its sequence (0 none) and the impact velocity x and
  // z in tenths of a metre per second.
  std::uint32_t collision_flag = 0;
  std::array<std::int16_t, 2> impact_velocity{};
  // The packed ordnance word: permille a, b, c in bits 0-29, the reserve
  // floor in 30-39, the 2-bit mode in 40-41, a count in 42-47, a level in
  // 48-49.
  std::uint64_t status = 0;
  std::array<std::int32_t, 3> position{};  // hundredths of a metre
  std::uint16_t shield = 0;                // tenths of a percent
  std::uint16_t armour = 0;                // tenths of a percent
  std::uint32_t counter = 0;               // the ship's deaths
  std::uint16_t value = 0;                 // energy, permille
  std::uint8_t flags = 0;                  // bit 0: alive (in play)
  std::uint8_t player_slot = 0;
  bool operator==(const AuthorityShipRecord&) const = default;
};

struct AuthorityFrame {
  static constexpr std::size_t kMaxShips = 24;
  std::uint64_t tick = 0;
  std::array<AuthorityShipRecord, kMaxShips> ships{};
  std::uint8_t count = 0;

  std::span<const AuthorityShipRecord> records() const { return {ships.data(), count}; }
  // The first record of `slot`, if any.
  const AuthorityShipRecord* find(std::uint8_t slot) const;
  bool operator==(const AuthorityFrame&) const = default;
};

// The records of a world frame (at most 24; the frame never holds more).
AuthorityFrame authority_frame_of(const qorv_protocol::WorldFrame& frame);

// One deployable slot of the strategic presentation.
struct DeployableSlot {
  std::uint64_t id = 0;                    // 0: empty slot
  std::array<std::int32_t, 3> position{};  // millimetres
  std::int32_t yaw = 0;                    // thousandths of a degree
  std::int32_t aim_yaw = 0;
  std::int32_t aim_pitch = 0;
  std::uint8_t kind = 0;       // 0 cannon, 1 laser, 2 ballistic, 3 EMP
  std::uint8_t lifecycle = 0;  // 3 down
  std::uint8_t team = 0;
  bool occupied() const { return id != 0; }
  bool operator==(const DeployableSlot&) const = default;
};

// One pilot of the strategic state, named by its actor text ("player-07").
struct StrategicPilot {
  qorv_protocol::StrategicActorId name;
  bool flare_active = false;
  std::uint64_t flare_id = 0;         // the decoy flare it keeps, when active
  std::optional<std::uint8_t> marker;  // the pending launch's payload flag
  bool operator==(const StrategicPilot&) const = default;
};

struct StrategicPresentation {
  static constexpr std::size_t kDeployableSlots = 36;
  static constexpr std::size_t kMaxPilots = 24;
  std::array<DeployableSlot, kDeployableSlots> deployables{};
  std::array<StrategicPilot, kMaxPilots> pilots{};
  std::uint8_t pilot_count = 0;

  std::span<const StrategicPilot> pilot_list() const { return {pilots.data(), pilot_count}; }
  // The pilot whose name is "player-" and the decimal `slot` (an optional
  // "+" and leading zeros allowed), if any.
  const StrategicPilot* pilot_of(std::uint8_t slot) const;
  bool operator==(const StrategicPresentation&) const = default;
};

// The player slot an actor name stands for: "player-" followed by an
// optional "+" and a decimal number of at most 255; none otherwise.
std::optional<std::uint8_t> pilot_slot(std::string_view name);

// The state's deployables in slot order and its ships as pilots.
StrategicPresentation strategic_presentation_of(const qorv_protocol::StrategicState& state);

}  // namespace qorv_game_product::relay
