// The input half of the profile line: the reader's rows, the migrations of
// older versions, the writer and the loader over a preference store.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "generated_profiles.h"
#include "qorv_host_api/product_host.h"
#include "qorv_player_input/profile.h"

namespace profile_test {
namespace {

using namespace qorv_player_input;
using namespace qorv_player_input::profile;
using A = QorvAction;
using Origin = InputProfileOrigin;

// Each entry is action index, primary key, secondary key, with -1 for an empty slot, so "7,66,340"
// gives Boost the keys 66 and 340. Adjacent literals are joined, so an entry may continue on the
// next row.
const std::string kDefaultKeys =
    "0,87,-1;1,83,-1;2,65,-1;3,68,-1;4,263,-1;5,262,-1;6,265,-1;7,66,340;8,32,-1;9,82,-1;10,69,-1;11,81,-1;12,80,-1;"
    "13,-1,-1;14,86,-1;15,91,-1;16,93,-1;17,82,-1;18,84,-1;19,256,-1;20,265,87;21,264,83;22,263,65;23,262,68;24,257,"
    "335;25,259,261;26,266,-1;27,267,-1;28,268,-1;29,77,-1;30,299,-1;31,258,-1;32,90,-1;33,70,-1;34,73,-1;35,75,-1;"
    "36,67,-1;37,74,-1;38,76,-1;39,73,-1;40,75,-1;41,61,334;42,45,333;43,-1,-1;44,82,-1;45,88,-1;46,71,-1";
// Each entry starts with the action index. "a" is followed by an axis and its direction, "b" by a
// button, and "n" stands for no binding: "0,a,1,-1" puts MoveForward on the negative side of axis
// 1.
const std::string kDefaultPad =
    "0,a,1,-1;1,a,1,1;2,a,0,-1;3,a,0,1;4,a,2,-1;5,a,2,1;6,a,4,1;7,b,0;8,a,5,1;9,b,5;10,b,12;11,b,4;12,b,2;13,n;14,b,"
    "10;15,n;16,n;17,b,0;18,b,2;19,b,7;20,b,11;21,b,13;22,b,14;23,b,12;24,b,0;25,b,2;26,n;27,n;28,n;29,n;30,n;31,b,"
    "11;32,b,9;33,b,13;34,a,3,-1;35,a,3,1;36,b,1;37,a,2,-1;38,a,2,1;39,a,3,-1;40,a,3,1;41,a,5,1;42,a,4,1;43,b,1;44,b,"
    "9;45,b,14;46,b,3";

// Shorthand for rows that have a line. The case without any stored line passes nullopt to the full
// function instead.
PlayerInputProfile decode(std::string_view line) { return decode_player_input_profile(line); }

TEST(ProfileLine, VersionSegmentDecidesWhetherTheLineIsRead) {
  struct Row {
    std::string line;
    Origin origin;
    std::uint8_t version;
  };
  // The version number may have leading zeros or a plus sign and must fit in 8 bits: 255 is kept,
  // while 256 reads as version 0. A line without a "|" is rejected even when its version is valid.
  const Row rows[] = {
      {"v11|d=30", Origin::Stored, 11},   {"v011|d=30", Origin::Stored, 11}, {"v+7|d=30", Origin::Stored, 7},
      {"v1|", Origin::Stored, 1},
      // A newer build's line keeps its version so that it is not overwritten.
      {"v12|d=30", Origin::Rejected, 12}, {"v255|d=30", Origin::Rejected, 255},
      {"v256|d=30", Origin::Rejected, 0}, {"v0|d=30", Origin::Rejected, 0},
      {"x11|d=30", Origin::Rejected, 0},  {"v|d=30", Origin::Rejected, 0},
      {"v+|d=30", Origin::Rejected, 0},   {"v-1|d=30", Origin::Rejected, 0},
      {"v1a|d=30", Origin::Rejected, 0},  {"v11", Origin::Rejected, 0},
      {"", Origin::Rejected, 0},          {"v11|ln=\xff", Origin::Rejected, 0},
  };
  for (const Row& row : rows) {
    const PlayerInputProfile p = decode(row.line);
    EXPECT_EQ(p.origin, row.origin) << row.line;
    EXPECT_EQ(p.version, row.version) << row.line;
    // A rejected line must not leak its fields, so its d=30 leaves the default of 0.22. The stored
    // line "v1|" has no d field and gets the default too.
    const float dead_zone = row.origin == Origin::Stored && row.line.find("d=30") != std::string::npos ? 0.3f : 0.22f;
    EXPECT_EQ(p.bindings.dead_zone, dead_zone) << row.line;
  }
  // No line at all is told apart from an empty line, which the table lists as rejected.
  EXPECT_EQ(decode_player_input_profile(std::nullopt), PlayerInputProfile::defaults(Origin::NothingStored));
  // This flag rests on the version kept from a rejected line. A version of 0 means that none could
  // be read, so it does not count as newer.
  EXPECT_TRUE(decode("v12|d=30").written_by_newer_version());
  EXPECT_FALSE(decode("v0|d=30").written_by_newer_version());

  // Exactly 2,047 bytes are read; one more is refused.
  std::string line = "v11|d=30|x=";
  // The filler sits in a field the reader does not use, so the length is the one thing that
  // changes between the two decodes.
  line.resize(kMaxLineBytes, 'y');
  EXPECT_EQ(decode(line).origin, Origin::Stored);
  line.push_back('y');
  // The whole profile is compared: an overlong line is dropped entirely, not cut at the limit,
  // although d=30 lies well within it.
  EXPECT_EQ(decode(line), PlayerInputProfile::defaults(Origin::Rejected));
}

TEST(ProfileLine, FieldLookUpTakesTheLastSegmentOfAKey) {
  // The key must match in full, so "dd" does not count, and a segment without "=" is passed over.
  EXPECT_EQ(field("v11|d=1|dd=2|d=3|e", "d"), "3");
  // The bare "d" at the end has no value and must not hide the earlier d=1.
  EXPECT_EQ(field("v11|d=1|d", "d"), "1");
  EXPECT_EQ(field("d=1|x=2", "d"), std::nullopt);  // the first segment is the version
  EXPECT_EQ(field("v11|D=1", "d"), std::nullopt);
  // The value starts after the first "=", and later ones belong to it. An empty value, as in the
  // next check, is present and differs from a missing field.
  EXPECT_EQ(field("v11|c=a=b", "c"), "a=b");
  EXPECT_EQ(field("v11|c=", "c"), "");
}

TEST(ProfileLine, PercentReaders) {
  struct Row {
    std::optional<std::string_view> text;
    float fraction;  // 5..60, default 22
    std::uint8_t bounded;  // 0..100, default 75
  };
  // Whole numbers are clamped to the range, while text that is no whole number gives the default:
  // "-3" becomes the minimum, "3.5" the default. The largest signed 64-bit value is still clamped,
  // but one more overflows and counts as unreadable.
  const Row rows[] = {
      {"30", 0.3f, 30},      {"+30", 0.3f, 30},  {"-3", 0.05f, 0},    {"3", 0.05f, 3},   {"250", 0.6f, 100},
      {"x", 0.22f, 75},      {"", 0.22f, 75},    {"-", 0.22f, 75},    {"+", 0.22f, 75},  {"3.5", 0.22f, 75},
      {std::nullopt, 0.22f, 75}, {"9223372036854775807", 0.6f, 100}, {"9223372036854775808", 0.22f, 75},
      {"-9223372036854775808", 0.05f, 0},
  };
  for (const Row& row : rows) {
    const std::string shown(row.text.value_or("(absent)"));
    // Compared exactly, so the percentage must produce the same float as the literal.
    EXPECT_EQ(parse_percent(row.text, 5, 60, 22), row.fraction) << shown;
    EXPECT_EQ(bounded_percent(row.text, 75), row.bounded) << shown;
  }
}

TEST(ProfileLine, KeyboardEntries) {
  struct Row {
    std::string k;
    A action;
    KeyboardBinding expected;
  };
  const auto none = std::nullopt;
  // A bad key clears just its own slot, but an entry with the wrong number of parts or an unknown
  // index is skipped and leaves the default {66, 340}. A secondary equal to the primary is
  // dropped, and a later entry for the same action replaces an earlier one.
  const Row rows[] = {
      {"7,66,66", A::Boost, {66, none}},
      {"7,999,-1", A::Boost, {none, none}},
      {"7,abc,340", A::Boost, {none, 340}},
      {"7,-5,", A::Boost, {none, none}},
      {"+7,90,-1", A::Boost, {90, none}},
      {"7,66,-1;7,67,-1", A::Boost, {67, none}},
      {"7,66", A::Boost, {66, 340}},              // two parts: skipped
      {"7,66,-1,1", A::Boost, {66, 340}},         // four parts: skipped
      {",66,-1", A::Boost, {66, 340}},            // no index
      {"47,66,-1;-1,66,-1", A::Boost, {66, 340}},  // no such action
      {"19,-1,-1", A::MenuBack, {256, none}},     // a required action keeps a key
      {"19,abc,x", A::MenuBack, {256, none}},
      {"19,257,-1", A::MenuBack, {257, none}},
      {"13,67,-1", A::CaptureHangar, {67, none}},
  };
  for (const Row& row : rows) {
    const PlayerInputProfile p = decode("v11|k=" + row.k);
    EXPECT_EQ(p.bindings.keys(row.action), row.expected) << row.k;
    EXPECT_EQ(p.origin, Origin::Stored) << row.k;
  }
  // Only the last k segment is read.
  EXPECT_EQ(decode("v11|k=7,90,-1|k=8,33,-1").bindings.keys(A::Boost), (KeyboardBinding{66, 340}));
}

TEST(ProfileLine, ControllerEntries) {
  using CB = ControllerBinding;
  struct Row {
    std::string p;
    A action;
    CB expected;
  };
  // GuidedOrdnance defaults to button 5, so a row expecting button 5 shows an entry that was
  // ignored. Buttons end at 14, axes at 5, and a direction must be 1 or -1. Unlike keyboard
  // entries, extra parts after a complete binding do no harm.
  const Row rows[] = {
      {"9,a,1,-1", A::GuidedOrdnance, CB::axis_negative(1)},
      {"9,a,5,1", A::GuidedOrdnance, CB::axis_positive(5)},
      {"9,b,14", A::GuidedOrdnance, CB::button(14)},
      {"9,b,3,extra", A::GuidedOrdnance, CB::button(3)},
      {"9,n", A::GuidedOrdnance, CB::unbound()},
      {"9,n,7", A::GuidedOrdnance, CB::unbound()},
      {"9,b,15", A::GuidedOrdnance, CB::button(5)},
      {"9,a,6,1", A::GuidedOrdnance, CB::button(5)},
      {"9,a,1,2", A::GuidedOrdnance, CB::button(5)},
      {"9,a,1", A::GuidedOrdnance, CB::button(5)},
      {"9,x,1", A::GuidedOrdnance, CB::button(5)},
      {"9,bb,1", A::GuidedOrdnance, CB::button(5)},
      {"9", A::GuidedOrdnance, CB::button(5)},
      {"19,n", A::MenuBack, CB::button(7)},  // n is ignored for required actions
      {"19,b,8", A::MenuBack, CB::button(8)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decode("v11|p=" + row.p).bindings.control(row.action), row.expected) << row.p;
  }
  // Neither half of a line can leave MenuBack unbound.
  const PlayerInputProfile p = decode("v11|k=19,-1,-1|p=19,n");
  // The two halves are repaired separately: the key comes back even though the controller binding
  // alone would satisfy the profile check.
  EXPECT_EQ(p.bindings.keys(A::MenuBack), (KeyboardBinding{256, std::nullopt}));
  EXPECT_EQ(p.bindings.control(A::MenuBack), CB::button(7));
}

TEST(ProfileLine, StickTuningAndController) {
  PlayerInputProfile p = decode("v11|d=3|s=900|c=ABC-123");
  // Readable numbers outside the range are clamped: 3 percent rises to 5, and 900 percent falls to
  // 200. Below, the unreadable "x" gives the default, while 49 is raised to 50.
  EXPECT_EQ(p.bindings.dead_zone, 0.05f);
  EXPECT_EQ(p.bindings.sensitivity, 2.0f);
  EXPECT_EQ(p.selected_controller, "ABC-123");
  p = decode("v11|d=x|s=49|c=AB C");
  EXPECT_EQ(p.bindings.dead_zone, 0.22f);
  EXPECT_EQ(p.bindings.sensitivity, 0.5f);
  // The space makes the identifier unusable. It is dropped alone, and the rest of the line still
  // counts.
  EXPECT_FALSE(p.selected_controller);
  EXPECT_FALSE(decode("v11|c=" + std::string(65, 'a')).selected_controller);
  EXPECT_EQ(decode("v11|c=" + std::string(64, 'a')).selected_controller, std::string(64, 'a'));
  EXPECT_FALSE(decode("v11|c=").selected_controller);
}

// One line per migrated version: each names the layout that version wrote.
TEST(ProfileLine, OlderVersionsAreMigrated) {
  using CB = ControllerBinding;
  // Version 3 bound AcquireTarget to tab; version 4 keeps what it says.
  EXPECT_EQ(decode("v3|k=11,258,-1").bindings.keys(A::AcquireTarget), (KeyboardBinding{81, std::nullopt}));
  // The same text gives 258 from version 4 on, so the stored version, not the key itself, decides
  // whether the migration runs.
  EXPECT_EQ(decode("v4|k=11,258,-1").bindings.keys(A::AcquireTarget), (KeyboardBinding{258, std::nullopt}));

  // Version 4 kept the scoreboard on back, unless d-pad up is taken.
  EXPECT_EQ(decode("v4|p=31,b,6").bindings.control(A::ViewScoreboard), CB::button(11));
  // Entry 14 already uses button 11, so moving the scoreboard there would give two gameplay
  // actions one button. It stays on 6.
  EXPECT_EQ(decode("v4|p=31,b,6;14,b,11").bindings.control(A::ViewScoreboard), CB::button(6));
  EXPECT_EQ(decode("v6|p=31,b,6").bindings.control(A::ViewScoreboard), CB::button(6));

  // Version 5 swapped the bumpers of target and relay.
  PlayerInputProfile p = decode("v5|p=11,b,2;12,b,4;9,b,5");
  // The two buttons trade places: 2 and 4 in the line become 4 and 2. The same text marked version
  // 6 is taken literally below.
  EXPECT_EQ(p.bindings.control(A::AcquireTarget), CB::button(4));
  EXPECT_EQ(p.bindings.control(A::PlaceRelay), CB::button(2));
  p = decode("v6|p=11,b,2;12,b,4;9,b,5");
  EXPECT_EQ(p.bindings.control(A::AcquireTarget), CB::button(2));

  // Version 7 had no decoy flare: it takes C and the east face from the
  // capture action, unless a pilot action uses them.
  p = decode("v7|k=13,67,-1;36,-1,-1|p=13,b,1;36,n");
  // The line explicitly leaves the flare unbound, yet the migration hands it key 67 and button 1.
  // The capture action must lose both, or they would be bound twice.
  EXPECT_EQ(p.bindings.keys(A::DecoyFlare), (KeyboardBinding{67, std::nullopt}));
  EXPECT_EQ(p.bindings.control(A::DecoyFlare), CB::button(1));
  EXPECT_TRUE(p.bindings.keys(A::CaptureHangar).empty());
  EXPECT_EQ(p.bindings.control(A::CaptureHangar), CB::unbound());
  // Key 67 and button 1 are also the flare's present defaults. Pilot actions hold them in this
  // line, so the flare ends up with nothing rather than with a conflict.
  p = decode("v7|k=0,67,-1|p=5,b,1");
  EXPECT_TRUE(p.bindings.keys(A::DecoyFlare).empty());
  EXPECT_EQ(p.bindings.control(A::DecoyFlare), CB::unbound());
  p = decode("v7|k=13,67,340");  // not exactly C alone: the capture keeps it, the flare loses it
  EXPECT_EQ(p.bindings.keys(A::CaptureHangar), (KeyboardBinding{67, 340}));
  EXPECT_TRUE(p.bindings.keys(A::DecoyFlare).empty());
  // From version 8 on, an unbound flare is the player's stored choice and is kept.
  EXPECT_TRUE(decode("v8|k=36,-1,-1").bindings.keys(A::DecoyFlare).empty());

  // Version 9 put weapon switching on the back button and both targets on
  // the d-pad.
  p = decode("v9|p=45,b,6;10,b,3;15,b,14;16,b,12");
  // Buttons 14 and 12 pass from the two target actions to weapon switching and warhead cycling.
  // The target actions have to be cleared, or each button would serve two actions.
  EXPECT_EQ(p.bindings.control(A::TogglePrimaryWeapon), CB::button(14));
  EXPECT_EQ(p.bindings.control(A::CycleWarhead), CB::button(12));
  EXPECT_EQ(p.bindings.control(A::PreviousTarget), CB::unbound());
  EXPECT_EQ(p.bindings.control(A::NextTarget), CB::unbound());
  // Version 10 already uses the newer layout, so the same entries are read as they stand.
  EXPECT_EQ(decode("v10|p=45,b,6;10,b,3;15,b,14;16,b,12").bindings.control(A::PreviousTarget), CB::button(14));
}

TEST(ProfileLine, DefaultInputFieldsAreTheGoldenText) {
  // The writer emits no version segment, so callers put "v11|" in front. A change to any default
  // or to the format shows up here as a text difference.
  EXPECT_EQ(encode_input_fields(InputBindingProfile::defaults(), std::nullopt),
            "d=22|s=100|c=|k=" + kDefaultKeys + "|p=" + kDefaultPad);
}

// A controller identifier that would not read back is never written: "|"
// or ";" in it would inject segments or entries.
TEST(ProfileLine, WritesOnlyControllerIdentifiersTheReaderAccepts) {
  const InputBindingProfile& d = InputBindingProfile::defaults();
  // Besides separators, the list covers a space, an empty string, one character too many and valid
  // UTF-8 outside ASCII.
  const std::vector<std::string> ids = {"x|k=19,-1,-1", "a;b", "has space", "", std::string(65, 'a'), "\xc3\xa9"};
  for (const std::string& id : ids) {
    const std::string fields = encode_input_fields(d, id);
    // The first 15 characters run up to the "k" of the next field, which proves that the c value
    // is empty and nothing was slipped in after it.
    EXPECT_EQ(fields.substr(0, 15), "d=22|s=100|c=|k") << id;
    const PlayerInputProfile back = decode("v11|" + fields);
    EXPECT_FALSE(back.selected_controller) << id;
    // Equal bindings show that the "k=19,-1,-1" inside the first identifier never reached the
    // keyboard field.
    EXPECT_EQ(back.bindings, d) << id;
  }
  EXPECT_EQ(decode("v11|" + encode_input_fields(d, "0300-abcDEF")).selected_controller, "0300-abcDEF");
}

TEST(ProfileLine, GeneratedBindingsReadBackUnchanged) {
  // The fixed seed repeats the same 500 profiles on each run, so a failure can be reproduced.
  std::mt19937 rng(20261213);
  for (int i = 0; i < 500; ++i) {
    const InputBindingProfile bindings = qorv_player_input::testing::generated_bindings(rng);
    // Checked first because the reader repairs or ignores invalid values. An invalid generated
    // profile would otherwise look like a fault of the round trip.
    ASSERT_TRUE(bindings.validate());
    const std::string line = "v11|" + encode_input_fields(bindings, "pad-7");
    const PlayerInputProfile back = decode(line);
    ASSERT_EQ(back.origin, Origin::Stored) << line;
    // Equality includes the stick tuning. It is stored in whole percents, so generated values must
    // survive that rounding.
    ASSERT_EQ(back.bindings, bindings) << line;
    ASSERT_EQ(back.selected_controller, "pad-7");
  }
}

// A preference store with one stored answer, and a log that keeps its lines.
struct StoredPreference final : qorv_host_api::PreferenceStore, qorv_host_api::LogSink {
  std::expected<qorv_host_api::PreferenceRead, qorv_host_api::HostResourceError> answer =
      qorv_host_api::PreferenceRead::Missing;
  std::string value;
  std::vector<std::string> lines;
  std::string key_read;

