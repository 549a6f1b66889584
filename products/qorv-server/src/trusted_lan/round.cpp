// Rounds of the trusted-LAN lane: the round step of each update with the
// per-tick round closure, the end of a match, ship materialisation, the
// restart maintenance with its arena rotation, the resume line, the map
// re-admission after a rotation and the rotation acceptance mode.
#include <algorithm>
#include <cmath>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/match_arena.h"
#include "qorv_server/ship_parking.h"
#include "qorv_server/ship_selection.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/panic.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_server::trusted_lan {

namespace {

using Kind = TrustedLanServerErrorKind;
namespace lobby = lobby_lifecycle;

using round::TrustedLanRoundTransitionError;
using RoundKind = round::TrustedLanRoundTransitionErrorKind;

// Keeps only the text: whatever the round error's kind, callers see Kind::RoundTransition.
std::unexpected<TrustedLanServerError> round_error(TrustedLanRoundTransitionError error) {
  return std::unexpected(TrustedLanServerError::of(Kind::RoundTransition, std::move(error.text)));
}
// For kinds with a fixed text only. A kind such as MatchStart would reach the panic in of(), so it
// needs the overload that takes a text.
std::unexpected<TrustedLanServerError> round_error(RoundKind kind) {
  return round_error(TrustedLanRoundTransitionError::of(kind));
}
std::unexpected<TrustedLanServerError> round_error(RoundKind kind, std::string text) {
  return round_error(TrustedLanRoundTransitionError{kind, std::move(text)});
}

// Whole nanoseconds of `seconds`, rounded to the nearest; 0 for a negative or
// non-finite value, saturating at the largest value.
std::uint64_t nanoseconds_of(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
  // Rounding comes before the conversion to an integer: 0.25 s gives 250000000, and a product just
  // below a whole number is not cut down to the one beneath.
  return static_cast<std::uint64_t>(veva_varu::numeric::f64_to_usize_saturating(std::round(seconds * 1e9)));
}

// The context one update's round closure reads and writes.
struct RoundClosure {
  // These three point at the runtime object's own state, so what a tick changes outlasts the
  // update. The counts below are copies taken before it and stay fixed for all its ticks. The
  // flags at the end are results that round_step reads afterwards, so the hook has to work on this
  // object and not on a copy.
  lobby::OfficialLobbyLifecycle* lifecycle = nullptr;
  std::uint32_t* rotation_state = nullptr;
  std::uint32_t* rotation_ticks = nullptr;
  std::uint32_t playing_ticks = 0;
  std::uint8_t humans = 0;
  std::uint8_t ready = 0;
  bool needs_materialization = false;
  bool materialize = false;
  bool handoff = false;
  bool restart = false;
  std::optional<lobby::OfficialLobbyLifecycleError> lobby_error;

  // Runs per fixed tick: steps the rotation count, picks the tick's mode, then advances the
  // lifecycle. It only notes follow-up work in flags, because worlds and matches must not be
  // replaced while the runtime is inside its update.
  qorv_runtime::TickMode operator()() {
    // Once ships are due to be replaced, the remaining ticks of this update are halted and the
    // lifecycle stands still, so the new round does not begin with the old ships.
    if (materialize) return qorv_runtime::TickMode::Halted;
    if (*rotation_state != rotation_state::kOff) {
      if (lifecycle->phase == lobby::phase::kRunning) {
        // A count that is not under way starts at 1, whatever rotation_ticks still holds. With
        // playing_ticks = 3, the first two running ticks store 1 and 2, and the third reaches the
        // limit and moves the round to intermission. A limit of 0 or 1 ends the round on its first
        // running tick.
        const std::uint32_t counted =
            *rotation_state == rotation_state::kCounting ? veva_varu::saturating_add(*rotation_ticks, 1u) : 1u;
        if (counted < playing_ticks) {
          *rotation_state = rotation_state::kCounting;
          *rotation_ticks = counted;
        } else {
          *rotation_state = rotation_state::kArmed;
          *rotation_ticks = 0;
          lifecycle->phase = lobby::phase::kIntermission;
          lifecycle->countdown_ticks = lobby::kIntermissionTicks;
          handoff = true;
        }
      } else {
        *rotation_state = rotation_state::kArmed;
      }
    }
    // The mode is chosen before the lifecycle advances, so a tick runs under the phase it began
    // in, including an intermission set just above. Phases other than countdown and running stay
    // halted.
    qorv_runtime::TickMode mode = qorv_runtime::TickMode::Halted;
    if (lifecycle->phase == lobby::phase::kCountdown) {
      // The comparison is strict: at 424 ticks left the world is still halted, and at 423 physics
      // begins to run without the match.
      mode = lifecycle->countdown_ticks < 424 ? qorv_runtime::TickMode::PhysicalOnly : qorv_runtime::TickMode::Halted;
    } else if (lifecycle->phase == lobby::phase::kRunning) {
      mode = qorv_runtime::TickMode::Active;
    }
    const auto advanced = lifecycle->advance_fixed_tick(humans, ready, false);
    if (!advanced) {
      // The hook can return only a tick mode, so the error is kept here and round_step reports it
      // after the update.
      lobby_error = advanced.error();
    } else if (*advanced == lobby::transition::kLobbyOpen) {
      restart = true;
    } else if (*advanced == lobby::transition::kLockIn || *advanced == lobby::transition::kForcedStart) {
      // Lock-in and forced start both fix the line-up, so ships are replaced at this point, and
      // only if the choices differ from what already stands.
      materialize = needs_materialization;
    }
    return mode;
  }
};

}  // namespace

