// The presentation relay's world readers: what the world presentation takes
// from the relay each frame.
#include "qorv_game_product/relay/presentation_relay.h"

#include <algorithm>
#include <climits>

#include "qorv_game_product/world/presented_effects.h"
#include "qorv_protocol/elimination_event.h"

namespace qorv_game_product::relay {

const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame*
PresentationRelay::presented_world_frame() const {
  return latest_sampled_ ? &*latest_sampled_ : nullptr;
}

// The result is a view, not an owned string, so a caller that needs the name beyond a change of
// the lobby must copy it.
std::optional<std::string_view> PresentationRelay::arena_name() const {
  const auto& lobby = receiver_->lobby_state();
  if (!lobby) return std::nullopt;
  return lobby->arena_id().as_str();
}

void PresentationRelay::read_match_status(world::MatchStatus& out) const {
  const auto& lobby = receiver_->lobby_state();
  // With no lobby only this flag is written and the other fields keep what the caller had in them,
  // so a reader has to check it before anything else.
  out.present = lobby.has_value();
  if (!lobby) return;
  out.first = 0;
  out.phase = static_cast<std::uint8_t>(lobby->phase());
  out.sides_swapped = lobby->side() == qorv_protocol::SideAssignment::Swapped;
  out.arena_name.assign(lobby->arena_id().as_str());
  // The countdown is signed and is raised to zero before the cast; -1 would otherwise turn into
  // 4294967295 milliseconds.
  out.countdown_ms = static_cast<std::uint32_t>(std::max(lobby->countdown_millis(), 0));
  out.roster_count = 0;
  for (const auto& slot : lobby->slots()) {
    // Slots beyond the roster's capacity are dropped, which keeps the index below kMatchRoster.
    if (out.roster_count == world::kMatchRoster) break;
    out.roster[out.roster_count++] = {1, static_cast<std::uint8_t>(slot.team), slot.player_id};
  }
}

// Returns false for an index past the last slot and for an empty slot, and leaves the record
// untouched in both cases.
bool PresentationRelay::read_projectile_slot(std::size_t index, world::RelayProjectile& out) const {
  if (index >= qorv_client::presentation::projectile_presentation::kSlotCount) return false;
  const auto& slot = projectiles_->slot(index);
  if (!slot) return false;
  // The identifier is unsigned and the record's is signed: values above INT32_MAX are held there
  // instead of turning negative, so such projectiles share one id.
  out.id = static_cast<std::int32_t>(std::min<std::uint32_t>(slot->identifier, INT32_MAX));
  out.position = slot->presented;
  out.velocity = slot->velocity;
  out.kind = static_cast<std::uint8_t>(slot->kind);
  out.owned = slot->owner.has_value();
  // Zero is also a real player slot, so the owner slot means something only while the owned flag
  // is set.
  out.owner_slot = slot->owner.value_or(0);
  return true;
}

const qorv_protocol::LobbyState* PresentationRelay::lobby_state() const {
  const auto& lobby = receiver_->lobby_state();
  return lobby ? &*lobby : nullptr;
}

const qorv_protocol::WorldFrame* PresentationRelay::latest_world_frame() const {
  // The pointer returned refers to the receiver's own frame and is null while none is published,
  // whereas latest_authority_frame builds a separate value that can be kept.
  const auto& frame = receiver_->world().published_frame();
  return frame ? &*frame : nullptr;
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

// The authority numbers each strategic state's frame with its match epoch.
std::uint64_t PresentationRelay::match_epoch() const {
  // Zero stands both for no accepted state and for a frame number of zero or less, so it can't
  // tell a caller which of these it met.
  if (!accepted_strategic_) return 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(accepted_strategic_->pair.frame, 0));
}

// Turns a queued effect into the world's record for its kind. An empty result means the effect has
// no record, and take_presentation_effect then discards it.
std::optional<world::EffectRecord> effect_record_of(const QueuedPresentationEffect& queued) {
  switch (queued.kind) {
    case 0:
    case 1:
    case 2: {
      world::LaunchRecord r;
      r.type = static_cast<std::uint8_t>(queued.kind);
      r.sound_pitch = queued.pitch;
      r.event_sequence = queued.event_sequence;
      r.projectile = static_cast<std::uint32_t>(queued.slot);
      r.position = queued.position;
      r.direction = queued.direction;
      r.attached = queued.owner.has_value();
      r.owner_slot = queued.owner.value_or(0);
      r.strength = queued.charge;
      r.projectile_kind = static_cast<std::uint8_t>(queued.projectile_kind);
      return r;
    }
    case 3: {
      constexpr std::uint8_t kShipTarget = 0;
      constexpr std::uint8_t kRelayShieldTarget = 1;
      world::ShieldStrikeRecord r;
      if (queued.target_kind == kShipTarget && queued.target <= 0xFF) {
        // The two key forms can't meet: ship 3 gives 3 << 8 = 768 with the low bit clear, relay
        // shield 3 gives (3 << 16) | 1 = 196609 with it set. The 0xFF limit keeps a ship's key
        // within 16 bits.
        r.shield_key = std::uint32_t{queued.target} << 8;
      } else if (queued.target_kind == kRelayShieldTarget) {
        r.shield_key = (std::uint32_t{queued.target} << 16) | 1u;
      } else {
        return std::nullopt;
      }
      r.struck_point = queued.position;
      r.strength = queued.charge;
      return r;
    }
    case 4: return world::HullImpactRecord{queued.position, queued.direction, queued.charge};
    case 5: {
      world::DetonationRecord r;
      r.event_sequence = queued.event_sequence;
      r.projectile = static_cast<std::uint32_t>(queued.slot);
      r.position = queued.position;
      r.direction = queued.direction;
      r.velocity = queued.direction;
      r.size = queued.blast[3];
      r.salt = queued.sequence_low;
      r.profile = queued.emp ? 1 : 0;
      return r;
    }
    default: return std::nullopt;
  }
}

bool PresentationRelay::take_presentation_effect(world::EffectRecord& out) {
  auto& queue = effects_.effects();
  // Effects without a record are popped and passed over, so one of them can't block those behind
  // it. False therefore means the queue has run empty, and a caller can repeat the call until
  // then.
  while (!queue.empty()) {
    const auto record = effect_record_of(queue.front());
    queue.pop_front();
    if (record) {
      out = *record;
      return true;
    }
  }
  return false;
}

bool PresentationRelay::take_elimination(qorv_protocol::EliminationEvent& out) {
  auto& queue = eliminations_[1];
  if (queue.empty()) return false;
  out = queue.front();
  queue.pop_front();
  return true;
}

}  // namespace qorv_game_product::relay
