#pragma once
// The fixed pool of plasma rounds in flight, shared by the ship cannons and
// the deployable cannons. A round is named by its slot index; a slot is
// reused as soon as it is free (there is no generation number). The plasma
// weapon world moves, retires and resolves the rounds. Allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qorv_simulation/plasma_charge.h"

namespace qorv_simulation {

inline constexpr std::size_t kPlasmaProjectileCapacity = 100;
// Launch speed along the firing direction, world units per second.
inline constexpr float kPlasmaLaunchSpeed = 400.0f;

// The slot index, 0..99.
using PlasmaProjectileId = std::uint8_t;

// Team byte of a free slot.
inline constexpr std::uint8_t kPlasmaFreeSlotTeam = 2;

using PlasmaVector3 = std::array<float, 3>;

// One slot's contents.
struct PlasmaProjectile {
  PlasmaVector3 origin{};     // the launch point
  PlasmaVector3 position{};
  PlasmaVector3 direction{};  // unit
  PlasmaVector3 velocity{};   // world units per second
  PlasmaChargeShot shot;
  std::uint8_t actor = 0;     // the owner's fleet handle
  std::uint8_t team = kPlasmaFreeSlotTeam;  // 0 or 1; 2 marks a free slot
  friend bool operator==(const PlasmaProjectile&, const PlasmaProjectile&) = default;
};

// A copy of a live slot with its index.
struct PlasmaProjectileView {
  PlasmaProjectileId id = 0;
  PlasmaProjectile projectile;
  friend bool operator==(const PlasmaProjectileView&, const PlasmaProjectileView&) = default;
};

struct PlasmaProjectileLaunch {
  PlasmaVector3 position{};
  PlasmaVector3 direction{};           // unit, chosen by the caller
  PlasmaVector3 inherited_velocity{};  // the launching ship's velocity
  PlasmaChargeShot shot;
  std::uint8_t actor = 0;
  std::uint8_t team = 0;  // 0 or 1
};

class PlasmaProjectilePool {
 public:
  // The lowest free slot takes the round, launched at fused
  // direction x 400 + inherited velocity per component. None, changing
  // nothing, when all 100 slots are taken. A team other than 0 or 1 is an
  // invariant violation.
  std::optional<PlasmaProjectileId> launch(const PlasmaProjectileLaunch& launch);

  // A copy of slot `index` (below 100), or none when it is free.
  std::optional<PlasmaProjectileView> projectile(std::size_t index) const;

  // What slot `index` (below 100) holds, live or not: a freed slot keeps the
  // last round's values with team 2.
  const PlasmaProjectile& stored(std::size_t index) const;

  // Moves the round in slot `index` (below 100) to `position`; false,
  // changing nothing, when the slot is free.
  bool move_to(std::size_t index, const PlasmaVector3& position);

  // Frees slot `index` (below 100) and returns what it held; none, changing
  // nothing, when it was free.
  std::optional<PlasmaProjectileView> retire(std::size_t index);

  std::uint64_t live_count() const { return live_count_; }

 private:
  std::array<PlasmaProjectile, kPlasmaProjectileCapacity> slots_{};
  std::uint64_t live_count_ = 0;
};

}  // namespace qorv_simulation
