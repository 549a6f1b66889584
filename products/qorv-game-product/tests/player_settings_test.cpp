// The player settings' profile line, and the audio settings the relay reads
// back from it.
#include <gtest/gtest.h>

#include "qorv_game_product/frontend/player_settings.h"
#include "qorv_game_product/music/audio_settings.h"

namespace {

namespace gp = qorv_game_product;
namespace music = qorv_game_product::music;

TEST(PlayerSettings, ProfileLineCarriesTheNameAsUtf16) {
  EXPECT_EQ(gp::PlayerSettings::defaults().encode(),
            "v11|cf=72|cm=50|ln=004f00700065007200610074006f0072|m=75|f=100|di=75|pm=adaptive|gp=adaptive|np=1|"
            "fav=|off=");
  gp::PlayerSettings settings;
  settings.local_name = "A\xC3\xA9\xF0\x9F\x98\x80";  // "A", U+00E9, U+1F600
  settings.play_mode = gp::MusicPlayMode::Album;
  settings.now_playing_notice = false;
  const std::string line = settings.encode();
  EXPECT_NE(line.find("|ln=004100e9d83dde00|"), std::string::npos) << line;
  EXPECT_NE(line.find("|pm=album|"), std::string::npos) << line;
  EXPECT_NE(line.find("|np=0|"), std::string::npos) << line;
}

TEST(PlayerSettings, TheAudioReaderTakesBackWhatTheLineCarries) {
  gp::PlayerSettings settings;
  settings.music_level = 40;
  settings.effects_level = 30;
  settings.doppler_level = 20;
  settings.play_mode = gp::MusicPlayMode::Favourites;
  settings.placement = gp::MusicPlacement::Menus;
  settings.now_playing_notice = false;
  const music::AudioSettings read = music::read_audio_settings(settings.encode());
  EXPECT_FLOAT_EQ(read.effects_level, 0.3f);
  EXPECT_EQ(read.doppler_level, 20);
  EXPECT_FLOAT_EQ(read.music.level, 0.4f);
  EXPECT_EQ(read.music.mode, music::MusicMode::Favourites);
  EXPECT_EQ(read.music.routing, music::MusicRouting::Menus);
  EXPECT_FALSE(read.music.now_playing_notice);
  EXPECT_TRUE(read.music.favourites.empty());
  EXPECT_TRUE(read.music.disabled.empty());

  // The defaults' line reads as the defaults, but for the profile's own
  // Doppler default.
  const music::AudioSettings defaults = music::read_audio_settings(gp::PlayerSettings::defaults().encode());
  music::AudioSettings expected;
  expected.doppler_level = 75;
  EXPECT_EQ(defaults, expected);
}

}  // namespace
