// The soundtrack gate and the host's reports on the music voices, over the
// client's real sound declaration (the compiled-in audio catalogue) with a
// scripted residency session; the sound profiles and the audio settings of
// the player profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_game_product/model_residency/audio.h"
#include "qorv_game_product/music/audio_settings.h"
#include "qorv_game_product/music/game_music.h"
#include "qorv_game_product/music/sound_profile.h"
#include "qorv_game_product/music/soundtrack_gate.h"
#include "support/scripted_residency.h"
#include "veva_varu/panic.h"

namespace soundtrack_gate_test {
namespace {

namespace music = qorv_game_product::music;
namespace qa = qorv_presentation::audio;
using music::DeckPhase;
using music::DeckPlayback;
using music::MusicSituation;
using music::TrackResidency;
using qorv_game_product::model_residency::AudioDemand;
using qorv_game_product_testing::ScriptedSession;
using qorv_game_product_testing::SessionScript;
using qorv_residency::ResidencyState;

// One step in seconds. Relay adds it to its clock and passes it to the music as the frame's delta;
// tests that drive GameMusic without a Relay use multiples of it as the time.
constexpr float kFrame = 1.0f / 60.0f;

// One frame of the relay: the gate, the music's update, the audio frame, the
// residency pass over the frame's sources.
class Relay {
 public:
  // The list of specifications ends with the constructor, because the tests need just the demand.
  // The last argument is false here; ResidencyStandingOfTheDeclaredSounds passes true and finds
  // the title theme Failed.
  Relay() : music(music::admitted_catalogue()) {
    std::vector<qorv_residency::ResourceSpec> specifications;
    demand = *AudioDemand::declare_from(qorv_game_product::model_residency::audio::embedded_catalogue(),
                                        specifications, false);
  }

  // The order matters: the gate reads the standing that the previous step's reconcile recorded. A
  // state set in the script is therefore seen by reconcile in one step and by the gate in the
  // next, which is why tests step at least twice before expecting a start. The function returns
  // void because the ASSERT macros return from it; a failed one ends this step but not the calling
  // test.
  void frame_step() {
    now += kFrame;
    // The list is replaced on each step, so it holds what the gate dropped in the latest step and
    // nothing older.
    needs_residency = music::soundtrack_gate(music, [&](std::string_view locator) {
      return music::residency_of(demand, locator);
    });
    music.update(kFrame, now);
    // The same frame object is reused, so it is emptied before the decks append their sources;
    // otherwise the last step's voices would still be found by source().
    frame.clear();
    ASSERT_TRUE(music.append_sources(frame).has_value());
    frame.publish();
    // Demand follows the published sources. A waiting deck already has a source with state_flag 0,
    // and that silent source is what gets its sound requested before it may play.
    std::vector<qa::AudioAssetLocator> locators;
    for (const auto& source : frame.sources()) locators.push_back(source.asset);
    ASSERT_TRUE(demand.reconcile(session, locators, [](std::string_view) {}).has_value());
  }

  // This changes the script alone; the demand learns of it in a later frame_step. The locator must
  // be declared in the catalogue, since at() throws for an unknown key.
  void make_resident(std::string_view locator) {
    script.set_state(demand.assets().at(std::string(locator)).resource_id, ResidencyState::Resident);
  }
  // The Io error given here is what the demand later holds as the asset's error byte.
  void make_failed(std::string_view locator) {
    script.set_state(demand.assets().at(std::string(locator)).resource_id, ResidencyState::Failed,
                     qorv_residency::ResourceError::Io);
  }

  // The pointer leads into the current frame, which the next frame_step clears. Fetch it again
  // after each step, or copy the source to keep it.
  const qa::AudioSource* source(std::uint64_t id) const {
    for (const auto& s : frame.sources()) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }

