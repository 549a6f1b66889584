#pragma once
// What the strategic scene, turret, warning, preview and operator tests
// share: the default arena, a draft with room for a whole strategic frame,
// and a strategic state built from plain records.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/strategic_state.h"
#include "support/strategic_states.h"
#include "world/publication_fixture.h"

namespace strategic_test {

using publication_test::default_arena;

// One open draft of a store the size of the game's (8192 meshes, 64
// emitters) unless told otherwise.
class Draft : public publication_test::Draft {
 public:
  explicit Draft(std::uint64_t meshes = 8192, std::uint64_t emitters = 64)
      : publication_test::Draft(meshes, emitters) {}
};

inline qorv_protocol::StrategicActorId actor(const std::string& text) {
  auto id = qorv_protocol::StrategicActorId::try_new(text);
  if (!id) throw std::runtime_error("not an actor id: " + text);
  return *id;
}

// The records of a state; `build` checks them as the codec would.
struct StateRecords {
  std::uint64_t tick = 1000;
  std::vector<qorv_protocol::StrategicSocketState> sockets;
  std::vector<qorv_protocol::StrategicShip> ships;
  std::vector<qorv_protocol::StrategicDeployable> deployables;
  std::array<qorv_protocol::StrategicHangarState, 2> hangars{
      qorv_protocol::StrategicHangarState{3000, 0, qorv_protocol::ReplicatedTeam::A},
      qorv_protocol::StrategicHangarState{3000, 0, qorv_protocol::ReplicatedTeam::B}};

  // A socket lane with a complete structure.
  static qorv_protocol::StrategicSocketState built(qorv_protocol::ReplicatedTeam owner, std::int32_t health,
                                                   bool powered = true, std::uint8_t structure = 1) {
    qorv_protocol::StrategicSocketState socket;
    socket.owner = owner;
    socket.structure = structure;
    socket.construction_permille = 1000;
    socket.health = health;
    socket.powered = powered;
    return socket;
  }
  // A ship of `player` ("player-N") on `team`.
  static qorv_protocol::StrategicShip ship(std::uint8_t player, qorv_protocol::ReplicatedTeam team) {
    qorv_protocol::StrategicShip ship;
    ship.actor = actor("player-" + std::to_string(player));
    ship.team = team;
    ship.alive = true;
    return ship;
  }
  // A live turret with full health at (x, y, z) millimetres.
  static qorv_protocol::StrategicDeployable turret(std::uint64_t id, std::uint8_t player,
                                                   qorv_protocol::ReplicatedTeam team, std::int32_t x,
                                                   std::int32_t y, std::int32_t z) {
    qorv_protocol::StrategicDeployable turret;
    turret.id = id;
    turret.operator_id = actor("player-" + std::to_string(player));
    turret.team = team;
    turret.position = {x, y, z};
    turret.lifecycle = 2;
    turret.fabrication = 1;
    turret.fabrication_required = 1;
    turret.health = 1000;
    turret.maximum_health = 1000;
    turret.capacity = 1;
    return turret;
  }

  qorv_protocol::StrategicState build() const {
    auto parts = qorv_game_product_testing::strategic_parts(tick);
    parts.sockets = sockets;
    parts.ships = ships;
    parts.deployables = deployables;
    parts.hangars = hangars;
    auto state = qorv_protocol::StrategicState::try_new(parts);
    if (!state) throw std::runtime_error("the strategic state was refused");
    return *state;
  }
};

}  // namespace strategic_test