// Gives the fixed text for kinds that have one. The other kinds carry the text of the failure
// beneath them, and asking for them here is a programming error that panics.
round::TrustedLanRoundTransitionError round::TrustedLanRoundTransitionError::of(TrustedLanRoundTransitionErrorKind kind) {
  using K = TrustedLanRoundTransitionErrorKind;
  switch (kind) {
    case K::MissingMatch: return {kind, "trusted round requires an active match"};
    case K::PhysicalAuthority: return {kind, "trusted round did not materialize physical authority"};
    case K::RotationArenaOwnership: return {kind, "trusted rotation arena ownership is unavailable"};
    case K::RetiredArenaOwnership: return {kind, "trusted retired arena ownership is unavailable"};
    case K::MatchStart:
    case K::BotStart:
    case K::PhysicalWorld:
    case K::Runtime: break;
  }
  veva_varu::panic("a round transition error with its own text is made with that text");
}

// Moves a running round to intermission when its match is complete. The phase test makes repeated
// calls harmless: once in intermission, the countdown is not set back to its full length.
void TrustedLanServerRuntime::end_round_when_match_ended(const qorv_runtime::QorvRuntime& runtime) {
  if (lobby_lifecycle.phase != lobby::phase::kRunning) return;
  const auto* match = runtime.match();
  if (match == nullptr || !match->outcome().complete) return;
  lobby_lifecycle.phase = lobby::phase::kIntermission;
  lobby_lifecycle.countdown_ticks = lobby::kIntermissionTicks;
}

