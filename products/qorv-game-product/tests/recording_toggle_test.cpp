// The start / stop recording control over a scripted recorder: which
// request the recorder's state leads to, the request built from the
// player's recording settings, and the status text every outcome ends in.
#include <gtest/gtest.h>

#include <deque>

#include "qorv_game_product/game_application.h"
#include "support/fake_product_host.h"
#include "support/recording_neighbours.h"

namespace recording_toggle_test {
namespace {

namespace gp = qorv_game_product;
namespace hs = qorv_host_api;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using State = hs::GameplayRecordingState;

// A recorder that answers the snapshots it is given, in order (none: the
// host has no recorder), and each request with `accepts`.
class RecorderHost : public FakeProductHost {
 public:
  using FakeProductHost::FakeProductHost;
  std::deque<std::optional<hs::GameplayRecordingSnapshot>> snapshots;
  bool accepts = true;
  std::vector<hs::GameplayRecordingRequest> starts;
  int stops = 0;

  std::optional<hs::GameplayRecordingSnapshot> gameplay_recording_snapshot() override {
    if (snapshots.empty()) return std::nullopt;
    auto next = snapshots.front();
    if (snapshots.size() > 1) snapshots.pop_front();
    return next;
  }
  bool start_gameplay_recording(const hs::GameplayRecordingRequest& request) override {
    starts.push_back(request);
    return accepts;
  }
  bool stop_gameplay_recording() override {
    ++stops;
    return accepts;
  }
};

hs::GameplayRecordingSnapshot snapshot(State state, std::string error = {}) {
  hs::GameplayRecordingSnapshot s;
  s.supported = state != State::Unavailable;
  s.state = state;
  s.last_error = std::move(error);
  return s;
}

struct Toggle {
  Journal journal;
  RecorderHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::GameFrontend::State& front = app.parts.frontend->state;
  // The real step (the recorded application's own is a recording fake).
  gp::SessionSteps steps;

