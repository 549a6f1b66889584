// The player settings' profile line: the golden default line, the settings
// reader's rows, generated records read back, the limits of the writer, and
// the audio settings the relay reads back from the line.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "generated_profiles.h"
#include "qorv_game_product/frontend/local_player_name.h"
#include "qorv_game_product/frontend/player_settings.h"
#include "qorv_game_product/music/audio_settings.h"
#include "qorv_game_product/music/catalogue.h"
#include "qorv_player_input/profile.h"
#include "veva_varu/utf8.h"

namespace player_settings_test {
namespace {

namespace gp = qorv_game_product;
namespace music = qorv_game_product::music;
using gp::PlayerSettings;
using qorv_player_input::QorvAction;

// Opened in binary so that no line ending is translated, because the comparison is byte for byte.
// If the file cannot be opened the result is an empty string, so the golden test fails on a
// mismatch.
std::string golden_default_line() {
  std::ifstream in(std::string(QORV_TEST_DATA_DIR) + "/player-profile-default.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The generated records draw their tracks from these identifiers because encode() without an
// argument leaves out any the catalogue lacks, and such a record would not read back equal.
std::vector<std::string> catalogue_ids() {
  std::vector<std::string> ids;
  for (const auto& t : music::soundtrack_catalogue_snapshot()) ids.push_back(t.id);
  return ids;
}

TEST(PlayerSettingsLine, TheDefaultsWriteTheGoldenLine) {
  const std::string line = PlayerSettings::defaults().encode();
  EXPECT_EQ(line.size(), 947u);
  EXPECT_EQ(line, golden_default_line());
  EXPECT_EQ(PlayerSettings::decode(line), PlayerSettings::defaults());
}

TEST(PlayerSettingsLine, ValuesAreWrittenInTheirWords) {
  PlayerSettings s;
  // The name travels as UTF-16 units of four hex digits. U+1F600 lies above U+FFFF, so it takes
  // the surrogate pair d83d de00 and the three characters become 004100e9d83dde00.
  s.local_name = "A\xC3\xA9\xF0\x9F\x98\x80";  // "A", U+00E9, U+1F600
  s.playback_mode = gp::PlaybackMode::Album;
  s.gameplay_music = gp::GameplayMusic::Menus;
  s.now_playing_notices = false;
  s.recording_resolution = gp::RecordingResolution::NativeWindow;
  s.recording_frame_rate = false;
  s.recording_quality = false;
  s.recording_max_minutes = 120;
  // Inserted out of order on purpose: the set is sorted, so the line must carry battle-box before
  // starfall.
  s.favourite_tracks = {"starfall", "battle-box"};
  const std::string line = s.encode();
  // The bars on both sides make each part match a whole value, so "|rm=120|" cannot match a longer
  // number. The joined rr, rf and rq part also fixes the order of those three.
  for (const char* part : {"|ln=004100e9d83dde00|", "|pm=album|", "|gp=menus|", "|np=0|", "|fav=battle-box,starfall|",
                           "|rr=native|rf=30|rq=standard|", "|rm=120|"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
}

// Out-of-range numbers are mostly clamped (cf=45 gives 60, cf=101 gives 100), while text that is
// no number gives the default, 72 for cf. The recording limit is not clamped: 45 is no allowed
// choice and gives 60. A name falls back whole when its digits do not fill groups of four, a
// surrogate stands alone, or only blanks remain.
TEST(PlayerSettingsLine, EachFieldFallsBackOnItsOwn) {
  struct Row {
    std::string line;
    std::function<bool(const PlayerSettings&)> holds;
  };
  // The version decides which key sets the music routing. In v1 it is g, and gp is ignored, so
  // "v1|gp=continuous" still gives Menus; from v2 it is gp, and g=1 leaves Adaptive. The rm=65551
  // row guards against narrowing before the check: 65551 is 65536 + 15 and would pass as 15 in
  // sixteen bits.
  const Row rows[] = {
      {"v11|cf=45", [](const PlayerSettings& s) { return s.cockpit_field_of_view == 60; }},
      {"v11|cf=-5", [](const PlayerSettings& s) { return s.cockpit_field_of_view == 60; }},
      {"v11|cf=abc", [](const PlayerSettings& s) { return s.cockpit_field_of_view == 72; }},
      {"v11|cf=101", [](const PlayerSettings& s) { return s.cockpit_field_of_view == 100; }},
      {"v11|m=250|f=-3|di=40|cm=7", [](const PlayerSettings& s) {
         // Each value is limited separately: 250 drops to 100, -3 rises to 0, and 40 and 7 are
         // kept as they are.
         return s.music_volume == 100 && s.effects_volume == 0 && s.doppler_flybys == 40 && s.impact_motion == 7;
       }},
      {"v1|g=1", [](const PlayerSettings& s) { return s.gameplay_music == gp::GameplayMusic::Continuous; }},
      {"v1|gp=menus|g=0", [](const PlayerSettings& s) { return s.gameplay_music == gp::GameplayMusic::Menus; }},
      {"v1|gp=continuous", [](const PlayerSettings& s) { return s.gameplay_music == gp::GameplayMusic::Menus; }},
      {"v2|g=1", [](const PlayerSettings& s) { return s.gameplay_music == gp::GameplayMusic::Adaptive; }},
      {"v2|gp=continuous", [](const PlayerSettings& s) { return s.gameplay_music == gp::GameplayMusic::Continuous; }},
      {"v11|rm=45", [](const PlayerSettings& s) { return s.recording_max_minutes == 60; }},
      {"v11|rm=120", [](const PlayerSettings& s) { return s.recording_max_minutes == 120; }},
      {"v11|rm=+15", [](const PlayerSettings& s) { return s.recording_max_minutes == 15; }},
      {"v11|rm=65551", [](const PlayerSettings& s) { return s.recording_max_minutes == 60; }},
      {"v11|rq=HIGH", [](const PlayerSettings& s) { return s.recording_quality; }},
      {"v11|rq=standard", [](const PlayerSettings& s) { return !s.recording_quality; }},
      {"v11|rf=30", [](const PlayerSettings& s) { return !s.recording_frame_rate; }},
      {"v11|rf=61", [](const PlayerSettings& s) { return s.recording_frame_rate; }},
      {"v11|rr=720p", [](const PlayerSettings& s) { return s.recording_resolution == gp::RecordingResolution::Hd720; }},
      {"v11|rr=native",
       [](const PlayerSettings& s) { return s.recording_resolution == gp::RecordingResolution::NativeWindow; }},
      {"v11|rr=4k", [](const PlayerSettings& s) { return s.recording_resolution == gp::RecordingResolution::Hd1080; }},
      {"v11|np=", [](const PlayerSettings& s) { return !s.now_playing_notices; }},
      {"v11|np=1", [](const PlayerSettings& s) { return s.now_playing_notices; }},
      {"v11|ra=yes|ri=0", [](const PlayerSettings& s) { return !s.recording_game_audio && !s.recording_indicator; }},
      {"v11|pm=ALBUM", [](const PlayerSettings& s) { return s.playback_mode == gp::PlaybackMode::Adaptive; }},
      {"v11|pm=favourites", [](const PlayerSettings& s) { return s.playback_mode == gp::PlaybackMode::Favourites; }},
      {"v11|fav=b-track,a-track,a-track,-bad,Upper,x-,",
       [](const PlayerSettings& s) { return s.favourite_tracks == gp::TrackSet{"a-track", "b-track"}; }},
      {"v11|ln=0041", [](const PlayerSettings& s) { return s.local_name == "A"; }},
      {"v11|ln=+041", [](const PlayerSettings& s) { return s.local_name == "A"; }},
      {"v11|ln=004F004B", [](const PlayerSettings& s) { return s.local_name == "OK"; }},
      {"v11|ln=d83dde00", [](const PlayerSettings& s) { return s.local_name == "\xF0\x9F\x98\x80"; }},
      {"v11|ln=041", [](const PlayerSettings& s) { return s.local_name == "Operator"; }},
      {"v11|ln=d800", [](const PlayerSettings& s) { return s.local_name == "Operator"; }},
      {"v11|ln=dc000041", [](const PlayerSettings& s) { return s.local_name == "Operator"; }},
      {"v11|ln=00zz", [](const PlayerSettings& s) { return s.local_name == "Operator"; }},
      {"v11|ln=", [](const PlayerSettings& s) { return s.local_name == "Operator"; }},
      {"v11|ln=00200009", [](const PlayerSettings& s) { return s.local_name == "Operator"; }},
      {"v11|ln=" + std::string(388, '0'), [](const PlayerSettings& s) { return s.local_name == "Operator"; }},
      {"v11|k=7,90,-1|d=30|c=pad-1", [](const PlayerSettings& s) {
         // The k entry starts with the action's number, followed by its primary key, so 7,90,-1
         // gives Boost the key 90. The dead zone is written in percent, so 30 reads as 0.3.
         return s.input.keys(QorvAction::Boost).primary == 90 && s.input.dead_zone == 0.3f &&
                s.selected_controller == "pad-1";
       }},
  };
  // EXPECT rather than ASSERT, so one run reports every failing row, each with its line.
  for (const Row& row : rows) EXPECT_TRUE(row.holds(PlayerSettings::decode(row.line))) << row.line;

  // Fifteen identifiers at most, counted before duplicates are removed.
  std::string many = "v11|off=";
  // The entries run t100 to t116 and then repeat t100 to t102. The first fifteen are therefore
  // t100 to t114, and the repeats fall after the cut.
  for (int i = 0; i < 20; ++i) many += "t" + std::to_string(100 + i % 17) + ",";
  const gp::TrackSet off = PlayerSettings::decode(many).disabled_tracks;
  EXPECT_EQ(off.size(), 15u);
  // The set is sorted, so its last element shows that t115 and t116 were not taken.
  EXPECT_EQ(*off.rbegin(), "t114");
}

TEST(PlayerSettingsLine, UnreadableLinesGiveEveryDefault) {
  // Most lines carry m=20, so a reader that kept even one good segment would show a volume other
  // than the default. The last line shows that bytes which are not UTF-8 reject the whole line,
  // not just the name.
  for (const std::string line : {"v12|m=20|ln=0041", "x11|m=20", "v|m=20", "v+|m=20", "v11", "v11 m=20", "",
                                 "v11|m=20|ln=\xff\xfe"}) {
    EXPECT_EQ(PlayerSettings::decode(line), PlayerSettings::defaults()) << line;
  }
  EXPECT_EQ(PlayerSettings::decode(std::nullopt), PlayerSettings::defaults());
  // The unknown x segment is ignored by the reader and serves only as padding. A line of 2047
  // bytes is still read; one more byte rejects all of it.
  std::string longest = "v11|m=20|x=";
  longest.resize(2047, 'y');
  EXPECT_EQ(PlayerSettings::decode(longest).music_volume, 20);
  longest.push_back('y');
  EXPECT_EQ(PlayerSettings::decode(longest), PlayerSettings::defaults());
}

// Records within every field's range, with a normalized name, known tracks
// and whole-percent stick tuning, read back unchanged.
TEST(PlayerSettingsLine, GeneratedRecordsReadBackUnchanged) {
  // A fixed seed repeats the same records on each run with the same standard library, so a failure
  // can be reproduced. Adding or moving a draw changes every later value.
  std::mt19937 rng(947);
  const std::vector<std::string> known = catalogue_ids();
  // The reader takes at most fifteen identifiers per set. With a larger catalogue a generated set
  // could be cut on reading and no longer compare equal.
  ASSERT_EQ(known.size(), 15u);
  // Gives 0 to n - 1. n must not be 0, since n - 1 would wrap to the largest value.
  const auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  // Includes characters that join with their neighbours (a combining accent, a zero-width joiner,
  // two regional indicators) and a tab, so that normalizing and cutting meet difficult names.
  const std::u32string alphabet = U"abcXYZ09 -\u00e9\u0301\u4e2d\U0001F600\u200d\U0001F1E6\U0001F1FA\t";
  for (int i = 0; i < 300; ++i) {
    PlayerSettings s;
    s.input = qorv_player_input::testing::generated_bindings(rng);
    std::string name;
    // Zero to 39 characters, so both empty names and names past the length limit occur.
    for (std::uint32_t n = pick(40); n > 0; --n) {
      char buffer[4];
      // Four bytes hold the longest UTF-8 sequence. encode fills the buffer and returns the length
      // before append reads it, so the order of the two arguments does not matter.
      name.append(buffer, veva_varu::utf8::encode(alphabet[pick(static_cast<std::uint32_t>(alphabet.size()))], buffer));
    }
    // The writer normalizes names itself, so a raw name here would come back changed and the
    // comparison would fail.
    s.local_name = gp::normalize_local_player_name(name);
    for (const std::string& id : known) {
      // The two draws are independent, so a track can be both a favourite and disabled, and both
      // must survive.
      if (pick(3) == 0) s.favourite_tracks.insert(id);
      if (pick(4) == 0) s.disabled_tracks.insert(id);
    }
    // One character repeated 1 to 64 times; in about half of the records no controller is
    // selected.
    if (pick(2)) s.selected_controller = std::string(1 + pick(64), "aZ9-"[pick(4)]);
    s.cockpit_field_of_view = static_cast<std::uint8_t>(60 + pick(41));
    s.impact_motion = static_cast<std::uint8_t>(pick(101));
    // Only values the reader accepts; any other number would come back as 60.
    s.recording_max_minutes = std::array<std::uint16_t, 4>{15, 30, 60, 120}[pick(4)];
    s.now_playing_notices = pick(2);
    s.recording_frame_rate = pick(2);
    s.recording_quality = pick(2);
    s.recording_game_audio = pick(2);
    s.recording_indicator = pick(2);
    // The casts here and below rely on enumerators numbered from zero without gaps. When an
    // enumerator is added, its count must be raised or the new one is never generated.
    s.gameplay_music = static_cast<gp::GameplayMusic>(pick(3));
    s.recording_resolution = static_cast<gp::RecordingResolution>(pick(3));
    s.playback_mode = static_cast<gp::PlaybackMode>(pick(5));
    s.music_volume = static_cast<std::uint8_t>(pick(101));
    s.effects_volume = static_cast<std::uint8_t>(pick(101));
    s.doppler_flybys = static_cast<std::uint8_t>(pick(101));
    const std::string line = s.encode();
    ASSERT_LE(line.size(), gp::kMaxPlayerProfileBytes);
    ASSERT_EQ(PlayerSettings::decode(line), s) << line;
  }
}

// The line a save writes is always one the next start can read.
TEST(PlayerSettingsLine, TheWriterStaysWithinTheLimit) {
  PlayerSettings s;
  s.local_name = std::string(24, 'W');
  for (int i = 0; i < 15; ++i) {
    // Each identifier has 48 characters, so a full set takes 15 * 48 + 14 commas = 734 bytes and
    // the two together 1468.
    s.favourite_tracks.insert("f" + std::string(46, 'a' + i) + "z");
    s.disabled_tracks.insert("d" + std::string(46, 'a' + i) + "z");
  }
  s.favourite_tracks.insert("starfall");
  s.music_volume = 10;
  // Identifiers the catalogue lacks are left out first.
  const std::string known = s.encode();
  // An emptied set still writes its segment, so off= stays in the line with no value.
  EXPECT_NE(known.find("|fav=starfall|off=|"), std::string::npos);
  EXPECT_EQ(PlayerSettings::decode(known).favourite_tracks, gp::TrackSet{"starfall"});

  // With every identifier allowed the sets would pass the limit: both go,
  // and everything else still reads back.
  const std::string unchecked = s.encode(std::span<const std::string>());
  // The empty span turns the catalogue check off; it does not mean that no track is allowed.
  ASSERT_LE(unchecked.size(), gp::kMaxPlayerProfileBytes);
  const PlayerSettings back = PlayerSettings::decode(unchecked);
  // Both sets are dropped whole instead of being shortened until they fit, so a player never gets
  // back part of a list.
  EXPECT_TRUE(back.favourite_tracks.empty());
  EXPECT_TRUE(back.disabled_tracks.empty());
  EXPECT_EQ(back.music_volume, 10);
  EXPECT_EQ(back.local_name, s.local_name);
  // Within the limit the sets are kept.
  s.disabled_tracks.clear();
  // The set holds sixteen favourites by now, the long ones and starfall, but the limit of fifteen
  // identifiers still applies.
  EXPECT_EQ(PlayerSettings::decode(s.encode(std::span<const std::string>())).favourite_tracks.size(), 15u);

  // A name that was never normalized is written normalized.
  s.local_name = std::string(500, 'n');
  EXPECT_EQ(PlayerSettings::decode(s.encode()).local_name, std::string(24, 'n'));
}

// A controller identifier or a track that would carry "|" or ";" is not
// written, so it cannot add segments or entries to the line.
TEST(PlayerSettingsLine, ValuesCannotInjectSegments) {
  PlayerSettings s;
  // If written as it stands, this would end the controller's segment early and add key bindings
  // and a volume of 0.
  s.selected_controller = "pad|k=19,-1,-1;20,-1,-1|m=0";
  s.favourite_tracks = {"starfall|m=0"};
  // The catalogue check is off, so the bad track has to be refused for its characters and not for
  // being unknown.
  const std::string line = s.encode(std::span<const std::string>());
  const PlayerSettings back = PlayerSettings::decode(line);
  EXPECT_FALSE(back.selected_controller);
  EXPECT_TRUE(back.favourite_tracks.empty());
  // 75 is the default; a value of 0 would mean that one of the two m=0 parts had been read as a
  // segment.
  EXPECT_EQ(back.music_volume, 75);
  EXPECT_EQ(back.input, s.input);
  // The identifier is left out entirely, not cut at its first bar.
  EXPECT_EQ(line.find("pad"), std::string::npos);
}

// A name cut after a space reads back as written.
TEST(PlayerSettingsLine, ACutNameReadsBackTheSame) {
  PlayerSettings s;
  // Cutting at 24 characters leaves 23 letters and a space, and the space must go too. Otherwise
  // normalizing again on writing would remove it and the record would read back different.
  s.local_name = gp::normalize_local_player_name(std::string(23, 'a') + " bcdef");
  EXPECT_EQ(s.local_name, std::string(23, 'a'));
  EXPECT_EQ(PlayerSettings::decode(s.encode()), s);
}

// A preference store holding one value, as the host's does.
struct OneValueStore final : qorv_host_api::PreferenceStore {
  // Empty until something is written, which differs from a stored empty string.
  std::optional<std::string> value;
  bool available = true;
  int writes = 0;

  std::expected<qorv_host_api::PreferenceRead, qorv_host_api::HostResourceError> read_preference(
      std::string_view, veva_varu::BoundedVec<std::uint8_t>&) override {
    // The tests decode the stored line themselves and pass the result to the save, so no read has
    // to succeed.
    return qorv_host_api::PreferenceRead::Unavailable;
  }
  std::expected<qorv_host_api::PreferenceWrite, qorv_host_api::HostResourceError> write_preference(
      std::string_view key, std::string_view v) override {
    if (!available) return qorv_host_api::PreferenceWrite::Unavailable;
    // Checked on every write that reaches an available store, because a changed key would leave
    // existing profiles behind unread.
    EXPECT_EQ(key, "player_profile_v1");
    // An empty optional equals no string, so the first write to a fresh store counts as Written.
    if (value == v) return qorv_host_api::PreferenceWrite::Unchanged;
    ++writes;
    value = std::string(v);
    return qorv_host_api::PreferenceWrite::Written;
  }
};

// A newer build's line is not replaced by a save unless the player agreed.
TEST(PlayerSettingsSave, KeepsANewerBuildsLineUntilThePlayerConfirms) {
  const std::string newer = "v12|m=20|zz=new";
  OneValueStore store;
  store.value = newer;
  const gp::PlayerInputProfile read = qorv_player_input::profile::decode_player_input_profile(newer);
  // The settings reader gives defaults for v12, so an unconfirmed save would replace the newer
  // build's values with them. The profile decoded above is what lets the save recognise the newer
  // line.
  PlayerSettings s = PlayerSettings::decode(newer);
  s.music_volume = 30;
  EXPECT_EQ(gp::save_player_profile(store, s, read, false).value(), gp::ProfileSave::KeptNewerLine);
  EXPECT_EQ(store.value, newer);
  // The last argument is the player's agreement; with it the same call goes through.
  EXPECT_EQ(gp::save_player_profile(store, s, read, true).value(), gp::ProfileSave::Written);
  EXPECT_EQ(PlayerSettings::decode(store.value), s);

  // Our own versions, a rejected line and nothing stored are saved over.
  for (const std::string stored : {"v9|m=20", "v0|m=20", "junk"}) {
    // A fresh store for each line, so that the first save is a real change.
    OneValueStore own;
    own.value = stored;
    EXPECT_EQ(gp::save_player_profile(own, s, qorv_player_input::profile::decode_player_input_profile(stored), false)
                  .value(),
              gp::ProfileSave::Written)
        << stored;
    // The same settings encode to the same line, so the second save finds it already stored,
    // although the profile passed in still describes the old one.
    EXPECT_EQ(gp::save_player_profile(own, s, qorv_player_input::profile::decode_player_input_profile(stored), false)
                  .value(),
              gp::ProfileSave::Unchanged)
        << stored;
  }
  OneValueStore none;
  // A missing store is reported as its own result, not as an error or a write.
  none.available = false;
  EXPECT_EQ(gp::save_player_profile(none, s, gp::PlayerInputProfile::defaults({}), false).value(),
            gp::ProfileSave::NoPreferenceStore);
}

TEST(PlayerSettingsLine, TheAudioReaderTakesBackWhatTheLineCarries) {
  PlayerSettings settings;
  settings.music_volume = 40;
  settings.effects_volume = 30;
  settings.doppler_flybys = 20;
  settings.playback_mode = gp::PlaybackMode::Favourites;
  settings.gameplay_music = gp::GameplayMusic::Menus;
  settings.now_playing_notices = false;
  const music::AudioSettings read = music::read_audio_settings(settings.encode());
  // Volumes are whole percents in the line and fractions in the audio settings, so 30 becomes 0.3,
  // while the Doppler level stays a percent.
  EXPECT_FLOAT_EQ(read.effects_level, 0.3f);
  EXPECT_EQ(read.doppler_level, 20);
  EXPECT_FLOAT_EQ(read.music.level, 0.4f);
  // The profile and the audio side have separate enumerations that meet only through the words in
  // the line, so a renamed word must change on both sides.
  EXPECT_EQ(read.music.mode, music::MusicMode::Favourites);
  EXPECT_EQ(read.music.routing, music::MusicRouting::Menus);
  EXPECT_FALSE(read.music.now_playing_notice);
  EXPECT_TRUE(read.music.favourites.empty());
  EXPECT_TRUE(read.music.disabled.empty());

  // The defaults' line reads as the defaults, but for the profile's own
  // Doppler default.
  const music::AudioSettings defaults = music::read_audio_settings(PlayerSettings::defaults().encode());
  // The whole structure is compared with just one field adjusted, so any other default that
  // differs between the two sides fails here.
  music::AudioSettings expected;
  expected.doppler_level = 75;
  EXPECT_EQ(defaults, expected);
}

}  // namespace

}  // namespace player_settings_test
