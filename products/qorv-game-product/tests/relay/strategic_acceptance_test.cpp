// Strategic state acceptance over states written by the protocol's strategic
// encoder and read back by its decoder: identity, timeline, and every
// consistency rule broken one at a time from a state that keeps them all.
#include "qorv_game_product/relay/strategic_acceptance.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qorv_server/strategic_snapshot_mapping.h"
#include "relay/strategic_state_records.h"

namespace strategic_acceptance_test {
namespace {

using namespace qorv_game_product::relay;

using namespace strategic_acceptance_test;

// The breach table further down starts from this same fixture, so this test has to hold first: if
// the unedited state were rejected, a row expecting rejection would prove nothing about its own
// edit. The counts pin how full the fixture is, so shrinking it shows up here.
TEST(StrategicConsistencyTest, TheFullestConsistentStateIsAccepted) {
  const StateRecords records;
  const auto state = records.state();
  EXPECT_EQ(state.sockets().size(), 32u);
  EXPECT_EQ(state.ships().size(), 24u);
  EXPECT_EQ(state.deployables().size(), 36u);
  EXPECT_EQ(state.ruleset().as_str().size(), 128u);
  const auto offer = offer_for(kArenaDigest);
  // An empty timeline means there is no earlier position to compare with; acceptance fills it in.
  std::optional<StrategicTimeline> timeline;
  ASSERT_TRUE(accept_strategic_state(state, 3, &offer, timeline).has_value());
  // The fields are epoch, tick, command sequence and the two team scores. The epoch is the
  // argument passed above, while the other four come from the state.
  EXPECT_EQ(timeline, (StrategicTimeline{3, kTick, 50, 7, 9}));
}

// The same records mapped by the server's own strategic mapping, which
// names the ruleset itself, and published by its encoder: the client accepts
// what the server sends.
TEST(StrategicConsistencyTest, TheServersPublicationOfTheFullestStateIsAccepted) {
  const StateRecords records;
  std::vector<qorv_server::StrategicShipRecord> ships;
  // Each ship goes over twice: its actor as plain text beside the full values, which is the shape
  // the server's record takes.
  for (const auto& ship : records.ships) {
    qorv_server::StrategicShipRecord record;
    record.actor = ship.actor.as_str();
    record.values = ship;
    ships.push_back(record);
  }
  std::vector<qorv_server::StrategicDeployableRecord> deployables;
  for (const auto& d : records.deployables) {
    qorv_server::StrategicDeployableRecord record;
    record.operator_actor = d.operator_id.as_str();
    // The server side names teams by index, so A becomes 0 and any other team 1.
    record.team_index = d.team == qp::ReplicatedTeam::A ? 0 : 1;
    // A deployable without a target leaves the record's target at its default. A present one is
    // first resolved to an identity, because the server record tells player targets from
    // deployable targets by type: a player is passed on as it is, a deployable id is widened to a
    // signed 64-bit number and wrapped.
    if (d.target) {
      const auto named = d.target->target_identity();
      ASSERT_TRUE(named.has_value());
      if (named->kind == qp::StrategicTargetIdentity::Kind::Player) {
        record.target = named->player;
      } else {
        record.target = qorv_server::DeployableIdTarget{static_cast<std::int64_t>(named->deployable)};
      }
    }
    record.values = d;
    deployables.push_back(record);
  }
  // The edges are a span over the fixture's own array, so records must outlive the mapping. The
  // digest is dereferenced without a check, which requires kArenaDigest to be well formed.
  // Designations start empty here and are filled by the loop below.
  qorv_server::RuntimeStrategicReplicationSnapshot view{
      .sockets = records.sockets,
      .edges = std::span<const bool>(records.edges.data(), records.edges.size()),
      .ships = ships,
      .deployables = deployables,
      .hangars = {qp::StrategicHangarState{}, qp::StrategicHangarState{0, 0, qp::ReplicatedTeam::B}},
      .designations = {},
      .arena_digest = *qp::Sha256Digest::try_new(kArenaDigest),
  };
  // Values are copied for both teams, but the actor's text is set only when a designator exists,
  // so a team without one keeps the empty default.
  for (std::size_t team = 0; team < 2; ++team) {
    view.designations[team].values = records.designations[team];
    if (records.designations[team].designator) {
      view.designations[team].target = records.designations[team].designator->as_str();
    }
  }
  view.tick = records.tick;
  view.command_sequence = records.command_sequence;
  view.team_counters = records.scores;
  // Mapping, encoding and decoding each report failure by value, and each result is asserted
  // before use because the next step dereferences it.
  const auto mapped = qorv_server::MappedStrategicSnapshot::try_from_snapshot(view);
  ASSERT_TRUE(mapped.has_value()) << qorv_server::message(mapped.error());
  const auto published = qp::StrategicStateCodec::encode_for_publication(mapped->state);
  ASSERT_TRUE(published.has_value());
  // The state handed to acceptance is the one decoded from the published bytes, not the mapped
  // one, so a field lost or changed by the encoder would be noticed here.
  const auto decoded = qp::StrategicStateCodec::decode(published->encoded.bytes());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->deployables().size(), 36u);

