// The presentation relay's owner side: the projectile effects it queues for
// the world presentation, the carrying of the owner's launches to the pose
// the ship is drawn in, and the owner-presentation line with the quick
// play's control confirmation.
#include <algorithm>
#include <cstdint>
#include <string>

#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/community/quick_play_control.h"
#include "qorv_game_product/relay/presentation_relay.h"
#include "qorv_host_api/host_log.h"

namespace qorv_game_product::relay {

void PresentationRelay::accept_projectile_events() {
  const auto& pending = receiver_->projectile_events();
  // The match-scene counter launch effects carry is the session generation.
  const auto scene = static_cast<std::int64_t>(std::min<std::uint64_t>(generation_, INT64_MAX));
  for (std::size_t i = 0; i < pending.delivered_count(); ++i) {
    const auto& event = pending.delivered(i).event;
    enqueue_projectile_sound_cue(event);
    const auto effect =
        qorv_client::presentation::replicated_event_presentation::projectile_presentation_effect(scene, *projectiles_,
                                                                                                 event);
    auto queued = queued_effect(effect);
    if (!queued) continue;
    // A launch is drawn from where the authority fired it until the owner's
    // presented pose carries it.
    if (queued->is_launch()) {
      projectiles_->set_launch_anchor(queued->slot, queued->projectile_kind, queued->position, queued->position, true);
    }
    effects_.push(*queued);
  }
}

void PresentationRelay::rebase_local_launches_between_poses(std::uint8_t owner, const std::array<float, 3>& position,
                                                            const std::array<float, 4>& orientation) {
  const auto telemetry = interpolator_.telemetry();
  for (auto& effect : effects_.effects()) {
    if (effect.rebased) continue;
    effect.rebased = true;
    if (!effect.is_launch() || effect.owner != owner) continue;
    // Only a launch inside the buffered frames (or the little the
    // interpolator extrapolates past the newest) has a pose to carry it
    // from; the nearest buffered frame would be another pose.
    if (!telemetry.oldest_tick || effect.tick < *telemetry.oldest_tick ||
        effect.tick > *telemetry.newest_tick + qorv_client::presentation::world_interpolation::WorldFrameInterpolator::
                                                   kMaxExtrapolationTicks) {
      continue;
    }
    const auto world = interpolator_.sample_authority_tick(effect.tick);
    if (!world) continue;
    const auto* ship = world->find(owner);
    if (ship == nullptr) continue;
    const auto carried = qorv_client_network::prediction::carry_launch_between_poses(
        effect.position, effect.direction, ship->position, ship->rotation, position, orientation);
    const auto launched = effect.position;
    effect.position = carried.point;
    effect.direction = carried.direction;
    projectiles_->set_launch_anchor(effect.slot, effect.projectile_kind, launched, carried.point, false);
  }
}

bool PresentationRelay::confirm_quick_play_control(qorv_host_api::LogSink& log,
                                                   const OwnerAcknowledgementNotice& notice) {
  QuickPlayControl* control = quick_play_;
  if (control == nullptr || !control->follows_quick_play() || generation_ == 0) return true;
  control->arm(generation_);
  control->acknowledgement = notice.tick;
  control->expected_player = notice.player;

  // The server has admitted the map and seated this player in an official
  // session: the lobby's slot says whether the ship is the player's yet.
  // Until it is, the acknowledgement stays for the frame that sees it (the
  // automatic ready's confirmation).
  const bool official = client_ != nullptr && client_->link_health().official;
  const auto assigned = assigned_player();
  const auto& lobby = receiver_->lobby_state();
  if (!official || !assigned || configuration_->fields().map_admission != qorv_protocol::MapAdmission::Admitted ||
      !lobby) {
    return true;
  }
  const std::optional<bool> controls = player_controls_slot(*lobby, *assigned);
  if (!controls) return true;
  if (notice.player != *assigned) {
    control->acknowledgement = 0;
    return true;
  }
  return !control->confirm_pending_control(log, generation_, *controls, notice.player);
}

bool PresentationRelay::write_owner_presentation_line(qorv_host_api::LogSink& log) {
  const auto notice = prediction_.take_notice();
  if (!notice) return true;
  if (!confirm_quick_play_control(log, *notice)) return false;
  const std::string line = "[network] owner presentation active player=" + std::to_string(notice->player) +
                           " ack=" + std::to_string(notice->tick) + " mode=authoritative-interpolation";
  return qorv_host_api::log(log, qorv_host_api::kLogInfo, "network", line).has_value();
}

}  // namespace qorv_game_product::relay
