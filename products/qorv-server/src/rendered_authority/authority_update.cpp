// One client frame of the in-client authority: the lane's frame (which ticks
// the runtime and serves LAN peers), the lobby mapping, the bot liveness
// log, the verification scenarios, the full-match observer, the round's
// configuration and the publication due.
#include <algorithm>
#include <string>

#include "acceptance_guards.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/bot_attack_line.h"
#include "qorv_runtime/bot_world/liveness.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/runtime_update.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "qorv_server/trusted_lan/lobby.h"

namespace qorv_server::rendered_authority {

namespace {

using Kind = RenderedServerAuthorityErrorKind;
using Error = RenderedServerAuthorityError;

std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error::of(kind)); }
std::unexpected<Error> fail(Kind kind, std::string text) { return std::unexpected(Error::of(kind, std::move(text))); }

// Writes a failure line when it is a valid message; a line the host refuses
// is dropped, the failure itself is what the caller reports.
void log_failure(qorv_host_api::ProductHost& host, const std::string& line) {
  (void)qorv_host_api::log(host, qorv_host_api::kLogError, "rendered-authority", line);
}

constexpr std::string_view kObserverReady =
    "[power-grid-ai] rendered observer ready controllerMode=production preserveBotAuthority=1";

}  // namespace

std::expected<void, Error> RenderedServerAuthority::update(qorv_host_api::ProductHost& host, float frame_seconds) {
  if (stopped_) return fail(Kind::Trusted);
  auto& runtime = *runtime_.runtime;
  auto& scenarios = *scenarios_;
  // 1. The lane's frame. The bot parity harness observes every fixed tick:
  // the frame's due ticks run one at a time with the harness advanced after
  // each, so what it sees and writes depends on the match alone, not on
  // the frame's length. A failed step ends the ticking after its tick; the
  // failure is reported in the harness's own place below.
  bool parity_failed = false;
  auto observe_tick = [&] {
    parity_failed = scenarios.bot_parity->advance(host, runtime);
    return !parity_failed;
  };
  qorv_runtime::TickObserver observer(observe_tick);
  if (scenarios.bot_parity) runtime.set_tick_observer(&observer);
  const std::uint64_t tick_before_frame = runtime.tick();
  const auto framed = lane_->update_with_rotation(host, runtime, nullptr, nullptr, frame_seconds);
  runtime.set_tick_observer(nullptr);
  if (!framed) {
    log_failure(host, "[rendered-authority] update failed: " + trusted_lan::message(framed.error()));
    return fail(Kind::Trusted);
  }
  // 2. The soak's publication.
  if (power_grid_ai_) {
    if (auto published = publish_power_grid_ai(host); !published) return published;
  }
  // 3. First lobby mapping: is the match in play?
  const auto first = trusted_lan::lobby::map_lobby(runtime, lane_->configuration, lane_->lobby_lifecycle,
                                                   lane_->sessions, lane_->local_peer);
  if (!first) {
    log_failure(host, "[rendered-authority] lobby snapshot failed: " + trusted_lan::lobby::message(first.error()));
    return fail(Kind::Trusted);
  }
  const bool in_play = first->phase() == qorv_protocol::LobbyPhase::Playing;
  // 4. Bot liveness.
  if (liveness_.enabled) {
    if (in_play) {
      if (auto logged = log_bot_liveness(host); !logged) return logged;
    } else {
      liveness_.marks.fill(0);
    }
  }
  // 5. Bot parity, advanced after each tick of the lane's frame.
  if (parity_failed) return authority_acceptance::bot_parity_failed(host, *scenarios.bot_parity);
  // 6. Combat feel.
  if (scenarios.combat_feel && scenarios.combat_feel->advance(host, runtime)) return fail(Kind::CombatFeel);
  // 7. The local ship's flights, only in play, and not before the round
  // runs: the countdown counts as in play, but the lane takes no input from
  // the local pilot until the round runs, so a flight staged in it could not
  // be flown.
  if (in_play && lane_->lobby_lifecycle.phase == lobby_lifecycle::phase::kRunning) {
    if (scenarios.wall_impact && scenarios.wall_impact->advance(host, runtime)) return fail(Kind::WallImpact);
    if (scenarios.terrain_metal_seam && scenarios.terrain_metal_seam->advance(host, runtime)) {
      return fail(Kind::TerrainMetalSeam);
    }
    if (scenarios.hover_glide && scenarios.hover_glide->advance(host, runtime)) return fail(Kind::HoverGlide);
  }
  // 8. Second lobby mapping, after the scenarios may have changed the match.
  const auto second = trusted_lan::lobby::map_lobby(runtime, lane_->configuration, lane_->lobby_lifecycle,
                                                    lane_->sessions, lane_->local_peer);
  if (!second) return fail(Kind::Trusted);
  // 9. Ship surface attitude, on the frames that ran fixed ticks while the
  // round runs (as for the flights above, a route staged in the countdown
  // could not be flown). The frame's ticks are counted here, once, against
  // the 1,800-tick limit; the advance takes the same count and does not add
  // it again.
  if (auto& surface = scenarios.ship_surface_attitude;
      surface && !surface->finished() && second->phase() == qorv_protocol::LobbyPhase::Playing &&
      lane_->lobby_lifecycle.phase == lobby_lifecycle::phase::kRunning) {
    const std::uint64_t ran = runtime.tick() - tick_before_frame;
    if (ran > 0) {
      const auto ticks = static_cast<std::uint8_t>(std::min<std::uint64_t>(ran, 255));
      if (surface->count_fixed_ticks(host, ticks) || surface->advance(host, runtime, ticks)) {
        return fail(Kind::ShipSurfaceAttitude);
      }
    }
  }
  // 10. The visual scenarios, in play by the first mapping, in this order:
  // sustained-beam visual, rocket visual, weapon launch origin.
  if (in_play) {
    if (scenarios.sustained_beam_visual && scenarios.sustained_beam_visual->advance(host, runtime)) {
      return fail(Kind::SustainedBeamVisual);
    }
    if (scenarios.rocket_visual && !scenarios.rocket_visual->advance(host, runtime)) return fail(Kind::RocketVisual);
    if (scenarios.weapon_launch_origin && !scenarios.weapon_launch_origin->advance(host, runtime)) {
      return fail(Kind::WeaponLaunchOrigin);
    }
  }
  // 11. Power-grid live combat, in play or not.
  if (scenarios.power_grid_live_combat && scenarios.power_grid_live_combat->advance(host, runtime)) {
    return fail(Kind::PowerGridLiveCombat);
  }
  // 12-14.
  if (full_match_) server_runtime::refresh_full_match_record(runtime_);
  if (auto resumed = resume_full_match_observer(host); !resumed) return resumed;
  if (auto configured = publish_round_configuration_if_changed(); !configured) return configured;
  return publish_due(host);
}

