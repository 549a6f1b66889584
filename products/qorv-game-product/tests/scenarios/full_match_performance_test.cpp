// The full-match performance lines without a match: the phase each frame's
// record asks for, the whole line put together from recorded values, and
// the effect pools told apart by identifier.
#include "qorv_game_product/scenarios/full_match_performance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_server/rendered_authority/rendered_runtime.h"

namespace qorv_game_product {
namespace full_match_performance_test {
namespace {

using full_match::FullMatchPerformanceState;
using full_match::LinePhase;
using full_match::next_line;
using qorv_server::server_runtime::FullMatchPerformanceRecord;

// One frame of the authority's record and the line it should give.
struct Frame {
  // The first three values are fed in; the other three are what the call must return and leave in
  // the state. The bucket is the tick divided by 600 and cut down, so tick 1250 falls in bucket 2.
  std::uint64_t epoch;
  std::uint64_t tick;
  bool terminal;
  std::optional<LinePhase> expected;
  std::uint64_t round;
  std::uint64_t bucket;
};

// The state carries over from row to row, so the order of the frames is part of each test and a
// row cannot be moved by itself. The current epoch must follow the frame's even when no line is
// due.
void play(FullMatchPerformanceState& state, const std::vector<Frame>& frames) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const auto phase = next_line(state, f.epoch, f.tick, f.terminal);
    EXPECT_EQ(phase, f.expected) << "frame " << i << " tick " << f.tick;
    EXPECT_EQ(state.current_epoch, f.epoch) << "frame " << i;
    EXPECT_EQ(state.round, f.round) << "frame " << i;
    EXPECT_EQ(state.sample_bucket, f.bucket) << "frame " << i;
  }
}

TEST(FullMatchPhase, OneSamplePerCrossedMultipleAndOneForAJumpOverSeveral) {
  // A first sight at tick 1250 gives a start line and no samples for the 600 and 1200 already
  // past. From there 1799 is still in bucket 2 and 1800 opens bucket 3. The jump to 4300 lands
  // straight in bucket 7, so the next sample waits for 4800.
  FullMatchPerformanceState state;
  play(state, {
                  {7, 1250, false, LinePhase::RoundStart, 1, 2},  // the bucket starts where the round is seen
                  {7, 1799, false, std::nullopt, 1, 2},
                  {7, 1800, false, LinePhase::Sample, 1, 3},
                  {7, 1801, false, std::nullopt, 1, 3},
                  {7, 2399, false, std::nullopt, 1, 3},
                  {7, 4300, false, LinePhase::Sample, 1, 7},  // over 2400, 3000, 3600 and 4200: one line
                  {7, 4300, false, std::nullopt, 1, 7},
                  {7, 4799, false, std::nullopt, 1, 7},
                  {7, 4800, false, LinePhase::Sample, 1, 8},
              });
  EXPECT_FALSE(state.terminal_logged);
}

TEST(FullMatchPhase, ATerminalRoundLogsOnceAndStaysQuietUntilTheNextEpoch) {
  FullMatchPerformanceState state;
  // A call yields at most one line, with the round's start ahead of its end and the end ahead of a
  // sample. At tick 700 the end is written although 600 was crossed, and the bucket stays 0. After
  // that it stands still until a change of epoch sets it anew and lets the round log its end
  // again.
  play(state, {
                  {3, 0, false, LinePhase::RoundStart, 1, 0},
                  {3, 700, true, LinePhase::RoundTerminal, 1, 0},
                  // Neither the terminal flag nor new multiples write again.
                  {3, 701, true, std::nullopt, 1, 0},
                  {3, 1900, true, std::nullopt, 1, 0},
                  {3, 2500, false, std::nullopt, 1, 0},
                  // The next epoch is already over when first seen: its start,
                  // then its end on the following frame.
                  {4, 610, true, LinePhase::RoundStart, 2, 1},
                  {4, 610, true, LinePhase::RoundTerminal, 2, 1},
                  {4, 1300, true, std::nullopt, 2, 1},
                  // An epoch seen before is still a new round for this client.
                  {3, 60, false, LinePhase::RoundStart, 3, 0},
                  {3, 600, false, LinePhase::Sample, 3, 1},
              });
}

TEST(FullMatchPhase, TheRoundCountSaturates) {
  // The round count is already at its maximum and the old round has logged its end. The new epoch
  // must still give a start line, without the count wrapping to 0, and must clear the flag so that
  // the new round can log its own end.
  FullMatchPerformanceState state{.current_epoch = 1, .round = UINT64_MAX, .sample_bucket = 0,
                                  .terminal_logged = true};
  EXPECT_EQ(next_line(state, 2, 0, false), LinePhase::RoundStart);
  EXPECT_EQ(state.round, UINT64_MAX);
  EXPECT_FALSE(state.terminal_logged);
}

// A record whose every value differs, so that a swapped key shows.
FullMatchPerformanceRecord busy_record() {
  FullMatchPerformanceRecord r;
  r.match_epoch = 41;
  r.arena = "rift-crucible";
  r.tick = 7250;
  r.tick_rate = 60;
  r.duration_ticks = 7259;  // 120.98 s: whole seconds cut the fraction
  r.terminal = false;
  // Winner 2 prints as neutral and reason 2 as none, which suits a match still under way.
  r.winner = 2;
  r.victory_reason = 2;
  // One score is negative and the other positive, so a lost sign or two exchanged teams would show
  // in the line.
  r.team_a_score_milli = -1500;
  r.team_b_score_milli = 2750;
  r.observed_fixed_steps = 7251;
  r.roster_ships = 12;
  r.bot_ships = 11;
  r.active_ships = 10;
  r.peak_projectiles = 95;
  // The event counters from here to the missed impacts run from 301 to 311 in the order they are
  // printed, so a misplaced key stands out by its number.
  r.plasma_launches = 301;
  r.plasma_impacts = 302;
  r.shield_impacts = 303;
  r.hull_impacts = 304;
  r.metal_impacts = 305;
  r.rocket_launches = 306;
  r.rocket_detonations = 307;
  r.flare_launches = 308;
  r.deaths = 309;
  r.respawns = 310;
  r.missed_plasma_impacts = 311;
  // The three groups are printed as plasma, rockets and flares, each with its four values joined
  // by slashes in this order.
  r.pools = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
  return r;
}

struct Line {
  // The defaults together give the full line of the first line test. Other tests change single
  // fields of a fresh object before asking for the text, so no change leaks from one case into the
  // next.
  FullMatchPerformanceRecord record = busy_record();
  world::FullMatchAdmissionObservation effects;
  doppler_audio::VoiceCounters doppler;
  std::array<doppler_audio::VoiceState, 3> voices{};
  game_audio::PowerGridAudioEvidence evidence;
  // Bucket 12 agrees with the record's tick, since 7250 divided by 600 is 12 and a remainder.
  FullMatchPerformanceState state{.current_epoch = 41, .round = 3, .sample_bucket = 12, .terminal_logged = false};

