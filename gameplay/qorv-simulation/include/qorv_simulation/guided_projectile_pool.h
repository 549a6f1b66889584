#pragma once
// The fixed pool of guided rockets in flight. Each advance steers a rocket
// toward the predicted intercept of its target at a bounded turn rate, flies
// it at its rocket speed plus a share of its launcher's velocity that fades
// out over the first quarter second, arms it after a minimum time and
// distance, and retires it when its lifetime or range runs out, or when a
// rocket diverted to a decoy flare closes within 8 world units of it. A
// rocket is named by its slot index; a free slot is reused at once (no
// generation number). Single precision with the fused multiply-adds fixed.
// Allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_simulation/guided_projectile_math.h"
#include "qorv_simulation/simulation_input_error.h"

namespace qorv_simulation {

inline constexpr std::size_t kGuidedProjectileCapacity = 72;
// A rocket is armed from this age (seconds, 0.075) ...
inline constexpr float kGuidedArmingSeconds = 0.075f;
// ... and this path length (world units).
inline constexpr float kGuidedArmingDistance = 24.0f;
// A rocket diverted to a decoy flare is intercepted within this distance of it.
inline constexpr float kGuidedDecoyInterceptDistance = 8.0f;

// The slot index, 0..71.
using GuidedProjectileId = std::uint8_t;

// `index` as a projectile identity; OutOfRange "guided projectile identity"
// from 72 on.
std::expected<GuidedProjectileId, SimulationInputError> guided_projectile_id(std::uint64_t index);

using GuidedVector3 = guided_projectile::math::Vector3;

// What a rocket steers at: the target its weapon world passes in, or the
// decoy flare that diverted it.
struct GuidedLock {
  enum class Kind : std::uint8_t { Target = 0, Decoy = 1 };
  Kind kind = Kind::Target;
  std::uint64_t flare_identity = 0;  // Decoy only

  static constexpr GuidedLock target() { return {}; }
  static constexpr GuidedLock decoy(std::uint64_t flare) { return {Kind::Decoy, flare}; }
  friend bool operator==(const GuidedLock&, const GuidedLock&) = default;
};

// The rules a rocket flies by, copied from the launch request.
struct GuidedFlightRules {
  std::uint32_t rules_word = 0;  // carried for the weapon world, not read by the pool
  std::uint32_t speed_world_per_second = 0;
  std::uint32_t lifetime_ticks = 0;
  std::uint32_t maximum_range_world = 0;  // path length; 0 retires at the first advance
  std::uint32_t maximum_turn_milliradians_per_second = 0;
  std::uint32_t ticks_per_second = 0;  // turns lifetime_ticks into seconds
  friend bool operator==(const GuidedFlightRules&, const GuidedFlightRules&) = default;
};

// Four bytes the launching weapon world supplies and gets back unchanged.
struct GuidedProjectileIdentity {
  std::uint8_t shooter = 0;  // fleet handle
  std::uint8_t target = 0;   // fleet handle
  std::uint8_t team = 0;     // the shooter's team
  std::uint8_t payload = 0;  // 0 kinetic, 1 EMP
  friend bool operator==(const GuidedProjectileIdentity&, const GuidedProjectileIdentity&) = default;
};

struct GuidedProjectileLaunch {
  GuidedVector3 position{};
  GuidedVector3 direction{};  // any length; too short or not finite flies along (0, 0, 1)
  GuidedVector3 inherited_velocity{};
  GuidedFlightRules rules;
  GuidedProjectileIdentity identity;
};

// A rocket in flight, as a caller sees it.
struct GuidedProjectileView {
  GuidedLock lock;
  GuidedVector3 position{};
  GuidedVector3 direction{};  // unit heading
  GuidedVector3 velocity{};
  float age_seconds = 0.0f;
  float travelled = 0.0f;  // path length flown, world units
  GuidedProjectileIdentity identity;
  bool armed = false;  // age and path length have both reached their arming values
  GuidedProjectileId id = 0;
  friend bool operator==(const GuidedProjectileView&, const GuidedProjectileView&) = default;
};

// The target an advance steers at.
struct GuidedTarget {
  GuidedVector3 position{};
  GuidedVector3 velocity{};
};

// The result of one advance. Expired and Intercepted have freed the slot;
// all but Vacant carry the new values.
struct GuidedAdvance {
  enum class Kind : std::uint8_t { Vacant, Flying, Expired, Intercepted };
  Kind kind = Kind::Vacant;
  GuidedProjectileView view;  // not meaningful for Vacant
};

class GuidedProjectilePool {
 public:
  // The lowest free slot takes the rocket, heading along the normalised
  // direction at speed + inherited velocity (fused). Ok(none) when all 72
  // slots are taken. NonFinite "plasma projectile vector" for a position or
  // launch velocity that is not finite; the pool is then unchanged.
  std::expected<std::optional<GuidedProjectileId>, SimulationInputError> launch(const GuidedProjectileLaunch& launch);

  // One step of `delta_seconds` (a value that is not positive and finite
  // counts as 0) for slot `index` (below 72), steering at `target` when one
  // is given. NonFinite "plasma projectile vector" for a new position or
  // velocity that is not finite; the slot is then unchanged.
  std::expected<GuidedAdvance, SimulationInputError> advance_projectile(std::size_t index,
                                                                        const std::optional<GuidedTarget>& target,
                                                                        float delta_seconds);

  // The live rocket in slot `index` (below 72), or none.
  std::optional<GuidedProjectileView> projectile(std::size_t index) const;

  // Frees slot `index` (below 72) and returns its last view; none, keeping
  // the live count, when it was free.
  std::optional<GuidedProjectileView> retire(std::size_t index);

  // Locks the live rocket in slot `index` (below 72) on decoy flare
  // `flare_identity`. False when the slot is free.
  bool divert_to_decoy(std::size_t index, std::uint64_t flare_identity);

  std::uint64_t live_count() const { return live_count_; }

 private:
  struct Slot {
    GuidedLock lock;
    GuidedVector3 position{};
    GuidedVector3 direction{};
    GuidedVector3 inherited_velocity{};
    GuidedVector3 velocity{};
    float age_seconds = 0.0f;
    float travelled = 0.0f;
    GuidedFlightRules rules;
    GuidedProjectileIdentity identity;
  };
  static GuidedProjectileView view_of(const Slot& slot, std::size_t index);

  std::array<std::optional<Slot>, kGuidedProjectileCapacity> slots_{};
  std::uint64_t live_count_ = 0;
};

}  // namespace qorv_simulation
