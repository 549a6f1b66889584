// Arena presentation configuration and the retirement of arena resources
// that no arena uses any more.
#include <cmath>

#include "qorv_game_product/game_application.h"
#include "qorv_residency/resource_error.h"

namespace qorv_game_product {

std::optional<std::uint8_t> GameApplication::local_team() const {
  const MatchUi& ui = *parts.match_ui;
  if (!ui.lobby || ui.roster.empty() || !ui.local_slot) return std::nullopt;
  const std::size_t count = std::min<std::size_t>(ui.roster.size(), 24);
  for (std::size_t i = 0; i < count; ++i) {
    if (ui.roster[i].slot == *ui.local_slot) {
      if (ui.roster[i].team == 0) return std::nullopt;
      return ui.roster[i].team;
    }
  }
  return std::nullopt;
}

std::expected<bool, std::uint32_t> GameApplication::configure_arena_presentation(qorv_host_api::ProductHost& host,
                                                                                 const GameArenaCandidate* candidate,
                                                                                 const ArenaPresentationConfig& config) {
  if (!arena.current) return false;
  parts.match_ui->interface = config.interface;
  ArenaPresentation& view = *parts.arena_presentation;
  if (candidate != arena.current.get() || view.activated != arena.current.get()) return false;
  if (config.focus && !(std::isfinite((*config.focus)[0]) && std::isfinite((*config.focus)[1]) &&
                        std::isfinite((*config.focus)[2]))) {
    return std::unexpected(code::kCamera);
  }
  if (config.module && *config.module >= arena.current->module_count) return std::unexpected(code::kCamera);
  view.configuration = config;
  PublishRequest request;
  request.presented_world = parts.relay->has_presented_world();
  request.local_team = local_team();
  request.delta = 0.0f;
  if (auto r = view.publish(host, *arena.current, request); !r) return std::unexpected(r.error());
  return true;
}

bool GameApplication::retire_obsolete_arena_resources(qorv_host_api::ProductHost& host) {
  if (!arena.library) return true;
  GameArenaLibrary& library = *arena.library;
  GameModelResidency* residency = parts.arena_presentation->model_residency.get();
  if (residency == nullptr) {
    (void)library.poll_retirement(std::nullopt);
    return true;
  }

  const bool busy = library.busy() || arena.launch || arena.prepared_frontend_arena || arena.second ||
                    residency->retirement_in_flight || residency->extension_queued();
  RetirementAnswer answer;
  if (busy) {
    residency->pending_request.reset();
    residency->pending_target.reset();
    answer = library.poll_retirement(std::nullopt);
  } else {
    auto in_use = std::make_shared<std::vector<std::uint32_t>>();
    for (const ModelEntry& entry : residency->entries()) {
      if (entry.still_used()) in_use->push_back(entry.resource_id);
    }
    RetirementRequest request{residency->current_manifest(), std::move(in_use), residency->secondary_data(),
                              arena.current ? arena.current->sector_plan : nullptr};
    if (residency->pending_request && *residency->pending_request == request) {
      answer = library.poll_retirement(std::nullopt);
    } else {
      residency->pending_request = request;
      residency->pending_target.reset();
      answer = library.poll_retirement(request);
    }
  }

  // Answers for another request are dropped.
  const bool for_this_request =
      answer.request && residency->pending_request && *answer.request == *residency->pending_request;
  if (answer.kind == RetirementAnswer::Kind::Status && for_this_request) {
    if (!answer.success) {
      residency->pending_request.reset();
      residency->pending_target.reset();
      return false;
    }
    return true;
  }
  if (answer.kind == RetirementAnswer::Kind::Prepared && for_this_request) residency->pending_target = answer.target;

  if (residency->pending_request && residency->pending_target) {
    const auto queued = host.queue_residency_retirement(*residency->pending_target);
    if (queued) {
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
