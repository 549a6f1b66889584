// The cosmetic debris world: its build over the runtime's arena and pool
// operations, the triggers of its three pools, its fixed step and the
// debris lists read back from it.
#include "qorv_game_product/world/cosmetic_physics.h"

#include <algorithm>
#include <cmath>

#include "qorv_arena_data/arena.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::world {

namespace {

namespace debris = qorv_runtime::physical_ship_debris;
namespace towers = qorv_runtime::physical_tower_debris;
namespace deployables = qorv_runtime::physical_deployable_debris;
namespace body_plan = qorv_runtime::physical_ship_world::body_plan;
using MaterializationError = qorv_runtime::PhysicalArenaMaterializationError;
using qorv_host_api::HostPhysicsError;

// The accumulator may fall short of a step by this much and still run it.
constexpr float kStepTolerance = 0x1p-23f;

std::unexpected<MaterializationError> failed(MaterializationError::Kind kind) {
  return std::unexpected(MaterializationError::of(kind));
}

// Products with debris pieces mounted on at least one socket: each gets a
// tower pool of its own.
std::size_t debris_towers(const qorv_arena_data::PreparedArenaData& arena) {
  // Counts products, not sockets: a product mounted on ten sockets adds one, and a product that no
  // socket mounts adds nothing. build holds the total against kCosmeticDebrisTowers.
  std::size_t count = 0;
  for (const auto& product : arena.infrastructure_products) {
    if (!product.destruction || product.destruction->components.empty()) continue;
    const bool mounted = std::any_of(arena.sockets.begin(), arena.sockets.end(), [&](const auto& socket) {
      return socket.deployment_assembly_index && *socket.deployment_assembly_index == product.index;
    });
    count += mounted ? 1 : 0;
  }
  return count;
}

bool has_destruction_components(const vevo_daza_dove::PreparedShip* ship) {
  return ship != nullptr && ship->manifest().destruction && !ship->manifest().destruction->components.empty();
}

// A debris record from a body's pose and velocity: rotation x, y, z, w.
AuthorityDebrisBody record_of(const qorv_host_api::PhysicsTransform& t, std::uint32_t body, std::uint16_t lifetime) {
  AuthorityDebrisBody out;
  out.rotation = {t.orientation.x, t.orientation.y, t.orientation.z, t.orientation.w};
  out.body = body;
  out.position = {t.position.x, t.position.y, t.position.z};
  out.velocity = {t.linear_velocity.x, t.linear_velocity.y, t.linear_velocity.z};
  out.lifetime = lifetime;
  return out;
}

// Once the list holds capacity entries, further bodies are dropped without an error, so the pool's
// own order decides which ones are kept.
void append(std::vector<AuthorityDebrisBody>& list, std::size_t capacity, const AuthorityDebrisBody& body) {
  if (list.size() < capacity) list.push_back(body);
}

}  // namespace

// The mark holds only while set is true and both id and digest match, so an arena with the same id
// but other contents does not count as the one marked.
bool CosmeticArenaMark::holds(const qorv_arena_data::PreparedArena& prepared) const {
  return set && arena == prepared.arena_id && digest == prepared.artifact_sha256;
}

void CosmeticArenaMark::mark(const qorv_arena_data::PreparedArena& prepared) {
  set = true;
  arena = prepared.arena_id;
  digest = prepared.artifact_sha256;
}

std::string_view stage_text(CosmeticStage stage) {
  switch (stage) {
    case CosmeticStage::ShipTrigger: return "ship-trigger";
    case CosmeticStage::Step: return "step";
    case CosmeticStage::DeployableTrigger: return "deployable-trigger";
    case CosmeticStage::TowerTrigger: return "tower-trigger";
  }
  return "step";
}