  Line() {
    effects.active = 1;
    effects.epoch = 41;
    // The leading 0 of each pool does not reach the line: the live counts 13 to 16 handed over in
    // text() take its place, so 0/20/48/21 is printed as 13/20/48/21.
    effects.pools = {{{0, 20, 48, 21}, {0, 22, 96, 23}, {0, 24, 96, 25}, {0, 26, 64, 27}}};
    effects.peak_live_effects = 70;
    doppler.updates = 500;
    doppler.visits = {501, 502, 503};
    doppler.eligible = {504, 505, 506};
    doppler.starts = {507, 508, 509};
    doppler.peak_voices = 3;
    doppler.max_candidates = {510, 511, 512};
    // The first and third voices are started and the middle one is not. The expected two active
    // voices can therefore come only from counting the flags, not from the array's size or from
    // the peak of 3.
    voices[0].started = true;
    voices[2].started = true;
    evidence.observed_frames = 600;
    evidence.frame_sources_high_water = 601;
    evidence.frame_capacity = 602;
    evidence.voice_steals = 603;
    evidence.pending_evictions = 604;
    evidence.cue_attempts = 605;
    evidence.cue_admissions = 606;
    evidence.one_shot_high_water = 607;
    evidence.one_shot_capacity = 608;
    evidence.semantic_high_water = 609;
    evidence.semantic_voice_capacity = 610;
    evidence.semantic_suppressions = 611;
  }

