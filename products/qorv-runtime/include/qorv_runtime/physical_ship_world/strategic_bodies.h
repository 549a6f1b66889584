#pragma once
// The host bodies of the strategic structures: a tower and a relay-shield
// body per socket that is not a hangar root, a body per hangar and, per
// deployable slot, a placement body and a solid body. All are created once,
// inactive, when the physical world is materialized; each fixed tick
// `synchronize` mirrors the match into them (activity and deployable poses).
// Lengths are metres; arena coordinates enter unscaled, millimetres are
// divided by 1000.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_simulation/deployable_state.h"
#include "qorv_simulation/match_rules.h"

namespace qorv_host_api {
class PhysicsWorld;
}
namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_runtime::physical_ship_world {

struct HeroDebrisPools;

enum class StrategicBodyKind : std::uint8_t {
  Tower = 0,
  RelayShield = 1,
  Hangar = 2,
  DeployablePlacement = 3,
  DeployableSolid = 4,
};

// The deployable state byte of a body whose slot was empty at the last
// synchronisation, and of one that held a deployable.
inline constexpr std::uint8_t kDeployableSlotEmpty = 255;
inline constexpr std::uint8_t kDeployableSlotSeen = 3;

struct PhysicalStrategicBody {
  // The impact that last struck the tower (tag 0: none); consumed when the
  // tower's debris is thrown.
  std::uint32_t pending_impact_tag = 0;
  std::array<std::uint8_t, 28> pending_impact{};
  std::uint8_t last_deployable_state = kDeployableSlotEmpty;  // towers 0, shields 1, hangars 2 at creation
  std::uint8_t last_deployable_phase = 0;   // the materialized flag seen last (hangars: team)
  std::uint16_t socket = 0;
  std::array<std::int32_t, 3> last_deployable_position{};  // millimetres
  qorv_simulation::DeployableId last_deployable_id = 0;
  StrategicBodyKind kind = StrategicBodyKind::Tower;
  std::uint8_t team = 0;            // hangars: 0 the "team-a" hangar (side A), 1 the "team-b" one
  std::uint16_t socket_index = 0;   // towers and shields: the topology socket
  std::uint16_t collision_start_permille = 0;  // towers: the completion that makes the body solid
  std::uint64_t deployable_slot = 0;           // deployable kinds: 0..35
  std::uint32_t body_id = 0;
  bool active = false;  // in the host's simulated set
};

// A structure that weapons may aim at.
struct StrategicTarget {
  struct Tower { std::uint16_t socket = 0; };
  struct RelayShield { std::uint16_t socket = 0; };
  struct Hangar { std::uint8_t team = 0; };  // 0 the "team-a" hangar, 1 the "team-b" one
  struct Deployable {
    bool solid = false;
    std::array<std::int32_t, 3> position{};  // millimetres
  };
  std::variant<Tower, RelayShield, Hangar, Deployable> value;
};

// The impact that destroyed a tower: where, along which unit direction and
// how fast its debris is pushed (metres, metres per second).
struct StrategicImpact {
  std::array<float, 3> position{};
  std::array<float, 3> direction{};
  float speed = 0.0f;
  friend bool operator==(const StrategicImpact&, const StrategicImpact&) = default;
};

// What the strategic bodies know of the match's deployable slots.
using DeployableSnapshots = std::array<std::optional<qorv_simulation::DeployableSnapshot>, qorv_simulation::kDeployableSlots>;

class PhysicalStrategicBodies {
 public:
  // Towers and shields, hangars, then deployable placements and solids in
  // creation order.
  std::span<const PhysicalStrategicBody> bodies() const { return bodies_; }
  // The compacted deployable list of the last synchronisation.
  const DeployableSnapshots& previous_deployables() const { return previous_; }
  std::uint32_t tower_count() const { return towers_; }
  std::uint32_t relay_shield_count() const { return relay_shields_; }
  std::uint32_t hangar_count() const { return hangars_; }

  // Records `impact` (where the tower was hit, the unit direction and speed
  // of the hit) as the pending impact of the first live tower body of
  // `socket`; false, changing nothing, when there is none. The tower's
  // debris takes it when the body is switched off.
  bool record_tower_impact(std::uint16_t socket, const StrategicImpact& impact);
  // The pending impact of the tower body of `socket`, if it has one.
  std::optional<StrategicImpact> pending_tower_impact(std::uint16_t socket) const;

  // Creates the tower and relay-shield bodies, the hangar bodies and the 72
  // deployable bodies from `counter`, each switched off right after creation.
  std::expected<void, PhysicalArenaMaterializationError> materialize(qorv_host_api::PhysicsWorld& host,
                                                                     const qorv_arena_data::PreparedArenaData& arena,
                                                                     const qorv_simulation::MatchRules& rules,
                                                                     const qorv_simulation::DeployableTuning& tuning,
                                                                     body_plan::BodyIdCounter& counter);

  // Mirrors the match into the bodies: switches bodies on and off, re-poses
  // deployable bodies and hands destroyed towers and deployables to hero
  // debris (nothing is thrown while the pools are empty). Host calls only for
  // bodies whose state changed; allocates nothing. A host refusal, the
  // debris' own included, ends the call as Host carrying the host's error;
  // bodies already handled keep their new state.
  std::expected<void, PhysicalArenaMaterializationError> synchronize(qorv_host_api::PhysicsWorld& host,
                                                                     const qorv_simulation::PowerGridMatch& match,
                                                                     const qorv_arena_data::PreparedArenaData& arena,
                                                                     HeroDebrisPools& debris);

 private:
  std::vector<PhysicalStrategicBody> bodies_;
  DeployableSnapshots previous_{};
  std::uint32_t towers_ = 0;
  std::uint32_t relay_shields_ = 0;
  std::uint32_t hangars_ = 0;
};

// Geometry of the structure bodies (InvalidCollisionPrimitive when it cannot
// be represented).
namespace strategic_geometry {

using Result = std::expected<qorv_host_api::PhysicsShape, PhysicalArenaMaterializationError>;
using TransformResult = std::expected<qorv_host_api::PhysicsTransform, PhysicalArenaMaterializationError>;

// Box of (0.4 s x 2/3) high by (0.3 s x 2/3) wide and deep, s the tile size.
Result tower_shape(const qorv_arena_data::PreparedArenaData& arena);
// Box of 0.3 s high by 0.36 s wide and deep.
Result hangar_shape(const qorv_arena_data::PreparedArenaData& arena);
// At the socket, raised to its world Y (or 0.155 s without one).
TransformResult tower_transform(const qorv_arena_data::PreparedArenaData& arena,
                                const qorv_arena_data::ArenaSocket& socket);
// At the compiled objective (or the root socket), raised by 0.08 s.
TransformResult hangar_transform(const qorv_arena_data::PreparedArenaData& arena,
                                 const qorv_arena_data::ArenaHangar& hangar);
// The snapshot's position in metres, turned about +Y by its yaw.
qorv_host_api::PhysicsTransform deployable_transform(const qorv_simulation::DeployableSnapshot& snapshot);
// The solid box from the deployable footprint of `tuning`.
Result deployable_solid_shape(const qorv_simulation::DeployableTuning& tuning);

struct RelayShieldGeometry {
  qorv_host_api::PhysicsTransform transform;
  qorv_host_api::PhysicsShape shape;  // a sphere centred on the body
};
// The sphere around the socket's assembly parts of class 4 and above (or
// around the tower box), scaled by `margin_permille`.
std::expected<RelayShieldGeometry, PhysicalArenaMaterializationError> relay_shield_geometry(
    const qorv_arena_data::PreparedArenaData& arena, const qorv_arena_data::ArenaSocket& socket,
    const qorv_arena_data::ArenaInfrastructureProduct* assembly, std::uint16_t margin_permille);

}  // namespace strategic_geometry

// The aim point of `target` in metres; none for a socket out of range or a
// hangar the arena does not have.
std::expected<std::optional<std::array<float, 3>>, PhysicalArenaMaterializationError> strategic_target_point(
    const qorv_arena_data::PreparedArenaData& arena, const qorv_simulation::MatchRules& rules,
    const qorv_simulation::DeployableTuning& tuning, const StrategicTarget& target);

}  // namespace qorv_runtime::physical_ship_world