std::expected<void, Error> RenderedServerAuthority::publish_power_grid_ai(qorv_host_api::ProductHost& host) {
  const auto published = power_grid_ai_->publish_runtime(host, *runtime_.runtime);
  if (published) return {};
  std::string text = power_grid_ai_acceptance::message(published.error());
  log_failure(host, "[rendered-authority] update failed: " + text);
  return fail(Kind::PowerGridAi, std::move(text));
}

void RenderedServerAuthority::deliver_power_grid_ai_ledgers(
    const std::optional<power_grid_ai_acceptance::PowerGridAiAudioLedger>& audio,
    const std::optional<power_grid_ai_acceptance::PowerGridAiPresentationLedger>& presentation) {
  if (power_grid_ai_) power_grid_ai_->deliver_ledgers(audio, presentation);
}

std::expected<void, Error> RenderedServerAuthority::resume_full_match_observer(qorv_host_api::ProductHost& host) {
  if (!full_match_ || lane_round() == observed_round_) return {};
  if (!lane_->local_peer) return fail(Kind::Trusted);
  lane_->local_peer->ready = true;
  if (auto written = trusted_lan::write_info(host, kObserverReady); !written) return fail(Kind::Trusted);
  return {};
}

std::expected<void, Error> RenderedServerAuthority::log_bot_liveness(qorv_host_api::ProductHost& host) {
  const auto& runtime = *runtime_.runtime;
  const auto* controls = runtime.player_control();
  const auto arena = runtime.active_arena();
  if (controls == nullptr || !arena) return {};
  const std::uint64_t tick = runtime.match() != nullptr ? runtime.match()->tick() : 0;
  const auto* bots = runtime.bot_world();
  const std::size_t slots = std::min<std::size_t>(2u * controls->players_per_team(), liveness_.marks.size());
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const auto& control = controls->slot(slot);
    if (!control) continue;
    const auto pilot = bots != nullptr ? bots->pilot_snapshot(static_cast<std::uint8_t>(slot)) : std::nullopt;
    if (!pilot) {
      liveness_.marks[slot] = 0;
      continue;
    }
    const auto snapshot = qorv_runtime::BotLivenessSnapshot::from(*pilot);
    const std::uint64_t marker = snapshot.report_sequence;
    if (marker <= liveness_.marks[slot]) {
      // A new pilot starts its markers again: the mark follows it silently.
      liveness_.marks[slot] = marker;
      continue;
    }
    const auto team = control->team_bit == 0 ? qorv_simulation::Team::A : qorv_simulation::Team::B;
    const std::string line =
        qorv_runtime::liveness_line(snapshot, static_cast<std::uint8_t>(slot), team, tick, arena->arena_id);
    if (auto logged = qorv_host_api::log(host, qorv_host_api::kLogInfo, "power-grid-bot-liveness", line); !logged) {
      return std::unexpected(Error::of(Kind::Log, qorv_host_api::error_text(logged.error())));
    }
    // Beside it, what a structure attack weighs, when the bot has one.
    if (const auto attack = qorv_runtime::bot_attack_line(runtime, *pilot, static_cast<std::uint8_t>(slot), tick)) {
      if (auto logged = qorv_host_api::log(host, qorv_host_api::kLogInfo, "power-grid-bot-attack", *attack); !logged) {
        return std::unexpected(Error::of(Kind::Log, qorv_host_api::error_text(logged.error())));
      }
    }
    liveness_.marks[slot] = marker;
  }
  return {};
}

}  // namespace qorv_server::rendered_authority