// One update of the lane: count the humans, gather ship choices, run the runtime's ticks with the
// round closure, then do the work the closure asked for. The work waits until update_internal has
// returned, and the first failure ends the step.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::round_step(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
    community_maps::VerifiedCommunityServerMaps* maps, server_admission::ServerConfigurationPolicy* active_offer,
    float delta) {
  // round_restart is 1 while maintenance is due, 2 when it is done but play has not resumed, and 0
  // otherwise. A failed maintenance leaves it at 1, so the next step comes back here and runs no
  // ticks until it succeeds.
  if (round_restart == 1) return perform_round_restart_maintenance(host, runtime, maps, active_offer, delta);
  end_round_when_match_ended(runtime);
  // Repeated in every step because a map change and rebind_peers clear the ready flags; without it
  // the automatic rounds would wait for players.
  if (rotation_acceptance != rotation_state::kOff) {
    for (auto& session : sessions) {
      if (session.admitted_and_seated()) session.ready = true;
    }
    if (local_peer) local_peer->ready = true;
  }
  std::uint32_t humans = 0;
  std::uint32_t ready = 0;
  for (const auto& session : sessions) {
    if (!session.admitted_and_seated()) continue;
    ++humans;
    if (session.ready) ++ready;
  }
  if (local_peer) {
    ++humans;
    if (local_peer->ready) ++ready;
  }
  // Tested while the counts are still 32 bits wide: 256 humans narrowed to eight bits would read
  // as 0.
  if (humans > 255) return std::unexpected(TrustedLanServerError::lobby_roster());

  ship_selection::ShipChoices choices{};
  for (const auto& session : sessions) {
    if (session.seat) choices[*session.seat] = session.ship_choice;
  }
  // A leased seat keeps its player's choice, so a disconnect does not by itself alter which ship
  // that seat is given.
  for (const auto& lease : reconnect_leases) {
    if (lease.session.seat) choices[*lease.session.seat] = lease.session.ship_choice;
  }
  if (local_peer && local_peer->seat < choices.size()) choices[local_peer->seat] = local_peer->ship_choice;
  // Worked out before the update, since the closure needs the answer at the tick that locks the
  // line-up.
  const auto needed = ship_selection::needs_materialization(runtime, choices);
  if (!needed) {
    return std::unexpected(TrustedLanServerError::of(Kind::ShipSelection, ship_selection::message(needed.error())));
  }

  RoundClosure closure;
  closure.lifecycle = &lobby_lifecycle;
  closure.rotation_state = &rotation_acceptance;
  closure.rotation_ticks = &rotation_counted_ticks;
  closure.playing_ticks = rotation_playing_ticks;
  closure.humans = static_cast<std::uint8_t>(humans);
  closure.ready = static_cast<std::uint8_t>(ready);
  closure.needs_materialization = *needed;
  if (auto stepped = runtime.update_internal(host, delta, qorv_runtime::LobbyHook(closure)); !stepped) {
    return std::unexpected(TrustedLanServerError::of(Kind::Runtime, qorv_runtime::message(stepped.error())));
  }
  if (closure.materialize) {
    if (auto made = ship_selection::materialize(host, runtime, choices); !made) {
      return std::unexpected(TrustedLanServerError::of(Kind::ShipSelection, ship_selection::message(made.error())));
    }
    if (auto logged = write_info(host, "[ship-selection] phase=deployment owner=application lane=trusted world=replaced");
        !logged) {
      return logged;
    }
  }
  // Reads the report of the update just run, so it has to come after update_internal.
  if (auto resumed = publish_round_restart_resume(host, runtime); !resumed) return resumed;
  if (closure.lobby_error) {
    return std::unexpected(
        TrustedLanServerError::of(Kind::OfficialLobby, std::string(lobby::message(*closure.lobby_error))));
  }
  if (closure.handoff) {
    if (auto logged = write_info(host, "[rotation-acceptance-v1] phase=round-handoff owner=application reason=" +
                                           std::string(rotation_acceptance_reason));
        !logged) {
      return logged;
    }
  }
  // The call before the update catches a match that was already complete; this one catches a match
  // completed by the ticks just run.
  end_round_when_match_ended(runtime);
  if (closure.restart) {
    // Set before the attempt, so that a failure is retried by the next step.
    round_restart = 1;
    return perform_round_restart_maintenance(host, runtime, maps, active_offer, delta);
  }
  return {};
}

