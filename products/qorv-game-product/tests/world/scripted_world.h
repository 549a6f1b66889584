/*
 * Lets a test drive the world presentation by writing plain fields. The test fills the relay's and
 * the host's fields before an update, and the overrides hand those values out as copies, pointers
 * or views. Effects and eliminations are queues, consumed as they are read. What the presentation
 * sends back, such as audio facts, rebases, preference writes and log lines, piles up in vectors
 * until the test clears them. The helpers at the end build a world and an authority frame that
 * agrees with it ship by ship.
 */
#pragma once
// The neighbours of the world presentation's update as its tests and
// benchmark script them: a relay that holds whatever world the test puts in
// it and records the audio facts and launch rebases it is handed, a host
// with preferences, a presentation surface and a physics world, and a full
// world of 24 ships.
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/relay/rendered_presentation_relay.h"
#include "qorv_game_product/world/presented_effects.h"
#include "qorv_protocol/elimination_event.h"
#include "qorv_protocol/strategic_state.h"
#include "support/null_product_host.h"
#include "../support/null_neighbours.h"

namespace world_test {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

// Some answers point into the fields themselves: the world, the arena name and the strategic
// state. A test that replaces or resets one of these ends the life of what an earlier call
// returned.
class ScriptedRelay final : public qorv_game_product_testing::NullRelay {
 public:
  struct Rebase {
    std::uint8_t owner = 0;
    std::array<float, 3> position{};
    std::array<float, 4> orientation{};
  };

  ScriptedRelay() {
    // Room is taken in advance so that recording a fact or a rebase does not allocate while a test
    // counts allocations. Beyond 4096 uncleared entries the vectors grow and would add to the
    // count.
    facts.reserve(4096);
    rebases.reserve(4096);
  }

  // An empty optional is how a test says "not there yet": the matching call then returns null or
  // an empty optional.
  std::optional<InterpolatedWorldFrame> world;
  std::optional<std::string> arena;
  std::optional<std::uint32_t> owner;
  std::optional<qorv_game_product::relay::AuthorityFrame> authority;
  std::optional<qorv_game_product::relay::StrategicPresentation> strategic;
  qorv_game_product::world::MatchStatus match;
  std::array<std::optional<qorv_game_product::world::RelayProjectile>, kProjectileSlots> projectiles{};
  std::vector<qorv_game_product::AudioFact> facts;
  std::vector<Rebase> rebases;
  // The queues the combat effects drain each frame, and the strategic state.
  std::deque<qorv_game_product::world::EffectRecord> effects;
  // Both queues are read from the front, so a test appends entries in the order they should be
  // seen.
  std::deque<qorv_protocol::EliminationEvent> eliminations;
  std::optional<qorv_protocol::StrategicState> strategic_state;

  // A live match of the first `players` slots, split into two teams.
  void live_match(std::uint8_t players, std::uint8_t phase = 1) {
    match.present = true;
    match.phase = phase;
    match.arena_name = "rift-crucible";
    match.countdown_ms = 0;
    match.roster_count = players;
    for (std::uint8_t slot = 0; slot < players; ++slot) {
      // The lower half of the slots goes to team 1 and the rest to team 2. With 4 players that is
      // 0, 1 against 2, 3; with 5 the second team has three. Entries past `players` keep what an
      // earlier call wrote, and only roster_count leaves them out.
      match.roster[slot] = {1, static_cast<std::uint8_t>(slot < players / 2 ? 1 : 2), slot};
    }
  }

  void read_match_status(qorv_game_product::world::MatchStatus& out) const override { out = match; }
  bool read_projectile_slot(std::size_t index, qorv_game_product::world::RelayProjectile& out) const override {
    // The index is not checked, so it must be below kProjectileSlots. For an empty slot `out` is
    // left as it was.
    if (!projectiles[index]) return false;
    out = *projectiles[index];
    return true;
  }

