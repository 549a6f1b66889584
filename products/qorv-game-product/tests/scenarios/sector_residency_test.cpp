// The sector window scenario driven frame by frame over a scripted sector
// residency: the camera's distances, what each phase waits for, its
// capture, phase change and verdict lines, and the checks that fail a run.
// The switchboard arms it from the launch's switches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qorv_game_product/launch_switches.h"
#include "qorv_game_product/scenarios/arena_residency.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"

namespace sector_residency_test {
namespace {

namespace gp = qorv_game_product;
using Phase = gp::SectorWindowPhase;

// A sector residency that answers the window as it should: nothing
// selected or shown from afar, the sector's models prefetched at 42 tiles,
// the sector shown from 38, let go again beyond that.
struct Residency {
  // Raised before it is handed out, so the first sample carries generation 1 and each later one is
  // one higher; a test that wants a repeated frame has to lower the sample's own copy.
  std::uint64_t generation = 0;
  // These values last through Far and become the baseline that Prefetch has to exceed. The 3
  // resident models also serve as the marker for the single growth step in sample().
  gp::SectorCounters counters{.admitted = true, .issued = 3, .resident = 3, .uploaded_bytes = 1000};

  // Must run before the acceptance steps: it reads the phase and clock that the coming step will
  // judge, so the distance used here belongs to the same frame. The first approach frame thus sees
  // clock 0 and 42 tiles, the 181st clock 180 and 34 tiles.
  gp::SectorWindowSample sample(const gp::SectorResidencyAcceptance& window) {
    const float distance = gp::SectorResidencyAcceptance::distance(window.window.frame_counter, window.phase());
    gp::SectorWindowSample s;
    s.generation = ++generation;
    s.camera_matches = true;
    // True for one sample only, since the body lifts resident from 3 to 5. Both resident and
    // uploaded bytes rise above the baseline, and they do so while the camera is still at 42 tiles
    // with nothing selected.
    if (window.phase() == Phase::Prefetch && counters.resident == 3) {
      counters.issued = 5;
      counters.resident = 5;
      counters.uploaded_bytes = 9000;
    }
    // Strictly below 38: on the approach, clock 90 gives exactly 38 and still shows nothing, and
    // clock 91 is the first to select. On the retreat the sector is let go from clock 45.
    if (distance < 38.0f) {
      s.selected = 1;
      s.published = 6;
    }
    s.counters = counters;
    return s;
  }
};

// Drives one acceptance against one residency and keeps the lines it writes. Setting host_fails
// makes the line writer refuse, which stands for a host that cannot take the output.
struct Window {
  gp::SectorResidencyAcceptance acceptance;
  Residency residency;
  std::vector<std::string> lines;
  bool host_fails = false;