std::expected<std::unique_ptr<RenderedCosmeticDestructionPhysics>, MaterializationError>
RenderedCosmeticDestructionPhysics::build(qorv_host_api::PhysicsWorld& host,
                                          const qorv_arena_data::PreparedArena& arena,
                                          const vevo_daza_dove::PreparedShip* ship, bool& created) {
  namespace world = qorv_runtime::physical_ship_world;
  // The flag is cleared before the host is asked and set as soon as its world exists. When a later
  // stage fails, the caller gets an error and no object, yet can tell from created that the host
  // holds a world.
  created = false;
  if (auto r = host.create_physics_world({0.0f, kCosmeticGravityY, 0.0f}); !r) {
    return std::unexpected(MaterializationError::of_host(r.error()));
  }
  created = true;
  auto cosmetic = std::make_unique<RenderedCosmeticDestructionPhysics>();
  body_plan::BodyIdCounter counter;
  if (auto r = world::materialize_arena_bodies(host, arena.data, counter, cosmetic->static_compounds); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = world::materialize_terrain(host, arena.data, counter, cosmetic->terrain_bodies); !r) {
    return std::unexpected(r.error());
  }
  // The limit is tested before the tower pool is made; a count equal to the limit still passes.
  if (debris_towers(arena.data) > kCosmeticDebrisTowers) return failed(MaterializationError::Kind::Capacity);
  auto tower = towers::materialize_tower_debris(host, arena.data);
  if (!tower) return std::unexpected(tower.error());
  cosmetic->pools.tower = std::move(*tower);
  auto deployable = deployables::materialize_deployable_debris(host);
  if (!deployable) return std::unexpected(deployable.error());
  cosmetic->pools.deployable = std::move(*deployable);
  if (has_destruction_components(ship)) {
    auto ships = debris::materialization::materialize_ship_debris(host, *ship);
    if (!ships) return std::unexpected(ships.error());
    cosmetic->pools.ship = std::move(*ships);
  }
  return cosmetic;
}

RenderedCosmeticDestructionPhysics::HostResult RenderedCosmeticDestructionPhysics::trigger_tower(
    qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArena& arena, std::uint32_t socket) {
  // Having no tower pool is not an error: the trigger succeeds and throws nothing. The spawn gets
  // a default impact, as none is passed in here.
  if (!has_tower_debris()) return {};
  return pools.tower.spawn(host, arena.data, socket, towers::TowerPendingImpact{});
}

RenderedCosmeticDestructionPhysics::HostResult RenderedCosmeticDestructionPhysics::trigger_deployable(
    qorv_host_api::PhysicsWorld& host, const StrategicExplosion& explosion) {
  // An explosion whose deployable_id is zero ends, like a missing pool, in success with nothing
  // thrown.
  if (!has_deployable_debris() || explosion.deployable_id == 0) return {};
  // A destroyed deployable has no target and no aim: its pieces leave from
  // its pose alone, as the authority throws them.
  qorv_simulation::DeployableSnapshot snapshot;
  snapshot.id = explosion.deployable_id;
  snapshot.pose = {explosion.deployable_pose[0], explosion.deployable_pose[1], explosion.deployable_pose[2],
                   explosion.deployable_pose[3]};
  // Team 1 becomes A and 2 becomes B; any other number, zero included, becomes None rather than an
  // error.
  snapshot.team = explosion.deployable_team == 1   ? qorv_simulation::Team::A
                  : explosion.deployable_team == 2 ? qorv_simulation::Team::B
                                                   : qorv_simulation::Team::None;
  snapshot.phase = qorv_simulation::DeployablePhase::Destroyed;
  return pools.deployable.spawn(host, snapshot);
}