  // Returns the test's own world, not a copy, so a ship moved between two updates is seen by the
  // next one.
  const InterpolatedWorldFrame* presented_world_frame() const override { return world ? &*world : nullptr; }
  std::optional<std::string_view> arena_name() const override {
    if (!arena) return std::nullopt;
    return std::string_view(*arena);
  }
  std::optional<std::uint32_t> assigned_local_player() override { return owner; }
  std::optional<qorv_game_product::relay::AuthorityFrame> latest_authority_frame() const override {
    return authority;
  }
  std::optional<qorv_game_product::relay::StrategicPresentation> strategic_presentation() const override {
    return strategic;
  }
  void submit_audio_fact(const qorv_game_product::AudioFact& fact) override { facts.push_back(fact); }
  const qorv_protocol::StrategicState* latest_strategic_state() const override {
    return strategic_state ? &*strategic_state : nullptr;
  }
  bool take_presentation_effect(qorv_game_product::world::EffectRecord& out) override {
    if (effects.empty()) return false;
    // The record is copied out before it is removed. Each call takes one, so a reader repeats the
    // call until it returns false.
    out = effects.front();
    effects.pop_front();
    return true;
  }
  bool take_elimination(qorv_protocol::EliminationEvent& out) override {
    if (eliminations.empty()) return false;
    out = eliminations.front();
    eliminations.pop_front();
    return true;
  }
  void rebase_local_launches_between_poses(std::uint8_t slot, const std::array<float, 3>& position,
                                           const std::array<float, 4>& orientation) override {
    rebases.push_back({slot, position, orientation});
  }

  // Copies the matching facts in the order they were submitted and leaves the recorded list as it
  // is.
  std::vector<qorv_game_product::AudioFact> facts_of_kind(std::uint32_t kind) const {
    std::vector<qorv_game_product::AudioFact> out;
    for (const auto& f : facts) {
      if (f.kind == kind) out.push_back(f);
    }
    return out;
  }
};

class WorldHost final : public qorv_game_product_testing::NullProductHost {
  // The shared answer of the physics calls that return a result, used while no physics world is
  // set.
  static std::expected<void, qorv_host_api::HostPhysicsError> no_physics() {
    return std::unexpected(qorv_host_api::HostPhysicsError::Unavailable);
  }

 public:
  // The transparent comparison lets read_preference look up a string_view without building a
  // string.
  std::map<std::string, std::string, std::less<>> preferences;
  // Fails the reads only: write_preference still stores and reports success.
  bool preference_fails = false;
  std::vector<std::pair<std::string, std::string>> preference_writes;
  std::vector<std::string> lines;
  bool keep_lines = true;
  // Counts refused writes too. A test compares it before and after a frame to see whether that
  // frame logged anything.
  std::uint64_t log_writes = 0;
  std::string rejected_category;  // writes under it are refused
  int physics_worlds_destroyed = 0;
  std::optional<qorv_host_api::PresentationSurfaceSnapshot> surface;
  // The physics world the host's physics calls go to; none: the host offers
  // no physics.
  qorv_host_api::PhysicsWorld* physics = nullptr;

