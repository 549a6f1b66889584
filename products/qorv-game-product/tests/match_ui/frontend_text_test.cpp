// The frontend's shared texts: arena names from ids, recorded byte counts,
// the capture status detail and the keyboard binding label.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/frontend/settings_menu.h"

namespace frontend_text_test {
namespace {

namespace rendering = qorv_game_product::frontend::rendering;
using qorv_host_api::GameplayRecordingSnapshot;
using qorv_host_api::GameplayRecordingState;

TEST(FrontendText, ArenaIdsBecomeTitleCaseWords) {
  const struct {
    const char* id;
    const char* name;
  } cases[] = {
      {"shattered-crown", "Shattered Crown"},
      {"rift_crucible", "Rift Crucible"},
      {"IRON--MERIDIAN", "Iron Meridian"},
      {"iron--meridian", "Iron Meridian"},
      {"-edge_", "Edge"},
      {"sector-7g", "Sector 7g"},
      {"9-lives", "9 Lives"},
      {"--", "Unknown Arena"},
      {"_-_", "Unknown Arena"},
      {"", "Unknown Arena"},
      // Whole Unicode case mapping: lower case first, then the first letter's
      // upper-case form, which may be longer than the letter.
      {"\u00c9TOILE-\u00e5s", "\u00c9toile \u00c5s"},
      {"\u00dfeite", "SSeite"},
      {"\u039f\u0394\u039f\u03a3", "\u039f\u03b4\u03bf\u03c2"},
  };
  for (const auto& c : cases) EXPECT_EQ(rendering::arena_display_name(c.id), c.name) << c.id;
}

TEST(FrontendText, ArenaIdsThatAreNotUtf8KeepTheirBytes) {
  // The byte \xff is not valid UTF-8 and is copied through unchanged, while splitting and
  // capitalising still work around it.
  EXPECT_EQ(rendering::arena_display_name("a\xff-b"), "A\xff B");
}

TEST(FrontendText, RecordedBytesAreTruncatedToTheLargestUnit) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 KiB"},
      {1023, "0 KiB"},
      {1000, "0 KiB"},
      {1024, "1 KiB"},
      {1048575, "1023 KiB"},
      {1048576, "1 MiB"},
      {1073741823, "1023 MiB"},
      {1073741824, "1 GiB"},
      {UINT64_MAX, "17179869183 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(rendering::format_recording_bytes(c.bytes), c.text) << c.bytes;
}

TEST(FrontendText, TheCaptureDetailFollowsTheRecorderState) {
  const auto snapshot = [](GameplayRecordingState state, std::string clip = "", std::string error = "") {
    GameplayRecordingSnapshot s;
    s.state = state;
    s.latest_clip_path = std::move(clip);
    s.last_error = std::move(error);
    return s;
  };
  const std::string stopped = "Recording stopped safely. Open Recording settings for recovery.";
  const struct {
    GameplayRecordingSnapshot snapshot;
    std::string text;
  } cases[] = {
      {snapshot(GameplayRecordingState::Unavailable), "This platform does not provide the recording backend."},
      {snapshot(GameplayRecordingState::Ready, "/home/p/Videos/clip-01.mp4"), "clip-01.mp4"},
      {snapshot(GameplayRecordingState::Ready, "clip-02.mp4"), "clip-02.mp4"},
      {snapshot(GameplayRecordingState::Ready, "/home/p/Videos/"), "Recording saved."},
      {snapshot(GameplayRecordingState::Ready), "Recording saved."},
      {snapshot(GameplayRecordingState::Preparing),
       "Resolving this game window and software encoder. Gameplay continues."},
      {snapshot(GameplayRecordingState::Recording), "Complete game window, video only."},
      {snapshot(GameplayRecordingState::Finalizing),
       "Writing the final MP4 index. Keep playing while the clip is made shareable."},
      {snapshot(GameplayRecordingState::Failed, "", "  encoder lost  "), "  encoder lost  "},
      {snapshot(GameplayRecordingState::Failed, "", "   "), stopped},
      {snapshot(GameplayRecordingState::Failed, "", "\t\u00a0\u3000\n"), stopped},
      {snapshot(GameplayRecordingState::Failed), stopped},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rendering::recording_status_detail(c.snapshot), c.text)
        << static_cast<int>(c.snapshot.state) << " " << c.snapshot.latest_clip_path << c.snapshot.last_error;
  }
}

// The capture panel's key hint names the key as the settings screen does,
// not as the match prompts do ("L SHIFT", "KP ADD").
TEST(FrontendText, KeyboardKeysReadAsTheSettingsScreenNamesThem) {
  const struct {
    std::uint16_t key;
    const char* label;
  } cases[] = {{299, "F10"},   {290, "F1"},     {314, "F25"},       {315, "KEY 315"}, {70, "F"},
               {48, "0"},      {57, "9"},       {258, "TAB"},       {32, "SPACE"},    {335, "ENTER"},
               {340, "SHIFT"}, {344, "SHIFT"},  {334, "KEY 334"},   {260, "KEY 260"}, {0, "KEY 0"}};
  for (const auto& c : cases) EXPECT_EQ(qorv_game_product::frontend::settings::key_label(c.key), c.label) << c.key;
}

}  // namespace

}  // namespace frontend_text_test
