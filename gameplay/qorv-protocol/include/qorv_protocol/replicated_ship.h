#pragma once
// ReplicatedShip: one player's ship as a world frame carries it, quantised
// and validated; the owner's copy adds the acknowledgement and the motion
// checkpoint its prediction reconciles against.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_protocol/snapshot_value_error.h"
#include "qorv_simulation/ship_frame_id.h"

namespace qorv_protocol {

// Player slots are 0..=23.
inline constexpr std::uint8_t kMaxPlayerId = 23;
// A quaternion component c travels as floor(c × 32767 + 0.5), within ±32767.
inline constexpr std::int32_t kRotationQuantum = 32767;
// Largest permille value.
inline constexpr std::uint16_t kMaxPermille = 1000;
// Longest drawn beam, in centimetres (300 m).
inline constexpr std::uint16_t kMaxBeamPresentationLength = 30000;
// The ordnance state of a fully stocked ship: 1000 in each of bits 0-9, 10-19
// and 20-29. It is the value an absent "o" stands for.
inline constexpr std::int64_t kFullOrdnanceState = 1'049'601'000;
// Largest mechanical state and player counter (signed 32-bit range).
inline constexpr std::uint32_t kMaxShipCounter = 2'147'483'647;

// A ship's quantised motion, in the order the wire lists it.
struct ShipMotion {
  std::array<std::int32_t, 3> position{};  // x, y, z in centimetres
  std::array<std::int32_t, 4> rotation{};  // w, x, y, z quantised by kRotationQuantum
  std::array<std::int32_t, 3> velocity{};  // x, y, z in centimetres per second
  bool operator==(const ShipMotion&) const = default;
};

// The ship's latest collision. On the wire one 64-bit value: the sequence in
// bits 32..63, the first impulse (as a 16-bit pattern) in bits 16..31, the
// second in bits 0..15.
struct CollisionImpact {
  std::uint32_t sequence = 0;  // 0: no impact; a present one is 1..=2,147,483,647, increasing
  std::int16_t first = 0;  // impulse values in tenths of a metre per second
  std::int16_t second = 0;

  std::uint64_t wire_value() const;
  static CollisionImpact from_wire_value(std::uint64_t value);
  bool operator==(const CollisionImpact&) const = default;
};

// Fields in wire order; each names its key. Values at their default are left
// out on the wire and restored when read.
struct ReplicatedShip {
  std::uint8_t player_id = 0;  // "i", 0..=23; frames order ships by it
  qorv_simulation::ShipFrameId ship_frame = qorv_simulation::ShipFrameId::RorarizivoV2;  // "sf", wire value 1
  bool v_flag = true;  // "v", only false is written
  ShipMotion motion;  // "x" "y" "z", "qw" "qx" "qy" "qz", "vx" "vy" "vz"
  std::uint16_t shield = 0;  // "s", permille
  std::uint16_t armour = 0;  // "a", permille
  std::uint16_t energy = 0;  // "e", permille of the ship's maximum
  // "u": the newest input frame of the owner the server has applied; only in
  // the owner's copy, and exactly together with the checkpoint.
  std::optional<std::int64_t> owner_acknowledgement{};
  // "uc": the ship's motion when that input frame was applied; any values.
  std::optional<ShipMotion> owner_checkpoint{};
  CollisionImpact impact;  // "r", written when its sequence is not 0
  std::uint32_t mechanical_state = 0;  // "m", packed, 0..=2,147,483,647
  std::optional<std::uint16_t> pc_value{};  // "pc", permille, absent when the producer has none
  bool ps_flag = false;  // "ps", only true is written
  std::uint16_t beam_value = 0;  // "bb", permille of the sustained beam
  std::uint16_t beam_presentation_length = 0;  // "bl", centimetres, 0..=30,000
  std::int64_t ordnance_state = kFullOrdnanceState;  // "o", packed, >= 0
  std::array<std::uint32_t, 4> counters{};  // "k" "d" "f" "p", each 0..=2,147,483,647

  // The record unchanged when its values are in range; checks, first failure
  // wins: rotation, permille values (pc only when present), acknowledgement
  // negative (Timeline), acknowledgement without checkpoint or the reverse,
  // beam length, mechanical state, ordnance state, counters. Player id, ship
  // frame and impact are the decoder's and the producer's to check.
  static std::expected<ReplicatedShip, SnapshotValueError> try_new(const ReplicatedShip& fields);

  bool operator==(const ReplicatedShip&) const = default;
};

}  // namespace qorv_protocol
