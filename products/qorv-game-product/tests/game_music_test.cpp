// The adaptive music over the committed soundtrack, driven frame by frame
// with a host that plays what the audio frame flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "music_simulation.h"
#include "qorv_game_product/music/catalogue.h"
#include "qorv_game_product/music/game_music.h"

namespace game_music_test {
namespace {

namespace music = qorv_game_product::music;
using music::DeckPhase;
using music::GameMusic;
using music::MusicCommand;
using music::MusicCommandKind;
using music::MusicMode;
using music::MusicRouting;
using music::MusicSettings;
using music::MusicSituation;
using music::TrackReason;
using qorv_game_product_testing::MusicSimulation;

// The step of a 60 Hz host. Checks on a moment that falls between two steps allow a window of two
// frames, about 0.033 s.
constexpr double kFrame = 1.0 / 60.0;

// Starts from default settings, so a test names just what differs. The parameter is a plain
// function pointer, so a lambda passed here can't capture anything.
MusicSettings configured(void (*change)(MusicSettings&)) {
  MusicSettings settings;
  change(settings);
  return settings;
}

// The settings go in before the first step. The first track is chosen during that step, so a later
// call would let the defaults decide it.
MusicSimulation simulation(const MusicSettings& settings = {}) {
  MusicSimulation sim(music::admitted_catalogue());
  sim.music.set_settings(settings);
  return sim;
}

// The catalogue is admitted once and kept for later lookups. An unknown id gives 99, which lies
// outside the 15 tracks, so a misspelt id fails the comparison instead of matching a real track.
std::size_t index_of(const std::string& id) {
  static const auto catalogue = music::admitted_catalogue();
  for (std::size_t i = 0; i < catalogue->tracks.size(); ++i) {
    if (catalogue->tracks[i].id == id) return i;
  }
  return 99;
}

// For kinds that need no track id and no situation; the Title here is a filler. Play and Situation
// commands carry an argument and are written out where they are used.
MusicCommand command(MusicCommandKind kind) { return MusicCommand{kind, {}, MusicSituation::Title}; }

// Runs until the running handover has completed (no incoming deck).
void finish_handover(MusicSimulation& sim) {
  // The limit of 30 s would cover even a full pre-roll of 15 s with a crossfade of 4 s. A failed
  // ASSERT in a helper leaves just the helper, so the calling test goes on and its own checks run
  // as well.
  ASSERT_TRUE(sim.run(30.0, [&] { return !sim.music.incoming(); }));
}

TEST(GameMusic, FirstTrackOnTheTitleScreen) {
  MusicSimulation sim = simulation();
  sim.step(kFrame);
  ASSERT_TRUE(sim.music.current());
  // Track 0 is vortanis-dub, as the log line below shows. One step is enough to choose the track,
  // create its deck in slot 0 and start it.
  EXPECT_EQ(sim.music.current()->track, 0u);
  EXPECT_EQ(sim.music.current()->slot, 0);
  EXPECT_EQ(sim.music.current()->phase, DeckPhase::Started);
  EXPECT_EQ(sim.lines, (std::vector<std::string>{
                           "[music] event=catalogue_ready tracks=15 schema=1",
                           "[music] event=track_started track=vortanis-dub title=Vortanis (Dub) situation=title "
                           "reason=initial"}));
  // Still the full notice time: the frame that starts the track does not count against it.
  EXPECT_EQ(sim.music.notice_timer(), GameMusic::kNoticeSeconds);
  // The gain rises toward the title's target (0.56 x 0.75) at 0.35 per second.
  sim.run(0.5);
  // The extra sixtieth is the first step, which already raised the gain. That makes 0.35 x 0.5167
  // = 0.181, still below the target of 0.42.
  EXPECT_NEAR(sim.music.current()->gain, 0.35f * (0.5f + 1.0f / 60.0f), 1e-4f);
  sim.run(2.0);
  // At 0.35 per second, 0.42 is reached after 1.2 s, and by now about 2.5 s have passed. The
  // comparison is exact because the ramp ends on the target itself instead of swinging around it.
  EXPECT_EQ(sim.music.current()->gain, 0.56f * 0.75f);

  // Disabled or unavailable, the title theme gives way to another title track.
  MusicSimulation disabled = simulation(configured([](MusicSettings& s) { s.disabled = {"vortanis-dub"}; }));
  disabled.step(kFrame);
  ASSERT_TRUE(disabled.music.current());
  EXPECT_NE(disabled.music.current()->track, 0u);
  // Another track must step in by its role, not by its place in the catalogue, so the check asks
  // for the Title role rather than for a certain id.
  EXPECT_TRUE(music::admitted_catalogue()->tracks[disabled.music.current()->track].has_role(MusicSituation::Title));
  MusicSimulation unavailable = simulation();
  // Marking a track unavailable goes by catalogue index and leaves the settings alone, whereas
  // disabling goes by id. Both take the track out of the choice before the first step.
  unavailable.music.mark_unavailable(0);
  unavailable.step(kFrame);
  ASSERT_TRUE(unavailable.music.current());
  EXPECT_EQ(unavailable.started, std::vector<std::string>{"starfall"});
}

// The times follow from a track of 157.76 s. The crossfade takes the last 4 s, so it begins at
// 153.76 s, and the next deck is created 15 s earlier, at 138.76 s. The 200 s limit below is
// longer than the track, so a handover that never comes fails the test.
TEST(GameMusic, NaturalEndPreRollsFifteenSecondsBeforeTheCrossfade) {
  MusicSimulation sim = simulation();
  sim.step(kFrame);
  ASSERT_TRUE(sim.run(200.0, [&] { return sim.music.incoming().has_value(); }));
  // Read in the frame in which the incoming deck first exists, so it lies at most a frame or so
  // past the computed time.
  const float pre_roll = sim.music.current()->elapsed;
  EXPECT_GE(pre_roll, 138.76f);
  EXPECT_LT(pre_roll, 138.76f + 2.0f / 60.0f);
  EXPECT_EQ(sim.music.incoming()->reason, TrackReason::Natural);
  EXPECT_EQ(sim.music.incoming()->slot, 1);
  // Deferred means that the deck exists but waits. It takes the other slot at once, while its
  // crossfade begins when the current track reaches the handover time.
  EXPECT_TRUE(sim.music.deferred_handover());
  EXPECT_FLOAT_EQ(sim.music.handover_time(), 153.76f);
  EXPECT_EQ(sim.music.crossfade_length(), 4.0f);

  ASSERT_TRUE(sim.run(30.0, [&] { return sim.music.incoming()->phase == DeckPhase::Started; }));
  const float crossfade = sim.music.current()->elapsed;
  EXPECT_GE(crossfade, 153.76f);
  EXPECT_LT(crossfade, 153.76f + 2.0f / 60.0f);
  EXPECT_EQ(sim.started.size(), 2u);
  EXPECT_TRUE(sim.lines.back().ends_with(" situation=title reason=natural")) << sim.lines.back();

  // Over the 4 s crossfade the gains trade places, then the new track is current.
  sim.run(2.0);
  // The two gains add up to the target during the fade, so the loudness setting holds while the
  // tracks overlap. An equal-power curve would exceed the target halfway and fail here.
  EXPECT_NEAR(sim.music.current()->gain + sim.music.incoming()->gain, sim.music.target_gain(), 1e-5f);
  finish_handover(sim);
  // The incoming deck keeps its slot when it becomes current; it is not moved to slot 0. Slots
  // therefore alternate from one handover to the next.
  EXPECT_EQ(sim.music.current()->slot, 1);
  EXPECT_EQ(sim.music.current()->track, index_of(sim.started[1]));
}

// With a track of 15 s the handover time is 15 - 4 = 11 s and the pre-roll would begin at 11 - 15
// = -4 s, before the track does. The next deck is therefore created in the very first step, and
// the handover time stays at 11 s.
TEST(GameMusic, ShortTrackPreRollsAtOnce) {
  std::string doc(music::catalogue::embedded_document());
  // Edits the first match in the text. The lengths 25 and 26 are those of the replaced strings, so
  // they must change with them. If the embedded document no longer holds such a string, find
  // returns npos and replace throws std::out_of_range.
  doc.replace(doc.find("\"durationSeconds\": 157.76"), 25, "\"durationSeconds\": 15");
  // The minimum of 40 s is longer than the shortened track, so it is lowered along with the
  // duration.
  doc.replace(doc.find("\"minimumPlaySeconds\": 40.0"), 26, "\"minimumPlaySeconds\": 5");
  auto catalogue = music::catalogue::admit(doc);
  ASSERT_TRUE(catalogue.has_value());
  MusicSimulation sim(std::move(catalogue));
  sim.step(kFrame);
  ASSERT_TRUE(sim.music.incoming());
  EXPECT_EQ(sim.music.incoming()->reason, TrackReason::Natural);
  EXPECT_FLOAT_EQ(sim.music.handover_time(), 11.0f);
}

// The play time of a deck follows the clock, not the clamped frame deltas:
// after a long frame the handover still begins before the host has finished
// the track, so no silence falls between two tracks.
TEST(GameMusic, LongFramesKeepThePlayTimeWithTheHost) {
  MusicSimulation sim = simulation();
  sim.step(kFrame);
  sim.run(60.0);
  sim.step(5.0);  // a hitch: the update's delta is clamped, the host plays on
  sim.run(20.0);
  sim.step(3.0);
  const music::MusicDeck first = *sim.music.current();
  // With a delta clamped to 0.25 s, the two long steps would cost 4.75 s and 2.75 s, together 7.5
  // s. The handover would then begin at host time 161.26 s, after the end at 157.76 s. The
  // tolerance of 0.05 s is three frames.
  EXPECT_NEAR(first.elapsed, *sim.host_position(first), 0.05);

  // The condition passed to run doubles as a probe: it latches any frame without audible music.
  // Once true it stays true, so a short gap in the middle is not lost.
  bool silence = false;
  ASSERT_TRUE(sim.run(120.0, [&] {
    silence = silence || !sim.audible;
    return sim.music.incoming() && sim.music.incoming()->phase == DeckPhase::Started;
  }));
  // Measured on the host's clock, which decides when the file ends. Starting no later than two
  // frames past 153.76 s leaves almost the whole 4 s for the overlap.
  EXPECT_LE(*sim.host_position(*sim.music.current()), 153.76 + 2.0 * kFrame);
  finish_handover(sim);
  sim.run(5.0, [&] {
    silence = silence || !sim.audible;
    // Returning false keeps the run going for its full 5 s, so the time just after the handover is
    // probed too.
    return false;
  });
  EXPECT_FALSE(silence);
  // The crossfade itself keeps the clamped delta: a long frame moves it by
  // at most a quarter second.
  ASSERT_TRUE(
      sim.run(300.0, [&] { return sim.music.incoming() && sim.music.incoming()->phase == DeckPhase::Started; }));
  sim.step(2.0);
  ASSERT_TRUE(sim.music.incoming());
  // The added sixtieth is the frame in which the crossfade began; the step of 2 s then counts for
  // just 0.25 s. The fade thus stands near 0.27 s of its 4 s rather than past its middle.
  EXPECT_NEAR(sim.music.crossfade_elapsed(), 0.25f + 1.0f / 60.0f, 1e-4f);
}

TEST(GameMusic, SituationChangesReplaceAnUnfittingTrackAfterItsEarlySwitch) {
  // One situation the title theme does not fit, the play time after which the theme may be
  // replaced for it, and the crossfade then used. Critical is both the earliest, at 8 s, and the
  // quickest, at 1.5 s.
  struct Case {
    MusicSituation situation;
    float after;
    float crossfade;
  };
  for (const Case c : {Case{MusicSituation::Combat, 40.0f, 4.0f}, Case{MusicSituation::Critical, 8.0f, 1.5f},
                       Case{MusicSituation::Deployment, 15.0f, 4.0f}}) {
    MusicSimulation sim = simulation();
    sim.step(kFrame);
    // The change comes after about 1 s, well before the shortest of the three times. The track
    // must therefore keep playing until its own elapsed time reaches the limit, not until that
    // much time has passed since the change.
    sim.run(1.0);
    sim.music.set_situation(c.situation);
    // The event is queued by set_situation itself and can be read before another step. It names
    // the track playing at that moment, not the one that will replace it.
    EXPECT_EQ(sim.music.events().back().record(),
              "[music] event=situation_changed from=title to=" + std::string(music::situation_name(c.situation)) +
                  " track=vortanis-dub");
    ASSERT_TRUE(sim.run(60.0, [&] { return sim.music.incoming().has_value(); }));
    EXPECT_GE(sim.music.current()->elapsed, c.after);
    EXPECT_LT(sim.music.current()->elapsed, c.after + 2.0f / 60.0f);
    EXPECT_EQ(sim.music.incoming()->reason, TrackReason::Situation);
    EXPECT_EQ(sim.music.crossfade_length(), c.crossfade);
    EXPECT_TRUE(sim.track_of(*sim.music.incoming()).has_role(c.situation));
    finish_handover(sim);
    // The situation a track was chosen for moves on with the handover, so the new track now counts
    // as fitting and is not replaced again for the same change.
    EXPECT_EQ(sim.music.situation_at_choice(), c.situation);
    EXPECT_TRUE(sim.lines.back().ends_with("situation=" + std::string(music::situation_name(c.situation)) +
                                           " reason=situation"))
        << sim.lines.back();
  }

  // A track that fits the new situation stays and takes it as its own.
  MusicSimulation fitting = simulation();
  fitting.step(kFrame);
  fitting.music.set_situation(MusicSituation::Lobby);
  // 100 s is past the latest early switch in the table above, 40 s, and still short of the natural
  // pre-roll at 138.76 s. An incoming deck in this span could come from the situation change
  // alone.
  fitting.run(100.0);
  EXPECT_FALSE(fitting.music.incoming());
  EXPECT_EQ(fitting.music.situation_at_choice(), MusicSituation::Lobby);
}

TEST(GameMusic, ASituationChangeOverridesAWaitingNaturalHandover) {
  MusicSimulation sim = simulation();
  sim.step(kFrame);
  ASSERT_TRUE(sim.run(200.0, [&] { return sim.music.incoming().has_value(); }));
  // A copy, because the deck it describes is about to be replaced. The generation, not the track,
  // tells the two decks apart.
  const music::MusicDeck natural = *sim.music.incoming();
  EXPECT_EQ(sim.track_of(natural).id, "starfall");  // the only other title track
  sim.music.set_situation(MusicSituation::Combat);
  // The current track has played for about 139 s, far beyond the 40 s that Combat asks for, so the
  // waiting deck is replaced in the very next step.
  sim.step(kFrame);
  ASSERT_TRUE(sim.music.incoming());
  EXPECT_NE(sim.music.incoming()->generation, natural.generation);
  EXPECT_EQ(sim.music.incoming()->reason, TrackReason::Situation);
  EXPECT_TRUE(sim.track_of(*sim.music.incoming()).has_role(MusicSituation::Combat));
  EXPECT_FALSE(sim.music.deferred_handover());
  EXPECT_EQ(sim.music.crossfade_length(), 4.0f);
  // Not deferred: it crossfades now instead of at the handover time.
  sim.step(kFrame);
  EXPECT_EQ(sim.music.incoming()->phase, DeckPhase::Started);
  EXPECT_LT(sim.music.current()->elapsed, sim.music.handover_time());

  // With continuous routing the natural handover keeps its track and time.
  MusicSimulation continuous = simulation(configured([](MusicSettings& s) { s.routing = MusicRouting::Continuous; }));
  continuous.step(kFrame);
  ASSERT_TRUE(continuous.run(200.0, [&] { return continuous.music.incoming().has_value(); }));
  const std::uint64_t generation = continuous.music.incoming()->generation;
  continuous.music.set_situation(MusicSituation::Combat);
  // One second lies well inside the 15 s wait. The same generation in phase Created shows that the
  // deck was neither chosen anew nor started early.
  continuous.run(1.0);
  EXPECT_EQ(continuous.music.incoming()->generation, generation);
  EXPECT_EQ(continuous.music.incoming()->phase, DeckPhase::Created);
  EXPECT_TRUE(continuous.music.deferred_handover());
}

TEST(GameMusic, RoutingKeepsOrSilencesTheMusic) {
  MusicSimulation continuous = simulation(configured([](MusicSettings& s) { s.routing = MusicRouting::Continuous; }));
  continuous.step(kFrame);
  continuous.music.set_situation(MusicSituation::Critical);
  // Long enough for the 8 s switch of Critical to have happened many times over, yet short of the
  // natural pre-roll at 138.76 s, so the routing alone explains why no deck is incoming.
  continuous.run(120.0);
  EXPECT_FALSE(continuous.music.incoming());
  EXPECT_EQ(continuous.music.current()->track, 0u);

  MusicSimulation menus = simulation(configured([](MusicSettings& s) { s.routing = MusicRouting::Menus; }));
  menus.step(kFrame);
  menus.run(3.0);
  const float full = menus.music.current()->gain;
  EXPECT_EQ(full, 0.56f * 0.75f);
  menus.music.set_situation(MusicSituation::Deployment);
  // Half a frame less than 0.5 s asks for 29.5 frames, which rounds up to 30. The fade runs at 0.5
  // per second, so 30 frames take off 0.25. One frame more would shift the gain by 0.0083, far
  // beyond the tolerance.
  menus.run(0.5 - kFrame / 2);
  EXPECT_NEAR(menus.music.current()->gain, full - 0.25f, 1e-4f);
  // The remaining 0.17 needs another 0.34 s. When the fade ends the deck is dropped, not held at
  // zero gain, and no successor is chosen while the situation stays outside the menus.
  menus.run(1.0);
  EXPECT_FALSE(menus.music.current());
  EXPECT_FALSE(menus.music.incoming());
  menus.run(10.0);
  EXPECT_FALSE(menus.music.current());
  EXPECT_EQ(menus.started.size(), 1u);
  // Back in a menu the first-track rule starts the music again.
  menus.music.set_situation(MusicSituation::Lobby);
  menus.step(kFrame);
  EXPECT_TRUE(menus.music.current());
  EXPECT_EQ(menus.started.size(), 2u);

  // Mode off fades out the same way and is not final.
  MusicSimulation off = simulation();
  off.step(kFrame);
  off.run(3.0);
  MusicSettings silent;
  silent.mode = MusicMode::Off;
  off.music.set_settings(silent);
  // From 0.42 at 0.5 per second the fade takes 0.84 s, so one second sees it through.
  off.run(1.0);
  EXPECT_FALSE(off.music.current());
  off.music.set_settings({});
  off.step(kFrame);
  // Switching the mode back on begins with the title theme again. It does not carry on from the
  // earlier deck, so the same id is started twice.
  EXPECT_EQ(off.started, (std::vector<std::string>{"vortanis-dub", "vortanis-dub"}));
}

TEST(GameMusic, PreviousRightAfterTheFirstTrackRestartsIt) {
  MusicSimulation sim = simulation();
  sim.step(kFrame);
  const std::uint64_t generation = sim.music.current()->generation;
  // Nothing played before this track, so Previous has no earlier track to return to and falls back
  // to the current one.
  sim.music.submit(command(MusicCommandKind::Previous));
  sim.step(kFrame);
  ASSERT_TRUE(sim.music.incoming());
  EXPECT_EQ(sim.music.incoming()->track, 0u);
  // The restart is a new deck with its own generation, crossfaded from the old one like any other
  // handover, here with the short manual fade of 0.85 s.
  EXPECT_NE(sim.music.incoming()->generation, generation);
  EXPECT_EQ(sim.music.incoming()->reason, TrackReason::Manual);
  EXPECT_EQ(sim.music.crossfade_length(), 0.85f);
  finish_handover(sim);
  EXPECT_EQ(sim.music.current()->track, 0u);
  // One entry, though the track was started twice: a restart does not put the same track into the
  // history two times in a row.
  EXPECT_EQ(sim.music.history(), (std::deque<std::size_t>{0}));

  // After Next, Previous returns to the track before.
  sim.music.submit(command(MusicCommandKind::Next));
  sim.step(kFrame);
  finish_handover(sim);
  // Without this the return below would prove nothing, because Previous could be restarting the
  // same track.
  ASSERT_NE(sim.music.current()->track, 0u);
  sim.music.submit(command(MusicCommandKind::Previous));
  sim.step(kFrame);
  finish_handover(sim);
  EXPECT_EQ(sim.music.current()->track, 0u);
}

TEST(GameMusic, NextDuringANaturalHandoverHurriesIt) {
  MusicSimulation sim = simulation();
  sim.step(kFrame);
  ASSERT_TRUE(sim.run(200.0, [&] { return sim.music.incoming().has_value(); }));
  const music::MusicDeck chosen = *sim.music.incoming();
  // Next accepts the track that is already waiting instead of drawing another. The deck keeps its
  // generation, while its reason turns to Manual, the deferral is lifted and the fade shrinks from
  // 4 s to 0.85 s.
  sim.music.submit(command(MusicCommandKind::Next));
  sim.step(kFrame);
  ASSERT_TRUE(sim.music.incoming());
  EXPECT_EQ(sim.music.incoming()->track, chosen.track);
  EXPECT_EQ(sim.music.incoming()->generation, chosen.generation);
  EXPECT_EQ(sim.music.incoming()->reason, TrackReason::Manual);
  EXPECT_FALSE(sim.music.deferred_handover());
  EXPECT_EQ(sim.music.crossfade_length(), 0.85f);
  EXPECT_FALSE(sim.music.pending());
  sim.step(kFrame);
  EXPECT_EQ(sim.music.incoming()->phase, DeckPhase::Started);
  EXPECT_TRUE(sim.lines.back().ends_with("reason=manual")) << sim.lines.back();
  // One second is enough for a fade of 0.85 s but not for one of 4 s, so this also checks that the
  // shorter length is really used.
  ASSERT_TRUE(sim.run(1.0, [&] { return !sim.music.incoming(); }));
  EXPECT_EQ(sim.music.current()->track, chosen.track);
}

TEST(GameMusic, OtherCommandsReplaceAWaitingHandover) {
  MusicSimulation sim = simulation();
  sim.step(kFrame);
  ASSERT_TRUE(sim.run(200.0, [&] { return sim.music.incoming().has_value(); }));
  // Play names its track by id. It replaces the waiting deck at once, even though warzone was not
  // the track chosen for the natural end.
  sim.music.submit(MusicCommand{MusicCommandKind::Play, "warzone", MusicSituation::Title});
  sim.step(kFrame);
  ASSERT_TRUE(sim.music.incoming());
  EXPECT_EQ(sim.music.incoming()->track, index_of("warzone"));
  EXPECT_EQ(sim.music.incoming()->reason, TrackReason::Manual);

  // A command that chooses nothing leaves the handover as it was.
  MusicSimulation kept = simulation();
  kept.step(kFrame);
  ASSERT_TRUE(kept.run(200.0, [&] { return kept.music.incoming().has_value(); }));
  const music::MusicDeck waiting = *kept.music.incoming();
  // An unknown id is consumed, not kept for later, and the waiting deck keeps its generation,
  // reason and deferral.
  kept.music.submit(MusicCommand{MusicCommandKind::Play, "no-such-track", MusicSituation::Title});
  kept.step(kFrame);
  EXPECT_EQ(kept.music.incoming()->generation, waiting.generation);
  EXPECT_EQ(kept.music.incoming()->reason, TrackReason::Natural);
  EXPECT_TRUE(kept.music.deferred_handover());
  EXPECT_FALSE(kept.music.pending());
}

TEST(GameMusic, AlbumOrderSkipsDisabledTracksAndWraps) {
  MusicSimulation sim = simulation(configured([](MusicSettings& s) {
    s.disabled = {"starfall", "warzone"};
    s.mode = MusicMode::Album;
  }));
  sim.step(kFrame);
  // Two of the 15 tracks are disabled, which leaves 13. Thirteen times Next therefore goes once
  // round the album and ends on the first track, so 14 starts are recorded.
  for (int i = 0; i < 13; ++i) {
    sim.music.submit(command(MusicCommandKind::Next));
    sim.step(kFrame);
    finish_handover(sim);
  }
  EXPECT_EQ(sim.started,
            (std::vector<std::string>{"vortanis-dub", "rocky-void", "into-the-void", "neon-pursuit", "battle-box",
                                      "grid-blaster", "space-chase", "final-stand", "motor-fumes", "photon-beam",
                                      "void-runner", "void-runner-dub", "battle-steady", "vortanis-dub"}));
  // The natural end follows the album too.
  ASSERT_TRUE(sim.run(200.0, [&] { return sim.music.incoming().has_value(); }));
  // Album order does not ask for a role: on the title screen starfall is the other title track,
  // but rocky-void, the next enabled one in the album, is taken.
  EXPECT_EQ(sim.music.incoming()->track, index_of("rocky-void"));
}

TEST(GameMusic, NothingPlaysWhenEveryTrackIsDisabled) {
  MusicSettings settings;
  const auto catalogue = music::admitted_catalogue();
  for (const auto& track : catalogue->tracks) settings.disabled.push_back(track.id);
  MusicSimulation sim = simulation(settings);
  sim.run(5.0);
  sim.music.submit(command(MusicCommandKind::Next));
  sim.run(1.0);
  // Naming a disabled track directly does not get round the setting. Like Next before it, the
  // command is used up without a result instead of waiting for a track to be enabled.
  sim.music.submit(MusicCommand{MusicCommandKind::Play, "warzone", MusicSituation::Title});
  sim.run(1.0);
  EXPECT_FALSE(sim.music.current());
  EXPECT_FALSE(sim.music.incoming());
  EXPECT_FALSE(sim.music.pending());
  EXPECT_TRUE(sim.started.empty());
  EXPECT_TRUE(sim.frame.sources().empty());
  EXPECT_FALSE(sim.append_failed);
}

TEST(GameMusic, QueuesStayBounded) {
  MusicSimulation sim = simulation();
  const MusicSituation order[] = {MusicSituation::Lobby, MusicSituation::Title};
  // The music begins in Title, so the first change goes to Lobby and every call is a real change.
  // No step runs in between, so nothing drains the queue and no track is named.
  for (int i = 0; i < 17; ++i) sim.music.set_situation(order[i % 2]);
  ASSERT_EQ(sim.music.events().size(), GameMusic::kEventCapacity);
  // The very first change read from title to lobby. A front that reads from lobby to title shows
  // that the oldest record was dropped, while the back is the 17th change.
  EXPECT_EQ(sim.music.events().front().record(), "[music] event=situation_changed from=lobby to=title track=none");
  EXPECT_EQ(sim.music.events().back().record(), "[music] event=situation_changed from=title to=lobby track=none");

  sim.step(kFrame);
  for (int i = 0; i < 30; ++i) {
    // Every fifth command is a Replay, on i = 4, 9 and so on up to 29. Those are the cases that
    // could put the same track into the history twice in a row, which the search for equal
    // neighbours below rules out.
    sim.music.submit(command(i % 5 == 4 ? MusicCommandKind::Replay : MusicCommandKind::Next));
    sim.step(kFrame);
    finish_handover(sim);
    EXPECT_LE(sim.music.history().size(), GameMusic::kHistoryCapacity);
    EXPECT_LE(sim.music.recent().size(), GameMusic::kRecentCapacity);
  }
  EXPECT_EQ(sim.music.history().size(), GameMusic::kHistoryCapacity);
  EXPECT_EQ(sim.music.recent().size(), GameMusic::kRecentCapacity);
  EXPECT_TRUE(std::adjacent_find(sim.music.history().begin(), sim.music.history().end()) ==
              sim.music.history().end());
  const std::set<std::size_t> recent(sim.music.recent().begin(), sim.music.recent().end());
  EXPECT_EQ(recent.size(), 3u);
  // The last command, i = 29, is a Replay, and the newest recent entry is still the track now
  // playing.
  EXPECT_EQ(sim.music.recent().back(), sim.music.current()->track);
}

// A fixed session: the title, a lobby, a match through deployment, combat,
// critical and back, with the player skipping and replaying tracks.
std::vector<std::string> scripted_tracks(MusicSettings settings) {
  MusicSimulation sim = simulation(settings);
  // Builds a stop condition for run. It holds the simulation by reference, so it sees new starts,
  // and n by value, so the goal stays fixed at the number computed when the run began.
  const auto until_started = [&](std::size_t n) { return [&sim, n] { return sim.started.size() >= n; }; };
  sim.run(20.0);
  sim.music.submit(command(MusicCommandKind::Next));
  sim.run(30.0);
  sim.music.set_situation(MusicSituation::Lobby);
  sim.run(200.0);
  const MusicSituation match[] = {MusicSituation::Deployment, MusicSituation::Combat,   MusicSituation::Critical,
                                  MusicSituation::Exploration, MusicSituation::Combat, MusicSituation::Victory};
  // Ends at 20 started tracks or after 40 rounds, so the session finishes even when no more tracks
  // start.
  for (int round = 0; sim.started.size() < 20 && round < 40; ++round) {
    sim.music.set_situation(match[round % 6]);
    // The rounds last up to 50, 57, 64 and 71 s in turn. Four lengths against six situations
    // repeat together just every 12 rounds, so a situation meets different play times. A round
    // ends early once two more tracks have started.
    sim.run(50.0 + 7.0 * (round % 4), until_started(sim.started.size() + 2));
    if (round % 3 == 1) sim.music.submit(command(MusicCommandKind::Next));
    if (round % 5 == 3) sim.music.submit(command(MusicCommandKind::Previous));
    sim.run(1.0);
  }
  // The last round can go past 20. Taking the smaller size means that resize cuts the list but
  // never fills it up with empty ids.
  sim.started.resize(std::min<std::size_t>(sim.started.size(), 20));
  return sim.started;
}

TEST(GameMusic, AFixedSessionPlaysAFixedTrackOrder) {
  const std::vector<std::string> tracks = scripted_tracks({});
  // Two separate simulations must agree before the list is compared with the pinned one, which
  // separates a choice that varies between runs from one that changed for good.
  EXPECT_EQ(tracks, scripted_tracks({}));
  // The order depends on the weights, the choice at random, the history and the timing of the
  // handovers together. A change to one of these can show up here although the narrower tests
  // still pass.
  const std::vector<std::string> pinned{
      "vortanis-dub", "starfall",     "void-runner-dub", "photon-beam", "motor-fumes",  "starfall",    "motor-fumes",
      "space-chase",  "final-stand",  "neon-pursuit",    "motor-fumes", "neon-pursuit", "warzone",     "final-stand",
      "motor-fumes",  "final-stand",  "neon-pursuit",    "photon-beam", "starfall",     "motor-fumes"};
  EXPECT_EQ(tracks, pinned);
  MusicSettings shuffle;
  shuffle.mode = MusicMode::Shuffle;
  EXPECT_NE(scripted_tracks(shuffle), tracks);
}

TEST(GameMusic, SilenceIsFinal) {
  MusicSimulation sim = simulation();
  sim.step(kFrame);
  sim.music.submit(command(MusicCommandKind::Next));
  // Silence acts inside submit, without a step and without a fade. It also discards the Next
  // queued just before it, and the commands that follow are ignored, even a change of situation.
  // Mode Off, in contrast, can be undone.
  sim.music.submit(command(MusicCommandKind::Silence));
  EXPECT_FALSE(sim.music.current());
  EXPECT_FALSE(sim.music.pending());
  EXPECT_TRUE(sim.music.suspended());
  sim.music.submit(command(MusicCommandKind::Next));
  sim.music.submit(command(MusicCommandKind::ShowNowPlaying));
  sim.music.submit(MusicCommand{MusicCommandKind::Situation, {}, MusicSituation::Combat});
  sim.run(5.0);
  EXPECT_FALSE(sim.music.current());
  EXPECT_FALSE(sim.music.pending());
  EXPECT_FALSE(sim.music.notice_requested());
  EXPECT_EQ(sim.music.situation(), MusicSituation::Title);
  EXPECT_TRUE(sim.frame.sources().empty());
}

TEST(GameMusic, NowPlayingNoticeRunsFiveSeconds) {
  MusicSimulation sim = simulation();
  // Handled inside submit, so the notice is requested before the first step and nothing stays
  // pending. The checks at 4.9 s and 5.1 s enclose the five seconds.
  sim.music.submit(command(MusicCommandKind::ShowNowPlaying));
  EXPECT_TRUE(sim.music.notice_requested());
  EXPECT_FALSE(sim.music.pending());
  sim.run(4.9);
  EXPECT_TRUE(sim.music.notice_requested());
  sim.run(0.2);
  EXPECT_FALSE(sim.music.notice_requested());
}

TEST(GameMusic, WithoutACatalogueNothingPlays) {
  MusicSimulation sim(std::nullopt);
  sim.music.submit(command(MusicCommandKind::Next));
  sim.run(2.0);
  // The situation is tracked even without tracks. No step follows, so the event is still in the
  // queue, missing from the lines the simulation has collected and returned by the drain below.
  sim.music.set_situation(MusicSituation::Combat);
  EXPECT_FALSE(sim.music.current());
  EXPECT_TRUE(sim.frame.sources().empty());
  EXPECT_EQ(sim.lines, std::vector<std::string>{"[music] event=catalogue_rejected"});
  EXPECT_EQ(sim.music.drain_event_records(),
            std::vector<std::string>{"[music] event=situation_changed from=title to=combat track=none"});
}

TEST(GameMusic, SourcesOfTheDecks) {
  MusicSimulation sim = simulation();
  sim.step(kFrame);
  sim.run(1.0);
  sim.music.submit(command(MusicCommandKind::Next));
  sim.step(kFrame);
  // The first step creates the incoming deck and the second starts it, after which both decks have
  // a source in the frame.
  sim.step(kFrame);
  ASSERT_EQ(sim.frame.sources().size(), 2u);
  const auto& current = sim.frame.sources()[0];
  const auto& incoming = sim.frame.sources()[1];
  // The source id is 500 plus the deck's slot, so the current deck in slot 0 has 500 and the
  // incoming one in slot 1 has 501. The generation tells a new track in a slot from the one before
  // it.
  EXPECT_EQ(current.id, 500u);
  EXPECT_EQ(current.asset.as_str(), "sounds/music/vortanis-dub.mp3");
  EXPECT_EQ(current.generation, sim.music.current()->generation);
  EXPECT_EQ(current.gain, sim.music.current()->gain);
  EXPECT_EQ(incoming.id, 501u);
  EXPECT_EQ(incoming.gain, sim.music.incoming()->gain);
  // What both sources share: no position and no attenuation, so the music does not depend on where
  // the listener is, and no looping, since the handover decides what follows the end.
  for (const auto& source : {current, incoming}) {
    EXPECT_EQ(source.pitch, 1.0f);
    EXPECT_FALSE(source.position.has_value());
    EXPECT_FALSE(source.attenuation.has_value());
    EXPECT_EQ(source.state_flag, 1);
    EXPECT_EQ(source.looping, 0);
    EXPECT_EQ(source.relative, 1);
  }

  // A full frame refuses the second deck and the refusal is returned.
  qorv_presentation::audio::AudioFrame one(1);
  // The decks are written one after the other. The first source stays in the frame although the
  // call reports an error, so a caller must not take a failure to mean that nothing was written.
  const auto written = sim.music.append_sources(one);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, qorv_presentation::audio::AudioFrameErrorKind::Capacity);
  ASSERT_EQ(one.sources().size(), 1u);
  EXPECT_EQ(one.sources()[0].id, 500u);
}

TEST(GameMusic, SelectionWeights) {
  GameMusic game_music(music::admitted_catalogue());
  // Adaptive on the title: vortanis-dub fits (2.5) at intensity 38, right on
  // the title's target (closeness 1.15); warzone (91) neither fits nor is close.
  EXPECT_NEAR(game_music.selection_weight(0), 1.25 * 2.5 * 1.15, 1e-6);
  // An unfitting track gets 0.35 in place of 2.5. The closeness loses a hundredth per point of
  // distance: 91 - 38 = 53 gives 1.15 - 0.53 = 0.62, and the product is about 0.26.
  EXPECT_NEAR(game_music.selection_weight(index_of("warzone")), 1.2f * 0.35 * (1.15 - 0.53), 1e-6);
  game_music.set_situation(MusicSituation::Critical);
  EXPECT_NEAR(game_music.selection_weight(index_of("into-the-void")), 1.0 * 0.35 * 0.53, 1e-6);
  game_music.set_settings(configured([](MusicSettings& s) { s.mode = MusicMode::Shuffle; }));
  // Shuffle leaves out fit and closeness, so the track's own weight of 1.25 remains although the
  // situation is still Critical.
  EXPECT_NEAR(game_music.selection_weight(0), 1.25, 1e-6);
}

TEST(GameMusic, FavouritesNarrowTheChoice) {
  MusicSimulation sim = simulation(
      configured([](MusicSettings& s) {
    // The id that is not in the catalogue is passed over and does not empty the choice.
    s.favourites = {"warzone", "photon-beam", "not-a-track"};
    s.mode = MusicMode::Favourites;
  }));
  // The first track obeys the favourites as well: the title theme is not among them and must not
  // appear in the list of started tracks.
  sim.step(kFrame);
  for (int i = 0; i < 6; ++i) {
    sim.music.submit(command(MusicCommandKind::Next));
    sim.step(kFrame);
    finish_handover(sim);
  }
  for (const std::string& id : sim.started) EXPECT_TRUE(id == "warzone" || id == "photon-beam") << id;
}

}  // namespace

}  // namespace game_music_test
