// The official runtime's battle results: who flew which ship while a round
// runs, and the finished match turned into a result for the outbox.
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/battle_result_outbox_runtime.h"
#include "qorv_server/official_runtime.h"
#include "qorv_server/power_grid_match_hash.h"
#include "veva_varu/sha256.h"

namespace qorv_server::official_runtime {
namespace {

namespace tracker = battle_result_tracker;
using battle_result_outbox::BattleResultOutboxRequest;
using battle_result_outbox_runtime::BattleResultOutboxRuntime;
using battle_result_outbox_runtime::QueueOutcome;
using battle_result_round::BattleResultRoundError;
using battle_result_round::kCategory;
using Kind = OfficialServerRuntimeUpdateErrorKind;
using UpdateResult = std::expected<void, OfficialServerRuntimeUpdateError>;

OfficialServerRuntimeUpdateError battle_result_error(const BattleResultRoundError& error) {
  return OfficialServerRuntimeUpdateError::of(Kind::BattleResult, battle_result_round::message(error));
}

// Lets callers return a tracker error directly, converted first to a round error and then to the
// runtime's own kind.
std::unexpected<OfficialServerRuntimeUpdateError> tracker_failure(tracker::BattleResultTrackerError error) {
  return std::unexpected(battle_result_error(BattleResultRoundError::from(error)));
}

UpdateResult log_line(qorv_host_api::LogSink& log, std::string_view line) {
  if (auto written = write_info(log, kCategory, line); !written) {
    return std::unexpected(OfficialServerRuntimeUpdateError::log(written.error()));
  }
  return {};
}

// The runtime's player slots 0 .. 2n-1 as the tracker samples them: the
// slot's team bit, the seven counters of its fleet ship (relays built to
// hangars captured, and the weapon energy spent) and the five counts of its
// combat tally (0 without a tally or an entry). Assists and damage dealt are
// not recorded.
std::expected<std::size_t, tracker::BattleResultTrackerError> sample_slots(
    const qorv_runtime::QorvRuntime& runtime, std::array<tracker::SlotSample, tracker::kPlayerSlots>& samples) {
  // The control world and the match are required, whereas the combat world may be null and then
  // leaves the tally counts at 0.
  const qorv_runtime::AuthoritativePlayerControlWorld* controls = runtime.player_control();
  if (controls == nullptr) return std::unexpected(tracker::BattleResultTrackerError::PlayerWorldUnavailable);
  const qorv_simulation::PowerGridMatch* match = runtime.match();
  if (match == nullptr) return std::unexpected(tracker::BattleResultTrackerError::MatchUnavailable);
  const qorv_runtime::AuthoritativeCombatWorld* combat = runtime.combat_world();

  // Two teams of 5 give 10 samples, in slots 0 to 9.
  const std::size_t count = std::size_t{controls->players_per_team()} * 2;
  for (std::size_t slot = 0; slot < count; ++slot) {
    // Stops before a write past the end of the array when the teams are larger than the tracker
    // allows.
    if (slot >= tracker::kPlayerSlots) return std::unexpected(tracker::BattleResultTrackerError::PlayerIdentityInvalid);
    const auto& state = controls->slot(slot);
    if (!state) return std::unexpected(tracker::BattleResultTrackerError::PlayerSampleUnavailable);
    const qorv_simulation::FleetShipCounters* fleet =
        state->bound ? match->fleet().counters(state->fleet_handle) : nullptr;
    // A slot that is not bound to a ship, or whose ship has no counters, fails the whole sample,
    // so the tracker is not given a partial set.
    if (fleet == nullptr) return std::unexpected(tracker::BattleResultTrackerError::StrategicActorUnavailable);
    tracker::SlotSample& sample = samples[slot];
    // Replaces the whole entry, which zeroes every counter the lines below do not fill.
    sample = tracker::SlotSample{.slot = static_cast<std::uint8_t>(slot), .team_bit = state->team_bit, .counters = {}};
    sample.counters.relays_built = fleet->relays_built;
    sample.counters.relays_defended = fleet->relays_defended;
    sample.counters.branches_severed = fleet->branches_severed;
    sample.counters.structures_destroyed = fleet->structures_destroyed;
    sample.counters.hangars_disabled = fleet->hangars_disabled;
    sample.counters.hangars_captured = fleet->hangars_captured;
    sample.counters.energy_spent_milli = fleet->energy_spent_milli;
    if (const auto tally = combat != nullptr ? combat->player(slot) : std::nullopt) {
      sample.counters.eliminations = tally->eliminations;
      sample.counters.deaths = tally->deaths;
      sample.counters.team_kills = tally->team_kills;
      sample.counters.self_destructions = tally->self_destructions;
      sample.counters.discipline_penalty_points = tally->discipline_penalty_points;
    }
  }
  // The caller uses this count to pass on only the filled part of the array.
  return count;
}

// "[battle-result] participant-untracked match=<id> operator=<handle>
// reason=capacity".
std::string untracked_line(std::string_view match_id, std::string_view handle) {
  std::string line = "[battle-result] participant-untracked match=";
  line.append(match_id).append(" operator=").append(handle).append(" reason=capacity");
  return line;
}

// Offers the waiting results to the outbox queue, oldest first, until it is
// full.
void offer_pending(std::deque<BattleResultOutboxRequest>& pending, BattleResultOutboxRuntime& outbox) {
  while (!pending.empty()) {
    // The front request is removed only after the queue has answered with something other than
    // Full, so a refused one keeps its place and its order.
    if (outbox.queue(pending.front()) == QueueOutcome::Full) return;
    pending.pop_front();
  }
}

// SHA-256 of the runtime's match document under `ruleset_hash`, as 64
// lower-case hexadecimal digits.
std::expected<std::string, power_grid_match_hash::PowerGridMatchHashError> final_match_hash(
    const qorv_runtime::QorvRuntime& runtime, std::string_view ruleset_hash) {
  // Three steps can fail, the view, the document and its encoding, and each hands its error back
  // before anything is hashed.
  const auto view = runtime.strategic_view();
  if (!view) return std::unexpected(power_grid_match_hash::PowerGridMatchHashError::MatchUnavailable);
  const auto document = power_grid_match_hash::match_document(*view, ruleset_hash);
  if (!document) return std::unexpected(document.error());
  const auto text = power_grid_match_hash::encode(*document);
  if (!text) return std::unexpected(text.error());
  veva_varu::sha256::Hasher hasher;
  hasher.update(*text);
  return power_grid_match_hash::hex(hasher.finish());
}

// Team::None, and a value outside the enum, both end as a draw.
battle_result::BattleResultTeam winner_of(qorv_simulation::Team team) {
  switch (team) {
    case qorv_simulation::Team::A: return battle_result::BattleResultTeam::Green;
    case qorv_simulation::Team::B: return battle_result::BattleResultTeam::Red;
    case qorv_simulation::Team::None: break;
  }
  return battle_result::BattleResultTeam::Draw;
}

// The observation of the round; `log` null: untracked operators are not
// reported.
UpdateResult observe(OfficialServerRuntime& lane, qorv_host_api::LogSink& log,
                     const session::OfficialServerSessions& sessions, const qorv_runtime::QorvRuntime& runtime) {
  // Outside the running phase, or without an open round, there is nothing to observe and the call
  // succeeds.
  if (lane.lifecycle.phase != lobby_lifecycle::phase::kRunning) return {};
  const AdmittedRoster roster = admitted_roster(sessions);
  auto& round = lane.results.round();
  if (!round) return {};

  std::array<tracker::SlotSample, tracker::kPlayerSlots> samples{};
  const auto sampled = sample_slots(runtime, samples);
  // Sampling comes before the tracker is touched, so a failed sample leaves the round as it was.
  if (!sampled) return tracker_failure(sampled.error());

  std::array<tracker::OwnershipCandidate, kPlayerSlots> candidates{};
  for (std::size_t i = 0; i < roster.count; ++i) {
    const session::OfficialPeerSnapshot& peer = roster.entries[i];
    candidates[i] = {peer.operator_id.as_str(), peer.handle.as_str(), peer.player_slot};
  }
  // The array has room for every player slot, but only the first roster.count entries were filled.
  // The rest must not reach the tracker as candidates.
  const auto listed = std::span(candidates).first(roster.count);
  const auto observed =
      tracker::observe_ownerships(round->tracker, runtime.tick(), listed, std::span(samples).first(*sampled));
  if (!observed) return tracker_failure(observed.error());
  // Taken from the tracker's full list, not from the ids reported by this call, and updated before
  // the lines are written.
  lane.untracked_operators_logged = static_cast<std::uint32_t>(round->tracker.untracked.size());
  for (const std::string_view operator_id : observed->listed()) {
    // The tracker returns operator ids only, so the handle for the line is looked up among the
    // same candidates. An id with no match passes an empty handle on.
    const auto candidate = std::ranges::find(listed, operator_id, &tracker::OwnershipCandidate::operator_id);
    const std::string handle = tracker::stored_handle(candidate != listed.end() ? candidate->operator_handle : "");
    if (auto logged = log_line(log, untracked_line(round->match_id, handle)); !logged) return logged;
  }
  return {};
}

}  // namespace

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::observe_round_ownerships(
    qorv_host_api::LogSink& log, const session::OfficialServerSessions& sessions,
    const qorv_runtime::QorvRuntime& runtime) {
  return observe(*this, log, sessions, runtime);
}

// Closes a completed match: builds the result once, hands it to the outbox or the backlog, and
// then enters the intermission. An error return before that last step leaves the phase running, so
// the next call comes through here again.
std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::finish_terminal_match(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  BattleResultOutboxRuntime* outbox = results.outbox();
  // Runs on every call, even when no match has ended, so the backlog drains over time and older
  // results are offered before the new one.
  if (outbox != nullptr) offer_pending(pending_results, *outbox);

  const qorv_simulation::PowerGridMatch* match = runtime.match();
  // The usual exit while a match is still being played.
  if (lifecycle.phase != lobby_lifecycle::phase::kRunning || match == nullptr || !match->outcome().complete) {
    return {};
  }

  if (auto& round = results.round()) {
    // A result that is already finished is not built again, and a round without participants
    // yields none.
    if (!round->finished && !round->tracker.participants.empty()) {
      const auto wall = host.unix_seconds();
      // The round is kept when the clock fails, so a later call can still build the result.
      if (!wall) return std::unexpected(battle_result_error(BattleResultRoundError::from(wall.error())));
      // Starts as an error only to have a value; both branches below replace it.
      std::expected<BattleResultOutboxRequest, BattleResultRoundError> built =
          std::unexpected(BattleResultRoundError::of(battle_result_round::BattleResultRoundErrorKind::Document));
      if (auto hash = final_match_hash(runtime, results.configuration().ruleset_hash()); !hash) {
        built = std::unexpected(BattleResultRoundError::from(hash.error()));
      } else {
        // The tick, the wall time, the hash and the winner are all taken in this one call, so they
        // describe the same finished match.
        built = battle_result_round::build_terminal_result(
            results.configuration(), *round,
            battle_result_round::TerminalRoundFacts{.tick = runtime.tick(),
                                                    .wall_unix = static_cast<std::int64_t>(*wall),
                                                    .final_match_hash = std::move(*hash),
                                                    .winning_team = winner_of(match->outcome().winner)});
      }
      if (!built) {
        // A result that cannot be built now never can: the round is dropped
        // once, said so, and the lane goes on to the intermission.
        const std::string line = "[battle-result] round-dropped match=" + round->match_id +
                                 " reason=" + battle_result_round::message(built.error());
        // The line is put together before this because it reads the round's match id. Since the
        // reset also comes before the write, a failed write does not bring the round back on the
        // next call.
        round.reset();
        if (auto logged = log_line(host, line); !logged) return logged;
      } else {
        round->finished = std::move(*built);
      }
    }
    // The round is tested again because a failed build has just cleared it. Without an outbox the
    // result goes no further and is cleared with the round.
    if (round && round->finished && outbox != nullptr) {
      const std::string& result_id = round->finished->result_id;
      if (outbox->queue(*round->finished) == QueueOutcome::Full) {
        // Looks for the same result id in the backlog, so one result is not stored twice.
        const bool waiting = std::ranges::any_of(
            pending_results, [&](const BattleResultOutboxRequest& request) { return request.result_id == result_id; });
        // The backlog is capped at kPendingResults. When it is full, the new result is dropped and
        // the older ones stay; one that is already waiting needs neither a drop nor a second
        // entry.
        if (!waiting && pending_results.size() >= kPendingResults) {
          const std::string line =
              "[battle-result] dropped result=" + result_id + " error=outbox backlog is full";
          // result_id refers into the round, so the line above has to copy it before this destroys
          // it.
          round.reset();
          if (auto logged = log_line(host, line); !logged) return logged;
        } else if (!waiting) {
          // The move empties the object that result_id refers to, so it must stay after the last
          // use of that id.
          pending_results.push_back(std::move(*round->finished));
        }
      }
    }
    // Ends the round whether its result was queued, stored or never built, so the same match is
    // not reported again.
    round.reset();
  }

  // Comes last, because the phase test above lets the result through only while the round is
  // running.
  if (!lifecycle.enter_intermission()) {
    return std::unexpected(OfficialServerRuntimeUpdateError::of(
        Kind::Lifecycle,
        std::string(lobby_lifecycle::message(lobby_lifecycle::OfficialLobbyLifecycleError::InvalidTransition))));
  }
  return {};
}

}  // namespace qorv_server::official_runtime
