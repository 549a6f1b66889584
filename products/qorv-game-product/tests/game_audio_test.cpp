// The client's audio: the arena presentation's audio residency over the
// model residency's declared sounds (a scripted residency session), and the
// game music the application drives each frame through its relay, the
// arena presentation and the host's playback reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/arena_presentation/live_arena_presentation.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/model_residency/audio.h"
#include "qorv_game_product/model_residency/bootstrap.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "support/fake_product_host.h"
#include "support/null_neighbours.h"
#include "support/scripted_residency.h"

namespace qorv_game_product_game_audio_test {
namespace {

namespace gp = qorv_game_product;
namespace mr = qorv_game_product::model_residency;
namespace qa = qorv_presentation::audio;
using mr::AudioStanding;
using qorv_game_product_testing::ScriptedSession;
using qorv_game_product_testing::SessionScript;
using qorv_residency::ResidencyState;
using qorv_residency::ResourceError;

constexpr std::string_view kTitleTheme = "sounds/music/vortanis-dub.mp3";
constexpr std::string_view kStarfall = "sounds/music/starfall.mp3";

qa::AudioSource source(std::uint64_t id, std::string_view asset) {
  qa::AudioSource s;
  s.id = id;
  s.asset = *qa::AudioAssetLocator::try_new(asset);
  return s;
}

// A model residency over a scripted session, holding the client's declared
// sounds (the compiled-in audio catalogue); `bootstrap` leaves its catalogue
// bootstrap unfinished.
std::unique_ptr<mr::GameModelResidency> scripted_residency(SessionScript& script, bool audio_disabled = false,
                                                           bool bootstrap = false) {
  std::vector<qorv_residency::ResourceSpec> specs;
  auto demand = mr::AudioDemand::declare_from(mr::audio::embedded_catalogue(), specs, audio_disabled);
  EXPECT_TRUE(demand.has_value());
  auto manifest = qorv_residency::ResourceManifest::try_new(specs);
  EXPECT_TRUE(manifest.has_value());
  std::optional<mr::Phase> phase;
  if (bootstrap) phase = mr::Phase{mr::phase::Prepared{}};
  auto residency = std::make_unique<mr::GameModelResidency>(
      std::make_unique<ScriptedSession>(script), std::make_shared<const qorv_residency::ResourceManifest>(*manifest),
      std::move(phase), mr::ProgressiveScene());
  residency->audio() = std::move(*demand);
  return residency;
}

std::uint32_t id_of(const mr::GameModelResidency& residency, std::string_view asset) {
  return residency.audio().assets().find(asset)->second.resource_id;
}

TEST(ArenaAudio, TheFrameSourcesAreLeasedAndGivenBack) {
  SessionScript script;
  auto residency = scripted_residency(script);
  gp::arena_presentation::ArenaPresentation picture;
  picture.model_residency = residency.get();
  const qa::AudioSource title = source(500, kTitleTheme);
  const std::string title_id = std::to_string(id_of(*residency, kTitleTheme));

  // Declared but not asked for: pending; a sound the client does not declare
  // never comes.
  EXPECT_EQ(picture.audio_state(title).standing, AudioStanding::Pending);
  EXPECT_EQ(picture.audio_state(source(9, "sounds/not-shipped.wav")).standing, AudioStanding::Unavailable);

  // A music track named by a source is requested at the music priority and
  // leased once resident.
  const std::vector<qa::AudioSource> sources{title};
  ASSERT_TRUE(picture.reconcile_audio(sources));
  EXPECT_EQ(script.count("request " + title_id + " p192"), 1u);
  EXPECT_EQ(picture.audio_state(title).standing, AudioStanding::Pending);
  script.set_state(id_of(*residency, kTitleTheme), ResidencyState::Resident);
  ASSERT_TRUE(picture.reconcile_audio(sources));
  const auto resident = picture.audio_state(title);
  ASSERT_EQ(resident.standing, AudioStanding::Resident);
  ASSERT_TRUE(resident.lease.has_value());
  EXPECT_EQ(resident.lease, residency->audio().assets().find(kTitleTheme)->second.lease);

  // The first frame without it gives the lease back.
  ASSERT_TRUE(picture.reconcile_audio({}));
  EXPECT_EQ(script.count("release lease" + std::to_string(resident.lease->slot)), 1u);
  EXPECT_EQ(picture.audio_state(title).standing, AudioStanding::Pending);

  // A sound whose preparation failed stays unavailable and is not asked for
  // again.
  const qa::AudioSource star = source(501, kStarfall);
  const std::string star_id = std::to_string(id_of(*residency, kStarfall));
  script.set_state(id_of(*residency, kStarfall), ResidencyState::Failed, ResourceError::Io);
  const std::vector<qa::AudioSource> failing{star};
  ASSERT_TRUE(picture.reconcile_audio(failing));
  ASSERT_TRUE(picture.reconcile_audio(failing));
  EXPECT_EQ(picture.audio_state(star).standing, AudioStanding::Unavailable);
  EXPECT_EQ(script.count("request " + star_id + " p192"), 1u);

  // A residency call that fails fails the frame's audio with 90.
  script.set_state(id_of(*residency, kTitleTheme), ResidencyState::Queued);
  script.refuse["poll"] = ResourceError::Io;
  EXPECT_EQ(picture.reconcile_audio(sources).error(), 90u);
}

TEST(ArenaAudio, NothingIsServedBeforeTheBootstrapOrWithAudioOff) {
  const qa::AudioSource title = source(500, kTitleTheme);
  const std::vector<qa::AudioSource> sources{title};

  // No model residency, or one still bootstrapping: everything pending and
  // nothing asked of the session.
  gp::arena_presentation::ArenaPresentation none;
  EXPECT_TRUE(none.reconcile_audio(sources));
  EXPECT_EQ(none.audio_state(title).standing, AudioStanding::Pending);
  SessionScript starting;
  auto bootstrapping = scripted_residency(starting, false, true);
  gp::arena_presentation::ArenaPresentation early;
  early.model_residency = bootstrapping.get();
  EXPECT_TRUE(early.reconcile_audio(sources));
  EXPECT_TRUE(starting.calls.empty());
  EXPECT_EQ(early.audio_state(source(9, "sounds/not-shipped.wav")).standing, AudioStanding::Pending);

  // Audio off: nothing is wanted, not even the always-wanted effects, and
  // no source has a sound.
  SessionScript script;
  auto silent = scripted_residency(script, true);
  gp::arena_presentation::ArenaPresentation picture;
  picture.model_residency = silent.get();
  EXPECT_TRUE(picture.reconcile_audio(sources));
  EXPECT_EQ(script.count("request " + std::to_string(id_of(*silent, kTitleTheme)) + " p192"), 0u);
  for (const auto& [asset, declared] : silent->audio().assets()) {
    EXPECT_FALSE(declared.request.has_value()) << asset;
  }
  EXPECT_EQ(picture.audio_state(title).standing, AudioStanding::Unavailable);
}

// The application with its arena presentation over a scripted model
// residency and the relay's game music.
struct MusicApplication {
  qorv_game_product_testing::Journal journal;
  qorv_game_product_testing::FakeProductHost host{journal};
  SessionScript script;
  std::unique_ptr<gp::GameApplication> app;
  gp::LiveArenaPresentation* presentation = nullptr;

