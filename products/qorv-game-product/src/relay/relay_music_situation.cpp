// What the music situation reads of the relay's sample.
#include "qorv_client/presentation/projectile_presentation.h"
#include "qorv_game_product/music/music_situation.h"
#include "qorv_game_product/relay/relay_audio.h"
#include "qorv_game_product/relay/relay_world.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_protocol/world_frame.h"

namespace qorv_game_product::relay {

namespace {

// Null covers both no assigned player and a player without a slot in the lobby, so the caller
// needs one check.
const qorv_protocol::LobbySlot* own_slot(const qorv_protocol::LobbyState& lobby, std::optional<std::uint8_t> player) {
  if (!player) return nullptr;
  for (const qorv_protocol::LobbySlot& slot : lobby.slots()) {
    if (slot.player_id == *player) return &slot;
  }
  return nullptr;
}

// A present ship firing its beam or charging its plasma.
bool fighting(const qorv_protocol::ReplicatedShip& ship) {
  // A beam value of zero means no beam, while a plasma charge counts as soon as the optional holds
  // a value, even zero.
  return ship.v_flag && (ship.beam_value != 0 || ship.pc_value.has_value());
}

}  // namespace

music::SituationInput music_situation_input(const RelayAudioInput& in) {
  music::SituationInput out;
  // Without a lobby the defaults go back at once, whatever the world or the projectiles show.
  if (in.lobby == nullptr) return out;
  out.lobby = true;
  out.phase = static_cast<std::uint8_t>(in.lobby->phase());

  const qorv_protocol::LobbySlot* slot = own_slot(*in.lobby, in.assigned_player);
  // The won field keeps its default until the player has a slot and the strategic state names a
  // winner.
  if (slot != nullptr && in.strategic != nullptr && in.strategic->winner() != qorv_protocol::ReplicatedTeam::None) {
    out.won = in.strategic->winner() == slot->team;
  }

  if (in.assigned_player && in.authority != nullptr) {
    const AuthorityShipRecord* own = in.authority->find(*in.assigned_player);
    // Bit 0 of flags is what record_of sets from v_flag, so the armour of a ship without it is not
    // reported.
    if (own != nullptr && (own->flags & 1) != 0) out.own_armour = own->armour;
  }

  if (in.world != nullptr) {
    for (const qorv_protocol::ReplicatedShip& ship : in.world->ships()) {
      if (fighting(ship)) {
        out.combat_activity = true;
        break;
      }
    }
  }
  // A live projectile counts as combat even when no ship is firing any more.
  if (in.projectiles != nullptr && in.projectiles->live_count() > 0) out.combat_activity = true;
  return out;
}

}  // namespace qorv_game_product::relay