  music::GameMusic music;
  AudioDemand demand;
  // The session is built from the script, and members are initialised in declaration order, so the
  // script has to stay above it.
  SessionScript script;
  ScriptedSession session{script};
  qa::AudioFrame frame{8};
  std::vector<std::size_t> needs_residency;
  double now = 0.0;
};

// This is track 0 of the admitted catalogue and the first choice on the title screen, hence the
// index 0 in the lists of dropped tracks below.
constexpr std::string_view kTitleTheme = "sounds/music/vortanis-dub.mp3";

// The host reports a bare number. 0, 1 and 2 have a deck state; 3 and 255 give no value, which
// lets audio_playback ignore them.
TEST(SoundtrackGate, ReportedStatesMapOntoTheDeckStates) {
  struct Case {
    std::uint32_t state;
    std::optional<DeckPlayback> deck;
  };
  for (const Case c : {Case{0, DeckPlayback::Waiting}, Case{1, DeckPlayback::Loaded}, Case{2, DeckPlayback::Failed},
                       Case{3, std::nullopt}, Case{255, std::nullopt}}) {
    EXPECT_EQ(music::deck_playback(c.state), c.deck) << c.state;
  }
  // The numeric values are pinned as well, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(DeckPlayback::Waiting), 0);
  EXPECT_EQ(static_cast<int>(DeckPlayback::Loaded), 1);
  EXPECT_EQ(static_cast<int>(DeckPlayback::Failed), 2);
}

TEST(SoundtrackGate, ADeckStartsOnceItsTrackIsResident) {
  Relay relay;
  // Five steps pass the same locator to reconcile five times, yet the script must count a single
  // request.
  for (int i = 0; i < 5; ++i) relay.frame_step();
  ASSERT_TRUE(relay.music.current());
  EXPECT_EQ(relay.music.current()->phase, DeckPhase::Created);
  EXPECT_FALSE(relay.music.current()->ready);
  EXPECT_EQ(relay.music.current()->playback, DeckPlayback::Waiting);
  // Draining also empties the records, so the comparison at the end of the test sees the start
  // event by itself.
  EXPECT_EQ(relay.music.drain_event_records().size(), 1u);  // catalogue_ready only
  // The title theme is asked for at the music priority, and not flagged to play.
  EXPECT_EQ(relay.script.count("request " +
                               std::to_string(relay.demand.assets().at(std::string(kTitleTheme)).resource_id) +
                               " p192"),
            1u);
  // Id 500 is the current deck's voice; the incoming deck uses 501.
  ASSERT_NE(relay.source(500), nullptr);
  EXPECT_EQ(relay.source(500)->state_flag, 0);

  relay.make_resident(kTitleTheme);
  relay.frame_step();  // the residency pass takes the lease
  relay.frame_step();  // the gate lets the deck start
  EXPECT_EQ(relay.music.current()->phase, DeckPhase::Started);
  EXPECT_EQ(relay.source(500)->state_flag, 1);
  EXPECT_EQ(relay.music.drain_event_records(),
            std::vector<std::string>{"[music] event=track_started track=vortanis-dub title=Vortanis (Dub) "
                                     "situation=title reason=initial"});
}

TEST(SoundtrackGate, HostReportsReachTheDeckTheyName) {
  Relay relay;
  relay.make_resident(kTitleTheme);
  // The first step creates the deck and requests the sound, the second takes the lease, and the
  // third lets the gate start it; the fourth is spare.
  for (int i = 0; i < 4; ++i) relay.frame_step();
  ASSERT_EQ(relay.music.current()->phase, DeckPhase::Started);
  // A copy, because later steps clear the frame. It serves as the voice's identity, and the
  // reports below each alter one part of it.
  const qa::AudioSource playing = *relay.source(500);

  // The host reports the loaded voice: the deck stores loaded and keeps playing.
  music::audio_playback(relay.music, playing, 1);
  EXPECT_EQ(relay.music.current()->playback, DeckPlayback::Loaded);
  for (int i = 0; i < 30; ++i) relay.frame_step();
  ASSERT_TRUE(relay.music.current());
  EXPECT_EQ(relay.source(500)->state_flag, 1);
  EXPECT_TRUE(relay.needs_residency.empty());

  // Stale, foreign and unknown reports change nothing.
  qa::AudioSource stale = playing;
  // The altered reports carry state 2, so if one were accepted the deck would read Failed instead
  // of Loaded at the end of this block.
  stale.generation += 1;
  music::audio_playback(relay.music, stale, 2);
  qa::AudioSource foreign = playing;
  foreign.asset = *qa::AudioAssetLocator::try_new("sounds/music/starfall.mp3");
  music::audio_playback(relay.music, foreign, 2);
  qa::AudioSource other_slot = playing;
  other_slot.id = 501;
  music::audio_playback(relay.music, other_slot, 2);
  music::audio_playback(relay.music, playing, 3);
  EXPECT_EQ(relay.music.current()->playback, DeckPlayback::Loaded);

  // A report on the second deck's voice reaches only the second deck.
  relay.make_resident("sounds/music/starfall.mp3");
  // The command takes effect in the next step's update, which opens a second deck beside the
  // playing one.
  relay.music.submit(music::MusicCommand{music::MusicCommandKind::Play, "starfall", MusicSituation::Title});
  relay.frame_step();
  ASSERT_TRUE(relay.music.incoming());
  ASSERT_NE(relay.source(501), nullptr);
  // State 0 is chosen because, if it reached the wrong deck, it would turn the current deck's
  // Loaded back into Waiting.
  music::audio_playback(relay.music, *relay.source(501), 0);
  EXPECT_EQ(relay.music.incoming()->playback, DeckPlayback::Waiting);
  EXPECT_EQ(relay.music.current()->playback, DeckPlayback::Loaded);

  // The host cannot play the current voice: the gate drops that deck and
  // lists its track; the music goes on with the incoming one.
  music::audio_playback(relay.music, playing, 2);
  // The report just stores the state; the deck goes when the gate runs in the following step.
  EXPECT_EQ(relay.music.current()->playback, DeckPlayback::Failed);
  relay.frame_step();
  EXPECT_EQ(relay.needs_residency, std::vector<std::size_t>{0});
  EXPECT_TRUE(relay.music.unavailable().contains(0));
  EXPECT_EQ(relay.source(500), nullptr);
  ASSERT_NE(relay.source(501), nullptr);
}

TEST(SoundtrackGate, MissingOrFailedSoundDropsTheDeck) {
  Relay relay;
  relay.make_failed(kTitleTheme);
  // The residency pass requests the sound and records its failure; the gate
  // that follows drops the deck.
  for (int i = 0; i < 5 && relay.needs_residency.empty(); ++i) relay.frame_step();
  // The loop stops at the first non-empty list because another step would overwrite it.
  EXPECT_EQ(relay.needs_residency, std::vector<std::size_t>{0});
  EXPECT_EQ(relay.demand.assets().at(std::string(kTitleTheme)).error,
            static_cast<std::uint8_t>(qorv_residency::ResourceError::Io));
  // The music picks another title track instead of the failed one.
  ASSERT_TRUE(relay.music.current());
  // The gate runs before the update within a step, so the replacement is chosen in the very step
  // that dropped the failed deck, and it takes over voice 500.
  EXPECT_NE(relay.music.current()->track, 0u);
  EXPECT_EQ(relay.source(500)->asset.as_str(), "sounds/music/starfall.mp3");

  // A deck whose sound the report does not know is dropped at once.
  music::GameMusic alone(music::admitted_catalogue());
  music::soundtrack_gate(alone, [](std::string_view) { return TrackResidency::Pending; });
  // The gate call above had no deck to judge; this update creates it.
  alone.update(kFrame, kFrame);
  ASSERT_TRUE(alone.current());
  const auto listed = music::soundtrack_gate(alone, [](std::string_view) { return TrackResidency::Missing; });
  EXPECT_EQ(listed, std::vector<std::size_t>{0});
  // No update has run since the drop, so no other track has been picked yet.
  EXPECT_FALSE(alone.current());

  // Without a report the deck waits.
  music::GameMusic waiting(music::admitted_catalogue());
  music::soundtrack_gate(waiting, {});
  waiting.update(kFrame, kFrame);
  // An empty report lists nothing and starts nothing, unlike Missing, which drops the deck. The
  // second update gives the deck its chance to start, and it must stay Created.
  EXPECT_TRUE(music::soundtrack_gate(waiting, {}).empty());
  waiting.update(kFrame, 2 * kFrame);
  ASSERT_TRUE(waiting.current());
  EXPECT_EQ(waiting.current()->phase, DeckPhase::Created);
}

TEST(SoundtrackGate, ResidencyStandingOfTheDeclaredSounds) {
  Relay relay;
  // A declared sound that nobody has requested is Pending, so its deck waits; an undeclared one is
  // Missing, so its deck is dropped.
  EXPECT_EQ(music::residency_of(relay.demand, kTitleTheme), TrackResidency::Pending);
  EXPECT_EQ(music::residency_of(relay.demand, "sounds/music/not-shipped.mp3"), TrackResidency::Missing);
  relay.make_resident(kTitleTheme);
  relay.frame_step();  // requested
  relay.frame_step();  // resident, leased
  EXPECT_EQ(music::residency_of(relay.demand, kTitleTheme), TrackResidency::Resident);

  // With true as the last argument the declaration still succeeds, but the sound stands as Failed
  // rather than Pending, so a deck would be dropped instead of waiting for it.
  std::vector<qorv_residency::ResourceSpec> specifications;
  const auto disabled = AudioDemand::declare_from(qorv_game_product::model_residency::audio::embedded_catalogue(),
                                                  specifications, true);
  ASSERT_TRUE(disabled.has_value());
  EXPECT_EQ(music::residency_of(*disabled, kTitleTheme), TrackResidency::Failed);
}

TEST(SoundtrackGate, ReportsWithoutACatalogue) {
  music::GameMusic silent(std::nullopt);
  // The id and asset are those the title deck would have, so the report is ignored for want of a
  // deck and not for a mismatch.
  qa::AudioSource source;
  source.id = 500;
  source.asset = *qa::AudioAssetLocator::try_new(kTitleTheme);
  music::audio_playback(silent, source, 1);  // nothing to record, no failure
  EXPECT_TRUE(music::soundtrack_gate(silent, {}).empty());
}

TEST(SoundProfile, ProfilesFollowThePath) {
  struct Case {
    const char* path;
    bool music;
    bool engine;
    float air;
  };
  // The near misses fix the matching: music needs the slash after the folder name, the engine path
  // must match to its end, the explosion paths need their hyphen, and case counts. World is the
  // opposite of music in each row.
  const Case cases[] = {
      {"sounds/music/battle-box.mp3", true, false, 0.0f},
      {"sounds/musicbox.wav", false, false, 0.0f},
      {"sounds/music", false, false, 0.0f},
      {"sounds/engine.wav", false, true, 0.0f},
      {"sounds/engine.wav.bak", false, false, 0.0f},
      {"sounds/explosion-ship.wav", false, false, 1.5f},
      {"sounds/explosion-impact.wav", false, false, 1.5f},
      {"sounds/explosion-heavy.wav", false, false, 1.5f},
      {"sounds/explosionship.wav", false, false, 0.0f},
      {"Sounds/music/battle-box.mp3", false, false, 0.0f},
  };
  for (const Case& c : cases) {
    // Evidence is switched on here, so the missing tags show that these paths are not beam sounds.
    const auto profile = music::audio_profile(*qa::AudioAssetLocator::try_new(c.path), true);
    EXPECT_EQ(profile.music, c.music) << c.path;
    EXPECT_EQ(profile.world, !c.music) << c.path;
    EXPECT_EQ(profile.engine, c.engine) << c.path;
    EXPECT_EQ(profile.air_absorption, c.air) << c.path;
    EXPECT_FALSE(profile.diagnostic_tag.has_value()) << c.path;
  }
}

TEST(SoundProfile, BeamTagsOnlyWithEvidence) {
  struct Switch {
    std::optional<std::string_view> value;
    bool on;
  };
  // The text is compared as it stands, without trimming or case folding: "false" is off, but
  // "FALSE" and " 0" are on.
  for (const Switch s : {Switch{std::nullopt, false}, Switch{"", false}, Switch{"0", false}, Switch{"false", false},
                         Switch{"1", true}, Switch{"FALSE", true}, Switch{"yes", true}, Switch{" 0", true}}) {
    EXPECT_EQ(music::beam_audio_evidence(s.value), s.on) << s.value.value_or("(unset)");
  }
  const std::pair<const char*, const char*> beams[] = {{"sounds/laser-beam-start.wav", "beam-start"},
                                                       {"sounds/laser-beam-tail.wav", "beam-tail"},
                                                       {"sounds/laser-beam-sustain-loop.wav", "beam-sustain"}};
  // Each beam path is tried with and without evidence; the tag depends on both the path and the
  // switch.
  for (const auto& [path, tag] : beams) {
    const auto asset = *qa::AudioAssetLocator::try_new(path);
    const auto tagged = music::audio_profile(asset, true);
    ASSERT_TRUE(tagged.diagnostic_tag.has_value()) << path;
    EXPECT_EQ(tagged.diagnostic_tag->as_str(), tag);
    EXPECT_TRUE(tagged.world);
    EXPECT_FALSE(music::audio_profile(asset, false).diagnostic_tag.has_value()) << path;
  }
}

TEST(AudioSettings, ProfileFields) {
  using music::MusicMode;
  using music::MusicRouting;
  const music::AudioSettings defaults;
  struct Case {
    const char* name;
    const char* profile;
    music::AudioSettings expected;
  };
  // Starts from a copy of the defaults, so a case names just the fields it changes, and the
  // whole-struct comparison checks that the rest kept their defaults.
  auto with = [&](auto change) {
    music::AudioSettings s = defaults;
    change(s);
    return s;
  };
  // Fields are split at '|' and the first is skipped whatever it holds, so "m=10|m=20" gives 0.2.
  // A bad value leaves its default in place and is not clamped: di=101 does not become 100. A
  // field without '=' is passed over and reading goes on.
  const Case cases[] = {
      {"empty", "", defaults},
      {"version only", "1", defaults},
      {"every field", "1|f=40|di=+20|m=100|pm=album|gp=menus|np=0|fav=warzone,Bad Id,starfall|off=rocky-void",
       with([](music::AudioSettings& s) {
         // Levels are written in percent, so f=40 becomes 0.4, while the doppler value below is
         // kept as the whole number 20.
         s.effects_level = 0.4f;
         s.doppler_level = 20;
         s.music.level = 1.0f;
         s.music.mode = MusicMode::Album;
         s.music.routing = MusicRouting::Menus;
         s.music.now_playing_notice = false;
         // "Bad Id" is dropped from the list on its own; its neighbours stay, in their order.
         s.music.favourites = {"warzone", "starfall"};
         s.music.disabled = {"rocky-void"};
       })},
      {"doppler 101", "1|di=101", defaults},
      {"lone sign", "1|di=+|m=-5", defaults},
      {"unknown mode", "1|pm=Album|gp=loud", defaults},
      {"continuous and shuffle", "1|gp=continuous|pm=shuffle", with([](music::AudioSettings& s) {
         s.music.routing = MusicRouting::Continuous;
         s.music.mode = MusicMode::Shuffle;
       })},
      {"notice stays on", "1|np=no", defaults},
      {"value holding '='", "1|m=5=0", defaults},
      {"first field skipped", "m=10|m=20", with([](music::AudioSettings& s) { s.music.level = 0.2f; })},
      {"leading zeros", "1|m=050", with([](music::AudioSettings& s) { s.music.level = 0.5f; })},
      {"field without '='", "1|m|f=0", with([](music::AudioSettings& s) { s.effects_level = 0.0f; })},
  };
  // Levels are compared exactly, so the parsed value must equal the float literal and not merely
  // come close.
  for (const Case& c : cases) EXPECT_EQ(music::read_audio_settings(c.profile), c.expected) << c.name;
}

}  // namespace

}  // namespace soundtrack_gate_test