  const auto offer = offer_for(kArenaDigest);
  std::optional<StrategicTimeline> timeline;
  ASSERT_TRUE(accept_strategic_state(*decoded, 2, &offer, timeline).has_value());
  // The same records gave epoch 3 in the test above and give epoch 2 here, since the epoch is
  // supplied by the caller and is not part of the state.
  EXPECT_EQ(timeline, (StrategicTimeline{2, kTick, 50, 7, 9}));
}

// One row of the rule table: an edit applied to a fresh fixture and the verdict expected
// afterwards. The default is rejection, so only rows that sit on the allowed side of a rule spell
// out true.
struct Breach {
  const char* name;
  std::function<void(StateRecords&)> edit;
  bool consistent = false;
};

// Ship 0 carries the fixture's open launch reservation; the rows below edit its sequence, cell,
// energy and ticks through this reference.
qp::StrategicShip& launching(StateRecords& r) { return r.ships[0]; }
// Ship 1 carries the fixture's kept flare, with its sequence, tick and expiry.
qp::StrategicShip& flaring(StateRecords& r) { return r.ships[1]; }
// Returns the first deployable in the given lifecycle with configuration 0, by reference so that
// edits land in the fixture. The rows rely on that configuration's figures, such as a requirement
// of 12000. Lifecycles 0 to 4 are used below as fabricating, commissioning, live, down and
// retired. No row changes lifecycle or configuration, so repeated calls within one edit reach the
// same deployable.
qp::StrategicDeployable& in_state(StateRecords& r, std::uint8_t lifecycle) {
  for (auto& d : r.deployables) {
    if (d.lifecycle == lifecycle && d.configuration == 0) return d;
  }
  // Reached only when no deployable matches; it then picks by position, whatever lifecycle or
  // configuration is found there.
  return r.deployables[lifecycle];
}

TEST(StrategicConsistencyTest, EachRuleRejectsTheWholeStateAndItsEdgesPass) {
  // Where one edit would upset a second rule, the row adjusts the related fields too, so that the
  // named rule is the one left broken. Limits are probed one step past the edge, as with shield
  // 6001 against 6000. Socket 4 is a feeding lane, socket 31 an idle one, and ship 5 has neither a
  // reservation nor a flare, which makes it the place to plant stray fields.
  const std::vector<Breach> breaches{
      // Socket lanes.
      {"relay shield over 6000", [](StateRecords& r) { r.sockets[2].shield = 6001; }},
      {"break countdown over 60", [](StateRecords& r) { r.sockets[2].shield_break_countdown = 61; }},
      {"recovery delay over 90", [](StateRecords& r) { r.sockets[2].shield_recovery_delay = 91; }},
      {"feeding itself", [](StateRecords& r) { r.sockets[4].downstream = 4; }},
      {"feeding past the lanes", [](StateRecords& r) { r.sockets[4].downstream = 32; }},
      {"feeding with the shield off", [](StateRecords& r) { r.sockets[4].shield_active = false; }},
      {"feeding from a power core", [](StateRecords& r) { r.sockets[4].structure = 2; }},
      {"feeding while unfinished", [](StateRecords& r) { r.sockets[4].construction_permille = 999; }},
      {"feeding without health", [](StateRecords& r) { r.sockets[4].health = 0; }},
      {"feeding unpowered", [](StateRecords& r) { r.sockets[4].powered = false; }},
      {"idle lane with a shield value", [](StateRecords& r) { r.sockets[31].shield = 1; }},
      {"idle lane with its shield on", [](StateRecords& r) { r.sockets[31].shield_active = true; }},
      {"idle lane with a countdown", [](StateRecords& r) { r.sockets[31].shield_break_countdown = 1; }},
      {"idle lane with a recovery delay", [](StateRecords& r) { r.sockets[31].shield_recovery_delay = 1; }},
      // Designations.
      {"designating past the lanes", [](StateRecords& r) { r.designations[1].target_socket = 32; }},
      {"designation without revision",
       [](StateRecords& r) {
         r.designations[1].target_socket = 3;
         r.designations[1].revision.reset();
       }},
      {"designation of the last lane", [](StateRecords& r) { r.designations[1] = r.designations[0]; }, true},
      // Ships.
      {"energy over 100000", [](StateRecords& r) { r.ships[5].energy = 100001; }},
      {"a cell over 20000", [](StateRecords& r) { r.ships[5].ordnance_cells[1] = 20001; }},
      {"reserved over the energy", [](StateRecords& r) { launching(r).energy = 7999; }},
      {"a launch after the match ended",
       [](StateRecords& r) {
         // A kept flare after the end is a breach of its own, tested further down, so the flare is
         // removed and only the open launch remains to be rejected.
         r.finished = true;
         flaring(r).flare_on_record.reset();
         flaring(r).flare_expiry.reset();
       }},
      {"a launch tick ahead of the state", [](StateRecords& r) { r.ships[5].last_launch_tick = kTick + 1; }},
      {"reservation sequence 0",
       [](StateRecords& r) {
         // Both numbers become 0 so that they still agree; otherwise the mismatch with the latest
         // sequence would reject the state before zero itself was tested.
         launching(r).reservation_sequence = 0;
         launching(r).last_reservation = 0;
       }},
      {"reservation without its commit tick", [](StateRecords& r) { launching(r).commit_tick.reset(); }},
      {"reservation without its latest sequence", [](StateRecords& r) { launching(r).last_reservation.reset(); }},
      {"reservation by a ship out of play", [](StateRecords& r) { launching(r).alive = false; }},
      {"reserved cell 3", [](StateRecords& r) { launching(r).reserved_cell = 3; }},
      {"reserved cell not full", [](StateRecords& r) { launching(r).ordnance_cells[2] = 19999; }},
      {"reservation holding 7999", [](StateRecords& r) { launching(r).reserved_energy = 7999; }},
      {"reserved ahead of the state",
       [](StateRecords& r) {
         // All three ticks move together, keeping commit at reserved + 11 and expiry at reserved +
         // 30. Only the start, one tick past the state, is wrong.
         launching(r).reservation_tick = kTick + 1;
         launching(r).commit_tick = kTick + 12;
         launching(r).expiry_tick = kTick + 31;
       }},
      {"latest reservation another", [](StateRecords& r) { launching(r).last_reservation = 4; }},
      {"commit at reserved + 12", [](StateRecords& r) { launching(r).commit_tick = kTick - 17; }},
      {"expiry at reserved + 31", [](StateRecords& r) { launching(r).expiry_tick = kTick + 2; }},
      {"reservation expired",
       [](StateRecords& r) {
         // The gaps hold again: -30 + 11 = -19 and -30 + 30 = 0. The expiry equals the state's
         // tick, which shows that a reservation has to expire strictly later than the state that
         // carries it.
         launching(r).reservation_tick = kTick - 30;
         launching(r).commit_tick = kTick - 19;
         launching(r).expiry_tick = kTick;
       }},
      {"energy held without a reservation", [](StateRecords& r) { r.ships[5].reserved_energy = 1; }},
      {"a cell held without a reservation", [](StateRecords& r) { r.ships[5].reserved_cell = 0; }},
      {"a commit tick without a reservation", [](StateRecords& r) { r.ships[5].commit_tick = 5; }},
      {"a flare without its tick", [](StateRecords& r) { r.ships[5].last_flare = 2; }},
      {"flare sequence 0",
       [](StateRecords& r) {
         // The kept flare and its expiry are cleared so that they cannot disagree with the latest
         // sequence; the 0 is the only thing left to object to.
         flaring(r).last_flare = 0;
         flaring(r).flare_on_record.reset();
         flaring(r).flare_expiry.reset();
       }},
      {"a kept flare without a flare tick", [](StateRecords& r) { r.ships[5].flare_on_record = 1; }},
      {"a flare expiry without a flare tick", [](StateRecords& r) { r.ships[5].flare_expiry = 1; }},
      {"a flare ahead of the state",
       [](StateRecords& r) {
         // The expiry follows the tick at its distance of 120, so the flare's start is the only
         // tick out of place.
         flaring(r).last_flare_tick = kTick + 1;
         flaring(r).flare_expiry = kTick + 121;
       }},
      {"kept flare 0", [](StateRecords& r) { flaring(r).flare_on_record = 0; }},
      {"a kept flare after the match ended",
       [](StateRecords& r) {
         r.finished = true;
         // Overwriting ship 0 with ship 5 drops its reservation, which would also be refused after
         // the end. The actor is then put back, or two ships would share one identity.
         launching(r) = r.ships[5];
         launching(r).actor = player(0);
       }},
      {"kept flare not the latest", [](StateRecords& r) { flaring(r).flare_on_record = 2; }},
      {"kept flare outlived",
       [](StateRecords& r) {
         // The expiry is still tick + 120, here exactly kTick: a flare is outlived as soon as the
         // state reaches its expiry, not one tick after.
         flaring(r).last_flare_tick = kTick - 120;
         flaring(r).flare_expiry = kTick;
       }},
      {"kept flare without expiry", [](StateRecords& r) { flaring(r).flare_expiry.reset(); }},
      {"kept flare expiry off by one", [](StateRecords& r) { flaring(r).flare_expiry = kTick + 2; }},
      {"expiry without a kept flare", [](StateRecords& r) { flaring(r).flare_on_record.reset(); }},
      {"a spent flare", [](StateRecords& r) {
         // The latest flare's sequence and tick stay behind. That is a legal record of a flare
         // already used up, so this row passes, unlike the one above that drops only the kept
         // flare.
         flaring(r).flare_on_record.reset();
         flaring(r).flare_expiry.reset();
       }, true},
      // Deployables.
      {"a fourth of one operator", [](StateRecords& r) { r.deployables[10].operator_id = player(0); }},
      {"a nineteenth of one team",
       [](StateRecords& r) {
         // The 36 deployables are split 18 to a team, so moving one over makes nineteen. Clearing
         // its target keeps the aiming rules out of the result, and the new operator goes with the
         // new team.
         r.deployables[30].team = qp::ReplicatedTeam::A;
         r.deployables[30].target.reset();
         r.deployables[30].operator_id = player(11);
       }},
      {"served by a node past the lanes", [](StateRecords& r) { r.deployables[3].supporting_node = 32; }},
      {"served at efficiency 0", [](StateRecords& r) { r.deployables[3].efficiency = 0; }},
      {"a requirement off its configuration", [](StateRecords& r) { in_state(r, 2).fabrication_required = 12001; }},
      {"a maximum health off its configuration",
       [](StateRecords& r) {
         // Health is raised along with the maximum so the two still match, leaving the maximum's
         // disagreement with the configuration as the breach.
         in_state(r, 2).maximum_health = 1601;
         in_state(r, 2).health = 1601;
       }},
      {"a capacity off its configuration",
       [](StateRecords& r) {
         // Charge moves with capacity for the same reason: the deployable stays full, and only the
         // capacity is off.
         in_state(r, 2).capacity = 6001;
         in_state(r, 2).charge = 6001;
       }},
      {"cadence over its configuration's", [](StateRecords& r) { r.deployables[0].cadence = 13; }},
      {"cooldown over 90", [](StateRecords& r) { in_state(r, 3).cooldown = 91; }},
      {"aiming at its own team's deployable",
       [](StateRecords& r) { in_state(r, 2).target = deployable_name(2); }},
      {"aiming at a missing deployable", [](StateRecords& r) { in_state(r, 2).target = deployable_name(99); }},
      {"aiming at the other team's deployable",
       [](StateRecords& r) { in_state(r, 2).target = deployable_name(30); }, true},
      {"aiming at a ship of its own team", [](StateRecords& r) { in_state(r, 2).target = player(1); }, true},
      {"fabricating at its requirement", [](StateRecords& r) { in_state(r, 0).fabrication = 12000; }},
      {"fabricating without health", [](StateRecords& r) { in_state(r, 0).health = 0; }},
      {"fabricating solid at 8399",
       [](StateRecords& r) {
         // The pause is cleared because being solid while held is refused separately below. What
         // remains is the threshold: 8400 of the required 12000, or 70 percent, and 8399 is one
         // short.
         in_state(r, 0).collision = true;
         in_state(r, 0).pause = 0;
         in_state(r, 0).fabrication = 8399;
       }},
      {"fabricating solid at 8400",
       [](StateRecords& r) {
         // The passing side of the same edge: unpaused and exactly at 8400, a fabricating
         // deployable may be solid.
         in_state(r, 0).collision = true;
         in_state(r, 0).pause = 0;
         in_state(r, 0).fabrication = 8400;
       },
       true},
      {"fabricating solid while held", [](StateRecords& r) {
         // The fabrication is enough this time, but the fixture's pause is left in place, and that
         // alone makes being solid illegal.
         in_state(r, 0).collision = true;
         in_state(r, 0).fabrication = 8400;
       }},
      {"fabricating not solid at 1", [](StateRecords& r) { in_state(r, 0).fabrication = 1; }, true},
      {"fabricating with a target", [](StateRecords& r) { in_state(r, 0).target = player(20); }},
      {"fabricating with a cooldown", [](StateRecords& r) { in_state(r, 0).cooldown = 1; }},
      {"commissioning for 31", [](StateRecords& r) { in_state(r, 1).commissioning = 31; }},
      {"commissioning for 0", [](StateRecords& r) { in_state(r, 1).commissioning = 0; }},
      {"commissioning while held", [](StateRecords& r) { in_state(r, 1).pause = 2; }},
      {"commissioning with a charge", [](StateRecords& r) { in_state(r, 1).charge = 1; }},
      {"commissioning not solid", [](StateRecords& r) { in_state(r, 1).collision = false; }},
      {"live and paused", [](StateRecords& r) { in_state(r, 2).pause = 1; }},
      {"live and commissioning", [](StateRecords& r) { in_state(r, 2).commissioning = 1; }},
      {"live under fabricated", [](StateRecords& r) { in_state(r, 2).fabrication = 11999; }},
      {"down with health", [](StateRecords& r) { in_state(r, 3).health = 1; }},
      {"down and solid", [](StateRecords& r) { in_state(r, 3).collision = true; }},
      {"retired without a cooldown", [](StateRecords& r) { in_state(r, 4).cooldown = 0; }},
      {"retired without health", [](StateRecords& r) { in_state(r, 4).health = 0; }},
  };
  const auto offer = offer_for(kArenaDigest);
  for (const Breach& breach : breaches) {
    SCOPED_TRACE(breach.name);
    // A fresh fixture for each row keeps one edit from leaking into the next.
    StateRecords records;
    breach.edit(records);
    const auto state = records.state();
    // The rule check is asked directly as well as through acceptance, so a failure tells whether
    // the rules or the steps around them gave the wrong answer.
    EXPECT_EQ(strategic_state_is_consistent(state), breach.consistent);
    // An earlier position in the same epoch, with a lower tick, sequence and scores than the
    // fixture. The timeline check therefore passes and consistency alone decides the outcome.
    const StrategicTimeline earlier{3, 10, 1, 0, 0};
    std::optional<StrategicTimeline> timeline = earlier;
    const auto accepted = accept_strategic_state(state, 3, &offer, timeline);
    if (breach.consistent) {
      EXPECT_TRUE(accepted.has_value());
    } else {
      // Asserted, not just expected, because error() may only be read from a failed result. A
      // wrongly accepted row therefore ends the test and the rows after it do not run.
      ASSERT_FALSE(accepted.has_value());
      EXPECT_EQ(accepted.error(), StrategicPresentationError{presentation_error::Snapshot{}});
      // A rejected state must not move the timeline, or later good states would be measured
      // against a position that was never accepted.
      EXPECT_EQ(timeline, earlier);
    }
  }
}

TEST(StrategicAcceptanceTest, IdentityAndTimelineChecksComeFirstAndLeaveTheTimelineOnFailure) {
  using E = StrategicPresentationError;
  using presentation_error::Identity;
  using presentation_error::Timeline;
  const auto offer = offer_for(kArenaDigest);
  // Matches the fixture's own tick, sequence and scores, so an unedited state in epoch 4 is an
  // exact repeat, and each row lowers only what it names.
  const StrategicTimeline previous{4, kTick, 50, 7, 9};
  // An empty error means the row must be accepted; otherwise acceptance has to return exactly this
  // error, including the numbers inside it.
  struct Row {
    const char* name;
    std::function<void(StateRecords&)> edit;
    std::int64_t epoch;
    std::optional<E> error;
  };
  // Timeline errors carry the previous value, then the current one, and count teams from 1. The
  // second-score row raises the first score from 7 to 8 so that only team 2 falls, from 9 to 8.
  // The negative score is sent in epoch 9 to show that a later epoch, which excuses lower values,
  // does not excuse one below zero.
  const std::vector<Row> rows{
      {"the same place again", [](StateRecords&) {}, 4, std::nullopt},
      {"a lower tick", [](StateRecords& r) { r.tick = kTick - 1; }, 4,
       E{Timeline{timeline_error::Tick{kTick, kTick - 1}}}},
      {"a lower tick in a later epoch",
       [](StateRecords& r) {
         // Tick and scores both fall, yet epoch 5 follows 4, so neither is compared with the
         // earlier position.
         r.tick = kTick - 1;
         r.scores = {0, 0};
         // Launch ticks are pulled back to the new tick, since one left at kTick would lie ahead
         // of the state and fail the consistency rules.
         for (auto& ship : r.ships) ship.last_launch_tick = static_cast<std::int64_t>(kTick - 1);
       },
       5, std::nullopt},
      {"an earlier epoch", [](StateRecords&) {}, 3, E{Timeline{timeline_error::Epoch{4, 3}}}},
      {"a lower command sequence", [](StateRecords& r) { r.command_sequence = 49; }, 4,
       E{Timeline{timeline_error::CommandSequence{50, 49}}}},
      {"a lower first score", [](StateRecords& r) { r.scores[0] = 6; }, 4,
       E{Timeline{timeline_error::TeamScore{1, 7, 6}}}},
      {"a lower second score", [](StateRecords& r) { r.scores = {8, 8}; }, 4,
       E{Timeline{timeline_error::TeamScore{2, 9, 8}}}},
      {"a negative score, whatever the epoch", [](StateRecords& r) { r.scores[1] = -2; }, 9,
       E{Timeline{timeline_error::NegativeScore{-2}}}},
      {"another ruleset", [](StateRecords& r) { r.ruleset_digest = std::string(64, 'f'); }, 4, E{Identity{}}},
      {"another arena", [](StateRecords& r) { r.arena_digest = std::string(64, 'b'); }, 4, E{Identity{}}},
      {"identity before the timeline",
       [](StateRecords& r) {
         // Two faults at once, a foreign arena and a tick far behind. Getting Identity back proves
         // which check runs first.
         r.arena_digest = std::string(64, 'b');
         r.tick = 1;
       },
       4, E{Identity{}}},
      {"timeline before consistency",
       [](StateRecords& r) {
         // Again two faults: the tick falls to 1 and a shield of 7000 exceeds the 6000 limit. The
         // Tick error shows that the timeline is judged before the contents.
         r.tick = 1;
         r.sockets[0].shield = 7000;
       },
       4, E{Timeline{timeline_error::Tick{kTick, 1}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StateRecords records;
    row.edit(records);
    std::optional<StrategicTimeline> timeline = previous;
    const auto accepted = accept_strategic_state(records.state(), row.epoch, &offer, timeline);
    if (!row.error) {
      EXPECT_TRUE(accepted.has_value());
      // On success the timeline takes over the caller's epoch and the state's tick, even when that
      // tick is lower than before, as in the epoch 5 row.
      EXPECT_EQ(timeline->epoch, row.epoch);
      EXPECT_EQ(timeline->tick, records.tick);
    } else {
      ASSERT_FALSE(accepted.has_value());
      EXPECT_EQ(accepted.error(), *row.error) << debug_string(accepted.error());
      EXPECT_EQ(timeline, previous);
    }
  }
  // Without an offer there is nothing to match the state's identity against, so even the valid
  // fixture is refused with Identity, and an empty timeline stays empty.
  std::optional<StrategicTimeline> none;
  EXPECT_EQ(accept_strategic_state(StateRecords{}.state(), 1, nullptr, none).error(), E{Identity{}});
  EXPECT_FALSE(none.has_value());
}

// The texts are compared exactly, so spacing, braces and field names are part of what is kept.
// Errors without data print as a bare name, while timeline errors wrap the inner error with its
// named fields.
TEST(StrategicAcceptanceTest, ErrorsPrintInTheirDebugForm) {
  using E = StrategicPresentationError;
  EXPECT_EQ(debug_string(E{presentation_error::Identity{}}), "Identity");
  EXPECT_EQ(debug_string(E{presentation_error::Snapshot{}}), "Snapshot");
  EXPECT_EQ(debug_string(E{presentation_error::Timeline{timeline_error::Tick{9, 8}}}),
            "Timeline(Tick { previous: 9, current: 8 })");
  // The team prints as the 1-based number stored in the error, and a negative score keeps its
  // sign.
  EXPECT_EQ(debug_string(E{presentation_error::Timeline{timeline_error::TeamScore{2, 5, -1}}}),
            "Timeline(TeamScore { team: 2, previous: 5, current: -1 })");
  EXPECT_EQ(debug_string(E{presentation_error::Timeline{timeline_error::NegativeScore{-3}}}),
            "Timeline(NegativeScore { current: -3 })");
  EXPECT_EQ(debug_string(E{presentation_error::Timeline{timeline_error::Epoch{2, 1}}}),
            "Timeline(Epoch { previous: 2, current: 1 })");
  EXPECT_EQ(debug_string(E{presentation_error::Timeline{timeline_error::CommandSequence{4, 3}}}),
            "Timeline(CommandSequence { previous: 4, current: 3 })");
}

}  // namespace

}  // namespace strategic_acceptance_test
