// The soundtrack catalogue: the committed document as the client admits it,
// the admission rules over edits of that document, the music library rows
// and the settings' track-id lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_game_product/model_residency/audio.h"
#include "qorv_game_product/music/catalogue.h"
#include "qorv_game_product/music/game_music.h"

namespace music_catalogue_test {
namespace {

namespace music = qorv_game_product::music;
namespace catalogue = qorv_game_product::music::catalogue;
using music::MusicSituation;

// Returns a copy, so each test can edit the text freely.
std::string shipped() { return std::string(catalogue::embedded_document()); }

// `document` with the first occurrence of `from` (after `after`) replaced.
std::string edit(std::string document, const std::string& from, const std::string& to, std::size_t after = 0) {
  const std::size_t at = document.find(from, after);
  // Text that is not found fails the test. Otherwise a rule case would run on the unedited
  // document and could agree with its expectation by accident.
  EXPECT_NE(at, std::string::npos) << from;
  // The check above does not stop the function, and replacing at npos would throw, so the document
  // is then returned unchanged.
  if (at != std::string::npos) document.replace(at, from.size(), to);
  return document;
}

// The text of the record of the last track, "    {" to "    }".
std::string last_record(const std::string& document) {
  // Finds the record by its four-space indentation, so this depends on how the committed document
  // is laid out.
  const std::size_t begin = document.rfind("    {");
  // The 5 is the length of the closing text, four spaces and the brace, so the record includes its
  // brace but not what follows it.
  const std::size_t end = document.find("    }", begin) + 5;
  return document.substr(begin, end - begin);
}

TEST(SoundtrackCatalogue, CommittedDocumentAdmitsTheFifteenTracks) {
  const auto admitted = music::admitted_catalogue();
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->schema_version, 1u);
  EXPECT_EQ(admitted->artist, "Vortanis");
  ASSERT_EQ(admitted->tracks.size(), 15u);
  // The list is in document order, because each track's order value must equal its position. A new
  // or moved track changes this list and the indices used further down.
  const std::vector<std::string> ids{"vortanis-dub", "starfall",     "rocky-void",  "into-the-void",   "neon-pursuit",
                                     "battle-box",   "grid-blaster", "space-chase", "warzone",         "final-stand",
                                     "motor-fumes",  "photon-beam",  "void-runner", "void-runner-dub", "battle-steady"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const music::SoundtrackTrack& track = admitted->tracks[i];
    EXPECT_EQ(track.order, i);
    EXPECT_EQ(track.id, ids[i]);
    // The locator is the music folder plus the filename from the record; in the committed document
    // each filename is the id with .mp3.
    EXPECT_EQ(track.locator.as_str(), "sounds/music/" + ids[i] + ".mp3");
    EXPECT_EQ(track.minimum_play, 40.0f);
    EXPECT_EQ(track.crossfade, 4.0f);
  }
  const music::SoundtrackTrack& title = admitted->tracks[0];
  EXPECT_EQ(title.title, "Vortanis (Dub)");
  // The float literal is the nearest float to the decimal in the document, so exact equality holds
  // only if the reader rounds the same way.
  EXPECT_EQ(title.duration, 157.76f);
  EXPECT_EQ(title.weight, 1.25f);
  EXPECT_EQ(title.intensity, 38);
  EXPECT_EQ(title.roles, (std::vector{MusicSituation::Title, MusicSituation::Lobby, MusicSituation::Exploration}));
  EXPECT_EQ(admitted->tracks[9].roles,
            (std::vector{MusicSituation::Critical, MusicSituation::Victory, MusicSituation::Defeat}));
  EXPECT_EQ(admitted->tracks[10].duration, 120.133f);
  EXPECT_EQ(admitted->tracks[13].title, "Void Runner (Dub Version)");

