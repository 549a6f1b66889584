// The presentation relay's world readers: what the world presentation takes
// from the relay each frame.
#include "qorv_game_product/relay/presentation_relay.h"

#include <algorithm>
#include <climits>

#include "qorv_game_product/world/presented_effects.h"

namespace qorv_game_product::relay {

const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame*
PresentationRelay::presented_world_frame() const {
  return latest_sampled_ ? &*latest_sampled_ : nullptr;
}

std::optional<std::string_view> PresentationRelay::arena_name() const {
  const auto& lobby = receiver_->lobby_state();
  if (!lobby) return std::nullopt;
  return lobby->arena_id().as_str();
}

void PresentationRelay::read_match_status(world::MatchStatus& out) const {
  const auto& lobby = receiver_->lobby_state();
  out.present = lobby.has_value();
  if (!lobby) return;
  out.first = 0;
  out.phase = static_cast<std::uint8_t>(lobby->phase());
  out.sides_swapped = lobby->side() == qorv_protocol::SideAssignment::Swapped;
  out.arena_name.assign(lobby->arena_id().as_str());
  out.countdown_ms = static_cast<std::uint32_t>(std::max(lobby->countdown_millis(), 0));
  out.roster_count = 0;
  for (const auto& slot : lobby->slots()) {
    if (out.roster_count == world::kMatchRoster) break;
    out.roster[out.roster_count++] = {1, static_cast<std::uint8_t>(slot.team), slot.player_id};
  }
}

bool PresentationRelay::read_projectile_slot(std::size_t index, world::RelayProjectile& out) const {
  if (index >= qorv_client::presentation::projectile_presentation::kSlotCount) return false;
  const auto& slot = projectiles_->slot(index);
  if (!slot) return false;
  out.id = static_cast<std::int32_t>(std::min<std::uint32_t>(slot->identifier, INT32_MAX));
  out.position = slot->presented;
  out.velocity = slot->velocity;
  out.kind = static_cast<std::uint8_t>(slot->kind);
  out.owned = slot->owner.has_value();
  out.owner_slot = slot->owner.value_or(0);
  return true;
}

std::optional<AuthorityFrame> PresentationRelay::latest_authority_frame() const {
  const auto& frame = receiver_->world().published_frame();
  if (!frame) return std::nullopt;
  return authority_frame_of(*frame);
}

std::optional<StrategicPresentation> PresentationRelay::strategic_presentation() const {
  if (!accepted_strategic_) return std::nullopt;
  return strategic_presentation_of(accepted_strategic_->state);
}

const qorv_protocol::StrategicState* PresentationRelay::latest_strategic_state() const {
  return accepted_strategic_ ? &accepted_strategic_->state : nullptr;
}

}  // namespace qorv_game_product::relay