// Replaces the finished match with a new one, on the next map when a rotation is due. Old worlds
// go first, then the match, then the arena, and start_replacement_round builds everything again.
// It can be entered again after a failure, which is why retired_ship_count lives outside the call.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::perform_round_restart_maintenance(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
    community_maps::VerifiedCommunityServerMaps* maps, server_admission::ServerConfigurationPolicy* active_offer,
    float delta) {
  // Stored only on success, so a failed attempt does not use up a number.
  const std::uint64_t sequence = maintenance_sequence + 1;
  const std::uint64_t started = host.monotonic_nanoseconds();
  // On a retry this step runs in place of the runtime's update, so it refuses a wrong phase or a
  // bad delta itself, before anything is torn down.
  if (runtime.phase() != qorv_runtime::RuntimePhase::Running) {
    return std::unexpected(TrustedLanServerError::of(
        Kind::Runtime, qorv_runtime::message(qorv_runtime::RuntimeError::invalid_lifecycle("update", runtime.phase()))));
  }
  if (!std::isfinite(delta) || delta < 0.0f) {
    return std::unexpected(TrustedLanServerError::of(
        Kind::Runtime, qorv_runtime::message(qorv_runtime::RuntimeError::of(qorv_runtime::RuntimeError::Kind::InvalidDelta))));
  }
  runtime.restart_fixed_step();
  if (runtime.clear_ship_bound_worlds()) host.destroy_physics_world();

  // A maintenance that failed after retiring the match resumes from the
  // ship count it kept.
  if (!retired_ship_count) {
    const auto retired = runtime.retire_power_grid_match();
    if (!retired) return round_error(RoundKind::MissingMatch);
    // The cap comes before the narrowing: 300 ships become 24, where a bare cast to eight bits
    // would give 44.
    retired_ship_count = static_cast<std::uint8_t>(std::min<std::uint64_t>(retired->identity.ship_count, 24));
  }

  lobby::SideAssignment sides = lobby_lifecycle.side_assignment;
  bool rotated = false;
  // The map rotates only when the coming round has normal sides; a swapped round is played on the
  // current map.
  if (maps != nullptr && lobby_lifecycle.side_assignment == lobby::SideAssignment::Normal) {
    if (const auto next = community_maps::next_rotation_map(*maps)) {
      auto arena = community_maps::take_arena(*maps, *next);
      if (!arena) return round_error(RoundKind::RotationArenaOwnership);
      // An arena that cannot host the match goes back into its slot, so that
      // a later maintenance can try it again. (Start-up asked the same of
      // every configured map.)
      if (auto hosts = match_arena::check_hosts_match(*arena, runtime.rules(), *retired_ship_count); !hosts) {
        maps->arenas[*next] = std::move(*arena);
        return round_error(RoundKind::Runtime, std::move(hosts.error()));
      }
      auto activation = runtime.replace_arena(std::move(*arena));
      if (!activation) return round_error(RoundKind::Runtime, qorv_runtime::message(activation.error()));
      if (!activation->previous) return round_error(RoundKind::RetiredArenaOwnership);
      // The arena that was active is handed to the rotation's store, so ownership of it is not
      // lost when the new one takes its place.
      community_maps::commit_rotation(*maps, std::move(*activation->previous));
      // The offer changes only after the arena has been swapped. The admission policy gets the
      // same offer, so that both name the map now in play.
      configuration.map_offer = maps->maps[*next].offer;
      if (active_offer != nullptr) active_offer->map_offer = configuration.map_offer;
      lobby_lifecycle.side_assignment = lobby::SideAssignment::Normal;
      sides = lobby::SideAssignment::Normal;
      rotated = true;
    }
  }

  auto started_round = start_replacement_round(host, runtime, *retired_ship_count, sides);
  // Once a match stands again a retry retires it instead of reusing the
  // kept count.
  if (runtime.match() != nullptr) retired_ship_count.reset();
  if (!started_round) return started_round;
  const std::string arena_id(configuration.map_offer.fields().arena_id.as_str());
  if (rotated) {
    // A new map sends every session back to pending and sends the configuration itself, so the
    // other branch, where the map stays, only has to send the configuration.
    if (auto refreshed = refresh_arena_admission(host); !refreshed) return refreshed;
    const auto& offer = configuration.map_offer.fields();
    if (auto logged = write_info(host, "[rotation] activated arena=" + arena_id + " gameplay=" +
                                           std::string(offer.gameplay_digest.as_str()) + " artifact=" +
                                           std::string(offer.artifact_digest.as_str()) +
                                           " owner=application retainedSessions=" + std::to_string(sessions.size()));
        !logged) {
      return logged;
    }
  } else {
    for (std::size_t index = 0; index < sessions.size(); ++index) send_configuration_counted(host, index);
  }

  // Maintenance is done, but publish_round_restart_resume still waits for the first update that
  // runs ticks.
  round_restart = 2;
  maintenance_sequence = sequence;
  const std::uint64_t finished = host.monotonic_nanoseconds();
  // The comparison guards the unsigned subtraction: a finish time below the start would wrap to a
  // huge duration, so 0 is written.
  return write_info(host, "[rotation-maintenance-v1] phase=complete owner=application sequence=" +
                              std::to_string(sequence) +
                              " durationNs=" + std::to_string(finished >= started ? finished - started : 0) +
                              " fixedStepSuspended=true arena=" + arena_id);
}