  std::expected<qorv_host_api::PreferenceRead, qorv_host_api::HostResourceError> read_preference(
      std::string_view key, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    key_read = std::string(key);
    // The answer may hold an error, so it is tested before being dereferenced. The buffer is
    // filled just for Found.
    if (answer && *answer == qorv_host_api::PreferenceRead::Found) {
      // Like a host with a bounded buffer, the store refuses a value that does not fit before
      // writing any byte, and reports the capacity and the size needed.
      if (value.size() > buffer.capacity()) {
        return std::unexpected(qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::Capacity,
                                                                buffer.capacity(), value.size()});
      }
      // The size check above guarantees room, so the result of push is dropped. The cast keeps
      // bytes such as 0xC3 unchanged.
      for (const char c : value) (void)buffer.push(static_cast<std::uint8_t>(c));
    }
    return answer;
  }
  std::expected<qorv_host_api::PreferenceWrite, qorv_host_api::HostResourceError> write_preference(
      std::string_view, std::string_view) override {
    return qorv_host_api::PreferenceWrite::Unavailable;
  }
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    // Level, category and message are joined into one string, so a test can compare a whole notice
    // at once.
    lines.push_back(std::to_string(level) + " " + std::string(category) + " " + std::string(message.as_str()));
    return {};
  }
};