  void toggle(std::optional<hs::GameplayRecordingSnapshot> before, std::optional<hs::GameplayRecordingSnapshot> after) {
    host.snapshots = {std::move(before), std::move(after)};
    steps.toggle_recording(app, host);
  }
};

TEST(RecordingToggle, TheRecorderStateChoosesTheRequestAndTheText) {
  enum class Asked { Nothing, Start, Stop };
  const struct {
    const char* name;
    std::optional<hs::GameplayRecordingSnapshot> before;
    bool accepts;
    std::optional<hs::GameplayRecordingSnapshot> after;
    Asked asked;
    std::string status;
  } cases[] = {
      {"ready, started", snapshot(State::Ready), true, snapshot(State::Preparing), Asked::Start,
       "RECORDING REQUESTED // PREPARING WINDOW AND ENCODER"},
      {"failed, a new start", snapshot(State::Failed, "disk full"), true, snapshot(State::Preparing), Asked::Start,
       "RECORDING REQUESTED // PREPARING WINDOW AND ENCODER"},
      {"recording, stopped", snapshot(State::Recording), true, snapshot(State::Finalizing), Asked::Stop,
       "STOP REQUESTED // FINALIZING MP4"},
      {"preparing, stopped at once", snapshot(State::Preparing), true, snapshot(State::Ready), Asked::Stop,
       "RECORDING ACTION NOT AVAILABLE WHILE READY"},
      {"ready, start refused", snapshot(State::Ready), false, snapshot(State::Ready), Asked::Start,
       "RECORDING ACTION NOT AVAILABLE WHILE READY"},
      {"recording, stop refused", snapshot(State::Recording), false, snapshot(State::Recording), Asked::Stop,
       "RECORDING ACTION NOT AVAILABLE WHILE RECORDING"},
      {"finalizing", snapshot(State::Finalizing), true, snapshot(State::Finalizing), Asked::Nothing,
       "RECORDING ACTION NOT AVAILABLE WHILE FINALIZING"},
      {"unavailable", snapshot(State::Unavailable), true, snapshot(State::Unavailable), Asked::Nothing,
       "RECORDING BACKEND UNAVAILABLE ON THIS PLATFORM"},
      {"no recorder at all", std::nullopt, true, std::nullopt, Asked::Nothing,
       "RECORDING BACKEND UNAVAILABLE ON THIS PLATFORM"},
      // A refused start's failure is the recorder's own message, without
      // the space around it and in upper case (the full mapping).
      {"a start that fails", snapshot(State::Ready), true,
       snapshot(State::Failed, " \t Recording needs at least 1 GiB of free disk space.\n"), Asked::Start,
       "RECORDING NEEDS AT LEAST 1 GIB OF FREE DISK SPACE."},
      {"a failure beyond ASCII", snapshot(State::Ready), false,
       snapshot(State::Failed, "\u3000encodeur arr\u00eat\u00e9 \u00df "), Asked::Start,
       "ENCODEUR ARR\u00caT\u00c9 SS"},
      {"a failure without a message", snapshot(State::Recording), true, snapshot(State::Failed, " \n "), Asked::Stop,
       "RECORDING FAILED SAFELY"},
  };
  for (const auto& c : cases) {
    Toggle t;
    t.host.accepts = c.accepts;
    t.toggle(c.before, c.after);
    EXPECT_EQ(t.host.starts.size(), c.asked == Asked::Start ? 1u : 0u) << c.name;
    EXPECT_EQ(t.host.stops, c.asked == Asked::Stop ? 1 : 0) << c.name;
    EXPECT_EQ(t.front.status_copy, c.status) << c.name;
    // The recorder's new snapshot is handed to the frontend when there is one.
    EXPECT_EQ(t.journal.has("frontend.accept_recording_snapshot"), c.after.has_value()) << c.name;
  }
}

// The request carries the player's resolution, frame rate (60 or 30),
// quality, audio flag and longest clip.
TEST(RecordingToggle, TheStartAsksForThePlayersRecording) {
  const struct {
    gp::RecordingResolution resolution;
    bool sixty;
    bool high;
    bool audio;
    std::uint16_t minutes;
    hs::GameplayRecordingRequest request;
  } cases[] = {
      {gp::RecordingResolution::Hd1080, true, true, true, 60, {1, 60, 1, 1, 60}},
      {gp::RecordingResolution::NativeWindow, false, false, false, 120, {2, 30, 0, 0, 120}},
      {gp::RecordingResolution::Hd720, true, false, true, 15, {0, 60, 0, 1, 15}},
  };
  for (const auto& c : cases) {
    Toggle t;
    t.app.player_settings.recording_resolution = c.resolution;
    t.app.player_settings.recording_frame_rate = c.sixty;
    t.app.player_settings.recording_quality = c.high;
    t.app.player_settings.recording_game_audio = c.audio;
    t.app.player_settings.recording_max_minutes = c.minutes;
    t.toggle(snapshot(State::Failed), snapshot(State::Preparing));
    ASSERT_EQ(t.host.starts.size(), 1u);
    const hs::GameplayRecordingRequest& asked = t.host.starts[0];
    EXPECT_EQ(asked.resolution, c.request.resolution);
    EXPECT_EQ(asked.frames_per_second, c.request.frames_per_second);
    EXPECT_EQ(asked.quality, c.request.quality);
    EXPECT_EQ(asked.audio, c.request.audio);
    EXPECT_EQ(asked.maximum_minutes, c.request.maximum_minutes);
  }
}

// On the settings screen the outcome also shows in the settings notice;
// elsewhere the notice is left alone.
TEST(RecordingToggle, TheSettingsScreenShowsTheOutcomeInItsNotice) {
  for (const bool settings : {false, true}) {
    Toggle t;
    t.front.screen = settings ? gp::screen::kSettings : gp::screen::kLiveMatch;
    t.front.settings_menu.notice = "CAPTURE PRESSURE DROPS SAMPLES // NEVER GAMEPLAY";
    t.toggle(snapshot(State::Finalizing), snapshot(State::Finalizing));
    EXPECT_EQ(t.front.status_copy, "RECORDING ACTION NOT AVAILABLE WHILE FINALIZING");
    EXPECT_EQ(t.front.settings_menu.notice, settings ? "RECORDING ACTION NOT AVAILABLE WHILE FINALIZING"
                                                     : "CAPTURE PRESSURE DROPS SAMPLES // NEVER GAMEPLAY");
  }
}

}  // namespace
}  // namespace recording_toggle_test