  // One frame: sample, optional change, step. The change edits this frame's sample after the
  // residency has filled it in, so it overrides the good answer without carrying over to the next
  // frame.
  std::expected<void, std::uint32_t> frame(const std::function<void(gp::SectorWindowSample&)>& change = {}) {
    gp::SectorWindowSample s = residency.sample(acceptance);
    // The default argument is an empty std::function, and calling one throws.
    if (change) change(s);
    return acceptance.step(s, [this](std::string_view line) {
      if (host_fails) return false;
      lines.emplace_back(line);
      return true;
    });
  }
  // Frames until the phase changes; how many, or -1 on a failure or after
  // `limit` frames.
  int until_phase_changes(int limit = 1000) {
    // Taken before the first frame, so the count includes the frame whose step makes the change.
    // The limit turns a phase that never ends into -1 instead of an endless loop.
    const Phase from = acceptance.phase();
    for (int n = 1; n <= limit; ++n) {
      if (!frame()) return -1;
      if (acceptance.phase() != from) return n;
    }
    return -1;
  }
  // Each frame writes a sample line, so captures have to be picked out by prefix, in the order
  // they were written.
  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
};

TEST(SectorWindowCamera, DistanceFollowsThePhaseAndItsClock) {
  struct Case {
    Phase phase;
    std::uint32_t clock;
    float distance;
  };
  // Approach covers 8 tiles in 180 ticks: at 90, 42 - 8 * 90 / 180 = 38. Retreat covers 16 in the
  // same time, so it reaches 38 after only 45: 34 + 16 * 45 / 180. The clock of 5000 shows that
  // the distance stays at its end value once the move is over.
  for (const Case c : {Case{Phase::Far, 0, 50.0f}, Case{Phase::Prefetch, 77, 42.0f}, Case{Phase::Approach, 0, 42.0f},
                       Case{Phase::Approach, 90, 38.0f}, Case{Phase::Approach, 180, 34.0f},
                       Case{Phase::Approach, 5000, 34.0f}, Case{Phase::Visible, 3, 34.0f},
                       Case{Phase::Retreat, 0, 34.0f}, Case{Phase::Retreat, 45, 38.0f},
                       Case{Phase::Retreat, 180, 50.0f}, Case{Phase::Retreated, 0, 50.0f}}) {
    EXPECT_EQ(gp::SectorResidencyAcceptance::distance(c.clock, c.phase), c.distance)
        << gp::sector_window_phase_name(c.phase) << " at " << c.clock;
  }
}

TEST(SectorWindowRun, SixPhasesFromFarToRetreatedPass) {
  Window w;
  // Far: the capture on the 20th ready frame, the change on the 50th.
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(w.frame());
  EXPECT_TRUE(w.lines_starting("[sector-window] capture ").empty());
  ASSERT_TRUE(w.frame());
  EXPECT_EQ(w.lines_starting("[sector-window] capture "),
            (std::vector<std::string>{"[sector-window] capture phase=far generation=20 validatedFrames=20"}));
  // 20 frames have already run, so 30 more make up the 50 of the phase.
  EXPECT_EQ(w.until_phase_changes(), 30);
  ASSERT_EQ(w.acceptance.phase(), Phase::Prefetch);
  ASSERT_TRUE(w.acceptance.far_baseline.has_value());
  // The baseline holds the 3 models from Far, not the 5 that the residency reports from the first
  // Prefetch frame on; readiness in Prefetch is measured against it.
  EXPECT_EQ(w.acceptance.far_baseline->resident, 3u);

  EXPECT_EQ(w.until_phase_changes(), 50);
  // The approach: 181 frames, the camera from 42 down to 34 tiles.
  ASSERT_EQ(w.acceptance.phase(), Phase::Approach);
  // Marks where the approach begins, so that its lines can be cut out and indexed by clock: one
  // sample line per frame, 181 in all.
  const std::size_t before = w.lines.size();
  EXPECT_EQ(w.until_phase_changes(), 181);
  ASSERT_EQ(w.acceptance.phase(), Phase::Visible);
  const std::vector<std::string> approach(w.lines.begin() + static_cast<std::ptrdiff_t>(before), w.lines.end());
  ASSERT_EQ(approach.size(), 181u);
  // Far and Prefetch took 50 frames each, so the approach opens with generation 101.
  EXPECT_NE(approach.front().find("phase=approach generation=101 distance=42 "), std::string::npos) << approach.front();
  // Index 90 is the frame at clock 90, exactly 38 tiles away, where the strict comparison in the
  // residency still selects nothing.
  EXPECT_NE(approach[90].find(" distance=38 selected=0 "), std::string::npos) << approach[90];
  EXPECT_NE(approach.back().find(" distance=34 selected=1 published=6 "), std::string::npos) << approach.back();

  EXPECT_EQ(w.until_phase_changes(), 50);
  EXPECT_EQ(w.until_phase_changes(), 181);
  ASSERT_EQ(w.acceptance.phase(), Phase::Retreated);
  EXPECT_EQ(w.until_phase_changes(), 50);
  EXPECT_EQ(w.acceptance.phase(), Phase::Done);
  EXPECT_EQ(w.lines.back(), "[sector-window] passed offscreenUpload=true publishedModules=true retreatCleared=true");
  std::vector<std::string> captures;
  for (const std::string& line : w.lines_starting("[sector-window] capture ")) {
    // Cuts off the generation and what follows, leaving the phase names to compare. The two moving
    // phases, approach and retreat, take no capture.
    captures.push_back(line.substr(0, line.find(" generation=")));
  }
  EXPECT_EQ(captures, (std::vector<std::string>{"[sector-window] capture phase=far",
                                                "[sector-window] capture phase=prefetch",
                                                "[sector-window] capture phase=visible",
                                                "[sector-window] capture phase=retreated"}));
  // Done: nothing more is judged or written.
  const std::size_t written = w.lines.size();
  // Both an evidence error and a refusing writer would fail a running phase; here the step
  // succeeds because Done looks at neither.
  EXPECT_TRUE(w.acceptance.step(std::unexpected(90u), [](std::string_view) { return false; }));
  EXPECT_EQ(w.lines.size(), written);
}

TEST(SectorWindowRun, TheSampleLineNamesEveryCounter) {
  Window w;
  // The numeric counters all differ, so two swapped fields would change the line. failed stays 0
  // because any other value fails the run.
  w.residency.counters = {.admitted = true, .active = 1, .issued = 2, .resident = 3, .failed = 0, .cancelled = 4,
                          .pending = 5, .cpu_bytes = 6, .gpu_bytes = 7, .uploaded_bytes = 8};
  // A selected sector is not a ready picture in Far, but before the capture that only restarts the
  // count, so the frame still succeeds and its sample line is written.
  ASSERT_TRUE(w.frame([](auto& s) {
    s.selected = 9;
    s.published = 10;
  }));
  EXPECT_EQ(w.lines.front(),
            "[sector-window] sample phase=far generation=1 distance=50 selected=9 published=10 admitted=true "
            "active=1 issued=2 resident=3 failed=0 cancelled=4 pending=5 cpuBytes=6 gpuBytes=7 uploadedBytes=8");
}

TEST(SectorWindowReady, EachPhaseWaitsForItsOwnPicture) {
  const gp::SectorCounters baseline{.admitted = true, .resident = 2, .uploaded_bytes = 100};
  // One above the baseline in both resident models and uploaded bytes, the smallest growth that
  // Prefetch accepts.
  const gp::SectorCounters grown{.admitted = true, .resident = 3, .uploaded_bytes = 101};
  struct Case {
    const char* name;
    Phase phase;
    gp::SectorCounters counters;
    std::uint64_t selected;
    std::uint64_t published;
    bool ready;
  };
  gp::SectorCounters pending = grown;
  pending.pending = 1;
  gp::SectorCounters unadmitted = grown;
  unadmitted.admitted = false;
  gp::SectorCounters running = grown;
  running.active = 1;
  // One more model is resident but the bytes equal the baseline's 100, so growth in residency
  // alone does not make Prefetch ready.
  gp::SectorCounters same_bytes = grown;
  same_bytes.uploaded_bytes = 100;
  const Case cases[] = {
      {"far, clear", Phase::Far, baseline, 0, 0, true},
      {"far, a sector selected", Phase::Far, baseline, 1, 0, false},
      {"far, a module shown", Phase::Far, baseline, 0, 1, false},
      {"far, a request running", Phase::Far, running, 0, 0, false},
      {"far, a model pending", Phase::Far, pending, 0, 0, false},
      {"far, not admitted", Phase::Far, unadmitted, 0, 0, false},
      {"prefetch, grown", Phase::Prefetch, grown, 0, 0, true},
      {"prefetch, nothing uploaded", Phase::Prefetch, same_bytes, 0, 0, false},
      {"prefetch, nothing new resident", Phase::Prefetch, baseline, 0, 0, false},
      {"prefetch, shown already", Phase::Prefetch, grown, 1, 1, false},
      {"visible", Phase::Visible, grown, 1, 4, true},
      {"visible, nothing shown", Phase::Visible, grown, 1, 0, false},
      {"visible, nothing selected", Phase::Visible, grown, 0, 4, false},
      {"retreated, clear", Phase::Retreated, grown, 0, 0, true},
      {"retreated, still shown", Phase::Retreated, grown, 1, 2, false},
      {"approach never", Phase::Approach, grown, 1, 1, false},
  };
  for (const Case& c : cases) {
    // A fresh acceptance for each case, with phase and baseline set by hand, so ready() is judged
    // alone, without the frame count or the checks in step().
    gp::SectorResidencyAcceptance acceptance;
    acceptance.window.phase = static_cast<std::uint8_t>(c.phase);
    acceptance.far_baseline = baseline;
    EXPECT_EQ(acceptance.ready(c.counters, c.selected, c.published), c.ready) << c.name;
  }
  // With no baseline to compare against, Prefetch is not ready, even with counters that passed
  // above.
  gp::SectorResidencyAcceptance without_baseline;
  without_baseline.window.phase = static_cast<std::uint8_t>(Phase::Prefetch);
  EXPECT_FALSE(without_baseline.ready(grown, 0, 0));
}

TEST(SectorWindowReady, AFrameOutOfStepRestartsTheCountBeforeTheCaptureAndFailsAfterIt) {
  // A published module with nothing selected is enough to spoil the Far picture.
  const auto shown = [](gp::SectorWindowSample& s) { s.published = 1; };
  Window early;
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(early.frame());
  ASSERT_TRUE(early.frame(shown));
  EXPECT_EQ(early.acceptance.ready_frames, 0u);

  // The 20th frame has taken the capture, so the same change that was forgiven on frame 20 above
  // is an error on frame 21.
  Window late;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(late.frame());
  const auto failed = late.frame(shown);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), 84u);
}

