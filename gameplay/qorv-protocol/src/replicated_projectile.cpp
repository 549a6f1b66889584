/*
 * Accepts a projectile if its identity lies in the number block of its kind and its charge is at
 * most 1000.
 */
#include "qorv_protocol/replicated_projectile.h"

namespace qorv_protocol {

namespace {

struct IdentityRange {
  std::uint32_t first;
  std::uint32_t slots;
};

// Both rocket kinds share 1000 to 1071. A value outside the enum gets zero slots, so no identity
// fits it.
constexpr IdentityRange range_of(ReplicatedProjectileKind kind) {
  switch (kind) {
    case ReplicatedProjectileKind::Plasma:
      return {0, 100};
    case ReplicatedProjectileKind::KineticRocket:
    case ReplicatedProjectileKind::EmpRocket:
      return {1000, 72};
    case ReplicatedProjectileKind::DecoyFlare:
      return {2000, 24};
  }
  return {0, 0};
}

}  // namespace

bool in_identity_namespace(ReplicatedProjectileKind kind, std::int32_t identity) {
  const IdentityRange range = range_of(kind);
  // The subtraction is unsigned: rocket identity 999 wraps to 4294967295 and fails. Negative
  // identities turn into huge numbers and fail too.
  return static_cast<std::uint32_t>(identity) - range.first < range.slots &&
         static_cast<std::uint32_t>(identity) >= range.first;
}

std::expected<ReplicatedProjectile, SnapshotValueError> ReplicatedProjectile::try_new(
    const ReplicatedProjectile& fields) {
  if (!in_identity_namespace(fields.kind, fields.identity)) {
    return std::unexpected(SnapshotValueError::ProjectileIdentity);
  }
  if (fields.charge > 1000) return std::unexpected(SnapshotValueError::Permille);
  return fields;
}

}  // namespace qorv_protocol
