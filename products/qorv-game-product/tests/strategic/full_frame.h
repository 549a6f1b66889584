#pragma once
// The busiest strategic frame the replicated limits allow, for the full-frame
// test and the scene benchmark: the default arena grown to 32 sockets (the
// extra ones relays carrying the arena's relay tower) with a shield gate
// before each hangar, every socket lane
// standing and owned, both hangars, 24 ships and 36 turrets in every
// lifecycle with the loose parts of the wrecked ones, and an operator
// placing a turret beside a powered relay of its team.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena_presentation/deployables.h"
#include "qorv_game_product/arena_presentation/strategic_scene.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "strategic/strategic_fixture.h"

namespace full_frame {

namespace ao = qorv_game_product::arena_owner;
using qorv_protocol::ReplicatedTeam;

inline constexpr std::size_t kSockets = 32;
inline constexpr std::size_t kTurrets = 36;
inline constexpr std::size_t kShips = 24;
// The relay the operator places beside.
inline constexpr std::uint16_t kSupportingSocket = 3;

// "rift-crucible" with relay sockets added until there are 32, in two rows
// across the open middle of the arena, and a shield gate before each hangar.
inline std::unique_ptr<ao::GameArenaCandidate> arena() {
  auto candidate = ao::prepare_candidate(
      publication_test::read_file(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json"),
      std::nullopt);
  if (!candidate) throw std::runtime_error("the default arena did not prepare");
  auto& sockets = (*candidate)->prepared.data.sockets;
  std::optional<std::uint32_t> relay_product;
  for (const auto& socket : sockets) {
    if (socket.kind == qorv_arena_data::ArenaSocketKind::Relay) relay_product = socket.deployment_assembly_index;
  }
  while (sockets.size() < kSockets) {
    qorv_arena_data::ArenaSocket socket;
    socket.index = static_cast<std::uint32_t>(sockets.size());
    socket.id = "extra-" + std::to_string(socket.index);
    socket.kind = qorv_arena_data::ArenaSocketKind::Relay;
    socket.world_x = 36 + 20 * static_cast<std::int32_t>(socket.index - 17);
    socket.world_z = 108 + 48 * static_cast<std::int32_t>(socket.index % 2);
    socket.deployment_assembly_index = relay_product;
    sockets.push_back(std::move(socket));
  }
  // Each hangar gets its shield gate across the bay, a little ahead along
  // its first staging pad's facing.
  for (auto& hangar : (*candidate)->prepared.data.hangars) {
    if (hangar.staging_pads.empty()) throw std::runtime_error("a default hangar without a staging pad");
    const auto& pad = hangar.staging_pads.front();
    hangar.compiled_shield_world_x = hangar.compiled_objective_world_x.value_or(0) + 24 * pad.facing_x;
    hangar.compiled_shield_world_y = 8;
    hangar.compiled_shield_world_z = hangar.compiled_objective_world_z.value_or(0) + 24 * pad.facing_z;
    hangar.compiled_shield_half_width = 12;
    hangar.compiled_shield_half_height = 8;
    hangar.compiled_shield_half_depth = 12;
  }
  return std::move(*candidate);
}

// Every socket lane standing: owners alternate, healths run through full,
// damaged and critical, some unpowered, one still under construction.
inline strategic_test::StateRecords records() {
  using Records = strategic_test::StateRecords;
  Records r;
  r.tick = 4321;
  for (std::size_t i = 0; i < kSockets; ++i) {
    static constexpr std::int32_t kHealth[] = {2500, 1800, 600, 2500, 1251, 875};
    const auto owner = i % 2 == 0 ? ReplicatedTeam::A : ReplicatedTeam::B;
    auto lane = Records::built(owner, kHealth[i % 6], i % 5 != 4);
    if (i == 9) lane.construction_permille = 920;
    r.sockets.push_back(lane);
  }
  r.sockets[kSupportingSocket] = Records::built(ReplicatedTeam::A, 2500);
  r.hangars[0].health = 1700;
  for (std::uint8_t p = 0; p < kShips; ++p) {
    auto ship = Records::ship(p, p % 2 == 0 ? ReplicatedTeam::A : ReplicatedTeam::B);
    ship.x = 40 + 13 * p;
    ship.z = 60 + 7 * p;
    r.ships.push_back(ship);
  }
  for (std::size_t n = 0; n < kTurrets; ++n) {
    const auto team = n % 2 == 0 ? ReplicatedTeam::A : ReplicatedTeam::B;
    const auto x = static_cast<std::int32_t>(30000 + 9000 * n);
    const auto z = static_cast<std::int32_t>(40000 + 5000 * (n % 7));
    auto turret = Records::turret(n + 1, static_cast<std::uint8_t>(n % kShips), team, x, 0, z);
    turret.configuration = static_cast<std::uint8_t>(n % 4);
    turret.yaw = static_cast<std::int32_t>(n * 10000) - 180000;
    switch (n % 6) {
      case 0:  // fabricating, half way
        turret.lifecycle = 0;
        turret.fabrication = 1;
        turret.fabrication_required = 2;
        break;
      case 3:  // wrecked
        turret.lifecycle = 3;
        turret.health = 0;
        turret.cooldown = static_cast<std::int32_t>(n);
        break;
      case 4:  // live and critically damaged
        turret.health = 200;
        break;
      default:  // live and firing at a ship of the other team
        turret.target = strategic_test::actor("player-" + std::to_string((n + 1) % kShips));
        turret.aim_yaw = 45000;
        turret.aim_pitch = 2000;
        turret.cadence = 12;
        turret.fire_sequence = n;
        break;
    }
    r.deployables.push_back(turret);
  }
  return r;
}

// Three loose parts (chassis, cradle, mount) of every wrecked turret.
inline std::vector<qorv_game_product::arena_presentation::deployables::DetachedDeployablePart> loose_parts(
    const strategic_test::StateRecords& r) {
  std::vector<qorv_game_product::arena_presentation::deployables::DetachedDeployablePart> parts;
  for (const auto& turret : r.deployables) {
    if (turret.lifecycle != 3) continue;
    for (std::uint8_t kind = 0; kind < 3; ++kind) {
      qorv_game_product::arena_presentation::deployables::DetachedDeployablePart part;
      part.id = turret.id;
      part.body = static_cast<std::uint32_t>(500 + 3 * turret.id + kind);
      part.position = {static_cast<float>(turret.position[0]) / 1000.0f + kind, 2.0f,
                       static_cast<float>(turret.position[2]) / 1000.0f};
      part.life = 30;
      part.kind = kind;
      part.configuration = turret.configuration;
      parts.push_back(part);
    }
  }
  return parts;
}

// The operator of team one placing a valid laser turret beside its relay.
inline qorv_game_product::MatchUi placing_operator(const qorv_arena_data::PreparedArenaData& arena) {
  qorv_game_product::MatchUi ui;
  auto& view = ui.operator_view;
  const auto& socket = arena.sockets[kSupportingSocket];
  view.active = 1;
  view.node_found = 1;
  view.node_socket = kSupportingSocket;
  view.cursor_x = socket.world_x * 1000 + 14000;
  view.cursor_z = socket.world_z * 1000;
  view.yaw = 30000;
  view.configuration = 1;
  view.verdict = 10;
  return ui;
}

// The scene input of the busiest frame: every socket fully built, the
// second hangar half exposed, socket 5 marked, the focus above the middle
// of the arena. The input refers to this record's lists.
struct SceneInput {
  std::vector<float> progress = std::vector<float>(kSockets, 1000.0f);
  std::vector<float> exposure{0.0f, 0.45f};

  qorv_game_product::arena_presentation::strategic_scene::StrategicSceneInput of(
      const qorv_protocol::StrategicState& state,
      std::span<const qorv_game_product::arena_presentation::deployables::DetachedDeployablePart> parts) const {
    return {
        .focus = qorv_presentation::Vec3{192.0f, 40.0f, 128.0f},
        .marked_socket = 5,
        .socket_progress = progress,
        .hangar_exposure = exposure,
        .strategic = &state,
        .detached_parts = parts,
    };
  }
};

}  // namespace full_frame