  std::expected<qorv_host_api::PreferenceRead, qorv_host_api::HostResourceError> read_preference(
      std::string_view key, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    // Cleared first, so a failed or missing read leaves no bytes of an earlier value in the
    // buffer.
    buffer.clear();
    if (preference_fails) {
      return std::unexpected(qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::HostRejected});
    }
    const auto found = preferences.find(key);
    if (found == preferences.end()) return qorv_host_api::PreferenceRead::Missing;
    // The result of push is dropped, so a value that the buffer cannot take would not be reported
    // here.
    for (const char c : found->second) (void)buffer.push(static_cast<std::uint8_t>(c));
    return qorv_host_api::PreferenceRead::Found;
  }
  std::expected<qorv_host_api::PreferenceWrite, qorv_host_api::HostResourceError> write_preference(
      std::string_view key, std::string_view value) override {
    // The list keeps every write in order, repeats included, while the map holds only the latest
    // value, which later reads return.
    preference_writes.emplace_back(std::string(key), std::string(value));
    preferences[std::string(key)] = std::string(value);
    return qorv_host_api::PreferenceWrite::Written;
  }
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    ++log_writes;
    if (category == rejected_category) {
      return std::unexpected(qorv_host_api::HostLogError{qorv_host_api::HostLogError::Kind::HostRejected, 1});
    }
    // With keep_lines off no text is built or stored, so logging adds nothing of its own to a
    // count of allocations.
    if (keep_lines) lines.push_back(std::string(category) + " " + std::string(message.as_str()));
    return {};
  }
  void destroy_physics_world() override {
    // Counted even when no physics world is set, so a test can check the teardown without one.
    ++physics_worlds_destroyed;
    if (physics != nullptr) physics->destroy_physics_world();
  }
  using PhysicsResult = std::expected<void, qorv_host_api::HostPhysicsError>;
  PhysicsResult create_physics_world(qorv_host_api::PhysicsVector3 gravity) override {
    // Like the calls below, this one goes to the test's physics world if there is one, and
    // otherwise reports Unavailable.
    return physics ? physics->create_physics_world(gravity) : no_physics();
  }
  PhysicsResult create_physics_body(const qorv_host_api::PhysicsBodySpec& request) override {
    return physics ? physics->create_physics_body(request) : no_physics();
  }
  PhysicsResult create_physics_heightfield(const qorv_host_api::PhysicsHeightfieldSpec& request) override {
    return physics ? physics->create_physics_heightfield(request) : no_physics();
  }
  PhysicsResult set_physics_body_transform(qorv_host_api::PhysicsBodyId id,
                                           const qorv_host_api::PhysicsTransform& transform) override {
    return physics ? physics->set_physics_body_transform(id, transform) : no_physics();
  }
  PhysicsResult set_physics_body_angular_velocity(qorv_host_api::PhysicsBodyId id,
                                                  qorv_host_api::PhysicsVector3 velocity) override {
    return physics ? physics->set_physics_body_angular_velocity(id, velocity) : no_physics();
  }
  PhysicsResult set_physics_body_active(qorv_host_api::PhysicsBodyId id, bool active) override {
    return physics ? physics->set_physics_body_active(id, active) : no_physics();
  }
  PhysicsResult step_physics_world(float time_step, qorv_host_api::PhysicsEventSink& sink) override {
    return physics ? physics->step_physics_world(time_step, sink) : no_physics();
  }
  std::optional<qorv_host_api::PresentationSurfaceSnapshot> read_presentation_surface() override { return surface; }
};

// A ship ready to be drawn and observed: present, with an identity rotation and hull left. Ships
// stand 10 apart along x, so slot 3 is at x = 30.
inline InterpolatedShipFrame ship(std::uint8_t slot) {
  InterpolatedShipFrame s;
  s.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  s.position = {static_cast<float>(slot) * 10.0f, 2.0f, 0.0f};
  s.shield = 100.0f;
  s.hull = 100.0f;
  s.present = 1;
  s.player_slot = slot;
  return s;
}

// Slots are numbered from 0 without gaps, so a ship's index in the world is also its slot.
inline InterpolatedWorldFrame world_of(std::uint8_t ships) {
  InterpolatedWorldFrame world;
  for (std::uint8_t slot = 0; slot < ships; ++slot) world.push(ship(slot));
  return world;
}

// An authority frame with one in-play record per ship of `world`.
inline qorv_game_product::relay::AuthorityFrame authority_of(const InterpolatedWorldFrame& world,
                                                              std::uint64_t tick) {
  qorv_game_product::relay::AuthorityFrame frame;
  frame.tick = tick;
  for (const auto& s : world.ships()) {
    // Records follow the order of the world's ships, and `count` serves as the next free index, so
    // both frames can be read side by side.
    auto& r = frame.ships[frame.count++];
    r.player_slot = s.player_slot;
    r.flags = 1;
    r.shield = 1000;
    r.armour = 1000;
    r.value = 500;
    // Three values of 1000 are packed at bits 0, 10 and 20. Each fits its 10 bits, since 1000 is
    // below 1024, so none spills into the next.
    r.status = (std::uint64_t{1000} << 20) | (std::uint64_t{1000} << 10) | 1000;
  }
  return frame;
}

}  // namespace world_test
