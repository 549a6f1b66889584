// Arena presentation configuration and the retirement of arena resources
// that no arena uses any more.
#include <cmath>

#include "qorv_game_product/game_application.h"
#include "qorv_residency/resource_error.h"

namespace qorv_game_product {

std::optional<std::uint8_t> GameApplication::local_team() const { return parts.match_ui->viewer_team(); }

// True means the configuration was stored and a frame published with it. False means the candidate
// or the view does not belong to the current arena; an error means a refused focus or module, or a
// failed publish.
std::expected<bool, std::uint32_t> GameApplication::configure_arena_presentation(qorv_host_api::ProductHost& host,
                                                                                 const GameArenaCandidate* candidate,
                                                                                 const ArenaPresentationConfig& config) {
  if (!arena.owner.current) return false;
  // Stored ahead of the candidate check, so the interface choice takes effect even when the call
  // then returns false.
  parts.match_ui->interface = config.interface;
  ArenaPresentation& view = *parts.arena_presentation;
  // Compared by address: the candidate and the arena the view was activated for must both be the
  // current arena object itself.
  if (candidate != arena.owner.current.get() || view.activated != arena.owner.current.get()) return false;
  if (config.focus && !(std::isfinite((*config.focus)[0]) && std::isfinite((*config.focus)[1]) &&
                        std::isfinite((*config.focus)[2]))) {
    return std::unexpected(code::kCamera);
  }
  // Modules are indexed from 0: with a count of 4, index 3 passes and 4 is refused. Both checks
  // come before the assignment, so a refused configuration leaves the old one in place.
  if (config.module && *config.module >= arena.owner.current->prepared.module_count) return std::unexpected(code::kCamera);
  view.configuration = config;
  PublishRequest request;
  request.presented_world = parts.relay->has_presented_world();
  request.local_team = local_team();
  request.world = parts.world.get();
  request.installed_ship = parts.client->installed_ship();
  // The frame is published again with no time passed.
  request.delta = 0.0f;
  if (auto r = view.publish(host, *arena.owner.current, request); !r) return std::unexpected(r.error());
  return true;
}

// Runs one step of the retirement per call: offer a request to the library, keep its answer as a
// target, hand the target to the host. False means the library or the host failed; waiting and
// having nothing to do both return true.
bool GameApplication::retire_obsolete_arena_resources(qorv_host_api::ProductHost& host) {
  if (!arena.library) return true;
  arena_library::GameArenaLibrary& library = *arena.library;
  GameModelResidency* residency = parts.arena_presentation->model_residency.get();
  if (residency == nullptr) {
    (void)library.poll_retirement(std::nullopt);
    return true;
  }

  // Without a manifest there is nothing to retire.
  const bool busy = library.busy() || arena.pending_launch || arena.prepared_frontend_arena.has_value() || arena.owner.pending ||
                    residency->retirement_in_flight || residency->extension_queued() ||
                    !residency->current_manifest();
  std::optional<arena_library::RetirementCompletion> answer;
  if (busy) {
    // No request: a running retirement is cancelled.
    residency->pending_request.reset();
    residency->pending_target.reset();
    answer = library.poll_retirement(std::nullopt);
  } else {
    // The resources still in use go into the request, so a change in use makes a different
    // request.
    auto kept = std::make_shared<std::vector<qorv_residency::ResourceId>>();
    for (const ModelEntry& entry : residency->entries()) {
      if (entry.still_used()) kept->push_back(entry.resource_id);
    }
    arena_library::RetirementRequest request{residency->current_manifest(), std::move(kept),
                                             residency->prefetched_sectors(),
                                             arena.owner.current ? arena.owner.current->sector_residency : nullptr};
    if (residency->pending_request && arena_library::same_request(*residency->pending_request, request)) {
      // The library keeps working on a request only while it is offered;
      // once it has answered, equal frames ask for nothing new.
      answer = library.poll_retirement(residency->pending_answered ? std::nullopt : residency->pending_request);
    } else {
      // A new request drops the old target too; otherwise a target worked out for the earlier set
      // of resources could still reach the host.
      residency->pending_request = request;
      residency->pending_answered = false;
      residency->pending_target.reset();
      answer = library.poll_retirement(std::move(request));
    }
  }

  // Answers for another request are dropped.
  if (answer && residency->pending_request && arena_library::same_request(answer->request, *residency->pending_request)) {
    residency->pending_answered = true;
    // With the request forgotten, the next call that is not busy offers it again as a new one.
    if (!answer->result) {
      residency->pending_request.reset();
      residency->pending_target.reset();
      return false;
    }
    // The request stays stored as answered, so equal frames do not ask again.
    if (!*answer->result) return true;  // nothing to retire
    residency->pending_target = *answer->result;
  }

  // When the host answers Busy, request and target both stay, and a later call with an equal
  // request queues the same target again.
  if (residency->pending_request && residency->pending_target) {
    const auto queued = host.queue_residency_retirement(*residency->pending_target);
    if (queued) {
      // Clearing the request keeps this block from queueing the target twice. While the target is
      // in flight, the calls above count as busy.
      residency->pending_request.reset();
      residency->retirement_in_flight = std::move(residency->pending_target);
    } else if (queued.error() != qorv_residency::ResourceError::Busy) {
      residency->pending_request.reset();
      residency->pending_target.reset();
      return false;
    }
  }
  return true;
}

}  // namespace qorv_game_product