  MusicApplication() {
    gp::GameNeighbours n = qorv_game_product_testing::null_neighbours();
    auto live = std::make_unique<gp::LiveArenaPresentation>();
    presentation = live.get();
    n.arena_presentation = std::move(live);
    app = std::make_unique<gp::GameApplication>(std::move(n), false);
    app->parts.arena_presentation->model_residency = scripted_residency(script);
  }
  mr::GameModelResidency& residency() { return *app->parts.arena_presentation->model_residency->live(); }
  const qa::AudioFrame& frame() const { return app->parts.relay->audio_frame(); }
  const qa::AudioSource* deck(std::uint64_t id) const {
    for (const auto& s : frame().sources()) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      app->update_time += 1.0 / 60.0;
      ASSERT_TRUE(app->play_music(host, 1.0f / 60.0f));
    }
  }
};

TEST(GameMusicFrames, TheTitleThemeStartsOnceResidentAndPlaysOnWhileLoaded) {
  MusicApplication m;
  m.frames(3);
  // The title theme waits for its sound: asked for, not flagged to play.
  ASSERT_NE(m.deck(500), nullptr);
  EXPECT_EQ(m.deck(500)->asset.as_str(), kTitleTheme);
  EXPECT_EQ(m.deck(500)->state_flag, 0);
  EXPECT_EQ(m.host.lines_of("music"), std::vector<std::string>{"[music] event=catalogue_ready tracks=15 schema=1"});
  EXPECT_EQ(m.app->parts.arena_presentation->audio_state(*m.deck(500)).standing, AudioStanding::Pending);

  m.script.set_state(id_of(m.residency(), kTitleTheme), ResidencyState::Resident);
  m.frames(2);
  ASSERT_NE(m.deck(500), nullptr);
  EXPECT_EQ(m.deck(500)->state_flag, 1);
  EXPECT_EQ(m.app->parts.arena_presentation->audio_state(*m.deck(500)).standing, AudioStanding::Resident);
  EXPECT_EQ(m.host.lines_of("music"),
            (std::vector<std::string>{"[music] event=catalogue_ready tracks=15 schema=1",
                                      "[music] event=track_started track=vortanis-dub title=Vortanis (Dub) "
                                      "situation=title reason=initial"}));

  // The host reports the voice loaded: the track plays on through the gate.
  const qa::AudioSource playing = *m.deck(500);
  m.app->audio_playback(playing, 1);
  m.frames(120);
  ASSERT_NE(m.deck(500), nullptr);
  EXPECT_EQ(m.deck(500)->generation, playing.generation);
  EXPECT_EQ(m.deck(500)->state_flag, 1);
  EXPECT_GT(m.deck(500)->gain, 0.0f);
  EXPECT_EQ(m.host.lines_of("music").size(), 2u);

  // A report on a source of an older playing changes nothing; the host
  // failing the voice drops the deck and another title track is chosen.
  qa::AudioSource stale = playing;
  stale.generation += 7;
  m.app->audio_playback(stale, 2);
  m.frames(1);
  ASSERT_NE(m.deck(500), nullptr);
  EXPECT_EQ(m.deck(500)->asset.as_str(), kTitleTheme);
  m.app->audio_playback(*m.deck(500), 2);
  m.frames(1);
  ASSERT_NE(m.deck(500), nullptr);
  EXPECT_NE(m.deck(500)->asset.as_str(), kTitleTheme);
}

TEST(GameMusicFrames, RefusedMusicLinesFailTheFrame) {
  MusicApplication m;
  m.host.rejected_log_category = "music";
  EXPECT_EQ(m.app->play_music(m.host, 0.016f).error(), 66u);
  // The player's profile reaches the music: mode "off" plays nothing.
  MusicApplication off;
  off.app->parts.relay->accept_audio_settings("3|pm=off");
  off.frames(3);
  EXPECT_TRUE(off.frame().sources().empty());
}

}  // namespace

}  // namespace qorv_game_product_game_audio_test