  // The live effect counts and the 77 frame sources are passed beside the recorded structures,
  // because they are separate inputs to the line. The phase is also given directly, so the text is
  // tested without next_line choosing it.
  std::string text(LinePhase phase) const {
    const full_match::PresentedPools pools{effects, {13, 14, 15, 16}};
    const full_match::RelayAudioCounts audio{doppler, voices, evidence, 77};
    return full_match::full_match_line(phase, state, record, pools, audio);
  }
};

// The whole text is compared, so adding, renaming or moving a key breaks this test even when its
// value is right. A reader of the log that relies on the key order is protected by that.
TEST(FullMatchLine, EveryKeyInItsOrderWithItsValue) {
  const Line line;
  EXPECT_EQ(line.text(LinePhase::Sample),
            "[full-match-performance-v2] phase=sample round=3 arena=rift-crucible matchEpoch=41 matchPhase=active "
            "tick=7250 tickRate=60 durationTicks=7259 durationSeconds=120 winner=neutral victoryReason=none "
            "teamAScoreMilli=-1500 teamBScoreMilli=2750"
            " observedFixedSteps=7251 rosterShips=12 botShips=11 activeShips=10 peakProjectiles=95"
            " plasmaLaunches=301 plasmaImpacts=302 shieldImpacts=303 hullImpacts=304 metalImpacts=305"
            " rocketLaunches=306 rocketDetonations=307 flareLaunches=308 deaths=309 respawns=310"
            " missedPlasmaImpacts=311"
            " poolPlasma=1/2/3/4 poolRockets=5/6/7/8 poolFlares=9/10/11/12"
            " peakWeaponFx=70"
            " poolLaunchFx=13/20/48/21 poolShieldFx=14/22/96/23 poolMetalFx=15/24/96/25 poolExplosionFx=16/26/64/27"
            " dopplerUpdateHz=20 dopplerUpdates=500 dopplerPlasmaVisits=501 dopplerRocketVisits=502"
            " dopplerShipVisits=503 dopplerPlasmaEligible=504 dopplerRocketEligible=505 dopplerShipEligible=506"
            " dopplerPlasmaStarts=507 dopplerRocketStarts=508 dopplerShipStarts=509 dopplerActiveVoices=2"
            " dopplerPeakVoices=3 dopplerMaxPlasmaCandidates=510 dopplerMaxRocketCandidates=511"
            " dopplerMaxShipCandidates=512"
            " audioObservedFrames=600 audioFrameSources=77 audioFrameHighWater=601 audioFrameCapacity=602"
            " audioVoiceSteals=603 audioPendingEvictions=604 audioCueAttempts=605 audioCueAdmissions=606"
            " audioOneShotHighWater=607 audioOneShotCapacity=608 audioSemanticHighWater=609"
            " audioSemanticCapacity=610 audioSemanticSuppressions=611");
}

TEST(FullMatchLine, PhaseOutcomeAndDurationTexts) {
  struct Case {
    LinePhase phase;
    bool terminal;
    std::uint8_t winner;
    std::uint8_t reason;
    std::uint32_t tick_rate;
    std::uint64_t duration;
    std::string_view expected;
  };
  // Winner codes 0 and 1 are team_a and team_b, and reason codes 0 and 1 are hangar_capture and
  // timeout. Seconds are the ticks divided by the rate and cut down: 59 at 60 gives 0, and 36000
  // at 30 gives 1200. A rate of 0 must be caught before that division.
  const Case cases[] = {
      {LinePhase::RoundStart, false, 0, 0, 60, 59,
       "phase=round-start round=3 arena=rift-crucible matchEpoch=41 matchPhase=active tick=7250 tickRate=60 "
       "durationTicks=59 durationSeconds=0 winner=team_a victoryReason=hangar_capture "},
      {LinePhase::RoundTerminal, true, 1, 1, 30, 36000,
       "phase=round-terminal round=3 arena=rift-crucible matchEpoch=41 matchPhase=post_battle tick=7250 "
       "tickRate=30 durationTicks=36000 durationSeconds=1200 winner=team_b victoryReason=timeout "},
      // A record without a tick rate prints no duration rather than failing.
      {LinePhase::Sample, false, 2, 2, 0, 36000,
       "phase=sample round=3 arena=rift-crucible matchEpoch=41 matchPhase=active tick=7250 tickRate=0 "
       "durationTicks=36000 durationSeconds=0 winner=neutral victoryReason=none "},
      // Values outside the known codes read as no winner and no reason.
      {LinePhase::Sample, false, 9, 9, 60, 600,
       "phase=sample round=3 arena=rift-crucible matchEpoch=41 matchPhase=active tick=7250 tickRate=60 "
       "durationTicks=600 durationSeconds=10 winner=neutral victoryReason=none "},
  };
  for (const Case& c : cases) {
    Line line;
    line.record.terminal = c.terminal;
    line.record.winner = c.winner;
    line.record.victory_reason = c.reason;
    line.record.tick_rate = c.tick_rate;
    line.record.duration_ticks = c.duration;
    const std::string text = line.text(c.phase);
    const std::string head = "[full-match-performance-v2] " + std::string(c.expected);
    // Only the start of the line is compared, since the rest does not depend on these fields. Each
    // expected text ends in a space, so a longer word that merely begins with the expected one
    // would not match.
    EXPECT_EQ(text.substr(0, head.size()), head);
  }
}

TEST(FullMatchLine, TheLargestValuesPrintInFull) {
  Line line;
  // A long arena name and full-width numbers together would show a line cut off by a fixed-size
  // buffer.
  line.record.arena = std::string(128, 'a');
  line.record.match_epoch = line.record.tick = line.record.duration_ticks = UINT64_MAX;
  // The smallest signed value has no positive counterpart in 64 bits, so printing it by negating
  // first would go wrong.
  line.record.team_a_score_milli = INT64_MIN;
  line.record.team_b_score_milli = INT64_MAX;
  line.state.round = UINT64_MAX;
  for (auto& pool : line.record.pools) pool = {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
  line.doppler.updates = UINT64_MAX;
  const std::string text = line.text(LinePhase::Sample);
  EXPECT_NE(text.find(" teamAScoreMilli=-9223372036854775808 teamBScoreMilli=9223372036854775807 "),
            std::string::npos);
  // The slash after the third number shows that it was printed to its last digit and that the
  // fourth follows.
  EXPECT_NE(text.find(" poolFlares=18446744073709551615/18446744073709551615/18446744073709551615/"),
            std::string::npos);
  // The record has to stay on one line of the log, however long its values make it.
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(FullMatchPools, EffectsCountInThePoolOfTheirIdentifierRange) {
  const auto with_ids = [](std::initializer_list<std::uint64_t> ids) {
    std::vector<world::TransientEffect> effects;
    for (const std::uint64_t id : ids) {
      // Just the identifier is set, so it alone decides which pool an effect is counted in.
      world::TransientEffect effect;
      effect.id = id;
      effects.push_back(effect);
    }
    return effects;
  };
  struct Case {
    std::vector<world::TransientEffect> effects;
    std::array<std::uint64_t, 4> expected;
  };
  // The first row takes both ends of each range: 1 to 48, 49 to 144, 145 to 240 and 241 to 304. An
  // error of one at a boundary would move a count to the neighbouring pool. Repeated identifiers
  // are each counted, so 48, 48, 49 gives 2 and 1, and an empty list gives four zeros.
  const Case cases[] = {
      {with_ids({1, 48, 49, 144, 145, 240, 241, 304}), {2, 2, 2, 2}},
      {with_ids({48, 48, 49}), {2, 1, 0, 0}},
      {with_ids({144, 145}), {0, 1, 1, 0}},
      {with_ids({240, 241, 241}), {0, 0, 1, 2}},
      // Identifiers outside every pool belong to none.
      {with_ids({0, 305, 9999}), {0, 0, 0, 0}},
      {{}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(world::live_per_pool(c.effects), c.expected);
}

}  // namespace
}  // namespace full_match_performance_test
}  // namespace qorv_game_product
