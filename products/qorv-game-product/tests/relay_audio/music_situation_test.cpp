// The match music as the relay drives it: the situation over sequences of
// frames, what the situation reads of real replicated records, the player's
// commands, the track reported as now playing, and the situation reaching
// the game music through the live relay's audio step.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qorv_client/presentation/projectile_presentation.h"
#include "qorv_game_product/music/music_situation.h"
#include "qorv_game_product/music/relay_music.h"
#include "qorv_game_product/relay/presentation_relay.h"
#include "qorv_game_product/relay/relay_world.h"
#include "replication_packets.h"
#include "support/null_product_host.h"
#include "support/strategic_states.h"

namespace music_situation_test {
namespace {

namespace music = qorv_game_product::music;
namespace relay = qorv_game_product::relay;
using namespace client_network_test;
using music::MusicCommand;
using music::MusicCommandKind;
using music::MusicSituation;
using music::SituationInput;

// One frame at 60 a second. The helpers below divide seconds by it and round, so 0.5 s becomes 30
// frames.
constexpr float kFrame = 1.0f / 60.0f;

// ---- the situation over frame sequences ----

SituationInput playing(bool activity = false, std::optional<std::uint16_t> armour = 800) {
  // A lobby in phase 1 is a round in play. The default armour of 800 lies well above the critical
  // range, so only the activity flag tells a fighting frame from a calm one.
  SituationInput in;
  in.lobby = true;
  in.phase = 1;
  in.own_armour = armour;
  in.combat_activity = activity;
  return in;
}
SituationInput fighting() { return playing(true); }
SituationInput calm() { return playing(false); }
// 250 is the highest armour that still counts as critical; the table below holds 251 against it.
SituationInput critical(bool activity = false) { return playing(activity, 250); }
// Armour, activity and winner stay at their defaults, so the phase alone decides the outcome.
SituationInput phase(std::uint8_t value) {
  SituationInput in;
  in.lobby = true;
  in.phase = value;
  return in;
}
// An empty value stands for a finished round whose result for the own player is not known.
SituationInput game_over(std::optional<bool> won) {
  SituationInput in = phase(2);
  in.won = won;
  return in;
}

// One input held for a while. The default step of a quarter second is exact in binary floating
// point, so sums of it reach 1.5, 3 and 12 without rounding error.
struct Stretch {
  SituationInput input;
  float seconds = 0.0f;  // run in frames of `dt`
  float dt = 0.25f;
};

// The start is only the situation handed in; the timers begin fresh in each row, so a row that
// needs a running count must build it with its own stretches.
struct SituationRow {
  const char* name;
  MusicSituation start;
  std::vector<Stretch> stretches;
  MusicSituation expected;
};

// Runs the stretches frame by frame, each result becoming the situation, as
// the game music takes it.
MusicSituation run(MusicSituation situation, const std::vector<Stretch>& stretches) {
  // The timers outlive the single stretch, which lets a row check whether a count carries over an
  // interruption or starts again.
  music::SituationTimers timers;
  for (const Stretch& stretch : stretches) {
    // Rounding rather than truncating keeps 1.6 s at 60 frames a second at 96 frames even if the
    // division lands just below it.
    const int frames = static_cast<int>(std::lround(stretch.seconds / stretch.dt));
    // A stretch that rounds to no frames still runs one.
    for (int i = 0; i < std::max(frames, 1); ++i) {
      // An empty result means the situation stays as it is, though the timers may have moved on.
      if (const auto next = music::advance_situation(timers, situation, stretch.input, stretch.dt)) situation = *next;
    }
  }
  return situation;
}

TEST(MusicSituation, FrameSequencesSettleTheSituation) {
  using enum MusicSituation;
  // A step longer than a quarter second is counted as a quarter: one frame of 5 s adds 0.25 s,
  // while six frames of 1 s add 1.5 s and reach combat. In the last row the title interrupts 11
  // calm seconds, 1.5 s of fighting brings combat back, and the 11 calm seconds after it are again
  // short of 12.
  const std::vector<SituationRow> rows = {
      {"one frame of activity is not combat", Exploration, {{fighting(), kFrame, kFrame}}, Exploration},
      {"1.25 s of activity is not combat", Exploration, {{fighting(), 1.25f}}, Exploration},
      {"1.5 s of activity is combat", Exploration, {{fighting(), 1.5f}}, Combat},
      {"1.6 s at 60 frames a second is combat", Exploration, {{fighting(), 1.6f, kFrame}}, Combat},
      {"a calm frame restarts the entry", Exploration,
       {{fighting(), 1.0f}, {calm(), 0.25f}, {fighting(), 1.0f}}, Exploration},
      {"activity moves another situation toward combat", Deployment, {{fighting(), 0.5f}}, Exploration},
      {"11.75 calm seconds stay in combat", Combat, {{calm(), 11.75f}}, Combat},
      {"12 calm seconds leave combat", Combat, {{calm(), 12.0f}}, Exploration},
      {"activity during the calm starts it again", Combat,
       {{calm(), 10.0f}, {fighting(), kFrame, kFrame}, {calm(), 10.0f}}, Combat},
      {"calm outside combat is exploration at once", Deployment, {{calm(), kFrame, kFrame}}, Exploration},
      {"a long frame counts a quarter second", Exploration, {{fighting(), 5.0f, 5.0f}}, Exploration},
      {"six long frames are 1.5 s", Exploration, {{fighting(), 6.0f, 1.0f}}, Combat},
      {"a frame without a time counts nothing", Exploration,
       {{fighting(), 1.25f}, {fighting(), 1.0f, std::numeric_limits<float>::quiet_NaN()}}, Exploration},
      {"2.75 critical seconds keep the situation", Combat, {{critical(true), 2.75f}}, Combat},
      {"3 critical seconds are critical", Combat, {{critical(), 3.0f}}, Critical},
      {"critical stays while the armour stays low", Exploration,
       {{critical(), 3.0f}, {critical(true), 60.0f}, {critical(), 30.0f}}, Critical},
      {"armour 251 is not critical", Exploration, {{playing(false, 251), 10.0f}}, Exploration},
      {"a lost own ship is not critical", Exploration, {{playing(false, std::nullopt), 10.0f}}, Exploration},
      {"recovered armour leaves critical at once", Combat, {{critical(), 3.0f}, {calm(), kFrame, kFrame}},
       Exploration},
      {"a recovered ship in a fight waits 1.5 s for combat", Combat,
       {{critical(), 3.0f}, {fighting(), 1.25f}}, Exploration},
      {"a recovery frame restarts the critical count", Exploration,
       {{critical(), 2.75f}, {calm(), 0.25f}, {critical(), 2.75f}}, Exploration},
      {"victory", Combat, {{game_over(true), kFrame, kFrame}}, Victory},
      {"defeat", Combat, {{game_over(false), kFrame, kFrame}}, Defeat},
      {"game over without a slot or a winner keeps the music", Combat, {{game_over(std::nullopt), 5.0f}}, Combat},
      {"deploying", Combat, {{phase(3), kFrame, kFrame}}, Deployment},
      {"lobby", Combat, {{phase(0), kFrame, kFrame}}, Lobby},
      {"no lobby state is the title", Combat, {{SituationInput{}, kFrame, kFrame}}, Title},
      {"deploying resets the combat entry", Exploration,
       {{fighting(), 1.0f}, {phase(3), 0.25f}, {fighting(), 1.0f}}, Exploration},
      {"the lobby resets the critical count", Exploration,
       {{critical(), 2.75f}, {phase(0), 0.25f}, {critical(), 2.75f}}, Lobby},
      {"the title resets the calm count", Combat,
       {{calm(), 11.0f}, {SituationInput{}, 0.25f}, {fighting(), 1.5f}, {calm(), 11.0f}}, Combat},
  };
  // The row's name goes into the message, and EXPECT lets the remaining rows run after a mismatch.
  for (const SituationRow& row : rows) {
    EXPECT_EQ(run(row.start, row.stretches), row.expected) << row.name;
  }
}

// Calls the step directly instead of through run, because the timers themselves have to be
// inspected after each call.
TEST(MusicSituation, OnlyAFinishedRoundWithTheWinnerKnownLeavesPlay) {
  music::SituationTimers timers;
  // A count already under way, short of the 1.5 s for combat, shows whether a call leaves the
  // timers alone or clears them.
  timers.combat_entry = 1.0f;
  // With the winner unknown the step returns nothing and the count stays at 1.0; the same call
  // with a known result changes the situation and sets the count back to zero.
  EXPECT_EQ(music::advance_situation(timers, MusicSituation::Combat, game_over(std::nullopt), kFrame), std::nullopt);
  EXPECT_EQ(timers.combat_entry, 1.0f);
  EXPECT_EQ(music::advance_situation(timers, MusicSituation::Combat, game_over(false), kFrame),
            MusicSituation::Defeat);
  EXPECT_EQ(timers.combat_entry, 0.0f);
}

// ---- what the situation reads of the relay's sample ----

constexpr std::uint8_t kOwn = 2;  // team B of a four-seat roster

// Seats 0 and 1 are team A, seats 2 and 3 team B. The seat number is also the player id, so an id
// such as 9 finds no seat.
qp::LobbyState four_seat_lobby(qp::LobbyPhase phase) {
  std::vector<qp::LobbySlot> slots;
  for (std::uint8_t id = 0; id < 4; ++id) {
    slots.push_back({qorv_simulation::ShipFrameId::RorarizivoV2, qp::LobbyController::Human, true,
                     id < 2 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B, id,
                     *qp::LobbyDisplayName::try_new("pilot " + std::to_string(id))});
  }
  return *qp::LobbyState::try_new(slots, 0, *qp::ProtocolText<128>::try_new("rift-crucible"),
                                  qp::IntermissionState::Waiting, phase, std::nullopt, qp::SideAssignment::Normal);
}

// Keeps winner, cause and capturing team in agreement: no winner goes with a timeout, a winning
// team with a hangar capture by that same team.
qp::StrategicState finished_state(qp::ReplicatedTeam winner) {
  auto parts = qorv_game_product_testing::strategic_parts(900);
  parts.finished = true;
  parts.winner = winner;
  parts.finish_cause = winner == qp::ReplicatedTeam::None ? qp::StrategicFinishCause::Timeout
                                                           : qp::StrategicFinishCause::HangarCapture;
  parts.capturing_victor = winner;
  return *qp::StrategicState::try_new(parts);
}

// One sample's records: the lobby, a strategic state, the newest world
// frame with its ship records, and the live projectiles.
struct Sample {
  explicit Sample(std::vector<qp::ReplicatedShip> ships, qp::LobbyPhase phase = qp::LobbyPhase::Playing)
      : lobby(four_seat_lobby(phase)),
        world(*qp::WorldFrame::try_new(40, ships)),
        authority(relay::authority_frame_of(world)) {}

