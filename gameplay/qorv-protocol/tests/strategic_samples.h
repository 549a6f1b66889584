/*
 * Builds StrategicSample values by hand from fixed formulas over slot and index, so each run
 * yields the same state. Small helpers make digests, identities, ships and deployables;
 * busy_sample and small_sample assemble them into a sample that owns the arrays. A caller may
 * alter the sample, then calls build(), which points the slices at those arrays and hands them to
 * StrategicState::try_new. Ships, operators, targets and designators all take their names from
 * player_name, so one name_length must be used throughout for the identities to match.
 */
#pragma once
// Strategic states of the tests and benchmarks: a small valid one, and the
// busiest a match makes (every array at capacity, every optional field
// present, realistic magnitudes) with identity lengths of choice.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qorv_protocol/strategic_state.h"

namespace qorv_protocol_test {

using namespace qorv_protocol;

// 64 characters is the length of a SHA-256 digest in hex, so c should be a hex digit.
inline std::string digest_text(char c) { return std::string(64, c); }

// The result is dereferenced without a test, so text must be one that try_new accepts.
inline StrategicActorId actor(const std::string& text) { return *StrategicActorId::try_new(text); }

// "player-07", or that text padded with 'x' to `length` bytes when longer.
inline std::string player_name(int slot, std::size_t length = 9) {
  std::string name = "player-" + std::string(slot < 10 ? "0" : "") + std::to_string(slot);
  if (name.size() < length) name.resize(length, 'x');
  return name;
}

// Edge flags held inline, with the few vector operations the tests use.
struct EdgeList {
  std::array<bool, 64> flags{};
  std::size_t count = 0;
  void push_back(bool flag) { flags[count++] = flag; }
  void clear() { count = 0; }
  std::size_t size() const { return count; }
  std::span<const bool> in_use() const { return {flags.data(), count}; }
};

// The arrays a state is built from, kept alive beside the parts that view
// them.
struct StrategicSample {
  std::vector<StrategicSocketState> sockets;
  EdgeList edges;
  std::vector<StrategicShip> ships;
  std::vector<StrategicDeployable> deployables;
  StrategicStateParts parts{.ruleset = *ProtocolText<128>::try_new("power-grid-v1"),
                            .ruleset_digest = *Sha256Digest::try_new(digest_text('a')),
                            .arena_digest = *Sha256Digest::try_new(digest_text('b'))};