RenderedCosmeticDestructionPhysics::HostResult RenderedCosmeticDestructionPhysics::trigger_ship(
    qorv_host_api::PhysicsWorld& host, const vevo_daza_dove::PreparedShip& ship, std::uint8_t victim,
    std::uint32_t event_seed, const std::optional<debris::ShipDestructionImpact>& impact,
    const qorv_host_api::PhysicsTransform& pose, float cannon_pitch) {
  auto& ships = pools.ship;
  // The victim is bounded here because it indexes spawn_counters below. The ship must also carry
  // the artifact identity held by the pool, or pieces would be thrown from a manifest that does
  // not match the pool's bodies. Unlike in the other two triggers, a mismatch is an error and not
  // a quiet success.
  if (victim >= ships.spawn_counters.size() || ship.manifest().ship_id != debris::kDebrisShipId ||
      ships.artifact_identity != ship.artifact_identity()) {
    return std::unexpected(HostPhysicsError::InvalidArgument);
  }
  // A nonzero event seed is used as it stands; zero means none was given, so one is derived from
  // the victim, that victim's current spawn count and the impact.
  const std::uint32_t seed =
      event_seed != 0 ? event_seed : debris::destruction_event_seed(victim, ships.spawn_counters[victim], impact);
  if (auto r = ships.throw_debris(host, ship, victim, seed, impact, pose, cannon_pitch); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

RenderedCosmeticDestructionPhysics::HostResult RenderedCosmeticDestructionPhysics::step(
    qorv_host_api::PhysicsWorld& host, float frame_delta) {
  // A NaN, infinite or negative frame time adds nothing, though steps still owed can run. A NaN
  // has to be stopped here, since it would pass through the min below and stay in the accumulator.
  const float delta = std::isfinite(frame_delta) && frame_delta > 0.0f ? frame_delta : 0.0f;
  // Time above the cap is discarded, so after a long stall the debris loses time instead of
  // building up a long backlog of steps.
  accumulator = std::min(accumulator + delta, kCosmeticAccumulatorCap);
  qorv_runtime::CosmeticPhysicsEvents sink(pools.tower, pools.deployable, pools.ship);
  // At most kCosmeticStepsPerFrame steps run in a call, and what is left waits for the next one.
  // An accumulator 0.0000001 short of a step still passes, as the tolerance is about 0.00000012;
  // without it, rounding could put a due step off by a frame.
  for (std::uint32_t n = 0; n < kCosmeticStepsPerFrame && accumulator + kStepTolerance >= kCosmeticStep; ++n) {
    // Lifetimes are aged in all three pools before the host moves the bodies. Any error leaves the
    // function before the accumulator is reduced, so the failed step's time is still owed on the
    // next call.
    if (auto r = pools.tower.step_lifetimes(host); !r) return r;
    if (auto r = pools.deployable.step_lifetimes(host); !r) return r;
    if (auto r = pools.ship.step_lifetimes(host, towers::kAgeLimit); !r) return r;
    if (auto r = host.step_physics_world(kCosmeticStep, sink); !r) return r;
    // A step run on the tolerance leaves a tiny negative rest, such as -0.0000001, which is raised
    // to zero so that the accumulator stays non-negative.
    accumulator = std::max(accumulator - kCosmeticStep, 0.0f);
  }
  return {};
}

void RenderedCosmeticDestructionPhysics::read_debris(std::vector<AuthorityDebrisBody>& tower_fragments,
                                                     std::vector<AuthorityDebrisBody>& deployable_pieces,
                                                     std::vector<AuthorityDebrisBody>& components,
                                                     std::vector<AuthorityDebrisBody>& wrecks) const {
  tower_fragments.clear();
  deployable_pieces.clear();
  components.clear();
  wrecks.clear();
  for (const auto& body : pools.tower.bodies) {
    if (body.in_use == 0) continue;
    const auto& slots = pools.tower.destructions;
    // A fragment's lifetime comes from the destruction it belongs to, matched on product and group
    // with a nonzero tag. A body without such a destruction is left out even if it is still marked
    // in use.
    const auto slot = std::find_if(slots.begin(), slots.end(), [&](const auto& d) {
      return d.tag != 0 && d.product_index == body.product_index && d.group == body.group;
    });
    if (slot == slots.end()) continue;
    AuthorityDebrisBody record = record_of(body.transform, body.body_id, slot->remaining_ticks);
    record.socket = body.socket;
    record.module = body.component_index;
    append(tower_fragments, kAuthorityTowerFragments, record);
  }
  for (const auto& body : pools.deployable.bodies) {
    if (body.in_use == 0) continue;
    const auto slot =
        std::find_if(pools.deployable.destructions.begin(), pools.deployable.destructions.end(),
                     [&](const auto& d) { return d.tag != 0 && d.group == body.group; });
    if (slot == pools.deployable.destructions.end()) continue;
    AuthorityDebrisBody record = record_of(body.transform, body.body_id, slot->remaining_ticks);
    record.component = body.piece;
    append(deployable_pieces, kAuthorityDeployableDebris, record);
  }
  const auto& ships = pools.ship;
  for (const auto& body : ships.components) {
    // The group indexes wreck_slots, so it is checked against the size first. The word found there
    // holds both the in-use mark and the lifetime, which all components of one group share.
    if (!body.active || body.group >= ships.wreck_slots.size()) continue;
    const std::uint32_t word = ships.wreck_slots[body.group];
    if (!debris::wreck_slot_in_use(word)) continue;
    AuthorityDebrisBody record = record_of(body.transform, body.body_id, debris::wreck_slot_lifetime(word));
    record.player_slot = body.ship_slot;
    record.component = body.component_index;
    append(components, kAuthorityDetachedComponents, record);
  }
  for (const auto& body : ships.wrecks) {
    // Hulls go through wreck_slot instead of group, but into the same words, so a hull and the
    // components that name the same slot report the same remaining lifetime.
    if (!body.active || body.wreck_slot >= ships.wreck_slots.size()) continue;
    const std::uint32_t word = ships.wreck_slots[body.wreck_slot];
    if (!debris::wreck_slot_in_use(word)) continue;
    AuthorityDebrisBody record = record_of(body.transform, body.body_id, debris::wreck_slot_lifetime(word));
    record.player_slot = body.ship_slot;
    append(wrecks, kAuthorityWreckHulls, record);
  }
}

}  // namespace qorv_game_product::world