  // The result holds pointers into this sample, so the sample must outlive it. Passing a temporary
  // Sample's input straight into a call works because the temporary lasts until the end of the
  // full expression.
  relay::RelayAudioInput input() const {
    relay::RelayAudioInput in;
    in.lobby = &lobby;
    in.world = &world;
    in.authority = &authority;
    // Null while no strategic state has been set, which is how a sample without one is expressed.
    in.strategic = strategic ? &*strategic : nullptr;
    in.projectiles = &projectiles;
    in.assigned_player = player;
    return in;
  }

  qp::LobbyState lobby;
  // Must stay declared before the authority frame: members are initialised in declaration order,
  // and the authority frame is derived from this one.
  qp::WorldFrame world;
  relay::AuthorityFrame authority;
  std::optional<qp::StrategicState> strategic;
  qorv_client::presentation::projectile_presentation::ProjectilePresentationState projectiles;
  // Tests overwrite or reset this before calling input(), which copies it.
  std::optional<std::uint8_t> player = kOwn;
};

// Edits a copy of the standard ship and passes it through try_new again, so the change has to
// leave a valid record. The plain function pointer takes lambdas without captures only.
qp::ReplicatedShip ship_with(std::uint8_t id, void (*change)(qp::ReplicatedShip&)) {
  qp::ReplicatedShip s = ship(id);
  change(s);
  return *qp::ReplicatedShip::try_new(s);
}

// The result is relative to the own team, which is found through the player's lobby seat: player 2
// sits in team B, so a win for A reads as false, while player 1 in team A reads the same win as
// true. Without a winner, a strategic state, a player or a seat the result stays empty, not false.
TEST(MusicSituationInput, TheLobbyPhaseAndTheRoundsWinnerAgainstTheOwnTeam) {
  struct Row {
    const char* name;
    qp::LobbyPhase phase;
    std::optional<qp::ReplicatedTeam> winner;  // none: no strategic state
    std::optional<std::uint8_t> player;
    std::optional<bool> won;
  };
  using qp::ReplicatedTeam;
  const std::vector<Row> rows = {
      {"own team won", qp::LobbyPhase::Gameover, ReplicatedTeam::B, kOwn, true},
      {"the other team won", qp::LobbyPhase::Gameover, ReplicatedTeam::A, kOwn, false},
      {"team A's pilot", qp::LobbyPhase::Gameover, ReplicatedTeam::A, 1, true},
      {"a drawn round names no winner", qp::LobbyPhase::Gameover, ReplicatedTeam::None, kOwn, std::nullopt},
      {"no strategic state", qp::LobbyPhase::Gameover, std::nullopt, kOwn, std::nullopt},
      {"no assigned player", qp::LobbyPhase::Gameover, ReplicatedTeam::B, std::nullopt, std::nullopt},
      {"a player without a lobby slot", qp::LobbyPhase::Gameover, ReplicatedTeam::B, 9, std::nullopt},
      {"deploying", qp::LobbyPhase::Deploying, std::nullopt, kOwn, std::nullopt},
  };
  for (const Row& row : rows) {
    Sample sample({ship(0), ship(kOwn)}, row.phase);
    // A row without a winner leaves the strategic state out altogether, which differs from a state
    // whose winner is None.
    if (row.winner) sample.strategic = finished_state(*row.winner);
    sample.player = row.player;
    const SituationInput in = relay::music_situation_input(sample.input());
    EXPECT_TRUE(in.lobby) << row.name;
    EXPECT_EQ(in.phase, static_cast<std::uint8_t>(row.phase)) << row.name;
    EXPECT_EQ(in.won, row.won) << row.name;
  }

  // Without a lobby state nothing else is read.
  Sample sample({ship_with(kOwn, [](qp::ReplicatedShip& s) { s.beam_value = 400; })});
  // The own ship is in the frame and has a beam of 400, so armour or activity would show up here
  // if the records were read in spite of the absent lobby.
  relay::RelayAudioInput in = sample.input();
  in.lobby = nullptr;
  const SituationInput none = relay::music_situation_input(in);
  EXPECT_FALSE(none.lobby);
  EXPECT_FALSE(none.own_armour);
  EXPECT_FALSE(none.combat_activity);
}

TEST(MusicSituationInput, TheOwnShipsArmourWhileItIsInPlay) {
  // Takes the values as arguments, which the function pointer of ship_with could not carry.
  const auto armour = [](std::uint16_t value, bool present) {
    qp::ReplicatedShip s = ship(kOwn);
    s.armour = value;
    s.v_flag = present;
    return *qp::ReplicatedShip::try_new(s);
  };
  EXPECT_EQ(relay::music_situation_input(Sample({ship(0), armour(240, true)}).input()).own_armour, 240);
  // Zero armour on a ship in play is a reading of 0, distinct from the empty value of a ship that
  // is not there.
  EXPECT_EQ(relay::music_situation_input(Sample({ship(0), armour(0, true)}).input()).own_armour, 0);
  // Out of play, or not in the frame.
  EXPECT_FALSE(relay::music_situation_input(Sample({ship(0), armour(240, false)}).input()).own_armour);
  EXPECT_FALSE(relay::music_situation_input(Sample({ship(0), ship(3)}).input()).own_armour);
  // The ship is in the frame and in play, so the missing assignment alone must empty the reading.
  Sample unassigned({armour(240, true)});
  unassigned.player.reset();
  EXPECT_FALSE(relay::music_situation_input(unassigned.input()).own_armour);
}

// Each row changes one other ship or adds a projectile, with the own ship left quiet. The
// out-of-play row carries a beam of 600 where 1 is enough for a ship in play, so the flag alone
// accounts for its lack of activity.
TEST(MusicSituationInput, CombatIsABeamAChargeOrALiveProjectile) {
  struct Row {
    const char* name;
    void (*change)(qp::ReplicatedShip&);
    bool projectile;
    bool activity;
  };
  const std::vector<Row> rows = {
      {"a quiet frame", [](qp::ReplicatedShip&) {}, false, false},
      {"a beam", [](qp::ReplicatedShip& s) { s.beam_value = 1; }, false, true},
      {"a plasma charge, even an empty one", [](qp::ReplicatedShip& s) { s.pc_value = 0; }, false, true},
      {"a beam out of play", [](qp::ReplicatedShip& s) { s.beam_value = 600, s.v_flag = false; }, false, false},
      {"energy and shields are no fight", [](qp::ReplicatedShip& s) { s.energy = 0, s.shield = 0; }, false, false},
      {"a live projectile", [](qp::ReplicatedShip&) {}, true, true},
  };
  for (const Row& row : rows) {
    // The fighting ship is another pilot's: anyone's fight counts.
    Sample sample({ship(kOwn), ship_with(3, row.change)});
    if (row.projectile) {
      // The projectile is offered under 40, the tick the sample's world frame also carries.
      const std::vector<qp::ReplicatedProjectile> live = {qorv_protocol_test::projectile_at(120)};
      sample.projectiles.offer_snapshot(40, live);
    }
    EXPECT_EQ(relay::music_situation_input(sample.input()).combat_activity, row.activity) << row.name;
  }
}

// ---- commands and the track now playing ----

MusicCommand command(MusicCommandKind kind, MusicSituation situation = MusicSituation::Title) {
  // The track id in the middle stays empty; a command that names a track is built by hand where it
  // is needed.
  return {kind, {}, situation};
}

// The music on its own: every deck plays as soon as it is made.
struct Music {
  // The clock is advanced before each step and kept between calls, so consecutive stretches form
  // one continuous run. Without an input the frames are those of the title, and a span under half
  // a frame runs nothing.
  void frames(float seconds, const SituationInput& input = {}) {
    const int count = static_cast<int>(std::lround(seconds / kFrame));
    for (int i = 0; i < count; ++i) {
      now += kFrame;
      relay.follow(input, kFrame, now);
    }
  }
  music::RelayMusic relay;
  double now = 0.0;
};

// Silence is final here: once it has been submitted, neither commands nor a whole match may start
// a track, change the situation or produce event records. The first half shows the same kinds of
// input taking effect beforehand, so the later stillness is not merely a music that never ran.
TEST(RelayMusicCommands, AfterSilenceNothingPlaysOrChanges) {
  Music m;
  m.frames(1.0f, phase(0));
  ASSERT_TRUE(m.relay.now_playing().track);

  // Before it: the notice shows at once, a situation is set at once.
  m.relay.submit_command(command(MusicCommandKind::ShowNowPlaying));
  // The notice value is 1 while it shows, 0 while a track plays without it and 255 when no track
  // is reported.
  EXPECT_EQ(m.relay.now_playing().notice, 1);
  m.relay.submit_command(command(MusicCommandKind::Situation, MusicSituation::Victory));
  EXPECT_EQ(m.relay.music().situation(), MusicSituation::Victory);
  // What plays is told with the situation it plays in.
  EXPECT_EQ(m.relay.now_playing().situation, MusicSituation::Victory);

  // Asking for another track just before the silence gives it a requested change to discard as
  // well as the current deck.
  m.relay.submit_command(command(MusicCommandKind::Next));
  m.relay.submit_command(command(MusicCommandKind::Silence));
  EXPECT_FALSE(m.relay.music().current());
  EXPECT_FALSE(m.relay.music().pending());
  EXPECT_EQ(m.relay.now_playing().notice, 255);
  // Only the report loses its situation; the music itself keeps Victory, as the check after the
  // match shows.
  EXPECT_FALSE(m.relay.now_playing().situation);

  // Play is submitted separately below, since it needs the id of a real catalogue track to be a
  // fair attempt.
  for (const MusicCommandKind kind : {MusicCommandKind::Next, MusicCommandKind::Previous, MusicCommandKind::Replay,
                                      MusicCommandKind::ShowNowPlaying, MusicCommandKind::Situation,
                                      MusicCommandKind::Silence}) {
    m.relay.submit_command(MusicCommand{kind, "orbital-drift", MusicSituation::Combat});
  }
  MusicCommand play{MusicCommandKind::Play, m.relay.music().catalogue()->tracks[3].id, MusicSituation::Title};
  m.relay.submit_command(play);
  // Empties the records gathered so far, so that the check for emptiness further down covers just
  // the match that follows.
  m.relay.music().drain_event_records();
  // A match follows: lobby, deployment, a long fight.
  m.frames(2.0f, phase(0));
  m.frames(2.0f, phase(3));
  // Five seconds of fighting is far beyond the 1.5 s that would otherwise bring combat.
  m.frames(5.0f, fighting());
  EXPECT_EQ(m.relay.music().situation(), MusicSituation::Victory);
  EXPECT_FALSE(m.relay.music().pending());
  EXPECT_FALSE(m.relay.now_playing().track);
  EXPECT_EQ(m.relay.now_playing().notice, 255);
  EXPECT_TRUE(m.relay.music().drain_event_records().empty());
  qorv_presentation::audio::AudioFrame frame(8);
  // Appending must still succeed when silent; it just adds no source to the frame.
  ASSERT_TRUE(m.relay.music().append_sources(frame));
  EXPECT_TRUE(frame.sources().empty());
}

// Follows one music through its first track, a crossfade and the loss of a deck. The steps build
// on each other, so the order of the blocks matters.
TEST(RelayMusicNowPlaying, TheDeckThatCountsAndItsNotice) {
  Music m;
  // Nothing made yet.
  const auto nothing = m.relay.now_playing();
  EXPECT_FALSE(nothing.track);
  EXPECT_EQ(nothing.notice, 255);

  m.frames(2.0f);
  const auto& current = *m.relay.music().current();
  const auto& catalogue = *m.relay.music().catalogue();
  auto first = m.relay.now_playing();
  ASSERT_TRUE(first.track);
  // The first word is the track's index in the catalogue; the next two hold elapsed time and
  // duration as raw float bits, which is why they are cast back before comparing.
  EXPECT_EQ((*first.track)[0], current.track);
  EXPECT_EQ(std::bit_cast<float>((*first.track)[1]), current.elapsed);
  // After 120 frames the deck should be near 2 s; the margin allows for a frame or so at the start
  // and for rounding.
  EXPECT_GT(current.elapsed, 1.9f);
  EXPECT_EQ(std::bit_cast<float>((*first.track)[2]), catalogue.tracks[current.track].duration);
  // A new track shows its notice for five seconds.
  EXPECT_EQ(first.notice, 1);
  // Together with the first 2 s this makes 5.5 s, past the five seconds of the notice.
  m.frames(3.5f);
  EXPECT_EQ(m.relay.now_playing().notice, 0);

  // A player who turned notices off sees one only when asking for it.
  m.relay.accept_audio_settings("v11|np=0");
  m.relay.submit_command(command(MusicCommandKind::Next));
  // Six frames are enough for the new deck to appear while the crossfade is still running, which
  // the loop below depends on.
  m.frames(0.1f);
  ASSERT_TRUE(m.relay.music().incoming());
  EXPECT_EQ(m.relay.now_playing().notice, 0);
  m.relay.submit_command(command(MusicCommandKind::ShowNowPlaying));
  EXPECT_EQ(m.relay.now_playing().notice, 1);

  // Through the crossfade: the current deck counts while it is the louder,
  // the incoming deck once it is.
  const std::size_t old_track = m.relay.music().current()->track;
  // Both indices are read before the loop, because the incoming deck is gone once the crossfade
  // ends.
  const std::size_t new_track = m.relay.music().incoming()->track;
  std::vector<std::size_t> counted;
  while (m.relay.music().incoming()) {
    // Equal gains count for the current deck, so the report switches only when the incoming one is
    // strictly louder.
    const auto& out = m.relay.music().current()->gain >= m.relay.music().incoming()->gain ? old_track : new_track;
    ASSERT_EQ((*m.relay.now_playing().track)[0], out);
    // Only changes are recorded. A report that flickered between the decks would leave more than
    // two entries and fail the comparison after the loop.
    if (counted.empty() || counted.back() != out) counted.push_back(out);
    m.frames(kFrame);
  }
  EXPECT_EQ(counted, (std::vector<std::size_t>{old_track, new_track}));

  // An incoming deck that has not started does not count; with the current
  // deck gone (its sound failed) it is nothing.
  m.relay.submit_command(command(MusicCommandKind::Next));
  // From here a new deck has to be marked ready before it plays. It is set before the next frame
  // runs, so the incoming deck is still waiting when the report is read.
  m.relay.music().set_await_ready(true);
  m.frames(kFrame);
  ASSERT_TRUE(m.relay.music().incoming());
  EXPECT_EQ((*m.relay.now_playing().track)[0], m.relay.music().current()->track);
  // Leaves the waiting deck as the only one, which must read as no track at all, with the notice
  // at 255.
  m.relay.music().drop_current();
  EXPECT_FALSE(m.relay.now_playing().track);
  EXPECT_EQ(m.relay.now_playing().notice, 255);
  // Once it plays it counts alone.
  m.relay.music().incoming_deck()->ready = true;
  // Marking the deck ready is followed by a frame before the report is read, so that the music can
  // take it up.
  m.frames(kFrame);
  ASSERT_TRUE(m.relay.now_playing().track);
}

// An empty optional means no catalogue. Following a frame must get by without one and leave the
// report as it is before any deck exists.
TEST(RelayMusicNowPlaying, WithoutACatalogueNothingPlays) {
  music::RelayMusic without(std::nullopt);
  without.follow(phase(0), kFrame, 1.0);
  EXPECT_FALSE(without.now_playing().track);
  EXPECT_EQ(without.now_playing().notice, 255);
}

// ---- the live relay ----

class RelayMusicSituation : public ::testing::Test {
 protected:
  // The configuration goes in before any lobby or world packet and makes player 2 the own player,
  // so the beam that send_world puts on ship 3 is another pilot's.
  void SetUp() override {
    auto fields = config_fields(kToken, 1);
    fields.assigned_player_id = kOwn;
    ASSERT_TRUE(relay.accept_configuration(
        bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields)))));
  }
  // Lobby and world packets draw on the same sequence counter, so a test may mix them freely
  // without reusing a number. A failed ASSERT in these helpers ends the helper only, not the test
  // that called it.
  void send_lobby(qp::LobbyPhase phase) {
    const auto bytes = *qp::LobbyStateCodec::encode(four_seat_lobby(phase));
    ASSERT_TRUE(relay.accept_replication(lobby_piece(sequence++, 1, ++lobby_timeline, 0, 1, bytes.bytes())));
  }
  void send_world(std::uint16_t beam) {
    std::vector<qp::ReplicatedShip> ships = {ship(kOwn), ship(3)};
    // Index 1 is ship 3; the own ship at index 0 keeps its standard values.
    ships[1].beam_value = beam;
    ASSERT_TRUE(relay.accept_replication(world_frame(sequence++, ++tick, ships)));
  }
  // Frames of the audio step, each after a fresh world frame.
  void play(float seconds, std::uint16_t beam) {
    const int count = static_cast<int>(std::lround(seconds / kFrame));
    for (int i = 0; i < count; ++i) {
      // The world frame goes first so that the audio step of the same turn reads the new beam
      // value.
      send_world(beam);
      now += kFrame;
      ASSERT_TRUE(relay.play_audio(host, resident, now, kFrame));
    }
  }

  qorv_game_product_testing::NullProductHost host;
  relay::PresentationRelay relay;
  // Reports each track as resident, so no deck has to wait for its sound to load.
  const music::ResidencyReport resident = [](std::string_view) { return music::TrackResidency::Resident; };
  std::uint32_t sequence = 2;
  // Raised before use, as the tick below is: the first lobby goes out as 1 and the first world
  // frame as tick 101.
  std::int64_t lobby_timeline = 0;
  std::int64_t tick = 100;
  double now = 0.0;
};

