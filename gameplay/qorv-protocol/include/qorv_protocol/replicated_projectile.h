#pragma once
// ReplicatedProjectile: one live projectile of a tick, quantised. Identities
// share one namespace across the three pools: plasma 0..=99, rockets (both
// kinds, one guided pool) 1000..=1071, decoy flares 2000..=2023, so ascending
// identity lists plasma shots, then rockets, then flares.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_protocol/snapshot_value_error.h"

namespace qorv_protocol {

// The value is the wire value.
enum class ReplicatedProjectileKind : std::uint8_t {
  Plasma = 0,         // identity 0..=99: plasma pool slot
  KineticRocket = 1,  // identity 1000..=1071: guided pool slot + 1000
  EmpRocket = 2,      // identity 1000..=1071: guided pool slot + 1000
  DecoyFlare = 3,     // identity 2000..=2023: flare pool slot + 2000
};

// The value is the wire value.
enum class ReplicatedTeam : std::uint8_t { None = 0, A = 1, B = 2 };

// Whether `identity` lies in the pool namespace of `kind`. The comparison is
// unsigned, so a negative identity never does.
bool in_identity_namespace(ReplicatedProjectileKind kind, std::int32_t identity);

// Fields in this order; wire keys in the comments.
struct ReplicatedProjectile {
  std::int32_t identity = 0;  // "i", in the namespace of the kind
  std::array<std::int32_t, 3> position{};  // "x" "y" "z", centimetres
  std::array<std::int32_t, 3> velocity{};  // "vx" "vy" "vz", centimetres per second
  std::uint16_t charge = 0;  // "c", permille 0..=1000; 0 without a charge
  ReplicatedProjectileKind kind = ReplicatedProjectileKind::Plasma;  // "k"
  ReplicatedTeam team = ReplicatedTeam::None;  // "m"
  std::optional<std::uint8_t> owner{};  // "o", the player (0..=23) whose ship fired it, when known

  // The record unchanged, or ProjectileIdentity when the identity is outside
  // its kind's namespace, then Permille when the charge is above 1000.
  static std::expected<ReplicatedProjectile, SnapshotValueError> try_new(const ReplicatedProjectile& fields);

  bool operator==(const ReplicatedProjectile&) const = default;
};

}  // namespace qorv_protocol