TEST(LoadPlayerInputProfile, OriginFollowsWhatTheStoreHolds) {
  using Read = qorv_host_api::PreferenceRead;
  StoredPreference store;
  store.answer = Read::Unavailable;
  // One object serves as both store and log, which lets the test check the answers and the notices
  // together.
  EXPECT_EQ(load_player_input_profile(store, store).value(), PlayerInputProfile::defaults(Origin::NoPreferenceStore));
  store.answer = Read::Missing;
  EXPECT_EQ(load_player_input_profile(store, store).value(), PlayerInputProfile::defaults(Origin::NothingStored));
  EXPECT_EQ(store.key_read, "player_profile_v1");
  store.answer = Read::Found;
  // The line ends in the first byte of an unfinished UTF-8 sequence. The whole value is rejected,
  // including the readable d=30.
  store.value = "v11|d=30|\xc3";
  EXPECT_EQ(load_player_input_profile(store, store).value(), PlayerInputProfile::defaults(Origin::Rejected));
  store.value = "v9|d=30|c=pad";
  const auto stored = load_player_input_profile(store, store).value();
  EXPECT_EQ(stored.origin, Origin::Stored);
  // The version is the one read from the line, even though the bindings have been migrated to the
  // current layout.
  EXPECT_EQ(stored.version, 9);
  EXPECT_EQ(stored.selected_controller, "pad");
  // A rejected line of normal size is among the cases above, and it too is reported through the
  // origin alone, without a notice.
  EXPECT_TRUE(store.lines.empty());
}

// A stored value over the limit never stops the start: it reads as a
// rejected line, with one notice.
TEST(LoadPlayerInputProfile, AnOversizedValueIsRejectedWithOneNotice) {
  StoredPreference store;
  store.answer = qorv_host_api::PreferenceRead::Found;
  // This makes 3,011 bytes, over the limit of 2,047, so the store answers with a Capacity error
  // instead of a value.
  store.value = "v11|d=30|x=" + std::string(3000, 'y');
  const auto loaded = load_player_input_profile(store, store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, PlayerInputProfile::defaults(Origin::Rejected));
  ASSERT_EQ(store.lines.size(), 1u);
  EXPECT_EQ(store.lines[0], "2 player-profile [player-profile] stored profile exceeds 2047 bytes; using defaults");

  // Any error is not treated alike: Capacity turned into defaults, but a host rejection is passed
  // on to the caller with its status of 9 intact.
  store.answer = std::unexpected(
      qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::HostRejected, 0, 0, 9});
  const auto failed = load_player_input_profile(store, store);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status, 9u);
}

}  // namespace

}  // namespace profile_test
