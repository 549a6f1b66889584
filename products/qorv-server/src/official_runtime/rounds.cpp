// The official runtime's rounds: the restart at the intermission's end (the
// same arena with the sides swapped, or the next map of the rotation), its
// retries, and the ships materialized from the players' choices.
#include <algorithm>
#include <string>
#include <vector>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/community_security.h"
#include "qorv_server/official_runtime.h"
#include "qorv_server/server_admission.h"
#include "veva_varu/int_math.h"

namespace qorv_server::official_runtime {

namespace {

using TransitionKind = OfficialRoundTransitionErrorKind;
using UpdateKind = OfficialServerRuntimeUpdateErrorKind;

// Only for the kinds that have a fixed text. The `of` factory panics for PowerGridMatchStart,
// BotWorldStart, PhysicalShipWorldStart and Runtime, so those must go through the overload that
// takes a text.
std::unexpected<OfficialServerRuntimeUpdateError> transition_error(TransitionKind kind) {
  return std::unexpected(OfficialServerRuntimeUpdateError::round_transition(OfficialRoundTransitionError::of(kind)));
}
// The text is what survives: round_transition copies it into the update error and drops the
// transition kind.
std::unexpected<OfficialServerRuntimeUpdateError> transition_error(TransitionKind kind, std::string text) {
  return std::unexpected(
      OfficialServerRuntimeUpdateError::round_transition(OfficialRoundTransitionError{kind, std::move(text)}));
}

// The elimination epoch and position a session's configuration names: its
// stream cursor's, or the journal's epoch from the start when the slot's
// cursor belongs to someone else.
struct StreamPosition {
  std::int64_t epoch = 1;
  std::int64_t cursor = 0;
};
StreamPosition stream_position(const session::OfficialReceivePump& pump, const session::OfficialPeerSnapshot& peer) {
  const auto& cursor = pump.ingress().elimination_cursor(peer.slot);
  // Epoch 0 marks a cursor not in use, the same test begin_elimination_epoch makes. The owner
  // check keeps a position left by an earlier session of the slot from being handed to the present
  // one.
  if (cursor.epoch != 0 && cursor.belongs_to(peer.generation, peer.slot, peer.player_slot)) {
    // The journal counts unsigned and the configuration signed, so a value above the signed
    // maximum is clamped instead of turning negative.
    return {veva_varu::saturating_cast<std::int64_t>(cursor.epoch),
            veva_varu::saturating_cast<std::int64_t>(cursor.position())};
  }
  return {veva_varu::saturating_cast<std::int64_t>(pump.journal().epoch()), 0};
}

// A new elimination epoch: the journal starts again and every stream in use
// follows it with nothing delivered or acknowledged.
void begin_elimination_epoch(session::OfficialReceivePump& pump) {
  const std::uint64_t epoch = pump.journal().prepare_arena_transition();
  for (std::size_t slot = 0; slot < session::kIngressSlots; ++slot) {
    auto& cursor = pump.ingress().elimination_cursor(slot);
    if (cursor.epoch == 0) continue;
    // The owner is passed back unchanged and only the epoch is new. Unused cursors stay at epoch
    // 0, so stream_position goes on answering for them from the journal.
    cursor.open(cursor.generation, cursor.session_slot, cursor.player_slot, epoch);
  }
}

// Seals the next configuration of the session of `peer`.
std::expected<session::SealedConfigurationRefresh, OfficialServerRuntimeUpdateError> seal_refresh(
    qorv_host_api::ProductHost& host, session::OfficialServerSessions& sessions,
    const session::OfficialReceivePump& pump, const session::OfficialPeerSnapshot& peer) {
  // Read at the time of sealing, so begin_elimination_epoch has to run first, as it does in both
  // branches of restart_round. Otherwise the configuration would name the epoch that has just
  // ended.
  const StreamPosition position = stream_position(pump, peer);
  auto sealed = sessions.seal_configuration_refresh(host, peer.generation, peer.slot, position.epoch, position.cursor);
  if (!sealed) return transition_error(TransitionKind::ConfigurationRefresh);
  return std::move(*sealed);
}

}  // namespace

// Runs the whole restart in one call and returns at the first step that fails.
// service_round_restart then calls it again from the top, and `restart_retry`, the runtime's match
// and `rotation_committed` tell the new attempt which steps are already done.
std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::restart_round(
    qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
    qorv_runtime::QorvRuntime& runtime, community_maps::VerifiedCommunityServerMaps& maps,
    server_admission::ServerConfigurationPolicy& active) {
  session::OfficialServerSessions& sessions = admission.sessions;
  if (runtime.clear_ship_bound_worlds()) host.destroy_physics_world();

  // A retry after a failed restart finds no match when the failed attempt
  // had already retired it: the retirement is not asked for again.
  const bool resumed = restart_retry.has_value() && runtime.match() == nullptr;
  // On a first attempt a missing match is an error. A retry that still has one, because the failed
  // attempt got past the match start, retires it here like any other.
  if (!resumed && !runtime.retire_power_grid_match()) return transition_error(TransitionKind::NoActiveMatch);

  std::optional<std::size_t> next;
  // With swapped sides `next` stays empty and the same arena is played again. With normal sides
  // the rotation may name another map, and an empty answer keeps the arena.
  if (!rotation_committed && lifecycle.side_assignment == lobby_lifecycle::SideAssignment::Normal) {
    next = community_maps::next_rotation_map(maps);
  }
  if (!rotation_committed && !next) {
    begin_elimination_epoch(*pump);
    for (const auto& peer : sessions.admitted_peer_batch().listed()) {
      auto sealed = seal_refresh(host, sessions, *pump, peer);
      if (!sealed) return std::unexpected(std::move(sealed.error()));
      pump->send_configuration_refresh(host, *sealed);
    }
  } else {
    if (!rotation_committed) {
      // Ownership goes round in a circle: the arena leaves `maps`, the runtime takes it and gives
      // back the one it held, and commit_rotation puts that one back into `maps`.
      auto arena = community_maps::take_arena(maps, *next);
      if (!arena) return transition_error(TransitionKind::RotationArenaMissing);
      auto activation = runtime.replace_arena(std::move(*arena));
      if (!activation) return transition_error(TransitionKind::Runtime, qorv_runtime::message(activation.error()));
      if (!activation->previous) return transition_error(TransitionKind::RetiredArenaMissing);
      community_maps::commit_rotation(maps, std::move(*activation->previous));
      // From here a retry resumes with the new map in play.
      rotation_committed = true;
    }
    // Looked up through the rotation's cursor and not through `next`, which is empty when a retry
    // resumes after the commit.
    const community_maps::VerifiedCommunityServerMap& map = maps.maps[maps.rotation[maps.cursor]];
    // The offer is replaced first because the configuration template on the next line is built
    // from `active`, and the refreshes sealed further down have to describe the new map.
    active.map_offer = map.offer;
    pump->set_configuration_template(server_admission::official_configuration_template(active));
    pump->gameplay().reset_for_arena();
    pump->ingress().reset_for_arena();
    // Checkpoints, their epochs and their input ticks are cleared together, so the snapshot
    // publisher finds nothing here that belongs to the old arena.
    checkpoints.checkpoints.fill(std::nullopt);
    checkpoint_epoch.fill(0);
    checkpoint_input_tick.fill(0);
    begin_elimination_epoch(*pump);
    sessions.begin_arena(map.offer, active.players_per_team);
    // Every established session is told the new map; all are sealed before
    // any is sent, so a refused seal sends nobody a half-made rotation.
    std::vector<session::SealedConfigurationRefresh> refreshes;
    for (const auto& peer : sessions.peers().entries()) {
      if (peer.state != session::OfficialPeerState::Active || sessions.established(peer.generation, peer.slot) == nullptr) {
        continue;
      }
      auto sealed = seal_refresh(host, sessions, *pump, peer);
      if (!sealed) return std::unexpected(std::move(sealed.error()));
      refreshes.push_back(std::move(*sealed));
    }
    for (const auto& refresh : refreshes) pump->send_configuration_refresh(host, refresh);
    // A new map begins with normal sides, so `swapped` below is false and the match is started
    // with 0 as its second argument.
    lifecycle.side_assignment = lobby_lifecycle::SideAssignment::Normal;
    if (!results.configuration().replace_arena(map.arena_id, map.gameplay_sha256)) {
      return transition_error(TransitionKind::ConfigurationRefresh);
    }
    const auto& offer = map.offer.fields();
    const std::string line = "[rotation] activated arena=" + map.arena_id +
                             " gameplay=" + std::string(offer.gameplay_digest.as_str()) +
                             " artifact=" + std::string(offer.artifact_digest.as_str()) +
                             " owner=logic retainedSessions=" + std::to_string(sessions.active_count());
    // A line that cannot be written fails the restart too. The map is already in play by then, and
    // `rotation_committed` makes the retry skip the exchange of arenas.
    if (!write_info(host, "rotation", line)) return transition_error(TransitionKind::ConfigurationRefresh);
    // State 0 switches the quick rotation off: TickClosure then counts no ticks and asks for no
    // timeout on the new map.
    quick_rotation_state = 0;
  }

  // The match of the new round, on twice the roster's players per team.
  const auto* controls = runtime.player_control();
  // Five players per team give 10 ships, and 15 per team would give 30 and are cut to 24. Without
  // player controls the count is 0.
  const auto ship_count =
      static_cast<std::uint8_t>(std::min<unsigned>(controls != nullptr ? 2u * controls->players_per_team() : 0u, 24u));
  const bool swapped = lifecycle.side_assignment == lobby_lifecycle::SideAssignment::Swapped;
  // Match, bots, physical ships and deployment are started in this order. If a later one fails,
  // the next attempt begins by clearing the ship-bound worlds and retiring the match that was
  // left.
  if (auto started = runtime.start_power_grid_match(ship_count, swapped ? 1 : 0); !started) {
    return transition_error(TransitionKind::PowerGridMatchStart, qorv_runtime::message(started.error()));
  }
  if (auto bots = runtime.start_bot_world(); !bots) {
    return transition_error(TransitionKind::BotWorldStart, qorv_runtime::message(bots.error()));
  }
  if (auto physical = runtime.start_physical_ship_world(host); !physical) {
    return transition_error(TransitionKind::PhysicalShipWorldStart, std::string(qorv_runtime::message(physical.error())));
  }
  if (runtime.physical_world() == nullptr) return transition_error(TransitionKind::NotMaterialized);
  if (auto staged = runtime.stage_initial_deployment(host); !staged) {
    return transition_error(TransitionKind::PhysicalShipWorldStart, std::string(qorv_runtime::message(staged.error())));
  }
  snapshot_publisher.prepare_round_transition(runtime.tick());
  // Step 22 of the update reads the new match's eliminations from this cursor, so it goes back to
  // the beginning together with the new journal epoch.
  elimination_cursor = 0;
  // Cleared only when everything has started. Until then each retry keeps the map already taken;
  // afterwards the next restart may choose from the rotation again.
  rotation_committed = false;
  return {};
}

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::service_round_restart(
    qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
    qorv_runtime::QorvRuntime& runtime, community_maps::VerifiedCommunityServerMaps& maps,
    server_admission::ServerConfigurationPolicy& active) {
  // The due tick itself counts as due. A fresh request does not wait for it and runs at once, even
  // while a retry is pending.
  const bool retry_due = restart_retry.has_value() && runtime.tick() >= restart_retry->due_tick;
  if (!restart_requested && !retry_due) return {};
  // Cleared before the attempt, so after a failure only the retry record brings the restart back.
  restart_requested = false;
  auto restarted = restart_round(host, admission, runtime, maps, active);
  if (restarted) {
    restart_retry.reset();
    return {};
  }
  // The first failure keeps the record's default delay and each later one doubles it, so with a
  // default of d ticks the waits are d, 2d, 4d. The saturating sums keep a huge delay from
  // wrapping round to a tick in the past.
  RoundRestartRetry retry = restart_retry.value_or(RoundRestartRetry{});
  if (retry.failures != 0) retry.delay_ticks = veva_varu::saturating_mul<std::uint64_t>(retry.delay_ticks, 2);
  retry.failures = veva_varu::saturating_add<std::uint32_t>(retry.failures, 1);
  retry.due_tick = veva_varu::saturating_add<std::uint64_t>(runtime.tick(), retry.delay_ticks);
  restart_retry = retry;
  // The last allowed failure is returned to the caller and ends the update with its error. Earlier
  // ones are only logged, and the server goes on with the lobby held.
  if (retry.failures >= kRestartAttempts) return restarted;
  const std::string line = "[official-runtime] round restart failed attempt=" + std::to_string(retry.failures) +
                           " retryTicks=" + std::to_string(retry.delay_ticks) + ": " + restarted.error().text;
  if (auto logged = write_info(host, kCategory, line); !logged) {
    return std::unexpected(OfficialServerRuntimeUpdateError::log(logged.error()));
  }
  return {};
}

// Called from step 15 of the update, after the fixed ticks have stopped for it. The line is
// written only once the ships have been replaced.
std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::materialize_ship_choices(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, const ship_selection::ShipChoices& choices) {
  if (auto made = ship_selection::materialize(host, runtime, choices); !made) {
    return std::unexpected(
        OfficialServerRuntimeUpdateError::of(UpdateKind::ShipSelection, ship_selection::message(made.error())));
  }
  if (auto logged = write_info(host, "ship-selection",
                               "[ship-selection] phase=deployment owner=logic lane=official world=replaced");
      !logged) {
    return std::unexpected(OfficialServerRuntimeUpdateError::log(logged.error()));
  }
  return {};
}

}  // namespace qorv_server::official_runtime
