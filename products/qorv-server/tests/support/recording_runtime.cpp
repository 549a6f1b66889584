#include "recording_runtime.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"

namespace server_test {

namespace {
constexpr double kTick = 1.0 / 60.0;
// About 8 nanoseconds: an accumulator short of a tick by no more than this still counts as a full
// one, so rounding in summed float deltas does not push a tick into the next update.
constexpr double kTolerance = kTick / 2097152.0;
}  // namespace

RuntimeScript& runtime_script() {
  static RuntimeScript script;
  return script;
}

// Assigns over the same object, so runtimes already holding a reference see the defaults too.
RuntimeScript& reset_runtime_script() { return runtime_script() = RuntimeScript{}; }

// The call is logged before the refusal lookup, so refused calls show up in `calls` as well. The
// key is the text before the first space: "replace_arena rift-crucible" looks up "replace_arena",
// and a call without a space is its own key. A refusal is not used up; it repeats until the test
// removes it.
std::expected<void, std::string> RecordingRuntime::step(const std::string& call) {
  script_.calls.push_back(call);
  const auto name = call.substr(0, call.find(' '));
  if (const auto refusal = script_.refusals.find(name); refusal != script_.refusals.end()) {
    return std::unexpected(refusal->second);
  }
  return {};
}

RecordingRuntime::RecordingRuntime(RuntimeScript& script, const std::optional<vevo_daza_dove::PreparedShip>& initial_ship)
    : script_(script) {
  ++script_.created;
  // A runtime created without a ship leaves the id recorded by an earlier one.
  if (initial_ship) script_.installed_ship = initial_ship->manifest().ship_id;
}

void RecordingRuntime::install_acceptance_scenario(
    std::optional<qorv_server::acceptance_scenarios::PowerGridAiScenario> scenario) {
  script_.installed_scenario = scenario;
}

// Logs to `hosting_checks` rather than `calls`, so a query does not disturb the expected order of
// operations.
std::expected<void, std::string> RecordingRuntime::check_hosts_match(const qorv_arena_data::PreparedArena& arena,
                                                                     std::uint8_t ship_count) const {
  script_.hosting_checks.push_back(arena.arena_id + " " + std::to_string(ship_count));
  if (const auto refusal = script_.unhostable.find(arena.arena_id); refusal != script_.unhostable.end()) {
    return std::unexpected(refusal->second);
  }
  return {};
}

// Only the id is kept, in the call text; active_arena_id still answers from the script.
std::expected<void, std::string> RecordingRuntime::replace_arena(qorv_arena_data::PreparedArena arena) {
  return step("replace_arena " + arena.arena_id);
}

std::expected<void, std::string> RecordingRuntime::start_player_control_world(std::uint8_t players_per_team) {
  auto r = step("start_player_control_world " + std::to_string(players_per_team));
  // A refused start leaves the previous count in place.
  if (r) players_per_team_ = players_per_team;
  return r;
}

// Success sets the flag and ship count that start_physical_ship_world later reads.
std::expected<void, std::string> RecordingRuntime::start_power_grid_match(std::uint8_t ship_count,
                                                                          std::uint8_t sides_swapped) {
  auto r = step("start_power_grid_match " + std::to_string(ship_count) + " " + std::to_string(sides_swapped));
  if (r) {
    match_ = true;
    ship_count_ = ship_count;
  }
  return r;
}

std::expected<void, std::string> RecordingRuntime::start_bot_world() { return step("start_bot_world"); }

std::expected<void, std::string> RecordingRuntime::initialize() {
  auto r = step("initialize");
  if (r) phase_ = qorv_runtime::RuntimePhase::Running;
  return r;
}

// An error means the start failed, false means there is nothing to build (no match, or
// `materialize` is off), and true means a world is now held. The scripted error comes first, so it
// applies even without a match.
std::expected<bool, qorv_runtime::PhysicalShipWorldStartError> RecordingRuntime::start_physical_ship_world(
    qorv_host_api::ProductHost& host) {
  namespace plan = qorv_runtime::physical_ship_world::body_plan;
  script_.calls.push_back("start_physical_ship_world");
  if (script_.physical_start_error) return std::unexpected(*script_.physical_start_error);
  if (!match_ || !script_.materialize) return false;
  if (!host.create_physics_world({0.0f, -9.81f, 0.0f})) {
    return std::unexpected(qorv_runtime::PhysicalShipWorldStartError::of(qorv_host_api::HostPhysicsError::HostFailure));
  }
  auto world = std::make_unique<qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld>();
  const auto box =
      qorv_host_api::PhysicsShape::try_new({0.0f, 0.0f, 0.0f}, {1.0f, 0.5f, 2.0f}, qorv_host_api::PhysicsShape::kBox);
  const auto sphere = qorv_host_api::PhysicsShape::try_new({0.0f, 0.0f, 0.0f}, {3.0f, 3.0f, 3.0f},
                                                           qorv_host_api::PhysicsShape::kSphere);
  // Body ids and positions follow from the slot: slot 2 gets the first hull id plus 2, the first
  // shield id plus 2, and x = 20.
  for (std::uint8_t slot = 0; slot < ship_count_; ++slot) {
    qorv_runtime::physical_ship_world::PhysicalPlayerShip ship;
    ship.player_id = slot;
    ship.hull_body_id = plan::kFirstHullBody + slot;
    ship.shield_body_id = plan::kFirstShieldBody + slot;
    ship.transform.position = {static_cast<float>(slot) * 10.0f, 5.0f, 0.0f};
    ship.active = true;
    for (const auto& [id, shape] : {std::pair{ship.hull_body_id, box}, std::pair{ship.shield_body_id, sphere}}) {
      const qorv_host_api::PhysicsShape shapes[1] = {shape};
      qorv_host_api::PhysicsBodySpec spec;
      spec.id = id;
      spec.shapes = shapes;
      spec.initial_transform = {};
      spec.mass = 1.0f;
      spec.collision_group = plan::kGroupShips;
      spec.collision_mask = plan::kGroupArena;
      spec.kinematic = true;
      if (const auto made = host.create_physics_body(spec); !made) {
        // One failed body abandons the whole attempt. The new world is still local here, so
        // `world_` keeps what it held before.
        host.destroy_physics_world();
        return std::unexpected(qorv_runtime::PhysicalShipWorldStartError::of(made.error()));
      }
    }
    world->ships[slot] = ship;
  }
  world_ = std::move(world);
  return true;
}

// Makes no host call, and the counter moves only when a world was actually held.
bool RecordingRuntime::retire_physical_ship_world() {
  if (!world_) return false;
  world_.reset();
  ++script_.physical_worlds_retired;
  return true;
}

std::expected<std::uint8_t, qorv_server::RuntimeError> RecordingRuntime::run_ticks(float delta,
                                                                                   qorv_runtime::LobbyHook* hook) {
  ++script_.updates;
  // The exchange clears the error as it is returned, so it fails one update only, and does so
  // ahead of the phase and delta checks.
  if (script_.update_error) return std::unexpected(*std::exchange(script_.update_error, std::nullopt));
  if (phase_ != qorv_runtime::RuntimePhase::Running) {
    return std::unexpected(qorv_server::RuntimeError{qorv_server::RuntimeErrorKind::InvalidLifecycle,
                                                     "cannot update while runtime is Created"});
  }
  // Written as a negated comparison so that NaN, which compares false, is refused along with
  // negative values.
  if (!(delta >= 0.0f) || std::isinf(delta)) {
    return std::unexpected(
        qorv_server::RuntimeError{qorv_server::RuntimeErrorKind::Delta, "runtime delta must be finite and non-negative"});
  }
  // Suspension drops both this delta and any carried time, so resuming does not replay the pause;
  // the tick number is kept.
  if (script_.suspend) {
    accumulator_ = 0.0;
    last_ = {last_.tick, 0.0, 0, true};
    return 0;
  }
  accumulator_ += static_cast<double>(delta);
  std::uint8_t ticks = 0;
  // At most two ticks run per update and the rest is carried over: a delta of 0.05 s, about three
  // ticks, runs two and leaves about one for the next call.
  while (ticks < 2 && accumulator_ + kTolerance >= kTick) {
    // A tick admitted by the tolerance could leave a tiny negative remainder; the clamp makes it
    // zero.
    accumulator_ = std::max(accumulator_ - kTick, 0.0);
    ++ticks;
    // `last_` is written only after the loop, so the count so far gives the number: from tick 10
    // the passes are 11 and 12.
    const std::uint64_t tick = last_.tick + ticks;
    if (hook != nullptr) script_.tick_modes.push_back((*hook)());
    if (auto due = script_.evidence_after_tick.find(tick); due != script_.evidence_after_tick.end()) {
      for (auto& evidence : due->second) script_.queued_evidence.push_back(std::move(evidence));
      // Erasing the entry means its evidence is queued once, after the hook has run for that tick.
      script_.evidence_after_tick.erase(due);
    }
  }
  last_ = {last_.tick + ticks, accumulator_, ticks, false};
  return ticks;
}

std::expected<void, qorv_server::RuntimeError> RecordingRuntime::update_internal(qorv_host_api::ProductHost&,
                                                                                 float delta) {
  if (auto ran = run_ticks(delta, nullptr); !ran) return std::unexpected(ran.error());
  return {};
}

std::expected<void, qorv_server::RuntimeError> RecordingRuntime::update_with_lobby(qorv_host_api::ProductHost&,
                                                                                   float delta,
                                                                                   qorv_runtime::LobbyHook hook) {
  // The hook runs once per tick, so an update too short for a tick does not call it.
  if (auto ran = run_ticks(delta, &hook); !ran) return std::unexpected(ran.error());
  return {};
}

// Bypasses step because its error is typed, but still logs before refusing. The stored pair is
// what has_power_grid_ai_acceptance tests.
std::expected<void, qorv_runtime::PowerGridAiAcceptanceError> RecordingRuntime::install_power_grid_ai_acceptance(
    std::uint64_t seed, std::uint32_t ticks) {
  script_.calls.push_back("install_power_grid_ai_acceptance " + std::to_string(seed) + " " + std::to_string(ticks));
  if (script_.acceptance_refusal) return std::unexpected(*script_.acceptance_refusal);
  script_.installed_acceptance = std::pair{seed, ticks};
  return {};
}

// Oldest first, one per call; nullopt once the queue is empty.
std::optional<qorv_runtime::PowerGridAiEvidence> RecordingRuntime::take_power_grid_ai_evidence() {
  if (script_.queued_evidence.empty()) return std::nullopt;
  auto evidence = std::move(script_.queued_evidence.front());
  script_.queued_evidence.erase(script_.queued_evidence.begin());
  return evidence;
}

// Leaves a held physical world alone; it only makes later physical starts return false.
void RecordingRuntime::retire_power_grid_match() {
  script_.calls.push_back("retire_power_grid_match");
  match_ = false;
}

void RecordingRuntime::shutdown() {
  script_.calls.push_back("shutdown");
  // Later updates now fail with InvalidLifecycle until initialize succeeds again.
  phase_ = qorv_runtime::RuntimePhase::Stopped;
}

// The reference cast throws std::bad_cast if the application holds another kind of runtime.
RecordingRuntime& recording_runtime(qorv_server::ServerApplication& application) {
  return dynamic_cast<RecordingRuntime&>(*application.runtime);
}

}  // namespace server_test