// Drives the music through encoded packets and the relay's audio step instead of hand-made inputs,
// so it covers the path from replication to situation.
TEST_F(RelayMusicSituation, TheMatchReachesTheGameMusic) {
  send_lobby(qp::LobbyPhase::Deploying);
  play(0.5f, 0);
  EXPECT_EQ(relay.music.music().situation(), MusicSituation::Deployment);
  ASSERT_TRUE(relay.music.now_playing().track);

  send_lobby(qp::LobbyPhase::Playing);
  play(0.5f, 0);
  EXPECT_EQ(relay.music.music().situation(), MusicSituation::Exploration);
  // Another pilot's beam: a moment of it is not yet a fight.
  play(1.0f, 700);
  EXPECT_EQ(relay.music.music().situation(), MusicSituation::Exploration);
  // With the second before it this makes 1.6 s of beam, some six frames more than the 1.5 s
  // needed, so rounding in the summed frame times cannot decide the result.
  play(0.6f, 700);
  EXPECT_EQ(relay.music.music().situation(), MusicSituation::Combat);

  std::vector<std::string> changes;
  for (std::string& line : relay.music.drain_event_records()) {
    // The line is cut before its track field, so the comparison does not depend on which track was
    // chosen.
    if (line.find("situation_changed") != std::string::npos) changes.push_back(line.substr(0, line.find(" track=")));
  }
  // The exact list also shows that nothing else changed in between; it starts from title, the
  // situation before the first lobby arrived.
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "[music] event=situation_changed from=title to=deployment",
                         "[music] event=situation_changed from=deployment to=exploration",
                         "[music] event=situation_changed from=exploration to=combat",
                     }));

  // The relay's reset forgets the match: no lobby state is the title.
  relay.reset();
  // No lobby is sent after the reset, so this one frame sees an absent lobby and must return to
  // the title at once.
  ASSERT_TRUE(relay.play_audio(host, resident, now + kFrame, kFrame));
  EXPECT_EQ(relay.music.music().situation(), MusicSituation::Title);
}

}  // namespace

}  // namespace music_situation_test