// Starts match, bots and physical ships in that order, then moves the peers to the new round.
// Shared round state is touched only once the ships are parked, so a failed start leaves cursors
// and input queues as they were. A match started before a later failure is left standing for the
// caller to deal with.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::start_replacement_round(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, std::uint8_t ship_count,
    lobby::SideAssignment sides) {
  const bool swapped = sides == lobby::SideAssignment::Swapped;
  if (auto started = runtime.start_power_grid_match(ship_count, swapped ? 1 : 0); !started) {
    return round_error(RoundKind::MatchStart, qorv_runtime::message(started.error()));
  }
  if (auto bots = runtime.start_bot_world(); !bots) return round_error(RoundKind::BotStart, qorv_runtime::message(bots.error()));
  if (auto physical = runtime.start_physical_ship_world(host); !physical) {
    return round_error(RoundKind::PhysicalWorld, std::string(qorv_runtime::message(physical.error())));
  }
  auto* world = runtime.physical_world();
  // A successful start is not enough: a world without a single ship would leave the round with
  // nothing to control.
  if (world == nullptr ||
      std::ranges::none_of(world->ships, [](const auto& ship) { return ship.has_value(); })) {
    return round_error(RoundKind::PhysicalAuthority);
  }
  if (auto parked = park_physical_ships(host, *world); !parked) {
    const auto refused = qorv_runtime::PhysicalShipWorldStartError::of(parked.error().error);
    return round_error(RoundKind::PhysicalWorld, std::string(qorv_runtime::message(refused)));
  }

  snapshot_publisher.prepare_round_transition(runtime.tick());
  weapon_evidence.prepare_round_transition();
  // The new match's combat record numbers its eliminations from 1 again.
  elimination_cursor = 0;
  // Must come before rebind_peers, which copies the journal's epoch and cursor into each peer. In
  // the other order the peers would hold the old epoch, and their acknowledgements would be
  // ignored.
  const std::uint64_t epoch = elimination_journal.prepare_arena_transition();
  rebind_peers(false);
  return write_info(host, "[network] trusted round restarted matchEpoch=" + std::to_string(runtime.match_epoch()) +
                              " sideAssignment=" + (swapped ? "Swapped" : "Normal") +
                              " eliminationEpoch=" + std::to_string(epoch));
}

// Swaps the arena on request while the lobby is open; in any other phase it refuses before
// touching anything. The match is retired and started again with the same number of ships, capped
// at 24, and with normal sides.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::activate_rendered_arena(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, qorv_arena_data::PreparedArena arena,
    const qorv_protocol::MapOffer& offer) {
  if (lobby_lifecycle.phase != lobby::phase::kLobby) return std::unexpected(TrustedLanServerError::configuration());
  if (runtime.clear_ship_bound_worlds()) host.destroy_physics_world();
  const auto retired = runtime.retire_power_grid_match();
  if (!retired) return round_error(RoundKind::MissingMatch);
  const auto ship_count = static_cast<std::uint8_t>(std::min<std::uint64_t>(retired->identity.ship_count, 24));
  if (auto activation = runtime.replace_arena(std::move(arena)); !activation) {
    return round_error(RoundKind::Runtime, qorv_runtime::message(activation.error()));
  }
  // Set before refresh_arena_admission, which takes the arena it announces from this offer.
  configuration.map_offer = offer;
  lobby_lifecycle.side_assignment = lobby::SideAssignment::Normal;
  if (auto started = start_replacement_round(host, runtime, ship_count, lobby::SideAssignment::Normal); !started) {
    return started;
  }
  // Every peer confirms the new map before its inputs count again; each LAN
  // session is sent the new configuration, and one refused send does not
  // keep the others from theirs.
  if (auto refreshed = refresh_arena_admission(host); !refreshed) return refreshed;
  const auto& fields = configuration.map_offer.fields();
  return write_info(host, "[network] rendered Arena activated arena=" + std::string(fields.arena_id.as_str()) +
                              " artifact=" + std::string(fields.artifact_digest.as_str()) +
                              " retainedSessions=" + std::to_string(sessions.size()) +
                              " eliminationEpoch=" + std::to_string(elimination_journal.epoch()));
}

// Number of the last journal entry: a next number of 5 gives 4, while 1 or 0 gives 0, as nothing
// has been recorded yet.
std::uint64_t TrustedLanServerRuntime::journal_cursor() const {
  const std::uint64_t next = elimination_journal.next_sequence();
  return next > 1 ? next - 1 : 0;
}