  // The ready record is queued by the constructor: it can be drained before any update has run.
  music::GameMusic game_music(admitted);
  EXPECT_EQ(game_music.drain_event_records(),
            std::vector<std::string>{"[music] event=catalogue_ready tracks=15 schema=1"});
}

// Every track is a sound the client declares for residency: the build
// synthesises the file and lists it in the compiled-in audio catalogue.
TEST(SoundtrackCatalogue, EveryTrackIsDeclaredInTheCompiledAudioCatalogue) {
  std::vector<qorv_residency::ResourceSpec> specifications;
  // The call also receives the specification list to fill, but only the returned demand is looked
  // at here.
  const auto demand = qorv_game_product::model_residency::AudioDemand::declare_from(
      qorv_game_product::model_residency::audio::embedded_catalogue(), specifications, false);
  ASSERT_TRUE(demand.has_value());
  const auto admitted = music::admitted_catalogue();
  ASSERT_TRUE(admitted.has_value());
  for (const music::SoundtrackTrack& track : admitted->tracks) {
    // The lookup is by the full locator text, so the folder and filename must be spelled the same
    // in both catalogues.
    EXPECT_TRUE(demand->assets().contains(track.locator.as_str())) << track.locator.as_str();
  }
}

TEST(SoundtrackCatalogue, AdmissionRules) {
  // All cases start from this text, and an edit changes the first match, which for the repeated
  // timing fields is the title track. The swap below goes through the placeholder X: writing 1
  // over the 0 directly would leave two records with order 1, and the next edit would find the
  // wrong one.
  const std::string doc = shipped();
  // The records of tracks 0 and 1 trade their order values.
  const std::string swapped =
      edit(edit(edit(doc, "\"order\": 0,", "\"order\": X,"), "\"order\": 1,", "\"order\": 0,"), "\"order\": X,",
           "\"order\": 1,");
  // The shorter document drops the record together with the comma before it, so it stays
  // well-formed and fails on its count. The longer one appends a copy with order 15 and a changed
  // id, so that neither the order nor a repeated id is what refuses it.
  const std::string last = last_record(doc);
  const std::string fourteen = edit(doc, ",\n" + last, "");
  const std::string sixteen =
      edit(doc, last, last + ",\n" + edit(edit(last, "\"order\": 14", "\"order\": 15"), "battle-steady", "extra"));
  struct Case {
    const char* name;
    std::string document;
    // Members that are read may occur only once, while repeated unread ones such as album or codec
    // are accepted, as are unknown members. Integer fields want a plain integer: 1.0 and -0 are
    // refused as an order although they equal 1 and 0. The intensity 2147483648 is one above the
    // largest signed 32-bit value, while negative intensities and weights pass.
    bool admitted;
  };
  // Values on a limit are admitted and values just past it are not: a crossfade of 12 passes and
  // 12.5 fails, durations of 15 and 900 pass and 14.9 and 900.5 fail. The two short durations also
  // lower the minimum play to 5, since the original 40 would exceed the duration and refuse the
  // document by another rule.
  const std::vector<Case> cases{
      {"orders 1, 0, 2", swapped, false},
      {"14 tracks", fourteen, false},
      {"16 tracks", sixteen, false},
      {"upper-case extension", edit(doc, "\"starfall.mp3\"", "\"starfall.MP3\""), false},
      {"slash in the filename", edit(doc, "\"starfall.mp3\"", "\"music/starfall.mp3\""), false},
      {"bare extension", edit(doc, "\"starfall.mp3\"", "\".mp3\""), true},
      {"three letters and the extension", edit(doc, "\"starfall.mp3\"", "\"abc.mp3\""), true},
      {"extension alone too short", edit(doc, "\"starfall.mp3\"", "\"mp3\""), false},
      {"minimum play beyond the duration", edit(doc, "\"durationSeconds\": 157.76", "\"durationSeconds\": 30"), false},
      {"crossfade 0.4", edit(doc, "\"crossfadeSeconds\": 4.0", "\"crossfadeSeconds\": 0.4"), false},
      {"crossfade 12.5", edit(doc, "\"crossfadeSeconds\": 4.0", "\"crossfadeSeconds\": 12.5"), false},
      {"crossfade 12", edit(doc, "\"crossfadeSeconds\": 4.0", "\"crossfadeSeconds\": 12"), true},
      {"duration 15",
       edit(edit(doc, "\"durationSeconds\": 157.76", "\"durationSeconds\": 15"), "\"minimumPlaySeconds\": 40.0",
            "\"minimumPlaySeconds\": 5"),
       true},
      {"duration 14.9",
       edit(edit(doc, "\"durationSeconds\": 157.76", "\"durationSeconds\": 14.9"), "\"minimumPlaySeconds\": 40.0",
            "\"minimumPlaySeconds\": 5"),
       false},
      {"duration 900", edit(doc, "\"durationSeconds\": 157.76", "\"durationSeconds\": 900"), true},
      {"duration 900.5", edit(doc, "\"durationSeconds\": 157.76", "\"durationSeconds\": 900.5"), false},
      {"duration beyond the float range", edit(doc, "\"durationSeconds\": 157.76", "\"durationSeconds\": 1e400"),
       false},
      {"minimum play 4.5", edit(doc, "\"minimumPlaySeconds\": 40.0", "\"minimumPlaySeconds\": 4.5"), false},
      {"unknown role", edit(doc, "[\"title\", \"lobby\", \"exploration\"]", "[\"title\", \"ambient\"]"), false},
      {"no roles", edit(doc, "[\"title\", \"lobby\", \"exploration\"]", "[]"), false},
      {"role not a string", edit(doc, "[\"title\", \"lobby\", \"exploration\"]", "[\"title\", 3]"), false},
      {"extra top-level member", edit(doc, "{\n", "{\n  \"extra\": {\"nested\": [1, 2]},\n"), true},
      {"artist twice", edit(doc, "{\n", "{\n  \"artist\": \"Other\",\n"), false},
      {"tracks twice", edit(doc, "{\n", "{\n  \"tracks\": [],\n"), false},
      {"unread member twice", edit(doc, "{\n", "{\n  \"album\": \"Other\",\n"), true},
      {"track title twice", edit(doc, "\"title\": \"Starfall\",", "\"title\": \"Starfall\", \"title\": \"S\","), false},
      {"track unread member twice", edit(doc, "\"codec\": \"mp3\",", "\"codec\": \"mp3\", \"codec\": \"aac\","), true},
      {"track without weight", edit(doc, "\"weight\": 1.25,", ""), false},
      {"schema 2", edit(doc, "\"schemaVersion\": 1", "\"schemaVersion\": 2"), false},
      {"schema as text", edit(doc, "\"schemaVersion\": 1", "\"schemaVersion\": \"1\""), false},
      {"no schema", edit(doc, "\"schemaVersion\": 1,", ""), false},
      {"empty catalogue artist", edit(doc, "\"artist\": \"Vortanis\",\n  \"rightsStatement\"", "\"artist\": \"\",\n  \"rightsStatement\""), false},
      {"empty track artist", edit(doc, "\"artist\": \"Vortanis\",", "\"artist\": \"\",", doc.find("\"tracks\"")), false},
      {"empty title", edit(doc, "\"title\": \"Starfall\",", "\"title\": \"\","), false},
      {"upper-case id", edit(doc, "\"id\": \"starfall\"", "\"id\": \"Starfall\""), false},
      {"title theme not first", edit(doc, "\"id\": \"vortanis-dub\"", "\"id\": \"vortanis-dub-2\""), false},
      {"fractional order", edit(doc, "\"order\": 1,", "\"order\": 1.0,"), false},
      {"negative order", edit(doc, "\"order\": 0,", "\"order\": -0,"), false},
      {"negative intensity", edit(doc, "\"intensity\": 38", "\"intensity\": -5"), true},
      {"intensity beyond 32 bits", edit(doc, "\"intensity\": 38", "\"intensity\": 2147483648"), false},
      {"negative weight", edit(doc, "\"weight\": 1.25", "\"weight\": -3"), true},
      {"trailing white space", doc + " \t\r\n", true},
      {"trailing text", doc + "x", false},
      {"a second document", doc + "{}", false},
      {"not an object", "[" + doc + "]", false},
  };
  for (const Case& c : cases) {
    // Only the verdict is compared, not the reason, so each edit should break one rule at a time.
    // The name identifies the failing row.
    EXPECT_EQ(catalogue::admit(c.document).has_value(), c.admitted) << c.name;
  }
}

TEST(SoundtrackCatalogue, TrackRecordsMayBeArraysOfTheirFields) {
  const std::string doc = shipped();
  const std::string object = last_record(doc);
  // The position gives the meaning here: order, id, title, artist, filename, duration, roles,
  // intensity, weight, minimum play and crossfade, eleven in all. Only the last record is
  // replaced, so the two forms may stand side by side in one document.
  const std::string array =
      R"(    [14, "battle-steady", "Battle Steady", "Vortanis", "battle-steady.mp3", 213.173,
      ["deployment", "combat", "critical"], 84, 1.15, 40.0, 4.0])";
  const auto admitted = catalogue::admit(edit(doc, object, array));
  ASSERT_TRUE(admitted.has_value());
  const music::SoundtrackTrack& track = admitted->tracks[14];
  EXPECT_EQ(track.id, "battle-steady");
  EXPECT_EQ(track.title, "Battle Steady");
  EXPECT_EQ(track.duration, 213.173f);
  EXPECT_EQ(track.intensity, 84);
  EXPECT_EQ(track.weight, 1.15f);
  EXPECT_EQ(track.roles.size(), 3u);
  EXPECT_EQ(track.locator.as_str(), "sounds/music/battle-steady.mp3");

  // Ten fields, or the fields out of order, do not read.
  EXPECT_FALSE(catalogue::admit(edit(doc, object, edit(array, ", 4.0]", "]"))).has_value());
  // The swap puts 1.15 where the integer intensity is expected. The line above drops the
  // crossfade, which shows that a short array is not filled up with defaults.
  EXPECT_FALSE(catalogue::admit(edit(doc, object, edit(array, "84, 1.15", "1.15, 84"))).has_value());
}