TEST(SectorWindowChecks, EveryCheckFailsTheRun) {
  struct Case {
    const char* name;
    std::function<void(gp::SectorWindowSample&)> change;
    bool fails;
  };
  // Limits are inclusive: 805,306,368 bytes (768 MiB) of source and 536,870,912 (512 MiB) on the
  // device pass, one byte more fails. Two running requests pass the check too, although they keep
  // Far from being ready.
  const Case cases[] = {
      {"the same frame again", [](auto& s) { --s.generation; }, true},
      {"another camera", [](auto& s) { s.camera_matches = false; }, true},
      {"a pinned selection", [](auto& s) { s.pinned = true; }, true},
      {"two requests running", [](auto& s) { s.counters.active = 2; }, false},
      {"three requests running", [](auto& s) { s.counters.active = 3; }, true},
      {"a failed prefetch", [](auto& s) { s.counters.failed = 1; }, true},
      {"a failed resource", [](auto& s) { s.counters.failed_resources = 1; }, true},
      {"source bytes at the limit", [](auto& s) { s.counters.cpu_bytes = 805'306'368; }, false},
      {"source bytes over it", [](auto& s) { s.counters.cpu_bytes = 805'306'369; }, true},
      {"device bytes at the limit", [](auto& s) { s.counters.gpu_bytes = 536'870'912; }, false},
      {"device bytes over it", [](auto& s) { s.counters.gpu_bytes = 536'870'913; }, true},
  };
  for (const Case& c : cases) {
    Window w;
    // A good first frame gives the repeated-frame case something to repeat: the second sample has
    // generation 2, lowered to 1.
    ASSERT_TRUE(w.frame());
    const auto step = w.frame(c.change);
    EXPECT_EQ(!step, c.fails) << c.name;
    if (!step) {
      EXPECT_EQ(step.error(), 84u) << c.name;
    }
  }
  Window limited;
  // The budget covers the whole run: with 4000 frames already counted, the next one fails even
  // though its sample is good. The full passing run above needs 562.
  limited.acceptance.frames = 4000;
  EXPECT_FALSE(limited.frame());
  Window evidence;
  // A sample that could not be gathered keeps its own error, 90, instead of the 84 of a failed
  // check.
  const auto refused = evidence.acceptance.step(std::unexpected(90u), [](std::string_view) { return true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), 90u);
  Window silent;
  silent.host_fails = true;
  EXPECT_FALSE(silent.frame());
}