// Carries peers over to a new round. The first part resets what belongs to the old match; with
// new_map, sessions must also be admitted to the map and become ready again. On the same map LAN
// sessions keep their readiness, while the local peer loses it either way.
void TrustedLanServerRuntime::rebind_peers(bool new_map) {
  const std::uint64_t epoch = elimination_journal.epoch();
  const std::uint64_t cursor = journal_cursor();
  const auto rebind = [&](TrustedLanSession& session) {
    session.elimination_epoch = epoch;
    session.elimination_cursor = cursor;
    // Inputs queued for the old match must not steer ships in the new one, and the last frame tick
    // goes back with them.
    session.clear_input_queue();
    session.last_input_frame_tick = 0;
    session.owner_motion_checkpoint.reset();
    session.input_ready_logged = false;
    session.guided_input_logged = false;
    session.strategic_stream_logged = false;
    if (!new_map) return;
    session.map_admission = map_admission::kPending;
    session.map_admission_reason = 0;
    session.unseated_seconds = 0.0f;
    session.ready = false;
    session.lobby_stream_logged = 0;
    session.input_stream_logged = false;
  };
  for (auto& session : sessions) rebind(session);
  // Leased sessions are moved too, so a player who reconnects later does not come back with the
  // old epoch and cursor.
  for (auto& lease : reconnect_leases) rebind(lease.session);
  if (local_peer) {
    local_peer->elimination_epoch = epoch;
    local_peer->elimination_cursor = cursor;
    local_peer->ready = false;
    // Lets the acceptance mode stage its pair again in the new round.
    local_peer->guided_pair_staged = false;
  }
}

std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::publish_round_restart_resume(
    qorv_host_api::LogSink& log, const qorv_runtime::QorvRuntime& runtime) {
  if (round_restart != 2) return {};
  const auto& report = runtime.last_update_report();
  // An update that ran no tick or was suspended does not count as resumed, so the line waits for a
  // later one.
  if (report.ticks_run == 0 || report.suspended != 0) return {};
  const std::uint64_t debt = nanoseconds_of(report.accumulator);
  if (auto logged = write_info(log, "[rotation-maintenance-v1] phase=resumed owner=application sequence=" +
                                        std::to_string(maintenance_sequence) + " fixedStepSuspended=false resumeDebtNs=" +
                                        std::to_string(debt) + " arena=" +
                                        std::string(configuration.map_offer.fields().arena_id.as_str()));
      !logged) {
    return logged;
  }
  // Cleared after the write, so a failed write leaves the state at 2 and the next step tries the
  // line again.
  round_restart = 0;
  return {};
}

// Makes every peer start admission again for the current offer. The rebinding comes before the
// sends, so a session is already pending when its new configuration goes out.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::refresh_arena_admission(
    qorv_host_api::ProductHost& host) {
  rebind_peers(true);
  for (auto& session : sessions) {
    session.configuration_age_seconds = 0.0f;
    session.pending_control_return_log = false;
  }
  const auto& offer = configuration.map_offer.fields();
  if (auto logged = write_info(host, "[network] required map arena=" + std::string(offer.arena_id.as_str()) +
                                         " artifact=" + std::string(offer.artifact_digest.as_str()) + " policy=" +
                                         std::string(qorv_protocol::wire_text(offer.transfer_policy)));
      !logged) {
    return logged;
  }
  for (std::size_t index = 0; index < sessions.size(); ++index) send_configuration_counted(host, index);
  return {};
}

// Arms the mode in which rounds end after playing_ticks and players are marked ready
// automatically. The count starts with the next running tick, and the reason is kept for the line
// written at each handoff.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::enable_rotation_acceptance(
    qorv_host_api::LogSink& log, std::uint32_t playing_ticks, std::string_view lane, std::string_view reason) {
  rotation_acceptance = rotation_state::kArmed;
  rotation_counted_ticks = 0;
  rotation_playing_ticks = playing_ticks;
  rotation_acceptance_reason = reason;
  return write_info(log, "[rotation-acceptance-v1] phase=enabled owner=application launch=explicit-unsealed "
                         "readyPolicy=automatic lane=" +
                             std::string(lane) + " playingTicks=" + std::to_string(playing_ticks));
}

}  // namespace qorv_server::trusted_lan