  // The parts with their slices pointing into this sample.
  StrategicStateParts view() const {
    StrategicStateParts p = parts;
    p.sockets = sockets;
    p.edges = edges.in_use();
    p.ships = ships;
    p.deployables = deployables;
    return p;
  }
  std::expected<StrategicState, StrategicStateValueError> build() const { return StrategicState::try_new(view()); }
};

inline StrategicShip sample_ship(int slot, std::size_t name_length = 9) {
  StrategicShip s;
  s.actor = actor(player_name(slot, name_length));
  // Slots 0 to 11 are team A and 12 to 23 team B; busy_deployable splits its operators the same
  // way.
  s.team = slot < 12 ? ReplicatedTeam::A : ReplicatedTeam::B;
  s.x = -812 + slot * 37;
  s.z = 640 - slot * 91;
  s.energy = 100'000 - slot;
  // Every fifth slot from 0 is dead, and only those have a respawn countdown, so the two fields
  // must change together.
  s.alive = slot % 5 != 0;
  s.respawn_countdown = slot % 5 == 0 ? 240 : 0;
  s.ordnance_cells = {1000, 640, 0};
  return s;
}

// Every optional field present, sequences and ticks at realistic heights.
inline StrategicShip busy_ship(int slot, std::size_t name_length = 9) {
  StrategicShip s = sample_ship(slot, name_length);
  const std::int64_t k = slot;
  s.energy_service = 2;
  s.reserved_energy = 25'000;
  s.reserved_cell = static_cast<std::uint8_t>(slot % 3);
  s.launch_payload = static_cast<std::uint8_t>(slot % 2);
  // Sequences stay below busy_sample's command_sequence of 10,000: slot 23 gets 9,023 here and
  // 9,022 as its last reservation.
  s.reservation_sequence = 9'000 + k;
  s.reservation_tick = 999'000 + k;
  s.commit_tick = 999'030 + k;
  s.expiry_tick = 999'600 + k;
  s.last_reservation = 8'999 + k;
  s.last_launch_tick = 998'000 + k;
  s.last_flare = 7'000 + k;
  s.last_flare_tick = 997'000 + k;
  s.flare_on_record = 7'000 + k;
  s.flare_expiry = 1'000'000;
  s.deployable_request = StrategicDeployableRequest{9'800 + slot, 1, 10'000 - k, 9'000 + k};
  return s;
}

inline StrategicDeployable busy_deployable(int i, std::size_t name_length = 9) {
  StrategicDeployable d;
  d.id = static_cast<std::uint64_t>(9'900 + i);
  // Indices past 23 wrap round, so deployable 24 belongs to player 0 again and every operator is
  // one of the 24 ships.
  d.operator_id = actor(player_name(i % 24, name_length));
  d.team = i % 24 < 12 ? ReplicatedTeam::A : ReplicatedTeam::B;
  d.configuration = static_cast<std::uint8_t>(i % 4);
  d.position = {-1'234'567 - i, 45'000, -987'654 + i};
  d.yaw = -180'000 + i * 1'000;
  d.supporting_node = static_cast<std::uint16_t>(i % 32);
  d.efficiency = 875;
  d.lifecycle = 2;
  d.fabrication = 3'600;
  d.fabrication_required = 3'600;
  d.health = 41'000;
  d.maximum_health = 60'000;
  d.collision = true;
  d.commissioning = 180;
  d.charge = 1'999;
  d.capacity = 2'000;
  d.cadence = 45;
  // Even indices target the player 12 slots on, always on the other team: 30 has operator 6 and
  // target 18. Odd ones target the next deployable by id, and 35 wraps to 9900.
  d.target = i % 2 == 0 ? actor(player_name((i + 12) % 24, name_length))
                        : actor("deployable-" + std::to_string(9'900 + (i + 1) % 36));
  d.aim_yaw = -179'999 + i * 5'000;
  d.aim_pitch = -90'000 + i * 100;
  d.fire_sequence = 10'000;
  d.cooldown = 30;
  return d;
}

// The busiest state: 32 sockets, 48 edges, 24 ships and 36 deployables with
// every optional field, designations with designators, focus and counters.
// `name_length` pads every player identity; `ruleset` the ruleset text.
inline StrategicSample busy_sample(std::size_t name_length = 9, const std::string& ruleset = "power-grid-v1") {
  StrategicSample sample;
  sample.parts.ruleset = *ProtocolText<128>::try_new(ruleset);
  sample.parts.tick = 1'000'000;
  sample.parts.command_sequence = 10'000;
  sample.parts.team_counters = {-9'999, 10'000};
  sample.parts.objective_focus = {std::optional<std::uint16_t>{31}, std::nullopt};
  for (int i = 0; i < 32; ++i) {
    StrategicSocketState s;
    s.owner = static_cast<ReplicatedTeam>(i % 3);
    s.structure = static_cast<std::uint8_t>(i % 3);
    s.construction_permille = static_cast<std::uint16_t>(i * 31);
    s.health = 50'000 + i;
    s.powered = i % 2 == 0;
    s.construction_cooldown = i * 60;
    s.shield_active = i % 3 == 1;
    s.shield = 8'000;
    s.shield_break_countdown = i;
    s.shield_recovery_delay = 2 * i;
    // Every fourth socket has no downstream, which cuts the links into chains of four such as 0,
    // 1, 2, 3. Without the gap at 31 the last socket would link back to 0 and close a ring.
    if (i % 4 != 3) s.downstream = static_cast<std::uint16_t>((i + 1) % 32);
    sample.sockets.push_back(s);
  }
  for (int i = 0; i < 48; ++i) sample.edges.push_back(i % 3 != 0);
  sample.parts.hangars = {StrategicHangarState{120'000, 999, ReplicatedTeam::A, ReplicatedTeam::B},
                          StrategicHangarState{0, 1000, ReplicatedTeam::B, ReplicatedTeam::A}};
  for (int slot = 0; slot < 24; ++slot) sample.ships.push_back(busy_ship(slot, name_length));
  for (int i = 0; i < 36; ++i) sample.deployables.push_back(busy_deployable(i, name_length));
  // One designator comes from each team, slots 3 and 20. One designation carries the optional
  // value and the other leaves it empty, so both forms occur.
  sample.parts.designations = {
      StrategicDesignation{9'999u, 999'999, std::optional<std::uint16_t>{17}, actor(player_name(3, name_length))},
      StrategicDesignation{10'000u, 1'000'000, std::nullopt, actor(player_name(20, name_length))}};
  return sample;
}

// A small valid state: 3 sockets, 2 edges, 2 ships, 1 deployable.
inline StrategicSample small_sample() {
  StrategicSample sample;
  sample.parts.tick = 77;
  sample.parts.command_sequence = 5;
  sample.sockets = {StrategicSocketState{}, StrategicSocketState{}, StrategicSocketState{}};
  sample.sockets[1].owner = ReplicatedTeam::A;
  sample.sockets[1].structure = 1;
  sample.sockets[1].construction_permille = 1000;
  sample.sockets[1].health = 900;
  sample.sockets[1].downstream = 2;
  sample.edges.push_back(true);
  sample.edges.push_back(false);
  sample.parts.hangars = {StrategicHangarState{500, 0, ReplicatedTeam::A, ReplicatedTeam::None},
                          StrategicHangarState{500, 0, ReplicatedTeam::B, ReplicatedTeam::None}};
  // Slots 0 and 12 give one ship per team, the first dead and the second alive. Slot 0 is also the
  // operator of the deployable below.
  sample.ships = {sample_ship(0), sample_ship(12)};
  StrategicDeployable d = busy_deployable(0);
  // busy_deployable always sets a target, so it is cleared here to cover the absent case.
  d.target.reset();
  sample.deployables = {d};
  return sample;
}

}  // namespace qorv_protocol_test