TEST(SoundtrackCatalogue, LibraryRowsFollowAdmission) {
  // Without an argument the rows come from the committed document, in track order.
  const auto rows = music::soundtrack_catalogue_snapshot();
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(rows[0].title, "Vortanis (Dub)");
  EXPECT_EQ(rows[0].id, "vortanis-dub");
  EXPECT_EQ(rows[0].artist, "Vortanis");
  EXPECT_EQ(rows[0].duration, 157.76f);
  EXPECT_EQ(rows[14].id, "battle-steady");
  // A refused document gives an empty list, not the rows that could still be read.
  EXPECT_TRUE(catalogue::snapshot(edit(shipped(), "\"schemaVersion\": 1", "\"schemaVersion\": 2")).empty());
}

TEST(SoundtrackCatalogue, TrackIdLists) {
  std::string twenty;
  std::vector<std::string> first_fifteen;
  // Builds t0 to t19; the expected result is t0 to t14, because a list stops at fifteen ids and
  // drops the rest without failing.
  for (int i = 0; i < 20; ++i) {
    const std::string id = "t" + std::to_string(i);
    twenty += (i == 0 ? "" : ",") + id;
    if (i < 15) first_fifteen.push_back(id);
  }
  // An id of 48 bytes is the longest one kept. The 49-byte one is dropped whole; cutting it to 48
  // would have produced a second entry.
  const std::string id48(48, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
  };
  // The text is split at commas and each piece is judged alone, so a bad piece disappears and its
  // neighbours stay. Pieces are not trimmed, which is why a leading space loses the id. Nothing is
  // looked up in the catalogue and repeats are not merged.
  const std::vector<Case> cases{
      {"mixed pieces", "starfall,,Rocky Void,final-stand", {"starfall", "final-stand"}},
      {"twenty ids", twenty, first_fifteen},
      {"48 and 49 bytes", id48 + "," + id48 + "b", {id48}},
      {"empty", "", {}},
      {"only commas", ",,,", {}},
      {"repeats kept", "warzone,warzone", {"warzone", "warzone"}},
      {"unknown ids kept", "not-a-track-9", {"not-a-track-9"}},
      {"trailing comma", "warzone,", {"warzone"}},
      {"space around", " warzone", {}},
      {"underscore", "war_zone", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(catalogue::track_ids(c.text), c.ids) << c.name;
}

TEST(SoundtrackCatalogue, SituationNamesRoundTrip) {
  // The loop casts every number below the count, so the situations have to be numbered from 0
  // without gaps.
  for (std::uint8_t i = 0; i < music::kSituationCount; ++i) {
    const auto situation = static_cast<MusicSituation>(i);
    // This also keeps the names distinct: if two situations shared one, the lookup could return
    // only one of them and the other would fail.
    EXPECT_EQ(music::situation_from_name(music::situation_name(situation)), situation);
  }
  EXPECT_EQ(music::situation_name(MusicSituation::Exploration), "exploration");
  // Names are matched by exact case, and an unknown name gives an empty result, not a default
  // situation.
  EXPECT_FALSE(music::situation_from_name("Title").has_value());
}

}  // namespace

}  // namespace music_catalogue_test