TEST(SectorWindowArming, TheSwitchboardHoldsWhatTheSwitchesArm) {
  gp::ScenarioSwitchboard board;
  EXPECT_EQ(board.sector_residency(), nullptr);
  gp::LaunchSwitches switches;
  switches.scenarios.sector_residency = true;
  board.arm_switched_scenarios(switches);
  ASSERT_NE(board.sector_residency(), nullptr);
  // The accessor points into the switchboard's own slot, so the pointer is of no use after the
  // slot is dropped.
  EXPECT_EQ(board.sector_residency(), &board.sector_window->window);
  EXPECT_FALSE(board.arena_residency.has_value());

  gp::LaunchSwitches play;
  play.scenarios.arena_residency = gp::ArenaResidencySwitch{.kind = 1};
  // Arming again replaces what was armed: these switches name only the arena, so the sector window
  // goes.
  board.arm_switched_scenarios(play);
  EXPECT_EQ(board.sector_residency(), nullptr);
  ASSERT_TRUE(board.arena_residency.has_value());
  EXPECT_EQ(board.arena_residency->mode, gp::ArenaResidencyAcceptance::Mode::Play);
  EXPECT_EQ(board.arena_residency->sequence().back(), "shattered-crown");
  board.reset();
  EXPECT_FALSE(board.arena_residency.has_value());
}

}  // namespace
}  // namespace sector_residency_test
